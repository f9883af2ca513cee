# The one-time table build again under ThreadSanitizer (`make tsan`).
vx_tsan_test(test_converter "cfenc_init.*")
