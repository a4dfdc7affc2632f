// The keyboard tests' catalog entries. The LED test is in leds/, the keypress and full keyboard windows in
// windows/; the collapse, programmable keys and single key tests, registered classes only, report "Not
// Implemented".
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
KEYBOARD_TEST_CLASS(kbCollapseTest)
KEYBOARD_TEST_CLASS(ProgrammableKeysTest)
KEYBOARD_TEST_CLASS(SingleKeyTest)

#undef KEYBOARD_TEST_CLASS

// The factory test of the whole keyboard: its picture on the screen, every key pressed, then PASS clicked
// (windows/fullkeyboardtest.cpp).
class KeyboardFullTest : public KeyboardTest {
public:
    KeyboardFullTest() = default;
    explicit KeyboardFullTest(Device* device);
    KeyboardFullTest(const KeyboardFullTest&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "KeyboardFullTest"; }
    Persistent* Clone() const override { return new KeyboardFullTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
    // It switches the lock LEDs off and puts back the ones it found: a run of another job on the keyboard
    // meanwhile would put back the ones it switched off.
    bool ChangesDevice(const XmlObject&) const override { return true; }
};
