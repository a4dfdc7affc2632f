// The serial component and its device factory: ports are the resource summary's COM devices at the four
// legacy UART addresses, less the one the firmware gives the virtual serial port.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tc/framework/component/framework.h"

class SerialDevice;

class SerialTestComponent : public TestComponent {
public:
    SerialTestComponent() = default;
    SerialTestComponent(const SerialTestComponent&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SerialTestComponent"; }
    Persistent* Clone() const override { return new SerialTestComponent(*this); }
    void Initialize() override;
    std::string Catalog() override;
    std::string ID() override;
};

// The legacy UART addresses; the index is what the virtual serial port's variable selects.
inline constexpr int32_t legacySerialAddresses[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0};

class SerialFactory {
public:
    static SerialFactory& Instance();
    SerialDevice* CreateSerialDevice(int32_t portNumber, const std::string& name);
    SerialDevice* CreateSerialDevice();
    // Adds a device per COM structure of the summary at a legacy address. A structure whose caption has
    // no digit right after "COM", or whose range does not read as a 32-bit number, is skipped.
    void FindSerialPorts(TestComponent& component);
    // The legacy address table's index of the virtual serial port's UART (byte 10 of "JXSBKT"), or -1.
    int GetVirtualPorts();
    // The index that byte 10 of the variable selects: 0 and 7 none (-1), else its low three bits less 1.
    static int VirtualPortIndex(std::uint8_t value);
    void AddSerialPort(TestComponent& component, int32_t portNumber, const std::string& name, int32_t address);
    static void FillDeviceInfo(SerialDevice& device, int32_t portNumber, int32_t address);
    static void FillUsbDeviceInfo(SerialDevice& device, int32_t portNumber, int32_t address, const std::string& path,
                                  const std::map<std::string, std::string>& identification);
};
