# The serial port set-up through the fake, and the Linux COM device on
# pseudo-terminals.
pelitrax_unit_test(comport_test unit/comport_test.cpp)
