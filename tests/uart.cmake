# The UARTs whose limits the generic rules of the COM device miss (a
# Raspberry Pi's PL011 and mini UART): the decision, the refusal and the
# sysfs walk, on trees built in a temporary folder, and OpenComPort on a
# pseudo-terminal that such a tree presents as one of them.
pelitrax_add_gtest(uart_kind_test platform/uart_kind_test.cpp)
target_link_libraries(uart_kind_test PRIVATE pelitrax_serial pelitrax_platform pelitrax_test_support)
