# The 16-bit unpacking against LibRaw's tools: thirty frames through two
# programs, value checks kept out of the slower sanitizer tree
# (dng_unpack_test runs the same layouts there).
vx_script_test(NAME dng_unpack.libraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/dng/dng_unpack_libraw.py
  LABELS core container noasan)
vx_script_test(NAME dng_unpack.libraw_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/dng/dng_unpack_libraw.py outside
  LABELS core container noasan)
