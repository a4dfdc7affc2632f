// A LACI array controller's firmware behind its miniport ("ZAVOREZ"): the controller's identity,
// memory, batteries and buses, its logical volumes (identify, parameters, status and their blocks
// through the volume engine, arrays/raid_volume.cpp), its member drives (identify, monitor and
// performance, error log, LED blinking kept in machine state) and the SCSI pass-through to the devices
// on its buses, all from the description. Drives are named by their map position (bus x drives per
// bus + target) in every form. Faults of the description answer a command with a completion status or
// never.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/arrays/laci_layout.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

// Completion statuses.
constexpr std::uint8_t completed = 0;
constexpr std::uint8_t refused = 1;
constexpr std::uint8_t noSuchUnit = 2;
constexpr std::uint8_t noSuchDrive = 3;
constexpr std::uint8_t badLength = 4;

KeyedStateItem& blinkState() {
  static KeyedStateItem item("laci-blink");
  return item;
}

struct Firmware {
  const MachineStorage& tree;
  std::uint8_t port;
  const StorageLaci& laci;
  const StorageQaci* identity;

  // The volumes as they stand (described, or made by a set-configuration), made on first use: a
  // command to a drive needs none of them.
  const std::vector<StorageTarget>& disks() const {
    if (!volumes) volumes = arrayVolumeDisks(tree, port, laci);
    return *volumes;
  }

  unsigned positionOf(const StorageTarget& t) const { return t.bus * laci.drivesPerBus + t.target; }

  const StorageTarget* driveAt(unsigned position) const {
    for (const StorageTarget& t : tree.targets)
      if (t.port == port && t.arrayMember && t.lun == 0 && positionOf(t) == position) return &t;
    return nullptr;
  }

  const StorageTarget* volumeDisk(std::uint8_t unit) const {
    for (const StorageTarget& t : disks())
      if (t.arrayVolume->unit == unit) return &t;
    return nullptr;
  }

  bool bigMaps() const { return laciBigMaps(laci); }

  mutable std::optional<std::vector<StorageTarget>> volumes;
};

void setBit(std::uint8_t* map, std::size_t size, unsigned bit) {
  if (bit / 8 < size) map[bit / 8] = static_cast<std::uint8_t>(map[bit / 8] | 1u << (bit % 8));
}

