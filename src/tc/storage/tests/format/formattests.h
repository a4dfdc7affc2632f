// Destructive, operator-confirmed formats of a hard drive: a SCSI low-level format followed through the
// drive's progress indication, and the stamp an ATA drive gets over its first 1,001 sectors.
#pragma once

#include <string>

#include "tc/framework/run/test.h"

class ScsiFormatTest : public Test {
public:
    // Made by class name: the catalog texts and flags are set here too.
    ScsiFormatTest() : ScsiFormatTest(nullptr) {}
    explicit ScsiFormatTest(Device* device);
    ScsiFormatTest(const ScsiFormatTest& other) : Test(other), FormatType(other.FormatType) {}
    ScsiFormatTest& operator=(const ScsiFormatTest&) = delete;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ScsiFormatTest"; }
    Persistent* Clone() const override { return new ScsiFormatTest(*this); }
    bool LocksDevice() const override { return true; }
    ZunError InUseError(long holder) const override;
    std::string ToXml() override;
    // A disk in use is refused here, once, before the operator is asked to confirm.
    void BeginRun(XmlObject& command) override;
    bool DoRun(XmlObject& command) override;

    // "KGL" or "DGL": the format type of the last run.
    std::string FormatType;
};

class IdeFormatTest : public Test {
public:
    IdeFormatTest() : IdeFormatTest("", nullptr, "", "") {}
    IdeFormatTest(std::string name, Device* device, std::string caption, std::string description);
    IdeFormatTest(const IdeFormatTest& other) = default;
    IdeFormatTest& operator=(const IdeFormatTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "IdeFormatTest"; }
    Persistent* Clone() const override { return new IdeFormatTest(*this); }
    bool LocksDevice() const override { return true; }
    ZunError InUseError(long holder) const override;
    std::string ToXml() override;
    void BeginRun(XmlObject& command) override;
    bool DoRun(XmlObject& command) override;
};
