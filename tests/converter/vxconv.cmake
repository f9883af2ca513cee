# vxconv run as a program: usage failures, the encoder list, the roads.
set(_cli ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cli.py)
vx_script_test(NAME vxconv_args.usage_script COMMAND ${_cli} usage LABELS core converter)
vx_script_test(NAME vxconv_encoders.list COMMAND ${_cli} encoders LABELS core converter)
vx_script_test(NAME vxconv_roads.unavailable COMMAND ${_cli} roads LABELS core converter)
vx_script_test(NAME vxconv_info.mklirvo COMMAND ${_cli} info LABELS core converter)
vx_script_test(NAME vxconv_errors.info COMMAND ${_cli} errors LABELS core converter)
vx_script_test(NAME vxconv_cdng.roads COMMAND sh ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cdng.sh
  LABELS core converter)
# The --cdng output read back by dcraw, LibRaw, exiftool, ffprobe, jq and unzip.
vx_script_test(NAME vxconv_cdng.readers COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cdng_readers.py
  LABELS converter)
