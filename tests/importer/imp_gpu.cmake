# Importer frames on the GPU thread through imp_frames, one entry per case so
# that they run side by side.
foreach(_case context exact quarter cpu fallback plugin direct_lirvo direct_zip16 direct_table direct_be
               direct_levels direct_depth)
  vx_script_test(NAME imp_gpu.${_case}
    COMMAND ${VX_PYTHON} ${PROJECT_SOURCE_DIR}/tests/importer/imp_gpu_cli.py ${_case}
    LABELS importer TIMEOUT 1500)
endforeach()
