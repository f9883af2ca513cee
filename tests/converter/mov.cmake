# MOV files written by tools/movwrite, read back by ffprobe, ffmpeg, exiftool,
# mediainfo and tools/mov_walk.py.
foreach(_case ffprobe rewrap tables above4g)
  vx_script_test(NAME mov_cfhd.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/mov_check.py ${_case}
    LABELS core converter)
endforeach()
