# The UARTs whose limits the generic rules of the COM device miss (a
# Raspberry Pi's PL011 and mini UART): the decision, the refusal and the
# sysfs walk, on trees built in a temporary folder.
pelitrax_platform_test(uart_kind_test platform/uart_kind_test.cpp)
