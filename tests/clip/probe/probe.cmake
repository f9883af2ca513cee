# tools/probe over RAW-ZIP and .lirvo fixtures against jq, ffprobe, zipinfo
# and dcraw. A 4000x3000 frame and outside programs: kept out of the
# sanitizer tree, where the damage sweep runs the same code. The clips made
# from the real DNGs kept outside the repository run as a test of their own,
# skipped when those files are absent.
vx_script_test(NAME clip_probe.tools_check
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/probe/probe_check.py
  LABELS core clip noasan)
vx_script_test(NAME clip_probe.tools_check_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/probe/probe_check.py outside
  LABELS core clip noasan)
