# The card's unpack against dcraw on the real DNGs (whole frames,
# kept out of the sanitizer tree), and pnmdiff, which that check reads.
vx_script_test(NAME gl_unpack.dcraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/gl_unpack_dcraw.py
  LABELS core develop noasan)
# The same for the real DNGs kept outside the repository (skipped when absent).
vx_script_test(NAME gl_unpack.dcraw_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/gl_unpack_dcraw.py outside
  LABELS core develop noasan)
vx_script_test(NAME pnmdiff.values
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/pnmdiff_check.py
  LABELS core develop)
# `vxdev develop --gpu` against the processor's road (identical camera RGB on
# exact frames) and against dcraw; whole frames, kept out of the sanitizer
# tree.
vx_script_test(NAME vxdev_gpu.cpu
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/vxdev_gpu_cpu.py
  LABELS core develop noasan)
set_tests_properties(vxdev_gpu.cpu PROPERTIES SKIP_RETURN_CODE 77)
vx_script_test(NAME vxdev_gpu.dcraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/cpu_dcraw.py --gpu
  LABELS core develop noasan)
set_tests_properties(vxdev_gpu.dcraw PROPERTIES SKIP_RETURN_CODE 77)
# Whole clips through one developer (`vxdev clip`): the card against the
# processor, the card against dcraw, and every hand-over road giving one
# picture; kept out of the sanitizer tree.
foreach(_group cpu dcraw roads)
  vx_script_test(NAME developer_clip.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/developer_clip.py ${_group}
    LABELS core develop noasan)
  set_tests_properties(developer_clip.${_group} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
# The preview's HDR display against ffmpeg's PQ encoder (zscale); small
# frames, so it runs in the sanitizer tree too.
vx_script_test(NAME hdr_display.zscale
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/hdr_display_reader.py
  LABELS core develop)
set_tests_properties(hdr_display.zscale PROPERTIES SKIP_RETURN_CODE 77)
# Gyro stabilisation end to end on a tools/mkshaky clip: the shake measured
# by ffmpeg's vidstabdetect and a bar's rolling-shutter skew, with and
# without stabilisation; whole clips, kept out of the sanitizer tree.
foreach(_group shake skew)
  vx_script_test(NAME stab_e2e.${_group}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/stab_e2e.py ${_group}
    LABELS core develop noasan)
  set_tests_properties(stab_e2e.${_group} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
# The noise reduction's host tables against their formulas evaluated in
# Python.
vx_script_test(NAME nr_tables.python
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/nr_tables_check.py
  LABELS core develop)
# Hot photosites of a noise clip repaired by `vxdev clip --hot on` on the
# card and the processor, against the noise-free twin; whole clips, kept out
# of the sanitizer tree.
vx_script_test(NAME nr_hot.clip
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/nr_hot_clip.py
  LABELS core develop noasan)
set_tests_properties(nr_hot.clip PROPERTIES SKIP_RETURN_CODE 77)
# `vxdev clip --nr 100` on a noise clip: pictures ffprobe reads as rgb48,
# closer to the noise-free development by ffmpeg's psnr and ssim; whole
# clips, kept out of the sanitizer tree.
vx_script_test(NAME dev_nr.clip
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/gldev/nr_clip.py
  LABELS core develop noasan)
set_tests_properties(dev_nr.clip PROPERTIES SKIP_RETURN_CODE 77)
