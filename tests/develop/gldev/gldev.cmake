# The card's unpack against dcraw on the shared real DNGs (whole frames,
# kept out of the sanitizer tree), and pnmdiff, which that check reads.
vx_script_test(NAME gl_unpack.dcraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/gl_unpack_dcraw.py
  LABELS core develop noasan)
set_tests_properties(gl_unpack.dcraw PROPERTIES SKIP_RETURN_CODE 77)
vx_script_test(NAME pnmdiff.values
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/pnmdiff_check.py
  LABELS core develop)
