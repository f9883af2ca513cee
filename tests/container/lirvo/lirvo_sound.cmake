# Sound and IMU samples through lirvo_dump against sox and the writer's manifest.
foreach(_part sox wav presets)
  vx_script_test(NAME LirvoSound.${_part}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/lirvo_sound_check.py ${_part}
    LABELS core container)
endforeach()
