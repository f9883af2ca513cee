# The host programs fail a run whose printed answer could not be written.
vx_script_test(NAME hosts_stdout
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/hosts_stdout.py
  LABELS importer shellext)
