// The read test of an ATA optical drive: the removable-media steps around an access run that a
// temporary access test makes through the framework's whole run; its result is kept in "result.xml".
#pragma once

#include <string>

#include "tc/storage/tests/optical/removablemediatest.h"

class CdromAccessTest : public RemovableMediaTest {
public:
    CdromAccessTest();
    CdromAccessTest(std::string name, Device* device, std::string order, std::string mode, std::string caption,
                    std::string description);
    CdromAccessTest(const CdromAccessTest& other);
    ~CdromAccessTest() override = default;

    // The removable-media part, then the unused text, the order and the mode (not the name).
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "CdromAccessTest"; }
    Persistent* Clone() const override { return new CdromAccessTest(*this); }
    // The own entry with the access test's parameters after it (but its "retries").
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    std::string Unused;
    std::string AccessTestName;
    std::string AccessOrderText;
    std::string AccessModeText;
};
