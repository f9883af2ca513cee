# imp_frames from the command line, against vxconv --info and ffmpeg.
vx_script_test(NAME imp_frames.cli
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_frames_cli.py
  LABELS importer)
