# The pool decode of lossless JPEG tiles once more under ThreadSanitizer.
vx_tsan_test(test_container "lj92.PoolDecode")
