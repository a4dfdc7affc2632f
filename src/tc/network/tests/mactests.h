// The MAC address tests of a network device: no other system has the address (DupMACTest), it is on
// no bad-address list, it lies in a listed range, it is programmed at all, and it equals the address in
// the FRU EEPROM of the adapter's mezzanine card.
#pragma once

#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

class NetworkDevice;

// A MAC test bound to its network device.
class MacTest : public Test {
public:
    MacTest() = default;
    MacTest(const std::string& name, NetworkDevice* device, const char* caption, const char* description);
    MacTest(const MacTest& other) = default;
    bool LocksDevice() const override { return true; }

protected:
    const NetworkDevice& Adapter() const;
};

class DupMACTest : public MacTest {
public:
    DupMACTest() = default;
    explicit DupMACTest(NetworkDevice* device);
    DupMACTest(const DupMACTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "DupMACTest"; }
    Persistent* Clone() const override { return new DupMACTest(*this); }
    bool DoRun(XmlObject& command) override;
};

class MacBadAddrCheckTest : public MacTest {
public:
    MacBadAddrCheckTest() = default;
    explicit MacBadAddrCheckTest(NetworkDevice* device);
    MacBadAddrCheckTest(const MacBadAddrCheckTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MacBadAddrCheckTest"; }
    Persistent* Clone() const override { return new MacBadAddrCheckTest(*this); }
    bool DoRun(XmlObject& command) override;
};

class MacRangeCheckTest : public MacTest {
public:
    MacRangeCheckTest() = default;
    explicit MacRangeCheckTest(NetworkDevice* device);
    MacRangeCheckTest(const MacRangeCheckTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MacRangeCheckTest"; }
    Persistent* Clone() const override { return new MacRangeCheckTest(*this); }
    bool DoRun(XmlObject& command) override;
};

class MACaddrVerifyTest : public MacTest {
public:
    MACaddrVerifyTest() = default;
    explicit MACaddrVerifyTest(NetworkDevice* device);
    MACaddrVerifyTest(const MACaddrVerifyTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MACaddrVerifyTest"; }
    Persistent* Clone() const override { return new MACaddrVerifyTest(*this); }
    bool DoRun(XmlObject& command) override;
};

class FruMACVerifyTest : public MacTest {
public:
    FruMACVerifyTest() = default;
    explicit FruMACVerifyTest(NetworkDevice* device);
    FruMACVerifyTest(const FruMACVerifyTest& other) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "FruMACVerifyTest"; }
    Persistent* Clone() const override { return new FruMACVerifyTest(*this); }
    bool DoRun(XmlObject& command) override;
};

// ":" to "-", then upper case.
std::string NormalizeMac(const std::string& text);
// The firmware's address (parts split at "-") and a FRU value (split at ":") compared byte by byte.
bool SameMacAddress(const std::string& firmware, const std::string& fru);
// The FRU values of the mezzanine card in the slot (null: the management processor's); for tests.
void SetMezzanineFruSource(std::vector<std::string> (*source)(std::uint8_t slot));
