// The LACI controller's array volumes for tests and benchmarks: one place that lays them out as the
// controller's tree does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"

namespace storagetest {

// A volume of the LACI controller on port 7: `members` members of `memberBlocks` blocks (their media
// `media`, where given) at targets 0 up, and the volume over them at target 64 as PHYSICALDRIVE<driveNumber>
// (-1: none), of `volumeBlocks` blocks.
struct LaciVolumeLayout {
  int level = 5;
  std::uint8_t members = 3;
  std::uint64_t memberBlocks = 0;
  std::uint64_t volumeBlocks = 0;
  std::uint32_t stripeBlocks = 128;
  int driveNumber = -1;
  std::vector<std::string> media;
};

inline void addLaciVolume(platform::MachineStorage& tree, const LaciVolumeLayout& layout) {
  auto volume = std::make_shared<platform::StorageArrayVolume>();
  volume->port = 7;
  volume->level = layout.level;
  volume->stripeBlocks = layout.stripeBlocks;
  for (std::uint8_t t = 0; t < layout.members; ++t) {
    platform::StorageTarget member;
    member.port = 7;
    member.target = t;
    member.blocks = layout.memberBlocks;
    member.arrayMember = true;
    if (t < layout.media.size()) member.mediaFile = layout.media[t];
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
  disk.driveNumber = layout.driveNumber;
  disk.blocks = layout.volumeBlocks;
  disk.arrayVolume = volume;
  tree.targets.push_back(disk);
}

// RAID 5 over three members, twice a member's blocks.
inline void addRaid5Volume(platform::MachineStorage& tree, std::uint64_t memberBlocks, std::uint32_t stripeBlocks,
                           int driveNumber, const std::vector<std::string>& media = {}) {
  addLaciVolume(tree, {5, 3, memberBlocks, 2 * memberBlocks, stripeBlocks, driveNumber, media});
}

}  // namespace storagetest
