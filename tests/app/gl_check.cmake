# The OpenGL check on a real context: Mesa under Xvfb, compared with glxinfo.
add_executable(app_gl_live app_gl_live.cpp)
target_link_libraries(app_gl_live PRIVATE vxapp)
vx_script_test(NAME app_gl_check_live
  COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/gl_check_live.py
  LABELS app TIMEOUT 120)
set_tests_properties(app_gl_check_live PROPERTIES SKIP_RETURN_CODE 77)
