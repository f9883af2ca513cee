# The `make run` demonstration on a smaller clip, so CI runs the same script.
vx_script_test(NAME make_run_demo
  COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/run-demo ${CMAKE_BINARY_DIR}/bin
          ${CMAKE_CURRENT_BINARY_DIR}/make_run_demo 16 128x96
  LABELS converter)
