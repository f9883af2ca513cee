# The DNG tags of .lirvo frames as exiftool reads them.
vx_script_test(NAME lirvo_tags_exiftool
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/lirvo_tags_exiftool.py
  LABELS core container)
