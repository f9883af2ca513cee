# imp_convert against a reference written from the formulas (Python, standard
# library only) and against ffmpeg as the reader of each layout.
vx_script_test(NAME imp_convert.conv_ref_py
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/conv_ref.py
  LABELS importer)
vx_script_test(NAME imp_convert.ffmpeg_psnr
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_convert_ffmpeg.py
  LABELS importer)
