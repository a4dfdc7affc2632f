// The block exerciser: on one block device it reads, verifies, or saves, writes, reads back, compares
// and restores blocks over a range in sequential, random, butterfly or region order (or the first three
// in turn, "complete"), counting hard and soft errors against limits and stopping at a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/numericparameter.h"
#include "tc/framework/parameter.h"
#include "tc/framework/randomnumber.h"
#include "tc/framework/test.h"

class BlockDevice;

class AccessTest : public Test {
public:
    AccessTest();
    AccessTest(std::string name, Device* device, std::string order, std::string mode, std::string caption,
               std::string description, int32_t hflag);
    // Copies every member and the streamed parameters; no buffers, the unstreamed parameters default.
    AccessTest(const AccessTest& other);
    AccessTest& operator=(const AccessTest&) = delete;
    ~AccessTest() override = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "AccessTest"; }
    Persistent* Clone() const override { return new AccessTest(*this); }
    bool LocksDevice() const override { return true; }
    void SetRequiresMedia(bool value) { requiresMedia = value; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;
    // Prepares the run fields from the parameters and the command; throws "Invalid parameter list".
    virtual void ApplyParameters(XmlObject& command);

    // One pass over the prepared range in `order`.
    void RunOrder(const std::string& order);
    // One access step of `BlocksPerAccess` blocks at `block`.
    void AccessAt(uint64_t block, int32_t mode, uint64_t size);
    uint64_t RandomBlock(uint64_t low, uint64_t high);
    void FillRandomPattern(uint8_t* buffer, uint64_t length);
    bool IsOpticalDrive() const;

    static std::string HexDumpDifferences(const uint8_t* first, const uint8_t* second, uint64_t length);

    // The largest step the buffers may take: a device reporting a huge block size fails clearly.
    static constexpr uint64_t maxStepBytes = 64ull << 20;

    uint16_t SelectiveSize = 0;
    uint32_t RetryBudget = 0;
    uint64_t BlocksPerAccess = 0;
    uint32_t HardErrorLimit = 0;
    uint32_t SoftErrorLimit = 0;
    uint32_t HardErrors = 0;
    uint32_t SoftErrors = 0;
    uint32_t RunCount = 0;
    uint32_t BlockSize = 0;
    uint64_t DeviceBlocks = 0;
    uint64_t LastTestableBlock = 0;
    uint64_t StartBlock = 0;
    uint64_t EndBlock = 0;
    uint64_t BlockCount = 0;
    uint64_t SkipFactor = 0;
    Device* TargetDevice = nullptr;
    int16_t hflag = 0;
    uint8_t VerifyDataMode = 0;
    uint8_t SelectiveActive = 0;
    std::string AccessModeText;
    std::string AccessOrderText;
    uint64_t BufferSize = 0;
    cRandomNumber RandomGenerator{0};
    std::vector<uint8_t> DataBuffer, PatternBuffer, ReadBackBuffer;

    NumericParameter<uint64_t> StartBlockParm, EndBlockParm, blockCount, SkipFactorParm;
    NumericParameter<int> BlocksPerAccessParm;
    EnumerationParameter AccessMode, AccessOrder;
    NumericParameter<int> MaxHardErrors, MaxSoftErrors;
    BooleanParameter RemoveMdia, SelectiveMode;
    NumericParameter<int> SelectiveSizeParm, timeout;
    int64_t RunStartTime = 0;

protected:
    // Seconds on the platform clock (scaled with it); the base of the time limit.
    virtual int64_t CurrentSeconds() const;
    BlockDevice* Blocks() const;

private:
    void InitFlags();
    void GrowBuffers(uint64_t size);
    void CheckLimits() const;
    // Moves `count` blocks at `block` in `mode` through the device, `buffer` holding them.
    void Transfer(int32_t mode, uint64_t block, uint16_t count, uint8_t* buffer);
    void ReportMismatch(const std::string& what, uint64_t block, const uint8_t* expected, const uint8_t* got,
                        uint64_t size);
};
