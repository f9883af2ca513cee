# RAW-ZIP clips exported by cdng_export and read back by exiftool, LibRaw's
# unprocessed_raw, unzip, ffprobe, soxi, ffmpeg and jq (frames with a gap,
# --pipe, the generated and the real WAVs as the clip's sound).
vx_script_test(NAME export_rawzip.Tools
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/export/export_rawzip_tools.py
  LABELS core clip noasan)

# A .lirvo clip (drops, a duplicate, sound, gyro, a lens profile) exported by
# cdng_export and read back by unprocessed_raw, exiftool and jq.
vx_script_test(NAME export_lirvo.Tools
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/export/export_lirvo_tools.py
  LABELS core clip noasan)

# The frame decoded ahead on a second thread while the export writes.
vx_tsan_test(test_clip "export_lirvo.DecodedAheadAsInTurn")
