// A small storage tree for the platform's tests: one port with a disk (blob shorter than its
// capacity), a DVD-ROM holding a disc, and a diskette; the test's own write directory holds the state.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"
#include "testsupport.h"

namespace storagetest {

struct StorageFixture {
  testsupport::TempWriteDir write;
  testsupport::TempDir blobs{"ostrelblobs"};
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();

  StorageFixture() {
    // The disk's blob: 8 blocks, block n filled with n + 1.
    std::string blob;
    for (int n = 0; n < 8; ++n) blob += std::string(512, static_cast<char>(n + 1));
    std::ofstream(blobs.file("disk.img"), std::ios::binary) << blob;
    platform::StorageController controller;
    controller.kind = "sas";
    controller.port = 2;
    tree->controllers.push_back(controller);
    platform::StorageTarget disk;
    disk.port = 2;
    disk.target = 1;
    disk.driveNumber = 0;
    disk.blocks = 64;
    disk.mediaFile = blobs.file("disk.img");
    disk.inquiry = std::vector<std::uint8_t>(36, 0);
    disk.inquiry[4] = 31;
    disk.modePages[0x08] = {0x88, 0x12, 0x14, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x20, 0, 0, 0, 0, 0, 0};
    disk.logPages[0x0D] = {0x0D, 0, 0, 6, 0, 0, 3, 2, 0, 40};
    disk.vpdPages[0x80] = {0, 0x80, 0, 4, 'S', 'N', '0', '1'};
    tree->targets.push_back(disk);
    platform::StorageTarget dvd;
    dvd.port = 2;
    dvd.target = 2;
    dvd.type = platform::StorageTargetType::Cdrom;
    dvd.driveNumber = 0;
    dvd.blocks = 0x57FFF + 1;
    dvd.blockSize = 2048;
    dvd.removable = true;
    dvd.inquiry = std::vector<std::uint8_t>(36, 0);
    dvd.inquiry[0] = 5;
    dvd.toc = {0, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 5, 0x80, 0};
    dvd.modePages[0x2A] = {0x2A, 2, 0x3F, 0};
    tree->targets.push_back(dvd);
    platform::StorageTarget floppy;
    floppy.type = platform::StorageTargetType::Floppy;
    floppy.driveLetter = 'a';
    floppy.blocks = 2880;
    floppy.removable = true;
    tree->targets.push_back(floppy);
    install();
  }
  ~StorageFixture() { platform::setMachineStorage(nullptr); }
  void install() { platform::setMachineStorage(tree); }
  platform::StorageTarget& disk() { return tree->targets[0]; }
  platform::StorageTarget& dvd() { return tree->targets[1]; }
  platform::StorageTarget& floppy() { return tree->targets[2]; }
};

}  // namespace storagetest
