# Helpers shared by the module build files.

# All programs land in build/bin so that test scripts find them in one place.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Test-data writers and test hosts under tools/ register their libraries here;
# every test program links them.
define_property(GLOBAL PROPERTY VX_TOOL_LIBS
  BRIEF_DOCS "tool libraries linked by the tests" FULL_DOCS "see cmake/vx.cmake")

function(vx_register_tool_lib lib)
  set_property(GLOBAL APPEND PROPERTY VX_TOOL_LIBS ${lib})
endfunction()

# Environment every script test sees.
set(VX_TEST_ENV
  "VX_BIN=${CMAKE_BINARY_DIR}/bin"
  "VX_SRC=${PROJECT_SOURCE_DIR}"
  "VX_TESTDATA=${VX_TESTDATA}"
  "VX_PYTHON=${VX_PYTHON}"
  "VX_BUILD=${CMAKE_BINARY_DIR}")

# vx_script_test(NAME name COMMAND cmd... [LABELS l...] [ENV k=v...] [TIMEOUT s])
# Registers a test run by a shell or Python script with the common environment.
# Exit code 77 reports the test as skipped (tests/support/testfiles.py: an
# outside real file is absent); the script prints one line saying why.
function(vx_script_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  add_test(NAME ${A_NAME} COMMAND ${A_COMMAND})
  set(_labels script ${A_LABELS})
  set_tests_properties(${A_NAME} PROPERTIES
    ENVIRONMENT "${VX_TEST_ENV};${A_ENV}"
    LABELS "${_labels}"
    SKIP_RETURN_CODE 77)
  if(A_TIMEOUT)
    set_tests_properties(${A_NAME} PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()

# vx_unity(target): the target's files are compiled in batches of eight, one
# compiler run per batch, for targets whose files spend most of their compile
# time parsing the same headers (GoogleTest, Qt, the standard library): on a
# machine with few processors this shortens the build a good deal. Names local
# to a file must therefore differ from those of the other files of its
# target, and a macro a file defines ends with #undef there. (Precompiled Qt
# headers were slower: the compiler spent longer loading them than a batch
# spends parsing them.)
function(vx_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# vx_gtest(target LABELS l... [ENV k=v...] [CASE_PROCESSES])
# Registers every GoogleTest case of a test program with CTest (names
# Suite.Test); in the sanitizer tree one entry per suite (vx_gtest_suites)
# unless CASE_PROCESSES says that the program's cases need a process each
# (state that starts once per process).
include(GoogleTest)
function(vx_gtest target)
  cmake_parse_arguments(A "CASE_PROCESSES" "" "LABELS;ENV" ${ARGN})
  # Discovery flattens list-valued properties, so each case gets one label (the
  # first) and no environment: the test programs find the built programs next
  # to themselves and the source and test-data folders from compiled-in paths
  # (tests/support/test_util.h).
  list(GET A_LABELS 0 _label)
  # Most of a test file's compile time goes into parsing GoogleTest and the
  # standard headers, and the test programs are most of the build.
  vx_unity(${target})
  # GCC takes a file included into a batch for a header and so warns of the
  # fixtures that a test file keeps in its anonymous namespace.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  if(VX_SANITIZE AND NOT A_CASE_PROCESSES)
    vx_gtest_suites(${target} ${_label})
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${_label})
  endif()
endfunction()

# vx_gtest_suites(target label): one CTest entry per GoogleTest suite of the
# program (name and filter Suite.*), listed when CTest
# starts, as gtest_discover_tests does for single cases. The sanitizer tree
# registers its programs so: there a program's start-up (the sanitizer's
# shadow memory, its globals, the leak check at the exit) costs about half a
# processor-second, which one process per case paid some 1500 times.
function(vx_gtest_suites target label)
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${_file}" CONTENT "\
set(_exe \"$<TARGET_FILE:${target}>\")
if(NOT EXISTS \"\${_exe}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
  return()
endif()
execute_process(COMMAND \"\${_exe}\" --gtest_list_tests OUTPUT_VARIABLE _out RESULT_VARIABLE _rc
  TIMEOUT 60 WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR \"${target} --gtest_list_tests failed (\${_rc}): \${_out}\")
endif()
string(REPLACE \"\\n\" \";\" _lines \"\${_out}\")
foreach(_line IN LISTS _lines)
  if(_line MATCHES \"^([^ #][^ ]*)\\\\.( .*)?$\")
    set(_suite \"\${CMAKE_MATCH_1}\")
    add_test(\"\${_suite}.*\" \"\${_exe}\" \"--gtest_filter=\${_suite}.*\")
    set_tests_properties(\"\${_suite}.*\" PROPERTIES LABELS ${label}
      WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# vx_tsan_test(target filter): runs the GoogleTest cases matching filter once
# more as one CTest entry labelled tsan; `make tsan` runs these in a
# ThreadSanitizer build.
function(vx_tsan_test target filter)
  string(REPLACE "*" "" _n "${filter}")
  string(REPLACE ":" "_" _n "${_n}")
  add_test(NAME tsan.${target}.${_n} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(tsan.${target}.${_n} PROPERTIES
    LABELS "tsan" ENVIRONMENT "${VX_TEST_ENV}")
endfunction()

# vx_core_library(name [DEPS lib...])
# One folder of the core: a static library of the folder's *.cpp files that
# links only the libraries below it (DEPS; scripts/check_layers.py holds the
# table of which those may be). Files named *_sse41.cpp, *_avx2.cpp and so on
# carry per-function target attributes; no file gets instruction-set flags
# of its own. Every library is also linked once as a whole into a shared
# object that may leave no symbol undefined, so a use of a library the folder
# does not link (one above it) fails the build, whether or not a program
# happens to pull the object in.
set(VX_LINK_CHECK_STUB ${CMAKE_BINARY_DIR}/vx_link_check.cpp)
file(CONFIGURE OUTPUT ${VX_LINK_CHECK_STUB}
  CONTENT "// The link check of a core library has no code of its own.\n")
define_property(GLOBAL PROPERTY VX_CORE_LIBS
  BRIEF_DOCS "the core's libraries" FULL_DOCS "see cmake/vx.cmake")
function(vx_core_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY VX_CORE_LIBS ${name})
  # Clang links no sanitizer runtime into shared objects: no check there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT (VX_SANITIZE OR VX_TSAN OR VX_FUZZ))
    add_library(${name}_linkcheck SHARED ${VX_LINK_CHECK_STUB})
    target_link_libraries(${name}_linkcheck PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>" ${A_DEPS})
    target_link_options(${name}_linkcheck PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# vx_module_tests(name LABELS l... [LIBS lib...] [CASE_PROCESSES])
# The tests of one module: one GoogleTest program test_<name> from every
# *.cpp in this folder and the subfolders that mirror the module's own, and
# the script tests that the *.cmake files there register. A subfolder with a
# CMakeLists.txt of its own builds its own program (for tests that need a
# different environment) and is added here instead.
function(vx_module_tests name)
  cmake_parse_arguments(A "CASE_PROCESSES" "" "LABELS;LIBS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _own LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(_own_dirs)
  foreach(_d ${_own})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      list(FILTER _srcs EXCLUDE REGEX "^${_d}/")
      list(APPEND _own_dirs ${_d})
    endif()
  endforeach()
  if(_srcs)
    add_executable(test_${name} ${_srcs})
    target_link_libraries(test_${name} PRIVATE ${A_LIBS} ${VX_TOOL_LIBS} vxcore GTest::gtest GTest::gtest_main)
    if(A_CASE_PROCESSES)
      vx_gtest(test_${name} LABELS ${A_LABELS} CASE_PROCESSES)
    else()
      vx_gtest(test_${name} LABELS ${A_LABELS})
    endif()
  endif()
  file(GLOB_RECURSE _extra CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_d ${_own_dirs})
    list(FILTER _extra EXCLUDE REGEX "^${_d}/")
  endforeach()
  foreach(_f ${_extra})
    include(${_f})
  endforeach()
  foreach(_d ${_own_dirs})
    add_subdirectory(${_d})
  endforeach()
endfunction()

# vx_add_module_dirs(): adds every folder beside the calling CMakeLists.txt
# that has a CMakeLists.txt of its own (one module each).
function(vx_add_module_dirs)
  file(GLOB _subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_subdirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
