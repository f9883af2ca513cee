vx_tsan_test(test_base "pool.*")
