pelitrax_unit_test(capture_test unit/capture_test.cpp)
