# Reader cache files and the quick open through lirvo_dump; the cache file's
# CRC against crcmod.
vx_script_test(NAME reader_cache.crcmod
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/reader_cache_check.py crcmod
  LABELS core container)
vx_script_test(NAME lirvo_quick.dump
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/reader_cache_check.py quick
  LABELS core container)
vx_tsan_test(test_container "reader_cache.ConcurrentWritersLeaveOneWholeFile")
