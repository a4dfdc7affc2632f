// Hostile ATA requests for a simulated SATA disk (short, damaged blobs) and an ATAPI drive: the first
// byte picks the node and the control, the second the answer buffer's size, the rest is the request;
// with the top bit of the first byte the request is first laid down as the disk's drive state.
// Refusals are expected; reads or writes outside the buffers are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "fuzzwritedir.h"

namespace {

std::string writeDirectory;

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  writeDirectory = fuzzWriteDirectory();
  auto tree = std::make_shared<platform::MachineStorage>();
  platform::StorageTarget disk;
  disk.driveNumber = 0;
  disk.blocks = 4096;
  auto ata = std::make_shared<platform::StorageAta>();
  // IDENTIFY cut short, SMART data with an extended time past 254 minutes, thresholds cut.
  ata->identify.assign(300, 0);
  ata->identify[164] = 0x01;
  ata->identify[170] = 0x01;
  ata->smartData.assign(512, 0);
  ata->smartData[2] = 0x05;
  ata->smartData[3] = 0x33;
  ata->smartData[5] = 10;
  ata->smartData[372] = 1;
  ata->smartData[373] = 0xFF;
  ata->smartData[375] = 0x2C;
  ata->smartData[376] = 0x01;
  ata->thresholds.assign(20, 0);
  ata->thresholds[2] = 0x05;
  ata->thresholds[3] = 36;
  ata->logs[0x80].assign(1024, 0x5A);
  ata->failLba = 1234;
  disk.ata = ata;
  tree->targets.push_back(disk);
  platform::StorageTarget cd;
  cd.target = 1;
  cd.type = platform::StorageTargetType::Cdrom;
  cd.driveNumber = 0;
  cd.blockSize = 2048;
  auto atapi = std::make_shared<platform::StorageAta>();
  atapi->identify.assign(512, 0);
  atapi->identify[0] = 0xC0;
  atapi->identify[1] = 0x85;
  cd.ata = atapi;
  tree->targets.push_back(cd);
  platform::setMachineStorage(tree);
}

const char* const nodes[] = {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\CDROM0"};
const std::uint32_t controls[] = {storage::ioctlSmartRcvDriveData, storage::ioctlSmartSendDriveCommand,
                                  storage::ioctlIdePassThrough,    storage::ioctlScsiMiniport,
                                  storage::ioctlScsiPassThrough,   storage::ioctlSmartGetVersion,
                                  storage::ioctlScsiMiniport,      storage::ioctlIdePassThrough};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install();
  if (size < 2) return 0;
  std::vector<std::uint8_t> in(data + 2, data + size);
  if (data[0] & 0x80) {
    const std::string text(in.begin(), in.end());
    platform::updateMachineState(writeDirectory, "ata-0-0-0-0", [&](std::string& content, bool) {
      content = text;
      return true;
    });
  }
  auto device = platform::openDevice(nodes[data[0] & 1]);
  if (!device) __builtin_trap();
  const std::uint32_t code = controls[(data[0] >> 1) & 7];
  std::vector<std::uint8_t> out(static_cast<std::size_t>(data[1]) * 20);
  std::uint32_t returned = 0;
  device->control(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                  static_cast<std::uint32_t>(out.size()), &returned);
  if (returned > out.size()) __builtin_trap();
  std::vector<std::uint8_t> both(in);
  both.resize(std::max(in.size(), out.size()));
  device->control(code, both.data(), static_cast<std::uint32_t>(in.size()), both.data(),
                  static_cast<std::uint32_t>(both.size()), &returned);
  if (returned > both.size()) __builtin_trap();
  return 0;
}
