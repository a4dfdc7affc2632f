// libdisplaybench.so: the framework's C interface over the video component (its family folders), whose
// factory createTestComponent is in component/videotestcomponent.cpp so the unit tests build the same
// component.
#include "tc/video/component/videotestcomponent.h"
