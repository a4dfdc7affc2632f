// libpointerbench.so: the framework's C interface over the mouse component (its family folders), whose
// factory createTestComponent is in component/mousetestcomponent.cpp so the unit tests build the same
// component.
#include "tc/mouse/component/mousetestcomponent.h"
