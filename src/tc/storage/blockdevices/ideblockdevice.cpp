#include "tc/storage/blockdevices/ideblockdevice.h"

#include <utility>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/passthrough/osdrivehooks.h"

IdeBlockDevice::IdeBlockDevice(const IdeBlockDevice& other)
    : BlockDevice(other), IdeDevice(other), blockSize(other.blockSize) {}

void IdeBlockDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void IdeBlockDevice::Assign(const PersistentByProxy& other) {
    if (auto* source = dynamic_cast<const IdeBlockDevice*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void IdeBlockDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    IdeDevice::Serialize(stream, storing, version);
    BlockDevice::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeUInt64(blockCount);
        stream.output().writeInt32(static_cast<int32_t>(blockSize));
    } else {
        blockCount = stream.input().readUInt64();
        blockSize = stream.input().readUInt32();
    }
}

void IdeBlockDevice::DoID(XmlObject&, bool) { debugPrint("ID  of IDE Block Device"); }

uint64_t IdeBlockDevice::ReadCapacity() {
    blockCount = ataio::getDriveCapacity(GetDrivePath(), GetDeviceClass());
    return blockCount;
}

uint16_t IdeBlockDevice::AccessDevice(int32_t& mode, uint64_t& block, uint16_t& count, uint8_t* buffer) {
    HardErrorCount = 0;
    SoftErrorCount = 0;
    try {
        const uint32_t byteCount = static_cast<uint32_t>(count) * blockSize;
        if (mode == 0)
            ReadBlocks(block, byteCount, buffer);
        else if (mode == 1)
            WriteBlocks(block, byteCount, buffer);
        else {
            ZunError error("Invalid Access Mode",
                           getLocalizedString(GetCaption()) + formatString(": The invalid Mode=%d", mode), "");
            error.errorCode = "000000";
            throw error;
        }
    } catch (const ZunError&) {
        ++HardErrorCount;
        throw;
    }
    return count;
}

void IdeBlockDevice::ReadBlocks(uint64_t lba, uint32_t byteCount, uint8_t* buffer) {
    storageio::IdeAccessDevice(GetDrivePath(), 0, lba, byteCount, blockSize, buffer);
}

void IdeBlockDevice::WriteBlocks(uint64_t lba, uint32_t byteCount, uint8_t* buffer) {
    storageio::IdeAccessDevice(GetDrivePath(), 1, lba, byteCount, blockSize, buffer);
}

void SwapBytePairs(uint8_t* buffer, std::size_t length) {
    for (std::size_t at = 0; at + 1 < length; at += 2) std::swap(buffer[at], buffer[at + 1]);
}

ZUN_REGISTER_PERSISTENT(IdeBlockDevice);
