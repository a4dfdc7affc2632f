// For the optical fuzz targets: a machine of one simulated optical drive (\\.\CDROM0, 1000 blocks of
// 2048 bytes) whose state lives in a write directory of its own, made from `directory` (a mkdtemp
// pattern) and removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"

namespace opticalfuzz {

inline std::shared_ptr<platform::MachineStorage> installMachine(char* directory) {
  if (!::mkdtemp(directory)) std::abort();
  platform::setEnvironmentVariable("OSTRELWRITEDIR", directory);
  static char* made = directory;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  auto tree = std::make_shared<platform::MachineStorage>();
  platform::StorageTarget cd;
  cd.type = platform::StorageTargetType::Cdrom;
  cd.driveNumber = 0;
  cd.blocks = 1000;
  cd.blockSize = 2048;
  cd.removable = true;
  cd.inquiry = std::vector<std::uint8_t>(36, 0);
  cd.inquiry[0] = 5;
  tree->targets.push_back(cd);
  platform::setMachineStorage(tree);
  return tree;
}

}  // namespace opticalfuzz
