# MOV files written by tools/movwrite, read back by ffprobe, ffmpeg, exiftool,
# mediainfo and tools/mov_walk.py.
set(_check ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/mov_check.py)
foreach(_case ffprobe rewrap tables above4g)
  vx_script_test(NAME mov_cfhd.${_case} COMMAND ${_check} ${_case} LABELS core converter)
endforeach()
# Sound formats: rate, channels, bits (f: float).
foreach(_fmt 44100:1:16 48000:2:16 48000:2:24 48000:6:32 48000:2:32f 96000:2:24)
  string(REPLACE ":" "_" _n ${_fmt})
  vx_script_test(NAME mov_sound.pcm_${_n} COMMAND ${_check} sound:${_fmt} LABELS core converter)
endforeach()
vx_script_test(NAME mov_sound.tables COMMAND ${_check} soundtables LABELS core converter)
vx_script_test(NAME mov_offsets.ffprobe COMMAND ${_check} offsets LABELS core converter)
vx_script_test(NAME mov_timecode.readers COMMAND ${_check} timecode LABELS core converter)
vx_script_test(NAME mov_items.readers COMMAND ${_check} items LABELS core converter)
# H.264/HEVC tracks from annexb_gen's streams: preset and colour per row.
set(_vcheck ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/mov_video_check.py)
foreach(_row bframes0:sdr bframes3:hlg high:pq hevc-main:sdr hevc-main10:hlg hevc-main10:pq)
  string(REPLACE ":" "_" _n ${_row})
  vx_script_test(NAME mov_video.${_n} COMMAND ${_vcheck} stream:${_row} LABELS core converter)
endforeach()
vx_script_test(NAME mov_video.edges COMMAND ${_vcheck} edges LABELS core converter)
vx_script_test(NAME mov_video.offsets COMMAND ${_vcheck} offsets LABELS core converter)
