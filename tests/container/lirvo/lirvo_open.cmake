# The core reader against the independent walker and outside tools.
vx_script_test(NAME LirvoOpen.walkers_agree
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/lirvo_dump_check.py walkers
  LABELS core container)
vx_script_test(NAME LirvoBlob.preview_tools
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/lirvo_dump_check.py preview
  LABELS core container)
