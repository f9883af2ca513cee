# The vxthumb server through its test host (thumbnails, properties and the
# preview pane), the thumbnailer command and the freedesktop registration.
# The result table also runs in the sanitizer tree (label core): every
# object must be freed exactly once.
foreach(_t com thumb xdg props preview)
  if(_t STREQUAL "com")
    set(_labels core shellext)
  else()
    set(_labels shellext)
  endif()
  vx_script_test(NAME vxthumb_${_t}
    COMMAND ${VX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/vxthumb_${_t}.py
    LABELS ${_labels} TIMEOUT 600)
endforeach()
