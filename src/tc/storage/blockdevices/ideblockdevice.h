// An ATA drive reached through its operating-system drive path with block access: the base of the IDE
// disks, optical, diskette and Zip drives. Device lists and the class registry hold it by its IDE side;
// the access tests reach its block side by a cast.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/blockdevice.h"

class IdeBlockDevice : public BlockDevice, public IdeDevice {
public:
    IdeBlockDevice() = default;
    IdeBlockDevice(const std::string& name, bool makeUnique) : IdeDevice(name, makeUnique) {}
    // Keeps the block part and the block size; the block count is read again.
    IdeBlockDevice(const IdeBlockDevice& other);
    ~IdeBlockDevice() override = default;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    void Assign(const PersistentByProxy& other) override;
    const char* GetClassName() const override { return "IdeBlockDevice"; }
    IdeBlockDevice* Clone() const override { return new IdeBlockDevice(*this); }
    void DoID(XmlObject& element, bool catalogOnly) override;

    void SetBlockSize(uint32_t bytes) { blockSize = bytes; }
    void SetBlockCount(uint64_t count) { blockCount = count; }
    // The drive's block count as the drive path answers it (0: no answer), kept as the block count.
    virtual uint64_t ReadCapacity();
    uint64_t QueryBlockCount() override { return ReadCapacity(); }
    uint32_t GetBlockSize() override { return blockSize; }
    bool IsUnitReady() override { return ReadCapacity() != 0; }
    // Mode 0 reads, 1 writes; there is no verify. A failed transfer counts one hard error and is thrown on.
    uint16_t AccessDevice(int32_t& mode, uint64_t& block, uint16_t& count, uint8_t* buffer) override;
    int32_t GetHardErrorCount() override { return HardErrorCount; }
    int32_t GetSoftErrorCount() override { return SoftErrorCount; }
    virtual void ReadBlocks(uint64_t lba, uint32_t byteCount, uint8_t* buffer);
    virtual void WriteBlocks(uint64_t lba, uint32_t byteCount, uint8_t* buffer);

private:
    uint64_t blockCount = 0;
    uint32_t blockSize = 0;
};

// Swaps the two bytes of every 16-bit word below `length`: ATA identify strings into plain text.
void SwapBytePairs(uint8_t* buffer, std::size_t length);
