/*
 * Builds storage tests from table rows and gives them shared helpers for catalog entries, waits
 * that can be canceled and saving their device. createStorageTest goes from class name to factory
 * to a configured Test, and the other functions work on a test or entry that the caller already
 * has.
 */
#include "tc/storage/tests/storagetests.h"

#include "common/xml/xmlobject.h"

#include <memory>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "platform/os/clock.h"
#include "tc/framework/run/test.h"
#include "tc/storage/tests/access/accesstest.h"

// Returns null, with a debug message, when the class is not registered or is no Test. Otherwise
// the caller gets a raw pointer and owns the test.
Test* createStorageTest(const StorageTestRow& testRow, Device* device) {
    PersistentFactory factory = findPersistentClass(testRow.className);
    if (!factory) {
        debugPrint("createStorageTest: test class %s is not available, %s not offered\n", testRow.className.c_str(),
                   testRow.name.c_str());
        return nullptr;
    }
    std::unique_ptr<Persistent> made(factory());
    Test* test = dynamic_cast<Test*>(made.get());
    if (!test) {
        debugPrint("createStorageTest: class %s is not a test\n", testRow.className.c_str());
        return nullptr;
    }
    // Released only after the cast has succeeded, so an object of another class is destroyed on
    // the early return.
    made.release();
    test->SetDevice(device);
    // Empty texts in the row leave what the test's constructor set.
    if (!testRow.name.empty()) test->SetName(testRow.name);
    if (!testRow.caption.empty()) test->SetCaption(testRow.caption);
    if (!testRow.description.empty()) test->SetDescription(testRow.description);
    // Order, mode and flag matter only to an AccessTest; for other classes they are ignored.
    if (auto* access = dynamic_cast<AccessTest*>(test)) access->SetAccess(device, testRow.order, testRow.mode, testRow.flag);
    return test;
}

std::string oneTryEntry(Test& test) {
    // The qualified call uses the base class's entry even when the test overrides ToXml. Only this
    // entry gets the zero default; the test's own retries parameter is not changed.
    XmlObject entry(test.Test::ToXml());
    if (XmlObject* retries = entry.selectNode("parameter", "@name='retries'")) retries->setAttribute("defaultValue", "0");
    return entry.toString();
}

bool waitUnlessCanceled(const Test& test, std::uint32_t milliseconds) {
    // The condition is a callback, so a cancel that comes during the wait can be noticed.
    return !platform::sleepMsUnless(milliseconds, [&] { return test.IsCanceled(); });
}

void addCatalogParameter(XmlObject& entry, const std::string& name, const std::string& caption,
                         const std::string& description, const char* type, const char* defaultValue) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setStringAttribute("name", name);
    parameter.setStringAttribute("caption", caption);
    parameter.setStringAttribute("description", description);
    parameter.setAttribute("type", type);
    parameter.setAttribute("defaultValue", defaultValue);
    entry.addChild(parameter);
}

// Handles both directions with one object pointer each, so a caller must use it at the same
// position in the stream when storing and when loading.
void streamTestDevice(Test& test, ptstream& stream, bool storing) {
    if (storing) {
        stream.output().writeObjectPointer(test.GetDevice());
        return;
    }
    Device* device = nullptr;
    stream.input().readObjectPointer(device);
    test.SetDevice(device);
}
