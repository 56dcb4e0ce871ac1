pelitrax_unit_test(run_test pelitrax_app unit/run_test.cpp)
