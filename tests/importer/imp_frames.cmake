# imp_frames from the command line, against vxconv --info and ffmpeg.
if(VX_SANITIZE)
  set(_imp_frames_san 1)
else()
  set(_imp_frames_san 0)
endif()
vx_script_test(NAME imp_frames.cli
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_frames_cli.py
  LABELS importer
  ENV VX_SANITIZE=${_imp_frames_san})
