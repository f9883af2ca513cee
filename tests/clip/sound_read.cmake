# MP4 sound entries written by ffmpeg against ffprobe, and sound delivery of
# the real WAVs kept with the sources against ffmpeg's decode, through mkrawzip and clipdump.
vx_script_test(NAME Mp4Sound.FfmpegFiles
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/mp4_sound_ffprobe.py
  LABELS core clip)
vx_script_test(NAME AudioRead.Ffmpeg
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/audio_read_ffmpeg.py
  LABELS core clip)
