# Three kinds of test, one helper each:
#   pelitrax_unit_test      one layer of the recorder (with the layers under it)
#                           linked with the fake platform
#   pelitrax_platform_test  the real platform layer (files, ptys, terminals)
#   pelitrax_e2e_test       programs that run the built binaries
# pelitrax_add_gtest is the plain form, for the companion programs' own tests.
# Only included when BUILD_TESTING is on: the programs build without GTest.
#
# SIGNAL_TESTS names, as a GoogleTest filter ("Suite.Name:*.Other*"), the
# tests of a program that end a child program with a signal.  They carry
# the label "signal", which `make tsan` leaves out: GCC 12's ThreadSanitizer
# run-time now and then loses an asynchronous signal sent to a process
# blocked in a system call.

find_package(GTest REQUIRED)
include(GoogleTest)

add_library(pelitrax_fake STATIC ${PROJECT_SOURCE_DIR}/tests/fake/fake_os.cpp)

# pelitrax_add_gtest(name source... [SIGNAL_TESTS filter])
function(pelitrax_add_gtest name)
  cmake_parse_arguments(GT "" "SIGNAL_TESTS" "" ${ARGN})
  add_executable(${name} ${GT_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  set(environment "PELITRAX_TEST_SOURCE=${PROJECT_SOURCE_DIR}")
  if(GT_SIGNAL_TESTS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${GT_SIGNAL_TESTS}"
                         PROPERTIES ENVIRONMENT "${environment}" LABELS signal)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*-${GT_SIGNAL_TESTS}"
                         PROPERTIES ENVIRONMENT "${environment}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# pelitrax_unit_test(name layer source...): layer is the library under test.
function(pelitrax_unit_test name layer)
  pelitrax_add_gtest(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${layer} pelitrax_fake)
endfunction()

function(pelitrax_platform_test name)
  pelitrax_add_gtest(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelitrax_platform pelitrax_test_support)
endfunction()

# The path under which a test runs `program`.  In a cross build the tests
# themselves run under CMAKE_CROSSCOMPILING_EMULATOR, and a program they exec
# would need the kernel's binfmt_misc to start: they get a shell script
# instead, which the host's kernel runs, and which runs the program through
# the emulator with the arguments it was given.
function(pelitrax_program_path result program)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${result} "$<TARGET_FILE:${program}>" PARENT_SCOPE)
    return()
  endif()
  set(script ${PROJECT_BINARY_DIR}/emulated/${program})
  get_property(written GLOBAL PROPERTY PELITRAX_EMULATED_PROGRAMS)
  if(NOT script IN_LIST written)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    file(GENERATE OUTPUT ${script}
         CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${program}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL APPEND PROPERTY PELITRAX_EMULATED_PROGRAMS ${script})
  endif()
  set(${result} ${script} PARENT_SCOPE)
endfunction()

# The binaries under test are passed in as compile definitions, for instance
# PELITRAX_BIN="/path/build/pelitrax"; the test depends on them being built.
# pelitrax_e2e_test(name SOURCES source... PROGRAMS target... [SIGNAL_TESTS filter])
function(pelitrax_e2e_test name)
  cmake_parse_arguments(E2E "" "SIGNAL_TESTS" "SOURCES;PROGRAMS" ${ARGN})
  if(E2E_SIGNAL_TESTS)
    pelitrax_add_gtest(${name} ${E2E_SOURCES} SIGNAL_TESTS "${E2E_SIGNAL_TESTS}")
  else()
    pelitrax_add_gtest(${name} ${E2E_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE pelitrax_platform pelitrax_test_support)
  foreach(program ${E2E_PROGRAMS})
    string(TOUPPER ${program} macro)
    string(REPLACE "-" "_" macro ${macro})
    pelitrax_program_path(path ${program})
    target_compile_definitions(${name} PRIVATE ${macro}_BIN="${path}")
    add_dependencies(${name} ${program})
  endforeach()
endfunction()
