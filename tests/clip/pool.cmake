vx_tsan_test(test_clip "pool.*")
