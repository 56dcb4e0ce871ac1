pelitrax_unit_test(run_test unit/run_test.cpp)
