# The plug-in loaded by tools/imp_host: records, offered formats, selectors.
foreach(_group records formats selectors gui)
  vx_script_test(NAME imp_entry.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_entry.py ${_group}
    LABELS importer)
endforeach()
