# The one-time table build again under ThreadSanitizer (`make tsan`).
vx_tsan_test(test_converter "cfenc_init.*")
# The encoder's samples decoded by ffmpeg (an outside program) and compared
# with the encoder's own unpacked channels.
# Slow under the sanitizers and adding nothing there: the gtest cases run the
# same code paths in that tree.
foreach(_case real testsrc2 patterns)
  foreach(_kind 444 422)
    vx_script_test(NAME cfenc_ffmpeg.${_case}${_kind}
      COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/cfenc_ffmpeg.py ${_case} ${_kind}
      LABELS core converter noasan)
  endforeach()
endforeach()
# The pool's threads under ThreadSanitizer.
vx_tsan_test(test_converter "cfenc_pool.*")
# The encoder's tests once more with each lower kernel set forced (in the
# optimised tree; the sanitizer tree runs every set through the in-process
# comparisons already).
foreach(_isa ref sse41)
  add_test(NAME cfenc_isa.forced_${_isa} COMMAND test_converter --gtest_filter=cfenc_*)
  set_tests_properties(cfenc_isa.forced_${_isa} PROPERTIES
    ENVIRONMENT "${VX_TEST_ENV};CFENC_ISA=${_isa}" LABELS "core;converter;noasan")
endforeach()
# The same samples from every kernel set, each chosen in a process of its own.
vx_script_test(NAME cfenc_isa.processes
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/cfenc_isa.py
  LABELS core converter noasan)
