// libportbench.so: the framework's C interface over the USB component (its family folders), whose
// factory createTestComponent is in component/usbtestcomponent.cpp so the unit tests build the same
// component.
#include "tc/usb/component/usbtestcomponent.h"
