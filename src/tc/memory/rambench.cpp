// librambench.so: the framework's C interface over the memory component (its family folders), whose
// factory createTestComponent is in component/memorytestcomponent.cpp so the unit tests build the same
// component.
#include "tc/memory/component/memorytestcomponent.h"
