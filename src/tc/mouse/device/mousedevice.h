// The pointing device: one per Win32_PointingDevice object, with its kind, interrupt, type, sample rate
// and resolution, offering the pointer test in the catalog and off the installed system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/os_version.h"
#include "tc/framework/component/framework.h"

class MouseDevice : public Device {
public:
    MouseDevice() = default;
    explicit MouseDevice(const std::string& name) : Device(name, true) {}
    MouseDevice(const MouseDevice&) = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MouseDevice"; }
    Persistent* Clone() const override { return new MouseDevice(*this); }
    std::string GetDeviceClass() const override { return "mouseDevice"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    std::string irq, emulate3Buttons, deviceDriver, mouseType, spareText, protocol;
    std::int32_t spareNumber = 0;
    std::string baudRate, sampleRate, resolution, emulate3Timeout;
};

// One MouseDevice per pointing device of the system into the set; the empty text.
std::string discoverPointingDevices(TestComponent& component);

// The mouse pointer test: with "checkUSBMouse" "1" no USB mouse may be plugged in (the operator is asked
// to unplug one), then both targets of the pointer window must be pressed twice with their buttons.
class PointerTest : public Test {
public:
    PointerTest() = default;
    explicit PointerTest(Device* device);
    PointerTest(const PointerTest&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "PointerTest"; }
    Persistent* Clone() const override { return new PointerTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
    virtual void AppendParameters(XmlObject& entry);

private:
    platform::OsVersionInfo osVersion{};
};
