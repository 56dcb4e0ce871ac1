pelitrax_e2e_test(recorder_test SOURCES e2e/recorder_test.cpp PROGRAMS pelitrax)
