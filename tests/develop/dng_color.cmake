# The colour model against LibRaw's tools.
vx_script_test(NAME dng_color.libraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/dng_color_libraw.py
  LABELS core container)
