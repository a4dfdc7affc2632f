// The USB drive keys' file test: the expected number of keys is plugged in, and the reference file
// "SSO.DAT" copies to the root of each and reads back the same.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class FileWriteCompareTest : public Test {
public:
    FileWriteCompareTest() = default;
    explicit FileWriteCompareTest(Device* device);
    FileWriteCompareTest(const FileWriteCompareTest&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "FileWriteCompareTest"; }
    Persistent* Clone() const override { return new FileWriteCompareTest(*this); }
    std::string ToXml() override;
    void SetParameters() override;
    // Deletes and rewrites the reference file on every key: held across processes, so another job's
    // run does not delete this one's copy or find its own copy refused as already there.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;
    // The drive letters of the logical disks on USB disk drives, in the order WMI gives them.
    bool FindUsbDriveLetters(std::string& letters);

private:
    NumericParameter<int> numUSBdrives;
    StringParameter userPrompt;
};
