pelitrax_e2e_test(recorder_test SOURCES e2e/recorder_test.cpp PROGRAMS pelitrax
                  SIGNAL_TESTS "*.SigtermEndsWithTheSummary*:*.AStopRightAfterABurst*:*.CharactersQueuedAtTheStop*")
pelitrax_e2e_test(roundtrip_test SOURCES e2e/roundtrip_test.cpp PROGRAMS pelitrax pelitrax-sim)
# Stop requests at random moments and a real-time soak: bounded by runs and
# seconds of signal, no time asserted.
pelitrax_e2e_test(stress_test SOURCES e2e/stress_test.cpp PROGRAMS pelitrax pelitrax-sim
                  SIGNAL_TESTS "*.StopRequestsAtRandomMoments*")
