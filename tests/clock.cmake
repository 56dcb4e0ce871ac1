# The millisecond clock: its arithmetic and failure paths over the fake,
# and the real TIMER0$ device with OpenTimer on top of it.
pelitrax_unit_test(hrtimer_test pelitrax_clock unit/hrtimer_test.cpp)

pelitrax_add_gtest(timer_device_test platform/timer_device_test.cpp)
target_link_libraries(timer_device_test PRIVATE pelitrax_clock pelitrax_platform)
