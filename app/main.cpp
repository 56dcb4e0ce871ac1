// pelitrax: records the Märklin Digital track signal from a serial port
// into Pelitrax.TRC.  The run sequence lives in run.cpp.
#include "app/app.h"

int main(int argc, char** argv) {
    return RunPelitrax(argc, argv);
}
