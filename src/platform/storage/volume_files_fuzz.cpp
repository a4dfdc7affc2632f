// A damaged FAT volume: the input lays the volume's first sectors (boot sector, FATs, root directory)
// over a simulated disk, then every file call runs on it. Refusals are expected; reads past the
// volume's structures, endless cluster chains and writes outside the partition are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_sim.h"
#include "platform/storage/volume_files.h"

namespace {

constexpr std::uint64_t volumeStart = 64;
constexpr std::uint64_t volumeBlocks = 8192;

const platform::StorageTarget& install() {
  static std::shared_ptr<platform::MachineStorage> tree;
  if (tree) return tree->targets.front();
  tree = std::make_shared<platform::MachineStorage>();
  platform::StorageTarget key;
  key.driveNumber = 0;
  key.blocks = volumeStart + volumeBlocks + 64;
  key.removable = true;
  key.inquiry.assign(36, 0);
  platform::StorageVolume volume;
  volume.letter = 'E';
  volume.fileSystem = "FAT";
  volume.startBlock = volumeStart;
  volume.blocks = volumeBlocks;
  key.volumes.push_back(volume);
  tree->targets.push_back(key);
  platform::setMachineStorage(tree);
  return tree->targets.front();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::StorageTarget& key = install();
  // The whole structure area: one sector of boot record, two FATs of 32 sectors, 32 of root directory.
  constexpr std::size_t area = 97 * 512;
  std::vector<std::uint8_t> sectors(area, 0);
  for (std::size_t i = 0; i < size && i < area; ++i) sectors[i] = data[i];
  if (!platform::sim::writeStoreBlocks(key, volumeStart, area / 512, sectors.data())) return 0;
  const std::string name = "\\\\.\\E:\\SSO.DAT";
  std::string bytes;
  platform::volumeFileExists(name);
  platform::readVolumeFile(name, bytes);
  platform::writeVolumeFile("\\\\.\\E:\\NEW.DAT", std::string(3000, 'n'), false);
  platform::readVolumeFile("\\\\.\\E:\\NEW.DAT", bytes);
  platform::deleteVolumeFile(name);
  platform::deleteVolumeFile("\\\\.\\E:\\NEW.DAT");
  return 0;
}
