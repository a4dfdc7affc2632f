#include "tc/storage/private/storagetestfactory.h"

#include <typeinfo>

#include "common/debugoutput.h"
#include "common/persistent.h"
#include "tc/framework/test.h"
#include "tc/storage/private/accesstest.h"

namespace {

// Fills the fields every test's constructor fills, on an object the registry made.
struct TestFields : Test {
    static void Fill(Test& test, const std::string& name, Device* device, const std::string& caption,
                     const std::string& description) {
        test.*(&TestFields::name) = name;
        if (!caption.empty()) test.*(&TestFields::caption) = caption;
        if (!description.empty()) test.*(&TestFields::description) = description;
        test.SetDevice(device);
    }
};

}  // namespace

Test* createStorageTest(const StorageTestSpec& spec, Device* device, const std::string& caption,
                        const std::string& description) {
    PersistentFactory factory = findPersistentClass(spec.className);
    if (!factory) {
        debugPrint("%s is not in this build: %s skipped\n", spec.className, spec.name);
        return nullptr;
    }
    Persistent* made = factory();
    auto* test = dynamic_cast<Test*>(made);
    if (!test) {
        delete made;
        debugPrint("%s is not a test: %s skipped\n", spec.className, spec.name);
        return nullptr;
    }
    // The access tests take their order and mode at construction, where their flags follow from them.
    if (typeid(*test) == typeid(AccessTest)) {
        delete test;
        return new AccessTest(spec.name, device, spec.order, spec.mode, caption, description, spec.flags);
    }
    TestFields::Fill(*test, spec.name, device, caption, description);
    return test;
}
