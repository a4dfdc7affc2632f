// Hostile buffered pass-through requests and disk controls for a simulated port, disk, optical drive
// and diskette: the first byte picks the node and the control, the second the answer buffer's size,
// the rest is the request. Refusals are expected; reads or writes outside the buffers are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"

namespace {

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  auto tree = std::make_shared<platform::MachineStorage>();
  platform::StorageController controller;
  controller.port = 1;
  tree->controllers.push_back(controller);
  platform::StorageTarget disk;
  disk.port = 1;
  disk.driveNumber = 0;
  disk.blocks = 4096;
  disk.inquiry.assign(36, 0);
  disk.modePages[0x08] = std::vector<std::uint8_t>(20, 0);
  disk.modePages[0x08][0] = 0x08;
  disk.modePages[0x08][1] = 18;
  disk.logPages[0x0D] = {0x0D, 0, 0, 6, 0, 0, 3, 2, 0, 40};
  disk.vpdPages[0x80] = {0, 0x80, 0, 2, 'A', 'B'};
  tree->targets.push_back(disk);
  platform::StorageTarget cd;
  cd.port = 1;
  cd.target = 1;
  cd.type = platform::StorageTargetType::Cdrom;
  cd.driveNumber = 0;
  cd.blocks = 1000;
  cd.blockSize = 2048;
  cd.removable = true;
  cd.toc = {0, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 3, 0xE8};
  cd.configuration = {0, 0, 0, 0x10, 0, 0, 0, 8, 0, 0, 3, 4, 0, 8, 1, 0, 0, 1, 0x0B, 0xFF};
  cd.discInformation.assign(34, 0);
  tree->targets.push_back(cd);
  platform::StorageTarget floppy;
  floppy.type = platform::StorageTargetType::Floppy;
  floppy.driveLetter = 'a';
  floppy.blocks = 2880;
  floppy.removable = true;
  tree->targets.push_back(floppy);
  platform::setMachineStorage(tree);
}

const char* const nodes[] = {"\\\\.\\SCSI1:", "\\\\.\\PHYSICALDRIVE0", "\\\\.\\CDROM0", "\\\\.\\a:"};
const std::uint32_t controls[] = {storage::ioctlScsiPassThrough, storage::ioctlScsiPassThrough,
                                  storage::ioctlScsiPassThrough, storage::ioctlScsiGetAddress,
                                  storage::ioctlDiskFormatTracks, storage::ioctlDiskGetDriveGeometry,
                                  storage::ioctlStorageEjectMedia, storage::ioctlStorageLoadMedia};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install();
  if (size < 2) return 0;
  auto device = platform::openDevice(nodes[data[0] & 3]);
  if (!device) __builtin_trap();
  std::uint32_t code = controls[(data[0] >> 2) & 7];
  // The request in a buffer of its own size, the answer in one of a size the input picks.
  std::vector<std::uint8_t> in(data + 2, data + size);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(data[1]) * 4);
  std::uint32_t returned = 0;
  device->control(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                  static_cast<std::uint32_t>(out.size()), &returned);
  if (returned > out.size()) __builtin_trap();
  // The same request answered in place.
  std::vector<std::uint8_t> both(in);
  both.resize(std::max(in.size(), out.size()));
  device->control(code, both.data(), static_cast<std::uint32_t>(in.size()), both.data(),
                  static_cast<std::uint32_t>(both.size()), &returned);
  if (returned > both.size()) __builtin_trap();
  std::vector<std::uint8_t> block(4096);
  std::uint64_t offset = size > 10 ? (static_cast<std::uint64_t>(data[2]) << 12 | data[3]) : 0;
  std::uint32_t length = static_cast<std::uint32_t>(data[1]) * 16;
  std::uint32_t done = 0;
  device->read(offset, block.data(), std::min<std::uint32_t>(length, 4096), &done);
  if (done > 4096) __builtin_trap();
  return 0;
}
