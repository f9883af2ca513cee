# .lirvo clips from mklirvo read back through clipdump (sound and fields).
vx_script_test(NAME ClipOpenLirvo.DumpReadAudio
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/clip/clip_lirvo_dump.py
  LABELS core clip)
# Sound reads beside frame loads on another thread.
vx_tsan_test(test_clip "ClipOpenLirvo.Threads*")
