// A RAID 5 volume over three members for tests and benchmarks: one place that lays it out as the
// LACI controller's tree does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"

namespace storagetest {

// On port 7: three members of `memberBlocks` blocks (their media `media`, where given) at targets 0 to
// 2, and the volume over them as PHYSICALDRIVE<driveNumber>, twice a member's blocks.
inline void addRaid5Volume(platform::MachineStorage& tree, std::uint64_t memberBlocks, std::uint32_t stripeBlocks,
                           int driveNumber, const std::vector<std::string>& media = {}) {
  auto volume = std::make_shared<platform::StorageArrayVolume>();
  volume->port = 7;
  volume->level = 5;
  volume->stripeBlocks = stripeBlocks;
  for (std::uint8_t t = 0; t < 3; ++t) {
    platform::StorageTarget member;
    member.port = 7;
    member.target = t;
    member.blocks = memberBlocks;
    member.arrayMember = true;
    if (t < media.size()) member.mediaFile = media[t];
    member.inquiry = std::vector<std::uint8_t>(36, 0);
    tree.targets.push_back(member);
    volume->members.emplace_back(0, t);
  }
  platform::StorageLaci laci;
  laci.volumes.push_back(volume);
  tree.laci[7] = laci;
  platform::StorageTarget disk;
  disk.port = 7;
  disk.target = 64;
  disk.driveNumber = driveNumber;
  disk.blocks = 2 * memberBlocks;
  disk.arrayVolume = volume;
  tree.targets.push_back(disk);
}

}  // namespace storagetest
