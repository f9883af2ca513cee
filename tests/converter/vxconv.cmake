# vxconv run as a program: usage failures, the encoder list, the roads.
set(_cli ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cli.py)
vx_script_test(NAME vxconv_args.usage_script COMMAND ${_cli} usage LABELS core converter)
vx_script_test(NAME vxconv_encoders.list COMMAND ${_cli} encoders LABELS core converter)
vx_script_test(NAME vxconv_roads.missing_clip COMMAND ${_cli} roads LABELS core converter)
vx_script_test(NAME vxconv_info.mklirvo COMMAND ${_cli} info LABELS core converter)
vx_script_test(NAME vxconv_errors.info COMMAND ${_cli} errors LABELS core converter)
vx_script_test(NAME vxconv_roads.reader_gone COMMAND ${_cli} reader LABELS core converter)
vx_script_test(NAME vxconv_info.unwritten COMMAND ${_cli} unwritten LABELS core converter)
vx_script_test(NAME vxconv_cdng.roads COMMAND sh ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cdng.sh
  LABELS core converter)
# The --cdng output read back by dcraw, LibRaw, exiftool, ffprobe, jq and unzip.
vx_script_test(NAME vxconv_cdng.readers COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cdng_readers.py
  LABELS converter)
# Hostile and damaged RAW-ZIP archives (a directory repeating one record, a
# DEFLATE bomb, entries declaring 10 GiB, a link, CRC-32 flips everywhere):
# one entry per case so that they run side by side.
foreach(_case repeat bomb liar link flipped)
  vx_script_test(NAME hostile_archives.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/hostile_archives.py ${_case}
    LABELS converter noasan TIMEOUT 600)
endforeach()
# 100 seeded mutations of three small clips through --info and --cdng, in
# four parts that run side by side (each run has its own time limit).
foreach(_part 0 1 2 3)
  math(EXPR _first "${_part} * 25")
  vx_script_test(NAME damage_corpus.${_part}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/damage_corpus.py ${_first} 25
    LABELS core converter TIMEOUT 900)
endforeach()
# An export into a folder holding an earlier one, and exports that end early.
foreach(_case replace fsize link names signals)
  vx_script_test(NAME vxconv_cdng_replace.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cdng_replace.py ${_case}
    LABELS converter)
endforeach()
# Movie names that reach the run's inputs or an earlier movie, or pass the longest file name.
foreach(_case inputs replace names kinds cleanup)
  vx_script_test(NAME vxconv_outputs.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_outputs.py ${_case}
    LABELS converter)
endforeach()
# A clip path swapped for a FIFO between the run's open and its readers' open.
vx_script_test(NAME vxconv_clip_swapped
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_clip_swapped.py
  LABELS converter)
# The README's events and report keys against what vxconv prints.
vx_script_test(NAME vxconv_events.readme
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_events_doc.py ${PROJECT_SOURCE_DIR}/README.md
  LABELS converter)
# The CineForm MOV run, read back by ffprobe, ffmpeg and exiftool: one entry
# per group so that they run side by side.
foreach(_case default same content encoder failures metadata stab shake signals)
  vx_script_test(NAME vxconv_cineform.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_cineform.py ${_case}
    LABELS converter TIMEOUT 900)
endforeach()
set_tests_properties(vxconv_cineform.shake PROPERTIES SKIP_RETURN_CODE 77)
# The H.264/HEVC MOV run (libx264, libx265), read back by ffprobe, ffmpeg and
# tools/mov_walk.py: one entry per group.
foreach(_case h264 hevc failures content bframes zerocopy signals thread_signals)
  vx_script_test(NAME vxconv_video.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_video.py ${_case}
    LABELS converter TIMEOUT 900)
endforeach()
# Stop signals landing on threads other than the frame loop's, once more
# under ThreadSanitizer (`make tsan`), which reports the stop flag the
# handler writes on one thread and the loop reads on another.
vx_script_test(NAME tsan.vxconv_video.thread_signals
  COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/converter/vxconv_video.py thread_signals
  LABELS tsan TIMEOUT 900)
