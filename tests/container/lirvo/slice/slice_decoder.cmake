# Coded clips end to end: mklirvo's coded frames, lirvo_dump decode and
# slices, against the truth files the writer leaves; once on the path this
# processor chooses and once more with VXDEC_GENERIC=1 (the generic path).
# The 4000x3000 frames and the second round run in the optimised tree only:
# the sanitizer tree compares every path in one process already.
set(_check ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/slice/slice_e2e_check.py)
foreach(_env "" generic)
  if(_env STREQUAL "generic")
    set(_prefix SliceEndToEnd.generic.)
    set(_vars VXDEC_GENERIC=1)
    set(_small_labels core container noasan)
  else()
    set(_prefix SliceEndToEnd.)
    set(_vars "")
    set(_small_labels core container)
  endif()
  foreach(_coder packed lanes rice split)
    foreach(_pred 0 1)
      vx_script_test(NAME ${_prefix}${_coder}_p${_pred}
        COMMAND ${_check} form ${_coder} ${_pred} 4000x3000
        ENV ${_vars} LABELS core container noasan)
    endforeach()
  endforeach()
  foreach(_group forms kinds extra)
    vx_script_test(NAME ${_prefix}small_${_group} COMMAND ${_check} small ${_group}
      ENV ${_vars} LABELS ${_small_labels})
  endforeach()
  vx_script_test(NAME ${_prefix}damage COMMAND ${_check} damage ENV ${_vars} LABELS ${_small_labels})
endforeach()
# Slice jobs on a pool under ThreadSanitizer.
vx_tsan_test(test_container "SliceRoundTrip.FormsPredictorsLayoutsWidths:SliceStatus.BadSlicesFromTheReferenceOrZeroed")
vx_tsan_test(test_container "SliceFastPath.FramesAgreeOnBothChoices")
# The decode and differential tests once more in one process with the
# generic path chosen by the environment (optimised tree), and the dispatch
# tests with VXDEC_GENERIC=0, which keeps the fast path.
set(_decode_tests "SliceFastPath*:SliceRoundTrip.*:SliceStatus.*:SliceGarbage.*:SliceGolden.*")
add_test(NAME SliceFastPath.env_generic_1 COMMAND test_container --gtest_filter=${_decode_tests})
set_tests_properties(SliceFastPath.env_generic_1 PROPERTIES
  ENVIRONMENT "${VX_TEST_ENV};VXDEC_GENERIC=1" LABELS "core;container;noasan")
add_test(NAME SliceFastPath.env_generic_0 COMMAND test_container --gtest_filter=SliceFastPathDispatch.*)
set_tests_properties(SliceFastPath.env_generic_0 PROPERTIES
  ENVIRONMENT "${VX_TEST_ENV};VXDEC_GENERIC=0" LABELS "core;container")
