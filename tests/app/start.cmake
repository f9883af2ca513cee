# vxconv_app started under Xvfb: the window and its log lines, and one window
# per user (each case on a display of its own, so they run in parallel).
set(_start ${VX_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/app_start.py)
vx_script_test(NAME app_start_xvfb COMMAND ${_start} window LABELS app TIMEOUT 120)
vx_script_test(NAME app_start_xvfb.modes COMMAND ${_start} modes LABELS app TIMEOUT 120)
foreach(_case handover client stale fallback clients together)
  vx_script_test(NAME app_single_instance.${_case} COMMAND ${_start} ${_case} LABELS app TIMEOUT 300)
endforeach()
set_tests_properties(app_start_xvfb app_start_xvfb.modes app_single_instance.handover app_single_instance.client
  app_single_instance.stale app_single_instance.fallback app_single_instance.clients app_single_instance.together
  PROPERTIES SKIP_RETURN_CODE 77)
vx_script_test(NAME app_start_xvfb.signal_at_question COMMAND ${_start} signal_at_question LABELS app TIMEOUT 180)
set_tests_properties(app_start_xvfb.signal_at_question PROPERTIES SKIP_RETURN_CODE 77)
# Relative XDG folders in the environment: the log under HOME, nothing in the
# current folder.
vx_script_test(NAME app_start_xvfb.folders COMMAND ${_start} folders LABELS app TIMEOUT 120)
set_tests_properties(app_start_xvfb.folders PROPERTIES SKIP_RETURN_CODE 77)
# A TMPDIR that does not exist and no runtime folder: no socket folder elsewhere.
vx_script_test(NAME app_start_xvfb.tmpdir COMMAND ${_start} tmpdir LABELS app TIMEOUT 120)
set_tests_properties(app_start_xvfb.tmpdir PROPERTIES SKIP_RETURN_CODE 77)
