// The block interface of every disk, drive and volume: the access tests size, probe, read, write and
// verify blocks through it without knowing the transport. It streams by proxy, so that a class deriving
// from a device base and from it streams as one object.
#pragma once

#include <cstdint>

#include "common/streams/persistent.h"

class ptstream;

class BlockDevice : public PersistentByProxy {
public:
    BlockDevice() = default;
    BlockDevice(const BlockDevice& other) = default;
    BlockDevice& operator=(const BlockDevice& other) = default;
    ~BlockDevice() override = default;

    int32_t GetStreamVersion() const override { return 0; }
    // The three members as 32-bit values, no base data before them.
    void Serialize(ptstream& stream, bool storing, int32_t version) override;

    // The capacity in blocks: an exclusive bound of the addresses.
    virtual uint64_t QueryBlockCount() = 0;
    virtual uint32_t GetBlockSize() = 0;
    // May throw ZunError when the capacity cannot be read.
    virtual uint64_t GetBlockCount() { return QueryBlockCount(); }
    // False (never a throw) when the unit is not ready or holds no media.
    virtual bool IsUnitReady() = 0;
    // Mode 0 reads `count` blocks at `block` into `buffer`, 1 writes them from it, 2 has the device
    // verify them (no transfer). Zeroes the error counts first; a failed transfer counts a hard error
    // and throws ZunError, as does a mode the class does not offer. Answers the block count.
    virtual uint16_t AccessDevice(int32_t& mode, uint64_t& block, uint16_t& count, uint8_t* buffer) = 0;
    virtual int32_t GetHardErrorCount() = 0;
    virtual int32_t GetSoftErrorCount() = 0;
    virtual int32_t GetMaxBlocksPerAccess() { return MaxBlocksPerAccess; }
    virtual void SetMaxBlocksPerAccess(int32_t count) { MaxBlocksPerAccess = count; }

    int32_t MaxBlocksPerAccess = 250;
    int32_t HardErrorCount = 0;
    int32_t SoftErrorCount = 0;
};
