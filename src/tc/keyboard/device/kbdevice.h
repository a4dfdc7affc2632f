// The keyboard device: one per Win32_Keyboard object, with the system's repeat speed and delay, and the
// tests it offers (the LED test always, the keypress window in the catalog and off-line, the full
// keyboard test in factory mode).
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class kbDevice : public Device {
public:
    kbDevice() = default;
    explicit kbDevice(const std::string& name) : Device(name, true) {}
    kbDevice(const kbDevice&) = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "kbDevice"; }
    Persistent* Clone() const override { return new kbDevice(*this); }
    std::string GetDeviceClass() const override { return "kbDevice"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
    virtual void AddFactoryTests(XmlObject& element, Test* lastTest);

    std::string portAddress, irq, vendor, device, type, speed, delay;
    std::string spareText[3];
    std::int32_t vendorDeviceFlag = 0;
    std::int32_t spareValue = 0;
    bool spareFlag = false;
    // The keyboard class device the indicator control opens.
    std::string devicePath;
    std::int32_t spareValue2 = 0;

private:
    void AddProperties(XmlObject& element);
};

// One kbDevice per keyboard of the system into the set; the empty text.
std::string enumerateKeyboards(TestComponent& component);
