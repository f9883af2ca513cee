# Frames for the editor through tools/imp_host on clips of the writers.
foreach(_group layouts levels failures gpufail async stats threads box)
  vx_script_test(NAME imp_deliver_host.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_deliver_host.py ${_group}
    LABELS importer TIMEOUT 900)
endforeach()
# Many host threads calling in at once (the asynchronous importer and the
# entry point straight), once more under ThreadSanitizer (`make tsan`).
vx_script_test(NAME tsan.imp_deliver_host.threads
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_deliver_host.py threads
  LABELS tsan TIMEOUT 900)
