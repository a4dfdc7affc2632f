// A serial port: SerialDevice drives its 16550-compatible UART through the I/O ports, WinSerialDevice
// adds the operating system's COM port over the same UART and the check of an external loopback plug's
// modem lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tc/framework/component/framework.h"

namespace platform {
class ComPort;
}

class SerialDevice : public Device {
public:
    SerialDevice();
    SerialDevice(int32_t portNumber, const std::string& name, bool makeUnique = true);
    SerialDevice(const SerialDevice& other);

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    std::string GetDeviceClass() const override { return "serialDevice"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    // The register path. A line-status wait ends after a second on the platform clock, with "Unable to
    // write serial port" or "Unable to read serial port": a UART that never sets its bit would hang the
    // test for ever.
    virtual void SetLoopback(bool on);
    virtual void WriteRegister(uint32_t offset, uint8_t value);
    virtual uint8_t ReadRegister(uint32_t offset);
    virtual void SetBaudRate(int32_t rate);
    virtual void WriteByte(uint8_t value);
    virtual uint8_t ReadByte();
    // The operating system's path.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetCommBaudRate(int32_t rate) = 0;
    virtual void WriteCommByte(uint8_t value) = 0;
    virtual uint8_t ReadCommByte() = 0;
    virtual void Acquire() {}
    virtual void Release() {}
    virtual bool TestLoopbackPins() { return true; }

    int32_t GetBaseAddress() const { return baseAddress; }
    int32_t GetPortNumber() const { return portNumber; }
    void SetBaseAddress(int32_t address) { baseAddress = address; }
    void SetDevicePath(const std::string& path) { devicePath = path; }
    const std::string& GetDevicePath() const { return devicePath; }

    // The USB enclosure's identification texts.
    std::string productIdentification, vendorIdentification, productSerialNumber;
    std::string expanderFirmwareVersion, gSepVersion, expanderFirmwareBuild, sdkVersion, sdkBuild;
    std::string espVersion, espDate, espModule, espLocation, espArbiter;

protected:
    int32_t baseAddress = -1;
    int32_t portNumber = -1;
    std::string devicePath;
};

class WinSerialDevice : public SerialDevice {
public:
    WinSerialDevice();
    WinSerialDevice(int32_t portNumber, const std::string& name, bool makeUnique = true);
    // The copy has no open port.
    WinSerialDevice(const WinSerialDevice& other);
    ~WinSerialDevice() override;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WinSerialDevice"; }
    Persistent* Clone() const override { return new WinSerialDevice(*this); }

    void Open() override;
    void Close() override;
    void SetCommBaudRate(int32_t rate) override;
    void WriteCommByte(uint8_t value) override;
    uint8_t ReadCommByte() override;
    void Acquire() override { Open(); }
    void Release() override { Close(); }
    bool TestLoopbackPins() override;

    bool IsOpen() const { return port != nullptr; }

private:
    std::unique_ptr<platform::ComPort> port;
    // What a state file kept of the handle: read back and replaced by the next Open.
    uint64_t storedHandle = 0;
};
