# DNG files written from .lirvo frames, read by LibRaw, dcraw and exiftool.
vx_script_test(NAME dng_write_tools
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/lirvo/dng_write_tools.py
  LABELS core container)
