# Decode tables: the dump tool against the Python reference tables.
vx_script_test(NAME RawTable.dump_matches_reference
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/rawtab_dump_check.py
  LABELS core container)
# The conditional means on a pool under ThreadSanitizer.
vx_tsan_test(test_container "RawTable.CondMeanPoolMatchesOneThread")
