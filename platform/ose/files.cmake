# The file library of the OS layer; included by this directory's CMakeLists.txt.
#   OSE_FILES_SOURCES     the library's sources, part of the library ose
#   OSE_FILES_TESTS       tests on the standalone kernel (label module)
# The tests of its pure parts (no kernel runs) are registered here, label unit.
set(OSE_FILES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/devices_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_errno.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_namespace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/files_volume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/stdio.cpp
)
set(OSE_FILES_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/test/devices_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/files_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/files_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/stdio_test.cpp
)

appliance_test(ose_files_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/files_path_test.cpp
  LIBS ose
)
