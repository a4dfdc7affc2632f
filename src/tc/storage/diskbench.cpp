// The storage library's component factory, which its C interface calls.
#include "tc/storage/component/storagetestcomponent.h"

TestComponent* createTestComponent(const std::string& initXml) { return createStorageTestComponent(initXml); }
