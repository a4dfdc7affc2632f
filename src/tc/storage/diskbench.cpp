// The storage library's component factory, which its C interface calls.
#include "tc/storage/private/storagetestcomponent.h"

TestComponent* createTestComponent(const std::string& initXml) { return createStorageTestComponent(initXml); }
