# Coded clips end to end: mklirvo's coded frames, lirvo_dump decode and
# slices, against the truth files the writer leaves. The 4000x3000 frames run
# in the optimised tree only.
set(_check ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/slice_e2e_check.py)
foreach(_coder packed lanes rice split)
  foreach(_pred 0 1)
    vx_script_test(NAME SliceEndToEnd.${_coder}_p${_pred}
      COMMAND ${_check} form ${_coder} ${_pred} 4000x3000
      LABELS core container noasan)
  endforeach()
endforeach()
foreach(_group forms kinds extra)
  vx_script_test(NAME SliceEndToEnd.small_${_group} COMMAND ${_check} small ${_group} LABELS core container)
endforeach()
vx_script_test(NAME SliceEndToEnd.damage COMMAND ${_check} damage LABELS core container)
# Slice jobs on a pool under ThreadSanitizer.
vx_tsan_test(test_container "SliceRoundTrip.FormsPredictorsLayoutsWidths:SliceStatus.BadSlicesFromTheReferenceOrZeroed")
