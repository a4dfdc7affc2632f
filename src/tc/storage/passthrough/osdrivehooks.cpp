/*
 * Answers the drive classes' questions to the operating system. Media and capacity queries open
 * the drive path and send storage controls, the labelling check loads a library and compares the
 * drive names it lists, and the mixer and in-use checks ask the simulated machine, after
 * `installMachineHardware`. The remaining hooks return constants or do nothing. The only state
 * kept between calls is the counter that numbers confirmed labelling drives.
 */
#include "tc/storage/passthrough/osdrivehooks.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/machine/byte_order.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/process/library.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/removable/audiomixer.h"
#include "vm/hardware/machinehardware.h"

namespace ataio {
namespace {

using namespace storage;

constexpr std::size_t labelDriveCount = 4;
constexpr std::size_t labelNameSize = 80;

// One counter for the whole process, never reset; being atomic, it gives concurrent callers
// different numbers.
std::atomic<int>& labelCounter() {
  static std::atomic<int> counter{0};
  return counter;
}

}  // namespace

bool isMediaPresent(const std::string& drivePath) {
  auto drive = storageio::openStoragePath(drivePath);
  // CHECK VERIFY carries no data either way, so its success is the whole answer. A path that does
  // not open gives false too.
  return drive && storageio::storageControl(*drive, ioctlStorageCheckVerify, nullptr, 0, nullptr, 0);
}

std::uint64_t getDriveCapacity(const std::string& drivePath, const std::string& deviceClass) {
  auto drive = storageio::openStoragePath(drivePath);
  if (!drive) return 0;
  // Only a diskette whose request failed falls back to its geometry; a disk whose last address is 0
  // has one block.
  if (storageio::DriveCapacity capacity; storageio::readDriveCapacity(*drive, capacity)) return capacity.blocks;
  if (deviceClass != "Diskette") return 0;
  std::uint8_t geometry[diskGeometrySize] = {};
  if (!storageio::storageControl(*drive, ioctlDiskGetDriveGeometry, nullptr, 0, geometry, sizeof geometry))
    return 2880;
  const std::uint32_t cylinders = platform::readLe32(geometry);
  // Cylinders x heads tracks x sectors per track: 80 x 2 x 18 = 2880 blocks.
  return cylinders * platform::readLe32(geometry + 12) * platform::readLe32(geometry + 16);
}

// Every confirmation takes a new number, so asking twice for the same drive gives two different
// answers. A missing library, a missing function and a name without a match all give 0.
int findInklumeDrive(const std::string& name) {
  vm::installMachineHardware();
  // Never from the search path: only the stand-in or a library beside the program.
  platform::LibraryHandle library = platform::openLocalLibrary("testdll.DLL");
  if (!library) return 0;
  using Create = void (*)();
  using Check = int (*)(char*, int);
  using Delete = void (*)();
  auto create = reinterpret_cast<Create>(platform::librarySymbol(library, "CreateInklumeTest"));
  auto check = reinterpret_cast<Check>(platform::librarySymbol(library, "CheckInklumeDrive"));
  auto remove = reinterpret_cast<Delete>(platform::librarySymbol(library, "DeleteInklumeTest"));
  if (!create) {
    platform::closeLibrary(library);
    return 0;
  }
  create();
  if (!check) {
    platform::closeLibrary(library);
    return 0;
  }
  // Zeroed so that entries the library leaves alone read as empty names.
  char list[labelDriveCount * labelNameSize] = {};
  const int count = check(list, static_cast<int>(sizeof list));
  int answer = 0;
  if (!name.empty()) {
    // The library's count is held to the 4 entries there is room for: 6 becomes 4, and 0 or a
    // negative count skips the loop.
    const int last = count < static_cast<int>(labelDriveCount) ? count : static_cast<int>(labelDriveCount);
    for (int i = last - 1; i >= 0; --i) {
      // Each entry is read within its 80 bytes, whether or not the library ended it.
      const char* entry = list + static_cast<std::size_t>(i) * labelNameSize;
      const std::string drive(entry, strnlen(entry, labelNameSize));
      // An empty string is found in every string, so an unused entry would match any drive; an
      // empty `name` is kept out above for the same reason.
      if (drive.empty()) continue;
      if (drive.find(name) != std::string::npos || name.find(drive) != std::string::npos) {
        answer = ++labelCounter();
        break;
      }
    }
  }
  if (!remove) {
    platform::closeLibrary(library);
    return 0;
  }
  // Has to come before the library is closed, because the function's code lives in it.
  remove();
  platform::closeLibrary(library);
  return answer;
}

bool hasSoundMixer() {
  vm::installMachineHardware();
  return storageio::AudioMixer().IsAvailable();
}

bool hasFileSystem(const std::string&) { return false; }
bool canFormatDrive(const std::string&) { return true; }

bool isDriveInUse(const std::string& drivePath, const platform::StorageAddress* at) {
  vm::installMachineHardware();
  return platform::storageInUse(drivePath, at);
}
int countControllerDrives(std::uint32_t, std::uint32_t, bool) { return 0; }
// Always true and the drive is untouched, so the answer does not show that a volume was
// dismounted.
bool unmountDrive(Device&) { return true; }
void initializeDriveOs(Device&) {}
void uninitializeDriveOs(Device&) {}
void saveDmaState(Device&) {}
void enableDmaState(Device&) {}
void restoreDmaState(Device&) {}

}  // namespace ataio
