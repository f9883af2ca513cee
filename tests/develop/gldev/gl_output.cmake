# The card's output stage against the processor's (two output sizes, two
# filters) and
# against independent readers (ffmpeg's scalers, zscale, lut3d), through
# vxdev resample on a 480 x 270 picture (2:1 and 1.5:1 downscales); kept out
# of the sanitizer tree.
# The group outside runs the LUT checks with the real LUT kept outside the
# repository (skipped when it is absent).
foreach(_group cpu-960-box cpu-960-catrom cpu-1280-box cpu-1280-catrom readers outside)
  vx_script_test(NAME gl_output.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/gl_output_check.py ${_group}
    LABELS core develop noasan)
  set_tests_properties(gl_output.${_group} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
