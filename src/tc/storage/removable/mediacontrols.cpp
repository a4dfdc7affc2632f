#include "tc/storage/removable/mediacontrols.h"

#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/storagedevice.h"

namespace storageio {
namespace {

// Open failed: 1; the control failed: `failed`; else 0.
int simpleControl(const std::string& path, std::uint32_t code, int failed) {
  auto device = openStoragePath(path);
  if (!device) return 1;
  return storageControl(*device, code, nullptr, 0, nullptr, 0) ? 0 : failed;
}

}  // namespace

int ResetDevice(const std::string& path) {
  debugPrint("handle: %s\n", path.c_str());
  auto device = openStoragePath(path);
  if (!device) return 1;
  bool ok = storageControl(*device, storage::ioctlStorageResetDevice, nullptr, 0, nullptr, 0);
  debugPrint("status == %d\n", ok ? 1 : 0);
  return 0;
}

int ResetFloppy(const std::string& path) {
  auto device = openStoragePath(path);
  if (!device) return 1;
  return storageControl(*device, storage::ioctlStorageResetDevice, nullptr, 0, nullptr, 0) ? 0 : lastStorageError();
}

int IsMediaWriteProtected(const std::string& path) {
  std::unique_ptr<platform::Device> device;
  for (int attempt = 0; attempt < 4 && !device; ++attempt) {
    device = openStoragePath(path);
    if (!device) platform::sleepMs(250);
  }
  if (!device) return 0;
  if (storageControl(*device, storage::ioctlDiskIsWritable, nullptr, 0, nullptr, 0)) return 0;
  return lastStorageError() == storage::errorWriteProtect ? 1 : 0;
}

int MediaChanged(const std::string& path) {
  auto device = openStoragePath(path);
  if (!device) return 0;
  if (storageControl(*device, storage::ioctlStorageCheckVerify, nullptr, 0, nullptr, 0)) return 0;
  return lastStorageError() == storage::errorMediaChanged ? 1 : 0;
}

int EjectCDROMTray(const std::string& path) { return simpleControl(path, storage::ioctlStorageEjectMedia, 2); }
int CloseCDROMTray(const std::string& path) { return simpleControl(path, storage::ioctlStorageLoadMedia, 2); }
int EjectMedia(const std::string& path) { return simpleControl(path, storage::ioctlStorageEjectMedia, 1); }

int GetScsiAddrInfo(const std::string& path, std::uint8_t* port, std::uint8_t* pathId, std::uint8_t* targetId,
                    std::uint8_t* lun) {
  auto device = openStoragePath(path);
  if (!device) return 1;
  std::uint8_t address[storage::scsiAddressSize] = {};
  if (!storageControl(*device, storage::ioctlScsiGetAddress, nullptr, 0, address, sizeof address))
    return lastStorageError();
  if (port) *port = address[4];
  if (pathId) *pathId = address[5];
  if (targetId) *targetId = address[6];
  if (lun) *lun = address[7];
  return 0;
}

int FormatFloppyTracks(const std::string& path, std::uint32_t cylinder, std::uint32_t startHead,
                       std::uint32_t endHead) {
  debugPrint("Getting handle to floppy drive ...");
  debugPrint("track=%d startHead=%d endhead=%d\n", static_cast<int>(cylinder), static_cast<int>(startHead),
             static_cast<int>(endHead));
  auto device = openStoragePath(path);
  // A volume that will not lock is mounted and in use: it is not formatted under its file system.
  if (!device || !storageControl(*device, storage::fsctlLockVolume, nullptr, 0, nullptr, 0)) {
    debugPrint("ERROR\n");
    return 1;
  }
  debugPrint("OK\n");
  std::uint8_t parameters[storage::formatParametersSize];
  platform::writeLe32(parameters, storage::mediaF3_1Pt44_512);
  platform::writeLe32(parameters + 4, cylinder);
  platform::writeLe32(parameters + 8, cylinder);
  platform::writeLe32(parameters + 12, startHead);
  platform::writeLe32(parameters + 16, endHead);
  int result = 0;
  if (storageControl(*device, storage::ioctlDiskFormatTracks, parameters, sizeof parameters, nullptr, 0)) {
    debugPrint("Floppy format ok\n");
  } else {
    debugPrint("Floppy Error:  GetLastError returns %x\n", static_cast<unsigned>(lastStorageError()));
    result = 1;
  }
  if (!storageControl(*device, storage::fsctlUnlockVolume, nullptr, 0, nullptr, 0))
    debugPrint("Error unlocking the volume\n");
  return result;
}

void floppySystemArea(std::uint8_t area[floppySystemAreaSize]) {
  std::memset(area, 0, floppySystemAreaSize);
  const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(area, jump, 3);
  std::memcpy(area + 3, "VK Diags", 8);
  platform::writeLe16(area + 11, 512);
  area[13] = 1;
  platform::writeLe16(area + 14, 1);
  area[16] = 2;
  platform::writeLe16(area + 17, 224);
  platform::writeLe16(area + 19, 2880);
  area[21] = 0xF0;
  platform::writeLe16(area + 22, 9);
  platform::writeLe16(area + 24, 18);
  platform::writeLe16(area + 26, 2);
  area[510] = 0x55;
  area[511] = 0xAA;
  const std::uint8_t fat[] = {0xF0, 0xFF, 0xFF};
  std::memcpy(area + 512, fat, 3);
  std::memcpy(area + 5120, fat, 3);
}

int WriteFloppyBootSector(const std::string& path) {
  std::vector<std::uint8_t> area(floppySystemAreaSize);
  floppySystemArea(area.data());
  int result = 1;
  if (auto device = openStoragePath(path)) {
    debugPrint("Trying to write the Boot sector\n");
    std::uint32_t written = 0;
    int status = device->write(0, area.data(), floppySystemAreaSize, &written);
    if (status == 0 && written == floppySystemAreaSize) {
      debugPrint("Write successful\n");
      result = 0;
    } else {
      debugPrint("Error Writing to device status: %d  bytesReturned: %d\n", status, static_cast<int>(written));
    }
  }
  debugPrint("returning = %d\n", result);
  return result;
}

int GetFloppyGeometry(const std::string& path, std::uint32_t& cylinders, std::uint32_t& heads) {
  debugPrint("Getting floppy drive geometry...\n");
  auto device = openStoragePath(path);
  if (!device) {
    debugPrint("There was an error closing the handle");
    return 1;
  }
  std::uint8_t geometry[storage::diskGeometrySize] = {};
  if (!storageControl(*device, storage::ioctlDiskGetDriveGeometry, nullptr, 0, geometry, sizeof geometry)) return 1;
  cylinders = platform::readLe32(geometry);
  heads = platform::readLe32(geometry + 12);
  debugPrint("The floppy has %d tracks ...\n", static_cast<int>(cylinders));
  return 0;
}

std::uint32_t GetTicks() { return platform::tickCountMs(); }

}  // namespace storageio
