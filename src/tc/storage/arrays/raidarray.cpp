#include "tc/storage/arrays/raidarray.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/streams/ptstream.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/blockdevices/blockdevice.h"

RaidArray::RaidArray(LaciDevice* controller, std::string arrayName, const std::uint8_t* map, std::size_t length)
    : owner(controller), name(std::move(arrayName)) {
  if (map) std::memcpy(driveMap, map, std::min(length, driveMapSize));
}

RaidArray::RaidArray(const RaidArray& other) : Persistent(other), owner(other.owner), name(other.name) {
  std::memcpy(driveMap, other.driveMap, driveMapSize);
}

void RaidArray::Assign(const Persistent& other) { assignSameClass(this, other); }

void RaidArray::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(owner);
    out.writeUInt64(driveMapSize);
    for (std::uint8_t byte : driveMap) out.writeByte(byte);
    out.writeObjectList(physicalDrives);
    out.writeObjectList(logicalVolumes);
    out.writeString(name);
    out.writeByte(flag);
    return;
  }
  iptstream& in = stream.input();
  // A drive's record may reach the array before the device set reaches its controller.
  in.readObjectPointer(owner);
  std::uint64_t count = in.readUInt64();
  if (count > driveMapSize) throw std::runtime_error("RaidArray: stored drive map longer than 16 bytes");
  std::memset(driveMap, 0, driveMapSize);
  for (std::uint64_t i = 0; i < count; ++i) driveMap[i] = in.readByte();
  in.readObjectList(physicalDrives);
  in.readObjectList(logicalVolumes);
  in.readString(name);
  flag = in.readByte();
}

bool RaidArray::AreVolumesReady() const {
  for (Device* volume : logicalVolumes) {
    auto* block = dynamic_cast<BlockDevice*>(volume);
    if (!block || !block->IsUnitReady()) return false;
  }
  return true;
}

ZUN_REGISTER_PERSISTENT(RaidArray);
