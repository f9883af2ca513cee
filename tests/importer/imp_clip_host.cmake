# Clips opened through the plug-in by tools/imp_host on clips of the writers.
foreach(_group info sizes colour prefs suites lifecycle)
  vx_script_test(NAME imp_clip_host.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_clip_host.py ${_group}
    LABELS importer TIMEOUT 600)
endforeach()
vx_script_test(NAME content_state
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/content_state.py content
  LABELS importer)
