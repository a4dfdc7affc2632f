// The world wide names of a Fibre Channel adapter. `FruWWIDVerifyTest` holds the port names the
// adapter's firmware reports to those programmed in the FRU EEPROM of its mezzanine card (read through
// the management processor); `WorldWideNameDuplicationCheckTest` holds them, in the identification result
// a factory survey saved (act_cfg.xml in the write directory), to be unique on the adapter and among the
// system's other Fibre Channel devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/run/test.h"

class TolmakFibreAdapter;

// One Fibre Channel device as the saved identification result lists it.
struct FibreChannelDeviceRecord {
    std::string name;
    std::string description;
    std::string serialNumber;
    std::int32_t slot = 0;
    // Each port's "NPortWWN", then its "PortWWN".
    std::vector<std::string> wwns;
};

class FibreWwnTest : public Test {
public:
    FibreWwnTest() = default;
    FibreWwnTest(const FibreWwnTest& other) = default;
    void SetParameters() override {}

protected:
    FibreWwnTest(const std::string& name, TolmakFibreAdapter* adapter, const char* caption, const char* description);
    const TolmakFibreAdapter& Adapter() const;
};

class FruWWIDVerifyTest : public FibreWwnTest {
public:
    FruWWIDVerifyTest() = default;
    explicit FruWWIDVerifyTest(TolmakFibreAdapter* adapter);
    FruWWIDVerifyTest(const FruWWIDVerifyTest& other) = default;
    bool LocksDevice() const override { return true; }
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "FruWWIDVerifyTest"; }
    Persistent* Clone() const override { return new FruWWIDVerifyTest(*this); }
    bool DoRun(XmlObject& command) override;

    // Whether the firmware's text (bytes between blanks) and a FRU value (bytes between colons) name the
    // same bytes, each compared as a hexadecimal number's low 8 bits.
    static bool CompareWWIDs(const std::string& firmware, const std::string& fru);

protected:
    // The value of every property of the FRU data of the mezzanine card in the slot.
    virtual std::vector<std::string> FruValues(std::uint8_t slot) const;
};

class WorldWideNameDuplicationCheckTest : public FibreWwnTest {
public:
    WorldWideNameDuplicationCheckTest() = default;
    explicit WorldWideNameDuplicationCheckTest(TolmakFibreAdapter* adapter);
    WorldWideNameDuplicationCheckTest(const WorldWideNameDuplicationCheckTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WorldWideNameDuplicationCheckTest"; }
    Persistent* Clone() const override { return new WorldWideNameDuplicationCheckTest(*this); }
    bool DoRun(XmlObject& command) override;

    // The saved identification result, read afresh on every run: a survey between two runs is seen.
    static void LoadConfiguration(XmlObject& document);
    // The test's own adapter first.
    std::vector<FibreChannelDeviceRecord> ReadFibreChannelDevices() const;
    // The document's Fibre Channel devices; those named `adapterName` first (the last of them leading).
    static std::vector<FibreChannelDeviceRecord> ReadFibreChannelDevices(const XmlObject& document,
                                                                        const std::string& adapterName);
    // Fails when a name of the first record occurs twice on it or on another device; a port without a
    // name shares nothing.
    static void CheckRecords(const std::vector<FibreChannelDeviceRecord>& records);
    static void DumpDevices(const std::vector<FibreChannelDeviceRecord>& records);
};
