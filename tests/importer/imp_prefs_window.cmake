# Preference requests and the settings window through tools/imp_host; the
# window groups run under Xvfb, driven by xdotool (Qt builds only).
set(_groups requests)
if(VX_QT)
  list(APPEND _groups window languages hostapp)
endif()
foreach(_group ${_groups})
  vx_script_test(NAME imp_prefs_window.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_prefs_window.py ${_group}
    LABELS importer TIMEOUT 900)
endforeach()
