# The GPU CineForm encoder through cfenc_tool --gpu, its MOV checked by
# ffmpeg against the processor's; in the optimised tree only (the tool keeps
# llvmpipe's threads until it exits; the gtest cases cover the code under
# the sanitizers).
foreach(_kind 444 422)
  vx_script_test(NAME cfgpu_encode.tool_${_kind}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/cfgpu_tool.py ${_kind}
    LABELS core converter noasan)
endforeach()
