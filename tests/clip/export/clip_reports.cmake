# The clip reports of mkrawzip and mklirvo clips through clipdump, against
# jq, the golden key lists and exiftool.
vx_script_test(NAME clip_reports.jq_exiftool
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/export/clip_reports_check.py
  LABELS core clip)
