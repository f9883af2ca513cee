# imp_prefs against an independent decoder of the block (Python struct), and
# the default file and texts from the command line.
vx_script_test(NAME imp_prefs.vxps_py
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/vxps.py
  LABELS core importer)
vx_script_test(NAME imp_prefs.default_cli
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_prefs_default.py
  LABELS core importer)
