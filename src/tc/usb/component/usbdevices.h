// The USB component's devices: a host controller with its root hub (USBDevice, the one that carries
// tests), and what discovery reports below a controller (USBDeviceRootHub for a hub or a root hub's
// port, USBDeviceSub for an external hub's port and a factory line's empty root port). Identification
// turns the walk's hub and port tables into properties.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class USBDevice : public Device {
public:
    USBDevice() = default;
    explicit USBDevice(const std::string& name);
    // A copy starts with the two integers at 0 and no table entries.
    USBDevice(const USBDevice& other);

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "USBDevice"; }
    Persistent* Clone() const override { return new USBDevice(*this); }
    std::string GetDeviceClass() const override { return "usbDevice"; }
    // Version 1 adds how the controller was reached to the Device fields.
    std::int32_t GetStreamVersion() const override { return 1; }
    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
    void Initialize() override;
    void DoID(XmlObject& element, bool catalogOnly) override;

    virtual std::int32_t GetNumber() const { return number; }
    virtual std::int32_t GetMarker() const { return marker; }
    virtual void SetNumber(std::int32_t value) { number = value; }
    // The USB type and speed of this port's table entry, by its device descriptor.
    virtual void AddUsbTypeProperties(XmlObject& element);

    void SetMarker(std::int32_t value) { marker = value; }
    // The table entries discovery paired this device with, from 0; -1 for none. A port also keeps the
    // hub entry of its controller, which its port number's caption names. Kept for the process only.
    void SetHubEntry(int index) { hubEntry = index; }
    void SetPortEntry(int index, int controllerHubEntry) {
        portEntry = index;
        hubEntry = controllerHubEntry;
    }
    int HubEntry() const { return hubEntry; }
    // How discovery reached the controller, kept in the stored form so a later run opens the same one.
    enum class ControllerVia : std::int32_t { None = 0, InterfaceList = 1, LegacyName = 2 };
    void SetController(ControllerVia via, std::int32_t index) {
        controllerVia = via;
        controllerIndex = index;
    }
    // Opens the device's own controller and closes it again; false when it does not open.
    bool OpenController() const;
    int PortEntry() const { return portEntry; }

protected:
    // The port device's identification, shared by both port classes (`sub`: an external hub's port).
    void PortDoID(XmlObject& element, bool catalogOnly, bool sub);

private:
    std::uint64_t wide = 0;
    std::int32_t number = 0;
    std::uint8_t byte = 0;
    std::uint8_t flags[4] = {};
    std::int32_t marker = 0;
    int hubEntry = -1;
    int portEntry = -1;
    ControllerVia controllerVia = ControllerVia::None;
    std::int32_t controllerIndex = -1;
};

class USBDeviceRootHub : public USBDevice {
public:
    USBDeviceRootHub() = default;
    explicit USBDeviceRootHub(const std::string& name) : USBDevice(name) {}
    USBDeviceRootHub(const USBDeviceRootHub&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "USBDeviceRootHub"; }
    Persistent* Clone() const override { return new USBDeviceRootHub(*this); }
    void DoID(XmlObject& element, bool catalogOnly) override;
};

// Reports itself as a USBDevice: a clone or a stored copy of it is one.
class USBDeviceSub : public USBDevice {
public:
    USBDeviceSub() = default;
    explicit USBDeviceSub(const std::string& name) : USBDevice(name) {}
    USBDeviceSub(const USBDeviceSub&) = default;

    void DoID(XmlObject& element, bool catalogOnly) override;
};
