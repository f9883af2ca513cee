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
