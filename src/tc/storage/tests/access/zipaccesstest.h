// The block exerciser of Zip drives: the access test's work with its settings taken straight from the
// run command's attributes, a catalog entry written by hand and a 250-block margin at the end of the disk.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"
#include "tc/storage/tests/access/accessengine.h"

class BlockDevice;

class ZipAccessTest : public Test, public AccessFields<uint32_t> {
public:
    ZipAccessTest();
    ZipAccessTest(std::string name, Device* device, std::string order, std::string mode, std::string caption,
                  std::string description, int32_t hflag);
    // Copies every member; no buffers.
    ZipAccessTest(const ZipAccessTest& other);
    ZipAccessTest& operator=(const ZipAccessTest&) = delete;
    ~ZipAccessTest() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ZipAccessTest"; }
    Persistent* Clone() const override { return new ZipAccessTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    void RunOrder(const std::string& order);
    void AccessAt(uint64_t block, int32_t mode, uint64_t size);

    // Blocks kept unused at the end of the disk.
    static constexpr uint64_t endMargin = 250;

protected:
    template <class>
    friend struct AccessEngine;
    // No time limit.
    int64_t TimeLimitSeconds() const { return 0; }
    int64_t CurrentSeconds() const { return 0; }
    bool StopRequested() const { return IsCanceled(); }
    BlockDevice* Blocks() const;
    int64_t RunStartTime = 0;

private:
    void SetLastTestableBlock();
    // The run fields from the command's attributes; throws "Invalid parameter list" for a bad range.
    void ApplyCommand(XmlObject& command);
};
