// librambench.so: the framework's C interface over the memory component (private/), whose factory
// createTestComponent is in private/memorytestcomponent.cpp so the unit tests build the same component.
#include "tc/memory/private/memorytestcomponent.h"
