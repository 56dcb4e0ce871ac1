# Three kinds of test, one helper each:
#   pelitrax_unit_test      one layer of the recorder (with the layers under it)
#                           linked with the fake platform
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

# pelitrax_unit_test(name layer source...): layer is the library under test.
function(pelitrax_unit_test name layer)
  pelitrax_add_gtest(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${layer} pelitrax_fake)
endfunction()

function(pelitrax_platform_test name)
  pelitrax_add_gtest(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelitrax_platform)
endfunction()

# The binaries under test are passed in as compile definitions, for instance
# PELITRAX_BIN="/path/build/pelitrax"; the test depends on them being built.
function(pelitrax_e2e_test name)
  cmake_parse_arguments(E2E "" "" "SOURCES;PROGRAMS" ${ARGN})
  pelitrax_add_gtest(${name} ${E2E_SOURCES})
  target_link_libraries(${name} PRIVATE pelitrax_platform pelitrax_test_support)
  foreach(program ${E2E_PROGRAMS})
    string(TOUPPER ${program} macro)
    string(REPLACE "-" "_" macro ${macro})
    target_compile_definitions(${name} PRIVATE ${macro}_BIN="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
endfunction()

