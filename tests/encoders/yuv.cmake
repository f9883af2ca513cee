# tools/yuvconv against the float64 reference in yuv_ref.py, and against
# ffmpeg's swscale as an outside reader.
set(_ref ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/yuv_ref.py)
foreach(_case nv12_sdr p010_sdr hlg pq pq_lut:iridas_1d.cube pq_lut:iridas_3d.cube pq_lut:resolve_1d3d.cube)
  string(REGEX REPLACE "[:.]" "_" _n ${_case})
  vx_script_test(NAME yuv_cpu_ref.${_n} COMMAND ${_ref} ${_case} LABELS encoders)
endforeach()
set(_ff ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/yuv_ffmpeg.py)
foreach(_fmt nv12 p010le)
  vx_script_test(NAME yuv_cpu_ffmpeg.${_fmt} COMMAND ${_ff} ${_fmt} LABELS encoders)
endforeach()
# tools/yuvconv --gpu against its processor road.
foreach(_case sdr pq)
  vx_script_test(NAME yuv_gpu_tool.${_case} COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/yuv_gpu_tool.py ${_case}
                 LABELS encoders)
endforeach()
