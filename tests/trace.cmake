pelitrax_unit_test(tracefile_test pelitrax_trace unit/tracefile_test.cpp)

# The trace file over the real file layer.
pelitrax_add_gtest(files_test platform/files_test.cpp)
target_link_libraries(files_test PRIVATE pelitrax_trace pelitrax_platform pelitrax_test_support)
