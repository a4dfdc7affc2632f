// libtypingbench.so: the framework's C interface over the keyboard component (its family folders), whose
// factory createTestComponent is in component/kbtestcomponent.cpp so the unit tests build the same
// component.
#include "tc/keyboard/component/kbtestcomponent.h"
