#include "tc/storage/private/storagetests.h"

#include <memory>

#include "common/debugoutput.h"
#include "common/persistent.h"
#include "tc/framework/test.h"
#include "tc/storage/private/accesstest.h"

Test* createStorageTest(const StorageTestSpec& spec, Device* device) {
    PersistentFactory factory = findPersistentClass(spec.className);
    if (!factory) {
        debugPrint("createStorageTest: test class %s is not available, %s not offered\n", spec.className.c_str(),
                   spec.name.c_str());
        return nullptr;
    }
    std::unique_ptr<Persistent> made(factory());
    Test* test = dynamic_cast<Test*>(made.get());
    if (!test) {
        debugPrint("createStorageTest: class %s is not a test\n", spec.className.c_str());
        return nullptr;
    }
    made.release();
    test->SetDevice(device);
    if (!spec.name.empty()) test->SetName(spec.name);
    if (!spec.caption.empty()) test->SetCaption(spec.caption);
    if (!spec.description.empty()) test->SetDescription(spec.description);
    if (auto* access = dynamic_cast<AccessTest*>(test)) access->SetAccess(device, spec.order, spec.mode, spec.flag);
    return test;
}
