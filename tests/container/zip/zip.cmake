# ZIP reader against Info-ZIP and Python's zipfile, and the writer's ZSTD
# entries against the zstd tool.
vx_script_test(NAME Zip.InfoZipAndZipfile
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/container/zip/zip_infozip.py
  LABELS core container)
vx_tsan_test(test_container "ZipRecord.ThreadsShareOneArchive")
