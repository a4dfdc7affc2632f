// libuartbench.so: the framework's C interface over the serial component (ports/ and tests/), whose
// factory createTestComponent is in ports/serialfactory.cpp so the unit tests build the same component.
#include "tc/serial/ports/serialfactory.h"
