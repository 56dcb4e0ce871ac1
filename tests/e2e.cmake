pelitrax_e2e_test(recorder_test SOURCES e2e/recorder_test.cpp PROGRAMS pelitrax
                  SIGNAL_TESTS "*.SigtermEndsWithTheSummary*")
pelitrax_e2e_test(roundtrip_test SOURCES e2e/roundtrip_test.cpp PROGRAMS pelitrax pelitrax-sim)
