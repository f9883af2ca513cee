# The message box under a real X server: pictures in English and Arabic
# (kept in build/artefacts/tray/), the mirrored buttons, pointer clicks.
vx_script_test(NAME tray_dialog.xvfb_message_box
  COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tray_host_xvfb.py
  LABELS tray
  TIMEOUT 600)
# vxdisk as a real process: the supervisor with a fake and the real disk
# (also killed and started again, also killed with vxdisk), the single instance, the autostart entry, docking into trayer,
# the disk's exit codes when vxdisk was started with SIGCHLD ignored, and a start during a quit.
foreach(_mode backoff instance autostart disk dock rename crash inherited quit leftover)
  vx_script_test(NAME tray_run.${_mode}
    COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tray_run.py ${_mode}
    LABELS tray
    TIMEOUT 600)
endforeach()
# The settings window under a real X server: pictures in English and Arabic,
# the rename check and Escape through real key events.
vx_script_test(NAME tray_settings.xvfb_window
  COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tray_settings_xvfb.py
  LABELS tray
  TIMEOUT 600)
