# The keyboard watcher over the fake; the keyboard services, tones and
# threads of the Linux layer, the keyboard ones through a small program run
# with a pseudo-terminal or a pipe as its standard input.
pelitrax_unit_test(keyboard_watcher_test pelitrax_app unit/keyboard_watcher_test.cpp)

add_executable(keyboard_probe platform/keyboard_probe.cpp)
target_link_libraries(keyboard_probe PRIVATE pelitrax_platform)
pelitrax_e2e_test(keyboard_terminal_test SOURCES platform/keyboard_terminal_test.cpp
                  PROGRAMS keyboard_probe pelitrax
                  SIGNAL_TESTS "*RecorderInTheBackground*:*BroughtToTheForeground*:*SentToTheBackgroundAgain*:*StoppedAndContinued*:*SettingsAreBackAfterwards/Terminated:*SettingsAreBackAfterwards/BrokenPipe:*SettingsAreBackAfterwards/User1")

pelitrax_platform_test(threads_test platform/threads_test.cpp)

# The key decoder on scripted bytes and time.
pelitrax_platform_test(key_decoder_test platform/key_decoder_test.cpp)
