# RAW-ZIP frames through fsrc_read against LibRaw's unprocessed_raw and the
# derived reference samples.
vx_script_test(NAME zip_source_fsrc_read
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/source/zip_source_fsrc_read.py
  LABELS core container)
