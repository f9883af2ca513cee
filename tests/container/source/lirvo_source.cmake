# The .lirvo frame source through fsrc_read against the writer's record of
# the samples, and the threaded decode tests under ThreadSanitizer.
vx_script_test(NAME lirvo_source_fsrc_read
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/source/lirvo_source_fsrc_read.py
  LABELS core container)
vx_tsan_test(test_container "decoded_frame.FourThreadsShareOneLock:lirvo_source.TwoSourcesInDifferentOrders:lirvo_source.FourSourcesShareOnePoolAndACacheFolder")
