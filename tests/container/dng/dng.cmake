# The DNG reader against outside readers: exiftool for the tags, LibRaw's
# tools and dcraw for the size, CFA pattern and samples of the builder's files.
vx_script_test(NAME dng_info_exiftool
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/dng/dng_info_exiftool.py
  LABELS core container)
vx_script_test(NAME dng_info_libraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/dng/dng_libraw_check.py
  LABELS core container)
# The same for the real DNGs kept outside the repository (skipped when absent).
vx_script_test(NAME dng_info_exiftool_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/dng/dng_info_exiftool.py outside
  LABELS core container)
