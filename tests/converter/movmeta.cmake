# The movie's metadata items end to end: movwrite --clip on a RAW-ZIP clip and
# a .lirvo clip with sound, read back by ffprobe, mediainfo and exiftool.
vx_script_test(NAME movmeta_e2e.readers
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/movmeta_check.py
  LABELS core converter)
