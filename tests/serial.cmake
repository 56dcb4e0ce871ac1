# The serial port set-up through the fake, and the Linux COM device on
# pseudo-terminals.
pelitrax_unit_test(comport_test pelitrax_serial unit/comport_test.cpp)

# The COM device on pseudo-terminals, with OpenComPort on top of it.
pelitrax_add_gtest(com_device_test platform/com_device_test.cpp)
target_link_libraries(com_device_test PRIVATE pelitrax_serial pelitrax_platform pelitrax_test_support)
