# The clip open's sound entries against ffprobe: the real WAVs and
# WAVs written by ffmpeg, packed into RAW-ZIP clips by mkrawzip and read back
# through clipdump.
vx_script_test(NAME ClipOpenZip.WavFfprobe
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/clip_wav_ffprobe.py
  LABELS core clip noasan)
# Positions rebuilt from frame TimeCodes against exiftool's reading of each
# frame (stored, DEFLATE and ZSTD records).
vx_script_test(NAME ClipTimecodes.Exiftool
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/clip_timecodes_exiftool.py
  LABELS core clip noasan)
