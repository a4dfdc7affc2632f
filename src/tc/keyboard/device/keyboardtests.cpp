#include "tc/keyboard/device/keyboardtests.h"

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/keyboard/windows/keypresswindow.h"

ZUN_REGISTER_PERSISTENT(KeypressTest);
ZUN_REGISTER_PERSISTENT(KeyboardFullTest);
ZUN_REGISTER_PERSISTENT(kbCollapseTest);
ZUN_REGISTER_PERSISTENT(ProgrammableKeysTest);
ZUN_REGISTER_PERSISTENT(SingleKeyTest);

KeyboardTest::KeyboardTest(const std::string& name, Device* device, const char* caption, const char* description,
                           bool quickTest, bool field)
    : Test(name, device) {
    this->caption = getLocalizedString(caption);
    this->description = getLocalizedString(description);
    interactive = true;
    complete = true;
    singleThread = true;
    quick = quickTest;
    fieldTest = field;
}

KeypressTest::KeypressTest(Device* device)
    : KeyboardTest("keypressTest", device, "Keypress Test", "Tests the operation of all the keys on the keyboard",
                   true, true) {}
KeyboardFullTest::KeyboardFullTest(Device* device)
    : KeyboardTest("keyboardFullTest", device, "Full Keyboard Test", "Full Keyboard Test", false, false) {}
kbCollapseTest::kbCollapseTest(Device* device)
    : KeyboardTest("kbCollapseTest", device, "Collapse Test", "Tests the operation of a portable PC keyboard cover",
                   false, true) {}
ProgrammableKeysTest::ProgrammableKeysTest(Device* device)
    : KeyboardTest("programmableKeysTest", device, "Programmable Keys Test", "Tests the Programmable Keys", false,
                   true) {}
SingleKeyTest::SingleKeyTest(Device* device)
    : KeyboardTest("singleKeyTest", device, "Single Key Test", "Tests a single keypress", false, true) {}

namespace {

[[noreturn]] void notImplemented() { throw ZunWarning(getLocalizedString("Not Implemented"), ""); }

}  // namespace

bool KeypressTest::DoRun(XmlObject&) {
    const int result = runKeypressWindow([this] { return IsCanceled(); });
    // A window closed by the cancel says nothing of the keys.
    if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
    if (result == 1) return true;
    throw ZunError(getLocalizedString("Keypress failed"), "", "");
}

bool kbCollapseTest::DoRun(XmlObject&) { notImplemented(); }
bool ProgrammableKeysTest::DoRun(XmlObject&) { notImplemented(); }
bool SingleKeyTest::DoRun(XmlObject&) { notImplemented(); }