void putText(std::uint8_t* field, std::size_t size, const std::string& text, char pad) {
  std::memset(field, pad, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

// The drive a request's address names: the identify form keeps the position in bits 24-31 for the
// "YBX" boards; every other form in the low byte, bit 7 flagging more than seven drives per bus.
unsigned drivePosition(std::uint32_t address) {
  const std::uint32_t value = (address & 0x00FFFFFF) == 0 && address ? address >> 24 : address & 0xFF;
  return value & 0x7F;
}

std::string trimmed(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t size) {
  if (bytes.size() < from + size) return {};
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The ATA text of IDENTIFY words, their bytes swapped.
std::string ataText(const std::vector<std::uint8_t>& id, std::size_t from, std::size_t size) {
  if (id.size() < from + size) return {};
  std::string text;
  for (std::size_t i = from; i < from + size; i += 2) text += {static_cast<char>(id[i + 1]), static_cast<char>(id[i])};
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  return text;
}

std::uint8_t identifyController(const Firmware& f, std::uint8_t* data, std::uint32_t length) {
  if (length < laci::identifyControllerSize) return badLength;
  std::memset(data, 0, laci::identifyControllerSize);
  data[laci::configLogicalDrive] = static_cast<std::uint8_t>(f.disks().size());
  putText(data + laci::firmwareRevision, 4, f.identity ? f.identity->firmware : std::string("1.00"), ' ');
  writeLe32(data + laci::boardId, f.identity ? f.identity->boardId : 0);
  const bool big = f.bigMaps();
  if (big) data[laci::controllerFlags] |= laci::bigMapsInUse;
  data[laci::scsiChipCount] = f.laci.chips;
  data[laci::drivesPerScsiBus] = f.laci.drivesPerBus;
  std::uint8_t* present = data + (big ? laci::bigDriveBitMap : laci::drivePresentBitMap);
  std::uint8_t* other = data + (big ? laci::bigNonDiskMap : laci::nonDiskMap);
  const std::size_t size = big ? laci::bigMapSize : 4;
  for (const StorageTarget& t : f.tree.targets) {
    if (t.port != f.port || !t.arrayMember || t.lun != 0) continue;
    setBit(t.type == StorageTargetType::Disk ? present : other, size, f.positionOf(t));
  }
  writeLe16(data + laci::daughterboardSizeInMB, f.laci.installedMemory);
  writeLe16(data + laci::totalMemorySizeInMB, f.laci.totalMemory);
  return completed;
}

std::uint8_t identifyLogicalDrive(const Firmware& f, std::uint8_t unit, std::uint8_t* data, std::uint32_t length) {
  const StorageTarget* disk = f.volumeDisk(unit);
  if (!disk) return noSuchUnit;
  if (length < laci::logicalDriveSize) return badLength;
  std::memset(data, 0, laci::logicalDriveSize);
  writeLe16(data + laci::volumeBlockSize, static_cast<std::uint16_t>(disk->blockSize));
  const bool wide = disk->blocks > 0xFFFFFFFEull;
  writeLe32(data + laci::volumeBlockCount, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(disk->blocks));
  writeLe32(data + laci::volumeBlockCount64, static_cast<std::uint32_t>(disk->blocks));
  writeLe32(data + laci::volumeBlockCount64 + 4, static_cast<std::uint32_t>(disk->blocks >> 32));
  const std::uint8_t level = disk->arrayVolume->level;
  data[laci::volumeIdentifyFaultTolerance] = level == 0 ? 0 : level == 1 ? 2 : 3;
  writeLe32(data + laci::volumeId, unit);
  return completed;
}

std::uint8_t driveParameters(const Firmware& f, std::uint8_t unit, std::uint8_t* data, std::uint32_t length) {
  const StorageTarget* disk = f.volumeDisk(unit);
  if (!disk) return noSuchUnit;
  if (length < laci::logicalDriveSize) return badLength;
  std::memset(data, 0, laci::logicalDriveSize);
  const StorageArrayVolume& v = *disk->arrayVolume;
  writeLe16(data + laci::parametersVolumeDrives, static_cast<std::uint16_t>(v.members.size()));
  data[laci::parametersFaultTolerance] = v.level == 0 ? 0 : v.level == 1 ? 2 : 3;
  data[laci::parametersFaultToleranceDrives] =
      static_cast<std::uint8_t>(v.level == 1 ? v.members.size() / 2 : v.level == 5 ? 1 : 0);
  writeLe16(data + laci::parametersDistributionFactor,
            static_cast<std::uint16_t>(std::min<std::uint32_t>(v.stripeBlocks, 0xFFFF)));
  writeLe32(data + laci::parametersBlockCount, static_cast<std::uint32_t>(disk->blocks));
  writeLe32(data + laci::parametersBlockCount + 4, static_cast<std::uint32_t>(disk->blocks >> 32));
  writeLe16(data + laci::parametersBlockSize, static_cast<std::uint16_t>(disk->blockSize));
  for (auto [bus, target] : v.members) {
    const unsigned position = bus * f.laci.drivesPerBus + target;
    setBit(data + laci::parametersDriveMap, 4, position);
    setBit(data + laci::parametersBigDriveMap, laci::bigMapSize, position);
  }
  return completed;
}

std::uint8_t driveStatus(const Firmware& f, std::uint8_t unit, std::uint8_t* data, std::uint32_t length) {
  const StorageTarget* disk = f.volumeDisk(unit);
  if (!disk) return noSuchUnit;
  if (length < laci::logicalDriveStatusSize) return badLength;
  std::memset(data, 0, laci::logicalDriveStatusSize);
  std::vector<std::size_t> failed;
  const StorageArrayVolume& v = *disk->arrayVolume;
  data[laci::statusCode] = volumeStatus(f.tree, v, &failed);
  for (std::size_t i : failed) {
    const unsigned position = v.members[i].first * f.laci.drivesPerBus + v.members[i].second;
    setBit(data + laci::statusFailedMap, 4, position);
    setBit(data + laci::statusBigFailedMap, laci::bigMapSize, position);
  }
  return completed;
}

// The negotiated transfer: the SPI speed and width fields, and phy 0's link rate.
void putTransfer(const StorageTarget& t, std::uint8_t* data) {
  if (t.busWidth == 16) data[laci::physicalDriveFlags] |= laci::driveWideBus;
  switch (t.busSpeed) {
    case 320: data[laci::physicalSpeedFlags] |= laci::speedUltra320; break;
    case 160: data[laci::physicalSpeedFlags] |= laci::speedUltra160; break;
    case 40: data[laci::physicalDriveFlags] |= laci::driveUltra2Fast40; break;
    case 20: data[laci::physicalDriveFlags] |= laci::driveUltra20; break;
    case 10: data[laci::physicalDriveFlags] |= laci::driveFast10; break;
    default: break;
  }
  data[laci::physicalLinkRate] = t.linkRate;
}

std::uint8_t identifyPhysicalDrive(const Firmware& f, std::uint32_t address, std::uint8_t* data, std::uint32_t length) {
  const StorageTarget* t = f.driveAt(drivePosition(address));
  if (!t) return noSuchDrive;
  if (length < laci::physicalDriveSize) return badLength;
  std::memset(data, 0, laci::physicalDriveSize);
  data[laci::physicalBus] = t->bus;
  data[laci::physicalTarget] = t->target;
  writeLe16(data + laci::physicalBlockSize, static_cast<std::uint16_t>(t->blockSize));
  data[laci::physicalBay] = t->bay;
  std::string model, serial, firmware;
  if (t->ata) {
    model = ataText(t->ata->identify, 54, 40);
    serial = ataText(t->ata->identify, 20, 20);
    firmware = ataText(t->ata->identify, 46, 8);
  } else {
    model = trimmed(t->inquiry, 8, 8) + " " + trimmed(t->inquiry, 16, 16);
    firmware = trimmed(t->inquiry, 32, 4);
    auto page = t->vpdPages.find(0x80);
    if (page != t->vpdPages.end() && page->second.size() > 4) serial = trimmed(page->second, 4, page->second.size() - 4);
  }
  putText(data + laci::physicalModel, 40, model, ' ');
  putText(data + laci::physicalSerialNumber, 40, serial, ' ');
  putText(data + laci::physicalFirmware, 8, firmware, ' ');
  data[laci::physicalDriveFlags] = static_cast<std::uint8_t>(t->failed ? 0 : 1);
  data[laci::physicalLastFailureReason] = t->failureReason;
  if (t->type == StorageTargetType::Tape) data[laci::physicalDriveFlags] |= laci::driveFlagTape;
  data[laci::physicalDeviceType] = t->ata ? 1 : t->sasAddress ? 2 : 0;
  putTransfer(*t, data);
  auto rotation = t->vpdPages.find(0xB1);
  if (rotation != t->vpdPages.end() && rotation->second.size() >= 6) {
    const std::uint32_t rate = static_cast<std::uint32_t>(rotation->second[4] << 8 | rotation->second[5]);
    if (rate > 1) writeLe32(data + laci::physicalRotationRate, rate);
  }
  auto temperature = t->logPages.find(0x0D);
  if (temperature != t->logPages.end() && temperature->second.size() >= 10)
    data[laci::physicalTemperature] = temperature->second[9];
  return completed;
}

std::uint8_t memberData(const Firmware& f, std::uint32_t address,
                        void (*reply)(const StorageTarget&, std::uint8_t*, std::uint32_t), std::uint8_t* data,
                        std::uint32_t length) {
  const StorageTarget* t = f.driveAt(drivePosition(address));
  if (!t) return noSuchDrive;
  reply(*t, data, length);
  return completed;
}

std::string hexOf(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return text;
}

// The blink request as the controller keeps it: the duration, then one byte per drive.
std::uint8_t blink(const Firmware& f, bool set, std::uint8_t* data, std::uint32_t length) {
  if (length < laci::blinkRequestSize) return badLength;
  const std::string key = "blink-" + std::to_string(f.port);
  if (set) {
    std::uint8_t kept[laci::blinkRequestSize] = {};
    std::memcpy(kept, data, sizeof kept);
    return blinkState().write({{key, hexOf(kept, sizeof kept)}}) ? completed : refused;
  }
  std::memset(data, 0, laci::blinkRequestSize);
  // Before any blink was asked for nothing is kept (no buffer at all): every drive reads dark.
  const std::vector<std::uint8_t> kept = blinkState().hexBytes(key);
  std::copy_n(kept.begin(), std::min<std::size_t>(kept.size(), laci::blinkRequestSize), data);
  return completed;
}

std::uint8_t blocks(const Firmware& f, bool write, std::uint8_t unit, std::uint32_t block, std::uint16_t count,
                    std::uint8_t* data, std::uint32_t length) {
  const StorageTarget* disk = f.volumeDisk(unit);
  if (!disk) return noSuchUnit;
  if (std::uint64_t{count} * disk->blockSize > length) return badLength;
  const bool ok = write ? writeVolumeBlocks(*disk, block, count, data) : readVolumeBlocks(*disk, block, count, data);
  return ok ? completed : refused;
}

// The commands about the controller's volumes and drives; -1 for any other.
int arrayCommand(const Firmware& f, std::uint8_t code, std::uint8_t unit, std::uint32_t block, std::uint16_t count,
                 std::uint8_t* data, std::uint32_t length) {
  switch (code) {
    case laci::identifyController: return identifyController(f, data, length);
    case laci::identifyLogicalDrive: return identifyLogicalDrive(f, unit, data, length);
    case laci::senseLogicalDriveParameters: return driveParameters(f, unit, data, length);
    case laci::senseLogicalDriveStatus: return driveStatus(f, unit, data, length);
    case laci::identifyPhysicalDrive: return identifyPhysicalDrive(f, block, data, length);
    case laci::senseMonitorPerformance: return memberData(f, block, memberMonitorPerformance, data, length);
    case laci::readDriveErrorLog: return memberData(f, block, memberErrorLog, data, length);
    case laci::blinkDriveLeds: return blink(f, true, data, length);
    case laci::senseBlinkLeds: return blink(f, false, data, length);
    case laci::readBlocks: return blocks(f, false, unit, block, count, data, length);
    case laci::writeBlocks: return blocks(f, true, unit, block, count, data, length);
    case laci::setConfiguration: return configureArrayVolume(f.tree, f.port, f.laci, unit, data, length);
    default: return -1;
  }
}

std::uint8_t command(const Firmware& f, const std::uint8_t* request, std::uint8_t* data, std::uint32_t length) {
  const std::uint8_t code = request[laci::commandCode];
  const std::uint8_t unit = request[laci::commandUnit];
  const std::uint16_t count = readLe16(request + laci::commandBlockCount);
  const std::uint32_t block = readLe32(request + laci::commandBlockNumber);
  const int answered = arrayCommand(f, code, unit, block, count, data, length);
  if (answered >= 0) return static_cast<std::uint8_t>(answered);
  switch (code) {
    case laci::senseSubsystemInfo:
      if (length < laci::subsystemInfoSize) return badLength;
      std::memset(data, 0, laci::subsystemInfoSize);
      data[0] = f.laci.slot;
      if (f.identity) std::memcpy(data + qaci::serialNumber, f.identity->serial.data(), std::min<std::size_t>(f.identity->serial.size(), 31));
      return completed;
    case laci::senseCacheConfiguration:
      if (length < laci::cacheConfigurationSize) return badLength;
      std::memset(data, 0, laci::cacheConfigurationSize);
      writeLe16(data + laci::cacheUsableSize, f.laci.usableCache);
      writeLe16(data + laci::cacheConfigurationBatteryCount, f.laci.batteries);
      writeLe16(data + laci::cacheBatteryCharged, f.laci.charged);
      writeLe16(data + laci::cacheBatteryFailed, f.laci.failedCharge);
      return completed;
    case laci::senseBusParameters:
      if (length < laci::busParametersSize) return badLength;
      std::memset(data, 0, laci::busParametersSize);
      if (!f.laci.backplaneModel.empty()) {
        data[laci::busBackplanePresent] = 1;
        putText(data + laci::busBackplaneModel, 8, f.laci.backplaneModel, ' ');
        putText(data + laci::busBackplaneModelLong, 16, f.laci.backplaneModelLong, ' ');
        putText(data + laci::busBackplaneRevision, 4, f.laci.backplaneRevision, ' ');
      }
      return completed;
    case laci::resetController:
    case laci::resumeAfterReset:
    case laci::pauseBackgroundActivity:
    case laci::resumeBackgroundActivity: return laciBackgroundCommand(f.tree, f.port, code);
    default: return refused;
  }
}

// The opcodes that change a drive's media.
bool writesMedia(std::uint8_t opcode) {
  switch (opcode) {
    case 0x0A: case 0x2A: case 0x8A: case 0xAA: case 0x2E: case 0x8E: case 0x04: case 0x41: case 0x93: return true;
    default: return false;
  }
}

bool writesData(std::uint8_t opcode) {
  switch (opcode) {
    case 0x0A: case 0x2A: case 0x8A: case 0xAA: case 0x2E: case 0x8E: case 0x15: case 0x55: case 0x4C:
    case 0x1D: case 0x3B: case 0x04: case 0x07: case 0x41: case 0x93: return true;
    default: return false;
  }
}

// A SCSI command for a device on the controller's buses; a position with no device ends without one.
int passThrough(const Firmware& f, std::uint8_t* request, std::uint8_t* data, std::uint32_t length) {
  const StorageTarget* t = nullptr;
  for (const StorageTarget& c : f.tree.targets)
    if (c.port == f.port && c.arrayMember && c.bus == request[laci::scsiBus] && c.target == request[laci::scsiTarget] &&
        c.lun == request[laci::scsiLun])
      t = &c;
  std::memset(request + laci::scsiCompletion, 0, laci::scsiData - laci::scsiCompletion);
  if (!t || t->failed) {
    request[laci::scsiCompletion] = noSuchDrive;
    return 0;
  }
  ScsiRequest r;
  r.cdbLength = std::min<std::uint8_t>(request[laci::scsiCdbLength], 16);
  std::memcpy(r.cdb, request + laci::scsiCdb, r.cdbLength);
  r.direction = writesData(r.cdb[0]) ? storage::dataOut : storage::dataIn;
  r.data = data;
  r.dataLength = length;
  r.timeoutSeconds = readLe32(request + laci::scsiTimeout);
  // A disk's READ fills the data from their start with the blocks it moved: only what it leaves is
  // cleared, after it (not every block before it, to be written over).
  const bool fills = t->type == StorageTargetType::Disk && (r.cdb[0] == storage::op::read10 || r.cdb[0] == storage::op::read16);
  if (r.direction == storage::dataIn && !fills) std::memset(r.data, 0, r.dataLength);
  ScsiReply reply = simulateScsi(f.tree, *t, r);
  if (reply.error) return reply.error;
  if (fills) {
    const std::uint32_t filled = reply.status == storage::statusGood ? std::min(reply.transferred, r.dataLength) : 0;
    std::memset(r.data + filled, 0, r.dataLength - filled);
  }
  if (reply.status == 0 && writesMedia(r.cdb[0])) laciDirectWrite(f.tree, f.port, f.laci, *t);
  request[laci::scsiStatus] = reply.status;
  writeLe32(request + laci::scsiResidual, r.dataLength - std::min(reply.transferred, r.dataLength));
  if (reply.status == storage::statusCheckCondition && reply.sense.size() >= 14) {
    request[laci::scsiSenseCode] = reply.sense[0];
    request[laci::scsiSenseKey] = reply.sense[2] & 0x0F;
    request[laci::scsiAsc] = reply.sense[12];
    request[laci::scsiAscq] = reply.sense[13];
    writeLe32(request + laci::scsiSenseInformation, static_cast<std::uint32_t>(reply.sense[3] << 24 | reply.sense[4] << 16 |
                                                                               reply.sense[5] << 8 | reply.sense[6]));
  }
  request[laci::scsiCompletion] = reply.status ? refused : completed;
  return 0;
}

}  // namespace

int laciArrayCommand(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array, std::uint8_t code,
                     std::uint8_t unit, std::uint32_t block, std::uint8_t* data, std::uint32_t length) {
  const Firmware f{tree, port, array, nullptr, std::nullopt};
  std::uint16_t count = 0;
  if (code == laci::readBlocks || code == laci::writeBlocks) {
    const StorageTarget* disk = f.volumeDisk(unit);
    if (!disk) return noSuchUnit;
    count = static_cast<std::uint16_t>(std::min<std::uint32_t>(length / disk->blockSize, 0xFFFF));
  }
  return arrayCommand(f, code, unit, block, count, data, length);
}

std::uint32_t simulateLaci(const MachineStorage& tree, std::uint8_t port, const StorageLaci& controller,
                           std::uint32_t control, std::uint8_t* request, std::uint32_t size, std::uint32_t timeout,
                           int& error, std::uint8_t* data) {
  settleLaciRecoveries(tree, port, controller);
  auto identity = tree.qaci.find(port);
  const Firmware f{tree, port, controller, identity == tree.qaci.end() ? nullptr : &identity->second, std::nullopt};
  if (control == laci::commandControl) {
    if (size < laci::commandSize) return 3;
    const std::uint8_t code = request[laci::commandCode];
    if (controller.hangs.count(code)) {
      sleepMs(std::uint64_t{timeout} * 1000);
      error = storage::errorSemTimeout;
      return 0;
    }
    auto forced = controller.commandStatus.find(code);
    request[laci::commandStatus] =
        forced != controller.commandStatus.end()
            ? forced->second
            : command(f, request, data ? data : request + laci::commandData, size - static_cast<std::uint32_t>(laci::commandSize));
    return 0;
  }
  if (control == laci::passThroughControl) {
    if (size < laci::scsiSize) return 3;
    if (controller.hangs.count(laci::scsiPassThrough)) {
      sleepMs(std::uint64_t{timeout} * 1000);
      error = storage::errorSemTimeout;
      return 0;
    }
    error = passThrough(f, request, data ? data : request + laci::scsiData, size - static_cast<std::uint32_t>(laci::scsiSize));
    return 0;
  }
  return 1;
}

}  // namespace platform::sim
