# The legal texts beside the programs against the Qt libraries they load.
vx_script_test(NAME app_legal_notices
  COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/legal_notices.py
  LABELS app TIMEOUT 60)
