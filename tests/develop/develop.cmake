# The curve tables are built on first use from any thread.
vx_tsan_test(test_develop "curves.ConcurrentFirstUse")
# The .cube tests once more under a decimal-comma locale: same results.
add_test(NAME cube_lut.locale_de_DE COMMAND test_develop --gtest_filter=cube_lut.*)
set_tests_properties(cube_lut.locale_de_DE PROPERTIES
  ENVIRONMENT "${VX_TEST_ENV};VX_TEST_LOCALE=de_DE.UTF-8" LABELS "core;develop")
# Sampling against an independent implementation (ffmpeg's lut3d and lut1d).
vx_script_test(NAME cube_lut.ffmpeg
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/lut_ffmpeg.py
  LABELS core develop)
# The same for the real LUTs kept outside the repository (skipped when absent).
vx_script_test(NAME cube_lut.ffmpeg_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/lut_ffmpeg.py outside
  LABELS core develop)
# The processor demosaics against dcraw (bilinear values, AHD PSNR through
# ffmpeg): value checks on full frames, kept out of the sanitizer tree.
vx_script_test(NAME cpu_demosaic.dcraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/cpu_dcraw.py
  LABELS core develop noasan)
# The resampling pass against ffmpeg's scaler (Catmull-Rom and area on a 4K
# picture) and the quick 8-bit pictures against dcraw's half-size
# development: whole pictures, kept out of the sanitizer tree.
vx_script_test(NAME cpu_output.ffmpeg
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/cpu_output_ffmpeg.py
  LABELS core develop noasan)
vx_script_test(NAME thumbnail.dcraw
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/thumbnail_dcraw.py
  LABELS core develop noasan)
# Row jobs of one picture on several threads.
vx_tsan_test(test_develop "thumbnail.RowJobsOnThreads")
# The JSON tokenizer and the IMU sidecar readers once more under a
# decimal-comma locale: same results.
add_test(NAME json_reader.locale_de_DE COMMAND test_develop --gtest_filter=json_reader.*:-json_reader.HugeText*)
add_test(NAME imu_text.locale_de_DE COMMAND test_develop --gtest_filter=imu_text.*)
set_tests_properties(json_reader.locale_de_DE imu_text.locale_de_DE PROPERTIES
  ENVIRONMENT "${VX_TEST_ENV};VX_TEST_LOCALE=de_DE.UTF-8" LABELS "core;develop")
# The tokenizer against jq on texts made by Python's json module, and the
# readers against the scenarios of tools/imu_sidecars.py (each run also
# under de_DE.UTF-8).
vx_script_test(NAME json_reader.jq
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/json_reader_check.py
  LABELS core develop)
vx_script_test(NAME imu_text.sidecars
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/imu_text_check.py
  LABELS core develop)
# The same two against the real gyro logs and lens profiles, which stay
# outside the repository (skipped when absent).
vx_script_test(NAME json_reader.jq_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/json_reader_check.py outside
  LABELS core develop)
vx_script_test(NAME imu_text.sidecars_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/imu_text_check.py outside
  LABELS core develop)
# A clip's IMU sources gathered, against the scenarios of
# tools/imu_sidecars.py in RAW-ZIP archives, lirvo_walk.py's reading of
# .lirvo gyro chunks, and the gyro logs of the CinemaDNG export read back.
vx_script_test(NAME imu_load.sources
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/imu_load_check.py
  LABELS core develop)
# The .lirvo clips that carry the real lens profiles, which stay outside the
# repository (skipped when absent).
vx_script_test(NAME imu_load.sources_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/imu_load_check.py outside
  LABELS core develop)
# The noise model on the real colour chart against a measurement of its grey
# patches from LibRaw's raw samples; a whole frame, kept out of the
# sanitizer tree.
vx_script_test(NAME nmodel_real.chart
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/nmodel_real.py
  LABELS core develop noasan)
# Frame matching, frame timing and the IMU report on scenario clips (jq
# reads the report).
vx_script_test(NAME imu_match.scenarios
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/imu_match_check.py
  LABELS core develop)
# The stabilisation set-up through vxdev stab on scenario clips whose camera
# path and frame times are known in closed form, and .lirvo clips; the real
# gyro log, which stays outside the repository, in a test of its own
# (skipped when absent).
vx_script_test(NAME stab_setup.scenarios
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/stab_setup_check.py
  LABELS core develop)
vx_script_test(NAME stab_setup.scenarios_outside
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/develop/stab_setup_check.py outside
  LABELS core develop)
# The development's stages on a worker pool.
vx_tsan_test(test_develop "cpu_bands.*")
