// The access test of an ATA diskette drive: asks for a diskette (a writable one when it writes), then
// runs the access test's own body.
#pragma once

#include <string>

#include "tc/storage/tests/access/accesstest.h"

class IdeFloppyAccessTest : public AccessTest {
public:
    IdeFloppyAccessTest();
    IdeFloppyAccessTest(std::string name, Device* device, std::string order, std::string mode, std::string caption,
                        std::string description);
    IdeFloppyAccessTest(const IdeFloppyAccessTest& other) = default;
    ~IdeFloppyAccessTest() override = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "IdeFloppyAccessTest"; }
    Persistent* Clone() const override { return new IdeFloppyAccessTest(*this); }
    bool DoRun(XmlObject& command) override;
};
