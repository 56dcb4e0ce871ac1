# Three kinds of test, one helper each:
#   pelitrax_unit_test      the recorder's modules linked with the fake platform
#   pelitrax_platform_test  the real platform layer (files, ptys, terminals)
#   pelitrax_e2e_test       programs that run the built binaries
# pelitrax_add_gtest is the plain form, for the companion programs' own tests.

add_library(pelitrax_fake STATIC ${PROJECT_SOURCE_DIR}/tests/fake/fake_os.cpp)

# A test whose sources are not all there is built from a stand-in that fails
# when it runs, so that one missing file does not stop everything else from
# configuring and building, and still shows as a failed test.
function(pelitrax_sources_present result)
  foreach(source ${ARGN})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    if(NOT EXISTS ${source})
      set(${result} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

function(pelitrax_add_gtest name)
  pelitrax_sources_present(present ${ARGN})
  if(NOT present)
    message(WARNING "test ${name}: a source file is missing")
    set(stand_in ${CMAKE_CURRENT_BINARY_DIR}/${name}_missing_source.cpp)
    file(WRITE ${stand_in} "#include <gtest/gtest.h>\nTEST(MissingSource, ${name}) { FAIL() << \"a source file of ${name} is missing\"; }\n")
    add_executable(${name} ${stand_in})
  else()
    add_executable(${name} ${ARGN})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "PELITRAX_TEST_SOURCE=${PROJECT_SOURCE_DIR}")
endfunction()

function(pelitrax_unit_test name)
  pelitrax_add_gtest(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelitrax_modules pelitrax_fake)
endfunction()

function(pelitrax_platform_test name)
  pelitrax_add_gtest(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelitrax_platform)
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
function(pelitrax_e2e_test name)
  cmake_parse_arguments(E2E "" "" "SOURCES;PROGRAMS" ${ARGN})
  pelitrax_add_gtest(${name} ${E2E_SOURCES})
  target_link_libraries(${name} PRIVATE pelitrax_platform util)
  foreach(program ${E2E_PROGRAMS})
    string(TOUPPER ${program} macro)
    string(REPLACE "-" "_" macro ${macro})
    pelitrax_program_path(path ${program})
    target_compile_definitions(${name} PRIVATE ${macro}_BIN="${path}")
    add_dependencies(${name} ${program})
  endforeach()
endfunction()

