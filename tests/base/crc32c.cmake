# The path choice is made once per process: run it again with the switch set
# (to an empty value, which still counts as set).
add_test(NAME crc32c.PathFollowsEnvironment.soft
  COMMAND test_base --gtest_filter=crc32c.PathFollowsEnvironment)
set_tests_properties(crc32c.PathFollowsEnvironment.soft PROPERTIES
  ENVIRONMENT "VXP_CRC_SOFT=;VX_EXPECT_SOFT=1" LABELS "core;container")
vx_script_test(NAME crc32c.crcmod
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/base/crc32c_crcmod.py
  LABELS core container)
