# The vxconv program: its front end (command line, events, the roads) as a
# library that the converter tests link, and the program around it.
file(GLOB _conv_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/conv_*.cpp)
add_library(vxconvfront STATIC ${_conv_srcs})
target_link_libraries(vxconvfront PUBLIC vxencoders vxrewriter vxannexb vxyuvgpu vxyuv vxcore vxmov vxmovmeta vxcfenc vxcfgpu)
set_property(GLOBAL APPEND PROPERTY VX_CONVERTER_LIBS vxconvfront)
add_executable(vxconv ${CMAKE_CURRENT_SOURCE_DIR}/vxconv_main.cpp)
target_link_libraries(vxconv PRIVATE vxconvfront)
