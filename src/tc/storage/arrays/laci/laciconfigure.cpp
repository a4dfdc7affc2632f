// A LACI controller's logical volume configuration: a volume made over a set of its drives with the
// set-configuration command (51h), and deleted again with an empty record; the QACI controller finds
// the volume it made in its LUN list.
#include <cstring>
#include <memory>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

namespace {

constexpr const char* laciProblem = "LACI driver reported problem";

std::uint16_t faultToleranceCode(std::uint8_t level) {
  switch (level) {
    case 1: return 2;
    case 4: return 1;
    case 5: return 3;
    default: return 0;
  }
}

}  // namespace

void LaciDevice::FillDriveMap(std::uint8_t* buffer, std::size_t length, std::list<ScsiDevice*> drives) {
  std::memset(buffer, 0, length);
  for (ScsiDevice* drive : drives) {
    const unsigned bit = GetDriveBit(drive->GetBusID(), drive->GetDevID());
    // A drive whose bit lies past the map is left out.
    if (bit / 8 < length) buffer[bit / 8] = static_cast<std::uint8_t>(buffer[bit / 8] | 1u << (bit % 8));
  }
}

LogicalVolume* LaciDevice::ConfigureVolume(std::uint8_t level, std::uint32_t size, std::list<ScsiDevice*> drives) {
  debugPrint("Hello  from LaciDevice::ConfigureVolume()\n");
  // The size in blocks, computed in 64 bits: the cylinder count must fit its 16 bits and hold a block.
  const std::uint64_t blocks = std::uint64_t{size} * 1000000 / 512;
  const std::uint64_t cylinders = blocks / (32 * 32);
  if (cylinders == 0 || cylinders > 0xFFFF)
    throw ZunError(laciProblem, GetName() + formatString(": a volume of %u MB does not fit the configuration", size), "");
  // The next free unit as the controller counts its volumes now; one that answers is a live volume,
  // whose data a new configuration would lose.
  IdentifyController(IdControllerData());
  const std::uint8_t unit = GetIdController()[laci::configLogicalDrive];
  std::uint8_t probe[LogicalVolume::identifySize] = {};
  bool live = true;
  try {
    IdentifyLogicalDrive(probe, unit);
  } catch (const ZunError&) {
    live = false;
  }
  if (live) throw ZunError(laciProblem, GetName() + formatString(": logical volume %02xh is in use", unit), "");

  std::uint8_t record[512] = {};
  platform::writeLe32(record + laci::parametersConfigSignature, 0xD1A9D1A9u);
  platform::writeLe16(record + laci::parametersPortAddress, 2);
  record[laci::parametersDataDistribution] = 2;
  platform::writeLe16(record + laci::parametersControllerDrives, static_cast<std::uint16_t>(GetPhysicalDrives().size()));
  debugPrint("PhysicalDrives.size(): \n");
  platform::writeLe16(record + laci::parametersVolumeDrives, static_cast<std::uint16_t>(drives.size()));
  debugPrint("VolumePhysDrives.size(): \n");
  platform::writeLe16(record + laci::parametersFaultTolerance, faultToleranceCode(level));
  platform::writeLe16(record + laci::parametersBlockSize, 512);
  platform::writeLe16(record + laci::parametersDistributionFactor, 32);
  platform::writeLe32(record + laci::parametersDataOffset, 0);
  record[laci::parametersParityShift] = 4;
  const std::uint64_t configured = cylinders * 32 * 32;
  platform::writeLe16(record + laci::parametersCylinders, static_cast<std::uint16_t>(cylinders));
  record[laci::parametersHeads] = 32;
  record[laci::parametersSectorsPerTrack] = 32;
  platform::writeLe32(record + laci::parametersBlockCount, static_cast<std::uint32_t>(configured));
  platform::writeLe32(record + laci::parametersBlockCount + 4, static_cast<std::uint32_t>(configured >> 32));
  platform::writeLe32(record + laci::parametersBlockCount32, static_cast<std::uint32_t>(configured));
  unsigned sum = 0;
  for (std::size_t i = laci::parametersCylinders; i < laci::parametersChecksum; ++i) sum += record[i];
  record[laci::parametersChecksum] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  if (GetIdController()[laci::controllerFlags] & laci::bigMapsInUse)
    FillDriveMap(record + laci::parametersBigDriveMap, 16, drives);
  else
    FillDriveMap(record + laci::parametersDriveMap, 4, drives);
  SetConfiguration(record, unit);
  const std::string name = GetName() + formatString("v%dtemp", unit);
  debugPrint("Goodby from LaciDevice::ConfigureVolume()\n");
  try {
    return new LogicalVolume(name, this, unit, nullptr, true);
  } catch (const ZunError&) {
    // The controller took the record but the new volume does not answer: with no object to delete it
    // through, the caller could not take it back, and it would hold the drives from every later run.
    std::uint8_t empty[512] = {};
    try {
      SetConfiguration(empty, unit);
    } catch (const ZunError& error) {
      debugPrint("%s: logical volume %02xh not deleted: %s\n", GetName().c_str(), unit, error.text.c_str());
    }
    throw;
  }
}

void LaciDevice::DeleteVolume(LogicalVolume* volume) {
  const std::uint8_t unit = volume->GetVolumeNumber();
  debugPrint("%s: deleting logical volume %02xh\n", GetName().c_str(), unit);
  std::uint8_t record[512] = {};
  SetConfiguration(record, unit);
  debugPrint("volume deleted\n");
}

LogicalVolume* QaciDevice::ConfigureVolume(std::uint8_t level, std::uint32_t size, std::list<ScsiDevice*> drives) {
  debugPrint("Hello  from QaciDevice::ConfigureVolume()\n");
  std::vector<std::uint8_t> before(lunListSize), after(lunListSize);
  std::uint32_t countBefore = 0, countAfter = 0;
  ReportLogicalLuns(before.data(), countBefore);
  std::unique_ptr<LogicalVolume> made(LaciDevice::ConfigureVolume(level, size, drives));
  ReportLogicalLuns(after.data(), countAfter);
  for (std::uint32_t i = 0; i < countAfter; ++i) {
    const std::uint8_t* entry = after.data() + 8 + 8 * i;
    const std::uint32_t id = platform::readLe32(entry) & 0x3FFFFFFF;
    bool known = false;
    for (std::uint32_t j = 0; j < countBefore && !known; ++j)
      known = (platform::readLe32(before.data() + 8 + 8 * j) & 0x3FFFFFFF) == id;
    if (known) continue;
    auto volume = std::make_unique<LogicalVolume>(GetName() + formatString("v%x", id), this,
                                                  static_cast<std::uint8_t>(id & 0xFF), QaciDeviceAddress(entry).data(), true);
    volume->Initialize();
    return volume.release();
  }
  throw ZunError("Volume Not Found", getLocalizedString("Volume Not Found"), "");
}
