# Helpers shared by every directory of the tree.
#
# A library's test support (fixtures, fakes and stand-ins that tests of it
# and of what builds on it link) is a target named <library>_testing, or
# <library>_<part>_testing where a library has several.

# The environment of every test, and of the boxes the tests start: the leak
# check of the sanitizer builds is on, and what the tree keeps on purpose is
# named in leaks.supp.
set(APPLIANCE_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/leaks.supp:print_suppressions=0")

# The main of every test program (test_main.cpp).
add_library(appliance_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(appliance_test_main PUBLIC GTest::gtest)

# appliance_test(<name> LABEL unit|module|box SOURCES ... LIBS ...)
# One GoogleTest executable; each of its cases becomes a ctest test with the label.
function(appliance_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "appliance_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} appliance_test_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${APPLIANCE_TEST_ENVIRONMENT}")
endfunction()

# appliance_link_whole(<target> <library>...): links each static library into
# <target> with every object in it, also those that nothing refers to: the
# table descriptors and value types of a library register themselves as they
# are constructed, and are found by name only.
function(appliance_link_whole target)
  foreach(lib ${ARGN})
    target_link_libraries(${target} PRIVATE ${lib})
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
  endforeach()
endfunction()

# appliance_fuzz_seeds(<target> <extension> <hex text>...): a fuzzer's seeds,
# kept as hex text, written as files of bytes into seeds/ of the current
# binary directory (named after each text, with the extension) by the target
# <target>, built with everything.
function(appliance_fuzz_seeds target extension)
  # The directory of the build's seeds: seeds/, or the caller's
  # APPLIANCE_FUZZ_SEEDS_DIR for a second fuzzer of one directory.
  set(seed_dir seeds)
  if(APPLIANCE_FUZZ_SEEDS_DIR)
    set(seed_dir ${APPLIANCE_FUZZ_SEEDS_DIR})
  endif()
  set(seed_files)
  foreach(text IN LISTS ARGN)
    get_filename_component(stem "${text}" NAME_WE)
    set(seed "${CMAKE_CURRENT_BINARY_DIR}/${seed_dir}/${stem}.${extension}")
    add_custom_command(
      OUTPUT "${seed}"
      COMMAND ${Python3_EXECUTABLE} -c "import sys; open(sys.argv[2], 'wb').write(bytes.fromhex(open(sys.argv[1]).read()))"
              "${text}" "${seed}"
      DEPENDS "${text}"
      VERBATIM)
    list(APPEND seed_files "${seed}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${seed_files})
endfunction()
