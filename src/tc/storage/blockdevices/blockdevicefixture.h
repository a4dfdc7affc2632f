// For the tests: a disk or drive with block access over the simulated block store (the storage fixture's disk
// path), recording every access and failing the accesses it is told to.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/text/zunerror.h"
#include "tc/framework/component/device.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/removable/idecdrom.h"

namespace blockdevicetest {

struct Access {
    int32_t mode;
    uint64_t block;
    uint16_t count;
    bool operator==(const Access&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Access& access) {
    return out << "{mode " << access.mode << ", " << access.block << ", " << access.count << "}";
}

// The block interface a fixture adds: none for a device class that has one already.
struct NoAddedBlocks {};
template <class Base>
using AddedBlocks = std::conditional_t<std::is_base_of_v<BlockDevice, Base>, NoAddedBlocks, BlockDevice>;

// Block access on a device base: over a path, over memory, or recording only.
template <class Base>
class FixtureBlocks : public Base, public AddedBlocks<Base> {
public:
    FixtureBlocks() = default;
    FixtureBlocks(std::string path, uint64_t blocks, uint32_t blockSize, std::string deviceClass)
        : Base("FixtureDisk", false), path(std::move(path)), blocks(blocks), blockSize(blockSize) {
        this->SetDeviceClass(deviceClass);
    }
    FixtureBlocks(const FixtureBlocks&) = default;
    void Serialize(ptstream& stream, bool storing, int32_t version) override {
        Base::Serialize(stream, storing, version);
    }
    int32_t GetStreamVersion() const override { return 0; }
    void Assign(const Persistent&) override {}
    void Assign(const PersistentByProxy&) override {}
    void DoID(XmlObject&, bool) override {}

    uint64_t QueryBlockCount() override { return blocks; }
    uint32_t GetBlockSize() override {
        if (failSize) throw ZunError("Capacity unreadable", "", "");
        return blockSize;
    }
    bool IsUnitReady() override { return readiness ? readiness() : ready; }
    uint16_t AccessDevice(int32_t& mode, uint64_t& block, uint16_t& count, uint8_t* buffer) override {
        this->HardErrorCount = 0;
        this->SoftErrorCount = 0;
        accesses.push_back({mode, block, count});
        if (block + count > blocks) {
            ++this->HardErrorCount;
            throw ZunError("Could not read block", "past the end", "");
        }
        if (failWhen && failWhen(accesses.back(), accesses.size())) {
            ++this->HardErrorCount;
            throw ZunError("Medium error", "LBA " + std::to_string(block), "");
        }
        if (mode != 2 && !path.empty()) storageio::osBlockAccess(path, mode, block, count, buffer, blockSize);
        if (mode != 2 && !image.empty()) {
            uint8_t* at = image.data() + block * blockSize;
            if (mode == 0) std::copy(at, at + count * blockSize, buffer);
            if (mode == 1) std::copy(buffer, buffer + count * blockSize, at);
        }
        if (afterAccess) afterAccess(accesses.back(), buffer);
        this->SoftErrorCount = softErrorsWhen ? softErrorsWhen(accesses.back()) : softErrorsPerAccess;
        return count;
    }
    int32_t GetHardErrorCount() override { return this->HardErrorCount; }
    int32_t GetSoftErrorCount() override { return this->SoftErrorCount; }

    std::string path;
    bool failSize = false;
    // Asked instead of `ready` when set (the drive's own answer).
    std::function<bool()> readiness;
    uint64_t blocks = 0;
    uint32_t blockSize = 512;
    // Without a path: the blocks in memory when given, else nothing moves (accesses only recorded).
    std::vector<uint8_t> image;
    bool ready = true;
    int32_t softErrorsPerAccess = 0;
    // Asked instead of `softErrorsPerAccess` when set: the errors the drive corrected in that access.
    std::function<int32_t(const Access&)> softErrorsWhen;
    std::vector<Access> accesses;
    // (access, its number from 1) -> true: the access fails.
    std::function<bool(const Access&, size_t)> failWhen;
    // Changes the data just moved (a read gone wrong).
    std::function<void(const Access&, uint8_t*)> afterAccess;
};

class FixtureDisk : public FixtureBlocks<Device> {
public:
    FixtureDisk() = default;
    FixtureDisk(std::string path, uint64_t blocks, uint32_t blockSize, std::string deviceClass = "disk")
        : FixtureBlocks(std::move(path), blocks, blockSize, std::move(deviceClass)) {}
    const char* GetClassName() const override { return "FixtureDisk"; }
    FixtureDisk* Clone() const override { return new FixtureDisk(*this); }
};

// An optical drive whose blocks the fixture moves and records; its media requests go to its path.
class FixtureCdrom : public FixtureBlocks<IdeCdrom> {
public:
    FixtureCdrom(std::string drivePath, uint64_t blocks)
        : FixtureBlocks(drivePath, blocks, 2048, "cdrom") {
        SetDrivePath(drivePath);
    }
    std::string GetDeviceClass() const override { return "cdrom"; }
    FixtureCdrom* Clone() const override { return new FixtureCdrom(*this); }
};

// An ATA drive answering to the class name the tests look for ("IdeFloppy", "IdeZipDrive").
class FixtureDrive : public FixtureBlocks<IdeDevice> {
public:
    FixtureDrive() = default;
    FixtureDrive(const char* className, std::string drivePath, uint64_t blocks, uint32_t blockSize,
                 std::string deviceClass)
        : FixtureBlocks("", blocks, blockSize, deviceClass), className(className), deviceClass(deviceClass) {
        SetDrivePath(drivePath);
    }
    std::string GetDeviceClass() const override { return deviceClass; }
    const char* GetClassName() const override { return className; }
    FixtureDrive* Clone() const override { return new FixtureDrive(*this); }
    const char* className = "FixtureDrive";
    std::string deviceClass;
};

}  // namespace blockdevicetest
