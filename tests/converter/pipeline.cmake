# The pipeline threads: the upload thread's test needs the hidden OpenGL
# context; the reader ring, the upload ring and the row pool once more under
# ThreadSanitizer (`make tsan`).
target_link_libraries(test_converter PRIVATE vxtestgl)
vx_tsan_test(test_converter "reader_ring.*:upload_ring.*:cpu_pool.*")
