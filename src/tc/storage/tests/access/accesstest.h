// The block exerciser: on one block device it reads, verifies, or saves, writes, reads back, compares
// and restores blocks over a range in sequential, random, butterfly or region order (or the first three
// in turn, "complete"), counting hard and soft errors against limits and stopping at a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/tests/access/accessengine.h"

class BlockDevice;

class AccessTest : public Test, public AccessFields<uint64_t> {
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
    bool ChangesDevice(const XmlObject& command) const override;
    std::vector<Device*> ChangedDevices() override;
    void SetRequiresMedia(bool value) { requiresMedia = value; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;
    // The target, order, mode and kind of a test made by class name; the flags follow them.
    void SetAccess(Device* device, std::string order, std::string mode, int32_t kind);
    // Prepares the run fields from the parameters and the command; throws "Invalid parameter list".
    virtual void ApplyParameters(XmlObject& command);

    // One pass over the prepared range in `order`.
    void RunOrder(const std::string& order);
    // One access step of `BlocksPerAccess` blocks at `block`.
    void AccessAt(uint64_t block, int32_t mode, uint64_t size);
    uint64_t RandomBlock(uint64_t low, uint64_t high);
    void FillRandomPattern(uint8_t* buffer, uint64_t length);
    bool IsOpticalDrive() const;

    // The options of the two enumerations, in their order.
    static void AddAccessModeOptions(EnumerationParameter& parameter);
    static void AddAccessOrderOptions(EnumerationParameter& parameter);

    static std::string HexDumpDifferences(const uint8_t* first, const uint8_t* second, uint64_t length);

    NumericParameter<uint64_t> StartBlockParm, EndBlockParm, blockCount, SkipFactorParm;
    NumericParameter<int> BlocksPerAccessParm;
    EnumerationParameter AccessMode, AccessOrder;
    NumericParameter<int> MaxHardErrors, MaxSoftErrors;
    BooleanParameter RemoveMdia, SelectiveMode;
    NumericParameter<int> SelectiveSizeParm, timeout;
    int64_t RunStartTime = 0;

protected:
    template <class>
    friend struct AccessEngine;
    // Seconds on the platform clock (scaled with it), never wrapping; the base of the time limit.
    virtual int64_t CurrentSeconds() const;
    // 0: no limit.
    int64_t TimeLimitSeconds() const;
    // Asked before every access: the test's cancel (a test run inside another adds the outer one's).
    virtual bool StopRequested() { return IsCanceled(); }
    BlockDevice* Blocks() const;

private:
    void InitFlags();
};
