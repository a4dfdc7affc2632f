// An ATA hard disk the operating system presents as a disk drive: its IDENTIFY facts, self-test times,
// temperature, discovery page and tests. The base of the SATA and USB disks.
#pragma once

#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/ideblockdevice.h"
#include "tc/storage/tests/storagetests.h"

inline constexpr std::size_t identifySize = 512;

// The caption counters of the disks the page names itself ("IDE Hard Disk n", "SATA Hard Disk n").
extern std::int32_t ideDiskCaptionCounter;

class IdeDisk : public IdeBlockDevice {
public:
    IdeDisk() = default;
    IdeDisk(const std::string& name, bool makeUnique) : IdeBlockDevice(name, makeUnique), deviceClass("ideDisk") {}
    IdeDisk(const IdeDisk& other) = default;
    ~IdeDisk() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "IdeDisk"; }
    IdeDisk* Clone() const override { return new IdeDisk(*this); }
    std::string GetDeviceClass() const override { return deviceClass; }
    void SetDeviceClass(const std::string& text) { deviceClass = text; }
    void SetDeviceClassWord(const std::string& word) { SetDeviceClass(word); }
    // Around identification and every test run: the driver hooks and the DMA state.
    void Initialize() override;
    void Uninitialize() override;
    void DoID(XmlObject& element, bool catalogOnly) override;

    virtual void AddDrsTests(XmlObject& element, bool catalogOnly);
    // Degrees Celsius from SMART attribute C2h, FFFFh when the page does not read.
    virtual uint16_t GetTemperature();

    const uint8_t* IdentifyData() const { return identify; }
    uint32_t GetExtendedSelfTestTime() const { return extendedSelfTestTime; }
    uint32_t GetConveyanceSelfTestTime() const { return conveyanceSelfTestTime; }

protected:
    // The in-use answer of the drive: a disk in use offers no test that writes.
    virtual bool IsDriveInUse();

private:
    void addTests(bool catalogOnly, bool inUse);
    void addConnector(XmlObject& element, bool sata, const std::string& model);

    std::string deviceClass;
    uint8_t identify[identifySize] = {};
    int32_t unusedWord = 0;
    uint32_t conveyanceSelfTestTime = 0;
    uint32_t extendedSelfTestTime = 0;
    uint8_t unusedByte = 0;
    int32_t physicalDriveIndex = -1;
};

class UsbIdeDisk : public IdeDisk {
public:
    UsbIdeDisk() = default;
    UsbIdeDisk(const std::string& name, bool makeUnique) : IdeDisk(name, makeUnique) {}
    UsbIdeDisk(const UsbIdeDisk& other) = default;
    ~UsbIdeDisk() override = default;

    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "UsbIdeDisk"; }
    UsbIdeDisk* Clone() const override { return new UsbIdeDisk(*this); }
    std::string GetDeviceClass() const override { return "usbDisk"; }
};

// The facts of IDENTIFY DEVICE data (256 little-endian words).
namespace identifyfacts {
// An identify string of `words` words from word `first`: bytes swapped, up to a NUL, trimmed.
std::string Text(const uint8_t* identify, int first, int words);
std::string Serial(const uint8_t* identify);
std::string Firmware(const uint8_t* identify);
std::string Model(const uint8_t* identify);
uint16_t Word(const uint8_t* identify, int word);
// The user-addressable size, 48-bit when word 83 bit 10 says so, else 28-bit.
std::string AddressableSize(const uint8_t* identify);
bool SmartSupported(const uint8_t* identify);
std::string SmartSupportedText(const uint8_t* identify);
std::string SmartEnabledText(const uint8_t* identify);
bool UltraDmaSupported(const uint8_t* identify);
std::string UltraDmaSupportedText(const uint8_t* identify);
std::string UltraDmaSelectedText(const uint8_t* identify);
}  // namespace identifyfacts

// "%0.2f Mbytes" or, from 1000 megabytes (single precision), "%0.2f Gbytes"; the unit translated.
std::string ideCapacityText(uint64_t bytes);
// "n-th connector on embedded SATA controller" from n = port + 2 x target.
std::string sataConnectorText(uint8_t port, uint8_t target);

// The ATA disks' test rows (captions and descriptions untranslated) and their creation.
namespace atadiskrows {
extern const StorageTestRow ledRow;
// The region test first, then the sequential, random and butterfly reads and Save-WRC-Restores.
extern const StorageTestRow accessRows[7];
extern const StorageTestRow performanceRow, dmaRow, temperatureRow, udmaRow, smartErrRow, smartEnabledRow, shortRow,
    conveyanceRow, extendedRow, drsRow, checkDrsRow, formatRow;
// Created by class name with the row's caption and description translated; added when the class is there.
void addTest(Device& device, const StorageTestRow& row);
void addOwnCaptionTest(Device& device, const StorageTestRow& row);
}  // namespace atadiskrows
