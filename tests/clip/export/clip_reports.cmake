# The clip reports of mkrawzip and mklirvo clips through clipdump, against
# jq, the golden key lists and exiftool.
vx_script_test(NAME clip_reports.jq_exiftool
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/export/clip_reports_check.py
  LABELS core clip)
# The same for clips whose first frame is a real DNG kept outside the
# repository (skipped when those files are absent).
vx_script_test(NAME clip_reports.jq_exiftool_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/export/clip_reports_check.py outside
  LABELS core clip)
