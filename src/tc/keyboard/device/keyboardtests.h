// The keyboard tests' catalog entries. The LED test is in leds/, the keypress window in windows/; the full
// keyboard test reports "Not Implemented" until its window is built, as the collapse, programmable keys
// and single key tests, registered classes only, always do.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

// The flags every keyboard test shares: interactive, complete, single thread.
class KeyboardTest : public Test {
public:
    KeyboardTest() = default;
    KeyboardTest(const std::string& name, Device* device, const char* caption, const char* description, bool quick,
                 bool fieldTest);
    bool LocksDevice() const override { return true; }
};

#define KEYBOARD_TEST_CLASS(Class)                                                          \
    class Class : public KeyboardTest {                                                     \
    public:                                                                                 \
        Class() = default;                                                                  \
        explicit Class(Device* device);                                                     \
        Class(const Class&) = default;                                                      \
        void Assign(const Persistent& other) override { assignSameClass(this, other); }     \
        const char* GetClassName() const override { return #Class; }                        \
        Persistent* Clone() const override { return new Class(*this); }                     \
        bool DoRun(XmlObject& command) override;                                            \
    };

KEYBOARD_TEST_CLASS(KeypressTest)
KEYBOARD_TEST_CLASS(KeyboardFullTest)
KEYBOARD_TEST_CLASS(kbCollapseTest)
KEYBOARD_TEST_CLASS(ProgrammableKeysTest)
KEYBOARD_TEST_CLASS(SingleKeyTest)

#undef KEYBOARD_TEST_CLASS
