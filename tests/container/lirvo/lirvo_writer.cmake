# The test-clip writer against the independent walker.
foreach(_part clean damage layout sound)
  vx_script_test(NAME LirvoWriter.walker_${_part}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/lirvo_writer_check.py ${_part}
    LABELS core container)
endforeach()
