# Helpers shared by every directory of the tree.
#
# A library's test support (fixtures, fakes and stand-ins that tests of it
# and of what builds on it link) is a target named <library>_testing, or
# <library>_<part>_testing where a library has several.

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
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # A process killed by the kernel runs none of its code: what its stack held
  # on the C++ heap is never freed, by design. Leak checking would report that
  # in every test that runs processes, so it is on for unit tests only.
  set(env "")
  if(NOT T_LABEL STREQUAL "unit")
    set(env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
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
