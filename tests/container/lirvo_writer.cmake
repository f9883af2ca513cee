# The test-clip writer against the independent walker.
vx_script_test(NAME LirvoWriter.walker
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo_writer_check.py
  LABELS core container)
