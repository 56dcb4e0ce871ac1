# The Debian package of `make deb`, unpacked with dpkg -x and each program
# run from there; skipped where cpack or dpkg-deb is missing.
# A cross build's programs do not run on the build machine: no package test.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_test(NAME DebianPackage.UnpacksAndRuns
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/deb_test.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_VERSION})
set_tests_properties(DebianPackage.UnpacksAndRuns PROPERTIES SKIP_RETURN_CODE 77 LABELS package)
