// PLACEHOLDER until the port set-up lands.
#include "serial/comport.h"

char PortName[5] = "COM1";
HFILE ComHandle = 0;
USHORT ComErr = 0;

HFILE OpenComPort(BYTE) { return 0; }
