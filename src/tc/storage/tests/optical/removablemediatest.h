// The base of the optical drive media tests: the media parameters the factory configures and the
// steps its subclasses call around their own work (media in the drive, the expected disc, removal).
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class IdeCdrom;
class IdeDevice;

class RemovableMediaTest : public Test {
public:
    RemovableMediaTest();
    RemovableMediaTest(const std::string& name, Device* device);
    // The test part only: the media parameters start empty.
    RemovableMediaTest(const RemovableMediaTest& other);
    RemovableMediaTest& operator=(const RemovableMediaTest&) = delete;
    ~RemovableMediaTest() override = default;

    // The test fields only; the media parameters are not streamed.
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "RemovableMediaTest"; }
    Persistent* Clone() const override { return new RemovableMediaTest(*this); }
    // Only in the factory environment: the five media parameters.
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // True when the drive is ready (or, in the factory, the disc is the expected one or not checked);
    // false when the operator ended the insert prompts with Cancel.
    bool PrepareMedia();
    // True when the disc matches TypeOfMedia; else throws "Incorrect or missing media".
    bool VerifyTypeOfMedia();
    // The pressed button's index, 1 when canceled, -1 for a code that names no prompt.
    int PromptForExpectedMedia(const std::string& code);
    // When RemoveMedia is set: asks until Cancel or the drive no longer reports ready.
    void PromptRemoveMedia();
    // The optical drive the media steps address, or null for a device of another class.
    IdeCdrom* GetCdromDevice() const;
    // The path the media steps send to: the IDE drive's, a SCSI optical drive's own, empty for another
    // device (the request then fails as an unopenable one).
    std::string MediaPath() const;

    BooleanParameter VerifyMediaType;
    EnumerationParameter TypeOfMedia;
    BooleanParameter RemoveMedia;
    NumericParameter<int> SecondsToWait;
    StringParameter manfprmt;

protected:
    // The current profile of the disc: 0xEEEE without a disc or while it settles, 8 when unreadable.
    virtual uint32_t GetMediaType();
};

// The current profiles a media code accepts.
bool mediaCodeAccepts(const std::string& code, uint32_t profile);
