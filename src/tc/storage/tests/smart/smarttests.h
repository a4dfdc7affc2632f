// Drive-health judgments from what the firmware reports, without touching user data: the SMART status of
// ATA drives (IDE path or SATA behind a SCSI path), the informational-exceptions page of SCSI drives, the
// grown-defect count against a limit, and whether SMART is supported at all.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

class IdeSmartErrTest : public Test {
public:
    // Made by class name: the catalog texts and flags are set here too.
    IdeSmartErrTest() : IdeSmartErrTest("", nullptr, "", "") {}
    IdeSmartErrTest(std::string name, Device* device, std::string caption, std::string description);
    IdeSmartErrTest(const IdeSmartErrTest& other) = default;
    IdeSmartErrTest& operator=(const IdeSmartErrTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "IdeSmartErrTest"; }
    Persistent* Clone() const override { return new IdeSmartErrTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    virtual bool IdentifyBuffer(std::uint8_t* buffer);
    virtual int SendSmartCmd(std::uint8_t feature, std::uint8_t sectorNumber);
    // < 0 not obtained, 0 no threshold exceeded, > 0 a threshold exceeded.
    virtual int CheckSmartStatus();
};

class SataSmartErrTest : public IdeSmartErrTest {
public:
    SataSmartErrTest() = default;
    using IdeSmartErrTest::IdeSmartErrTest;
    SataSmartErrTest(const SataSmartErrTest& other) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SataSmartErrTest"; }
    Persistent* Clone() const override { return new SataSmartErrTest(*this); }

    bool IdentifyBuffer(std::uint8_t* buffer) override;
    int SendSmartCmd(std::uint8_t feature, std::uint8_t sectorNumber) override;
    int CheckSmartStatus() override;
};

// Whether the drive's SMART feature set is switched on (IDENTIFY word 85 bit 0); it changes nothing.
class SmartEnabledTest : public Test {
public:
    SmartEnabledTest() : SmartEnabledTest("", nullptr, "", "") {}
    SmartEnabledTest(std::string name, Device* device, std::string caption, std::string description);
    SmartEnabledTest(const SmartEnabledTest& other) = default;
    SmartEnabledTest& operator=(const SmartEnabledTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SmartEnabledTest"; }
    Persistent* Clone() const override { return new SmartEnabledTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    // The drive's 512-byte identify data; false when it was not read.
    virtual bool IdentifyBuffer(std::uint8_t* buffer);
};

class SmartErrorTest : public Test {
public:
    SmartErrorTest() : SmartErrorTest(nullptr) {}
    explicit SmartErrorTest(Device* device);
    SmartErrorTest(const SmartErrorTest& other) = default;
    SmartErrorTest& operator=(const SmartErrorTest&) = delete;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SmartErrorTest"; }
    Persistent* Clone() const override { return new SmartErrorTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    // Whether page 2Fh holds anything but zeros; false on any failure.
    bool IsSmartPageReported();
};

class GrownDefectsTest : public Test {
public:
    GrownDefectsTest() : GrownDefectsTest("GrownDefectsTest", nullptr) {}
    GrownDefectsTest(std::string name, Device* device);
    GrownDefectsTest(const GrownDefectsTest& other) = default;
    GrownDefectsTest& operator=(const GrownDefectsTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "GrownDefectsTest"; }
    Persistent* Clone() const override { return new GrownDefectsTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};

class SMARTCheckTest : public Test {
public:
    SMARTCheckTest() : SMARTCheckTest("", nullptr, "", "") {}
    SMARTCheckTest(std::string name, Device* device, std::string caption, std::string description);
    SMARTCheckTest(const SMARTCheckTest& other) = default;
    SMARTCheckTest& operator=(const SMARTCheckTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SMARTCheckTest"; }
    Persistent* Clone() const override { return new SMARTCheckTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};
