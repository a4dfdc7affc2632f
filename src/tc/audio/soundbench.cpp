// libsoundbench.so: the framework's C interface over the audio component (its family folders), whose
// factory createTestComponent is in component/audiotestcomponent.cpp so the unit tests build the same
// component.
#include "tc/audio/component/audiotestcomponent.h"
