# tools/vxtransform's streams read back by ffprobe and ffmpeg.
foreach(_case h264 bframes hevc8 hevc10 mov)
  vx_script_test(NAME transform_layer_tool.${_case}
    COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/transform_tool.py ${_case} LABELS platform)
endforeach()
