// The keyboard LED test: all three lock LEDs lit for the operator's answer, or blinking at 1 Hz under
// the super LED run's device choice; the LEDs shown before are back before the verdict. Refused from a
// remote console.
#pragma once

#include <string>

#include "tc/keyboard/device/keyboardtests.h"

class LEDTest : public KeyboardTest {
public:
    LEDTest() = default;
    explicit LEDTest(Device* device);
    LEDTest(const LEDTest&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "LEDTest"; }
    Persistent* Clone() const override { return new LEDTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
    // It sets the lock LEDs and puts them back: a second run at once would put back what the first lit.
    bool ChangesDevice(const XmlObject&) const override { return true; }
};

// A remote-console user is logged in to the management processor (false without one).
bool isRemoteSession();
