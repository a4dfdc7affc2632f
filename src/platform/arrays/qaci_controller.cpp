// An array controller's QACI firmware: requests addressed to the controller's own LUN answer its
// INQUIRY, the LACI commands of its identity (11h identify controller, 66h subsystem information, C1h
// cache configuration), the LUN reports, the 42h vendor commands (diagnostics, I2C areas, chip versions,
// battery PICs) and sense reporting, all computed from the description; a LUN the controller does not
// have ends with a target status. The LUN reports list the described volumes and drives; the LACI
// commands about them, and the SCSI commands sent to their LUNs, are answered as the LACI firmware and the
// targets answer them (the one volume engine, arrays/raid_volume.cpp). Faults of the description replace the
// command status of every request or of one subcode or I2C area. I2C writes, sense reporting and the
// pause are kept in machine-state.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/arrays/laci_layout.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/arrays/ses_layout.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/pending_controls.h"
#include "platform/os/clock.h"
#include "platform/storage/ata_drive.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"

namespace platform::sim {
namespace {

// The controller's state item: "i2c-<address>" the area as last written (hexadecimal), "senseReporting"
// and "paused" 0 or 1, "diagnostic" the last request block (hex) with its "diagnosticStart" (scaled ms),
// "thresholds" the error thresholds' block, "scriptLines" the count of script lines and "scriptLine" the last,
// "box-<region>" a storage-box region as last written (hexadecimal).
KeyedStateItem& stateOf(int port) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<KeyedStateItem>> items;
  std::lock_guard<std::mutex> guard(mutex);
  auto& item = items[port];
  if (!item) item = std::make_unique<KeyedStateItem>("qaci-" + std::to_string(port));
  return *item;
}

std::string i2cKey(std::uint8_t address) {
  char key[8];
  std::snprintf(key, sizeof key, "i2c-%02x", unsigned{address});
  return key;
}

// The area as the description gives it, with what was written over it since; false when there is none.
bool i2cArea(int port, const StorageQaci& q, std::uint8_t address, std::vector<std::uint8_t>& bytes) {
  auto area = q.i2cAreas.find(address);
  if (area == q.i2cAreas.end()) return false;
  bytes = area->second;
  std::vector<std::uint8_t> written;
  const std::string text = stateOf(port).value(i2cKey(address));
  // A damaged entry is refused whole: the described bytes stand.
  if (!text.empty() && parseStateHexText(text, written) && written.size() == bytes.size()) bytes = written;
  return true;
}

struct Answer {
  std::uint16_t status = qaci::statusSuccess;
  std::uint8_t scsiStatus = 0;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0;
  std::uint8_t offenseSize = 0, offenseNumber = 0;
  std::uint32_t residual = 0;
  // A target's own sense data; empty: fixed-format sense of the key, ASC and ASCQ.
  std::vector<std::uint8_t> sense;
};

Answer invalidField(std::uint8_t byte) {
  Answer a;
  a.status = qaci::statusInvalidCommand;
  a.offenseSize = 1;
  a.offenseNumber = byte;
  return a;
}

Answer targetCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Answer a;
  a.status = qaci::statusTarget;
  a.scsiStatus = 0x02;
  a.senseKey = key;
  a.asc = asc;
  a.ascq = ascq;
  return a;
}

void putText(std::uint8_t* field, std::size_t size, const std::string& text, char pad) {
  std::memset(field, pad, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

// Only what the room holds is written; the rest is counted as residual.
struct Room {
  std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t put(const std::uint8_t* bytes, std::uint32_t size) const {
    const std::uint32_t n = std::min(size, length);
    if (n != 0) std::memcpy(data, bytes, n);
    return size > length ? 0 : length - n;
  }
};

Answer inquiry(const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  if (cdb[1] & 0x01) return invalidField(1);
  std::uint8_t reply[36] = {};
  reply[0] = 0x0C;  // storage array controller
  reply[2] = 0x05;
  reply[3] = 0x02;
  reply[4] = sizeof reply - 5;
  putText(reply + 8, 8, q.vendor, ' ');
  putText(reply + 16, 16, q.product, ' ');
  putText(reply + 32, 4, q.revision, ' ');
  Answer a;
  const std::uint32_t asked = std::min<std::uint32_t>(room.length, storage::readBe(cdb + 3, 2));
  a.residual = Room{room.data, asked}.put(reply, sizeof reply);
  return a;
}

Answer identifyController(const MachineStorage& tree, int port, const StorageQaci& q, const Room& room) {
  std::uint8_t reply[laci::identifyControllerSize] = {};
  // The volume count and drive maps as the LACI firmware gives them; the controller's own fields over them.
  if (q.array)
    laciArrayCommand(tree, static_cast<std::uint8_t>(port), *q.array, laci::identifyController, 0, 0, reply, sizeof reply);
  else
    reply[laci::scsiChipCount] = 1;
  putText(reply + laci::firmwareRevision, 4, q.firmware, ' ');
  writeLe32(reply + laci::boardId, q.boardId);
  reply[laci::drivesPerScsiBus] = q.drivesPerBus;
  reply[qaci::redundancyMode] = q.inactive ? 1 : 0;
  reply[qaci::redundantStatus] = q.inactive ? 0 : qaci::activeController;
  if (!q.recoveryRomRevision.empty()) putText(reply + laci::recoveryRomInactiveImageRevision, 4, q.recoveryRomRevision, ' ');
  reply[laci::recoveryRomActiveImageFlags] = q.recoveryRomImage;
  writeLe16(reply + laci::daughterboardSizeInMB, q.installedMemory);
  writeLe16(reply + laci::totalMemorySizeInMB, q.totalMemory);
  reply[laci::storageBoxCount] = q.storageBoxCount;
  Answer a;
  a.residual = room.put(reply, sizeof reply);
  return a;
}

Answer subsystemInfo(const StorageQaci& q, const Room& room) {
  std::uint8_t reply[laci::subsystemInfoSize] = {};
  storage::writeBe(reply + qaci::worldWideName, q.worldWideName, 8);
  std::memcpy(reply + qaci::serialNumber, q.serial.data(), std::min<std::size_t>(q.serial.size(), 31));
  Answer a;
  a.residual = room.put(reply, sizeof reply);
  return a;
}

Answer cacheConfiguration(const StorageQaci& q, const Room& room) {
  std::uint8_t reply[laci::cacheConfigurationSize] = {};
  writeLe16(reply + laci::cacheUsableSize, q.usableCache);
  writeLe16(reply + laci::cacheConfigurationBatteryCount, q.batteries);
  writeLe16(reply + laci::cacheBatteryCharged, q.charged);
  writeLe16(reply + laci::cacheBatteryFailed, q.failedCharge);
  Answer a;
  a.residual = room.put(reply, sizeof reply);
  return a;
}

// A volume's LUN: 40h in byte 3 over its id (the unit); a drive's: its target in the first word, its bus
// in byte 3.
std::array<std::uint8_t, 8> volumeLun(std::uint8_t unit) { return {unit, 0, 0, 0x40, 0, 0, 0, 0}; }
std::array<std::uint8_t, 8> driveLun(const StorageTarget& t) {
  return {t.target, 0, 0, static_cast<std::uint8_t>(t.bus & 0x3F), 0, 0, 0, 0};
}

bool isDrive(const StorageTarget& t, int port) { return t.port == port && t.arrayMember && t.lun == 0; }

Answer lunList(const MachineStorage& tree, int port, const StorageQaci& q, bool logical, const Room& room) {
  std::vector<std::uint8_t> list(8, 0);
  auto add = [&list](const std::array<std::uint8_t, 8>& lun) { list.insert(list.end(), lun.begin(), lun.end()); };
  if (q.array && logical)
    for (const StorageTarget& disk : arrayVolumeDisks(tree, static_cast<std::uint8_t>(port), *q.array))
      add(volumeLun(disk.arrayVolume->unit));
  if (q.array && !logical) {
    // The drives as the operator's hands left the bays: a pulled one is gone, an inserted test drive
    // shows at its slot's target.
    for (const StorageTarget& t : tree.targets)
      if (isDrive(t, port) && !backplaneBayPulled(tree, t)) add(driveLun(t));
    for (const StorageTarget& t : tree.targets)
      if (isDrive(t, port) && t.type == StorageTargetType::Processor)
        for (std::uint8_t slot : backplaneSlotsFilledByHand(tree, t))
          add({slot, 0, 0, static_cast<std::uint8_t>(t.bus & 0x3F), 0, 0, 0, 0});
  }
  // A fault may claim another length than the list's own.
  storage::writeBe(list.data(), q.claimedListLength ? q.claimedListLength : list.size() - 8, 4);
  std::memset(room.data, 0, room.length);
  Answer a;
  a.residual = room.put(list.data(), static_cast<std::uint32_t>(list.size()));
  return a;
}

// The volume (as it stands, made into `volumes`) or drive a LUN names behind the controller: a drive's
// own record, not a copy, so that its command finds what it keeps of the drive by its record.
const StorageTarget* behind(const MachineStorage& tree, int port, const StorageQaci& q, const std::uint8_t* lun,
                            std::vector<StorageTarget>& volumes) {
  if (!q.array) return nullptr;
  const std::uint8_t mode = lun[3] >> 6;
  if (mode == 1) {
    volumes = arrayVolumeDisks(tree, static_cast<std::uint8_t>(port), *q.array);
    for (const StorageTarget& disk : volumes)
      if ((readLe32(lun) & 0x3FFFFFFF) == disk.arrayVolume->unit) return &disk;
  }
  if (mode == 0)
    for (const StorageTarget& t : tree.targets)
      if (isDrive(t, port) && std::memcmp(driveLun(t).data(), lun, 8) == 0 && !backplaneBayPulled(tree, t)) return &t;
  return nullptr;
}

// A command the drive never completed: one it never answered is the controller's time-out; one the
// platform itself failed (the simulated disk's store refusing a write) a hardware error, whose words
// go with the reply.
Answer unfinished(int error) {
  Answer a;
  a.status = error == storage::errorSemTimeout ? qaci::statusTimeout : qaci::statusHardwareError;
  if (a.status == qaci::statusHardwareError) setStatusErrorDetail(storageErrorText(error));
  return a;
}

// The controller's ATA command block (C6h) to a drive with an ATA model: the command in byte 2, the
// task file (features, count, LBA low, mid, high, device) in bytes 3-8; an error ends as aborted.
Answer toAtaDrive(const MachineStorage& tree, const StorageTarget& t, bool dataOut, const std::uint8_t* cdb,
                  const Room& room) {
  AtaTaskFile file;
  file.command = cdb[2];
  file.features = cdb[3];
  file.count = cdb[4];
  file.lbaLow = cdb[5];
  file.lbaMid = cdb[6];
  file.lbaHigh = cdb[7];
  file.device = cdb[8];
  const std::uint32_t length = std::min<std::uint32_t>(room.length, (file.count ? file.count : 256u) * 512u);
  if (!dataOut) std::memset(room.data, 0, room.length);
  std::uint32_t moved = 0;
  Answer a;
  if (const int error = ataCommand(tree, t, file, room.data, length, dataOut, moved)) return unfinished(error);
  if (file.command & 0x01) return targetCondition(0x0B, 0x00, 0x00);
  a.residual = room.length - std::min(moved, room.length);
  return a;
}

// A SCSI command to a volume or drive, answered by the target itself; a failed drive answers none.
Answer toTarget(const MachineStorage& tree, const StorageTarget& t, const std::uint8_t* request, const std::uint8_t* cdb,
                std::uint8_t cdbLength, const Room& room) {
  if (t.failed) return targetCondition(0x04, 0x3E, 0x01);
  if (cdb[0] == qaci::ataCommand && t.ata)
    return toAtaDrive(tree, t, readLe32(request + qaci::direction) == qaci::dataOut, cdb, room);
  ScsiRequest r;
  std::memcpy(r.cdb, cdb, cdbLength);
  r.cdbLength = cdbLength;
  const std::uint32_t direction = readLe32(request + qaci::direction);
  r.direction = direction == qaci::dataIn ? storage::dataIn : direction == qaci::dataOut ? storage::dataOut
                                                                                          : storage::dataUnspecified;
  r.data = room.data;
  r.dataLength = room.length;
  r.timeoutSeconds = readLe16(request + qaci::timeout);
  if (r.direction == storage::dataIn) std::memset(room.data, 0, room.length);
  const ScsiReply reply = simulateScsi(tree, t, r);
  if (reply.error) return unfinished(reply.error);
  Answer a;
  a.residual = room.length - std::min(reply.transferred, room.length);
  if (reply.status != 0) {
    a.status = qaci::statusTarget;
    a.scsiStatus = reply.status;
    a.sense = reply.sense;
  }
  return a;
}

// The backplane processor among the controller's drives: its page commands also reach it through the
// controller's own LUN.
const StorageTarget* processorOf(const MachineStorage& tree, int port) {
  for (const StorageTarget& t : tree.targets)
    if (isDrive(t, port) && t.type == StorageTargetType::Processor) return &t;
  return nullptr;
}

bool isPageCommand(const std::uint8_t* cdb, std::uint8_t cdbLength) {
  return cdbLength >= 6 && (cdb[0] == 0x08 || cdb[0] == 0x0A);
}

Answer faultAnswer(const StorageQaci::CommandFault& f) {
  if (f.status == qaci::statusTarget) return targetCondition(f.senseKey, f.asc, f.ascq);
  Answer a;
  a.status = f.status;
  return a;
}

Answer reply(const std::vector<std::uint8_t>& bytes, const Room& room) {
  std::memset(room.data, 0, room.length);
  room.put(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return {};
}

// The version block as described; four versions alone are followed by the names of the first
// enclosure's two expanders, their world wide names as text.
std::vector<std::uint8_t> jbodVersionBlock(const StorageQaci& q) {
  std::vector<std::uint8_t> block = q.jbodVersions;
  if (block.size() != qaci::jbodVersionNamesAt) return block;
  block.resize(qaci::jbodVersionsSize, 0);
  for (const StorageSesDevice& enclosure : q.sesDevices) {
    if (enclosure.kind != ses::kindEnclosure || enclosure.expanders.empty()) continue;
    for (std::size_t i = 0; i < 2 && i < enclosure.expanders.size(); ++i)
      for (const StorageSesDevice& expander : q.sesDevices) {
        if (expander.handle != enclosure.expanders[i]) continue;
        char name[17];
        std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(expander.worldWideName));
        std::memcpy(block.data() + qaci::jbodVersionNamesAt + 16 * i, name, 16);
      }
    break;
  }
  return block;
}

Answer i2cAccess(int port, const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  const std::uint8_t address = cdb[9];
  auto fault = q.i2cFaults.find(address);
  if (fault != q.i2cFaults.end()) return faultAnswer(fault->second);
  std::vector<std::uint8_t> area;
  if (!i2cArea(port, q, address, area)) {
    if (cdb[0] == qaci::laciRead) std::memset(room.data, 0, room.length);
    return targetCondition(0x05, 0x21, 0x00);
  }
  if (cdb[0] == qaci::laciRead) return reply(area, room);
  // A write lands at its offset; one that would run past the area is refused whole.
  const std::uint32_t offset = readLe16(cdb + 2);
  const std::uint32_t length = cdb[4] | cdb[5] ? readLe16(cdb + 4) : room.length;
  if (length > room.length || offset + length > area.size()) return invalidField(2);
  std::memcpy(area.data() + offset, room.data, length);
  if (!stateOf(port).write({{i2cKey(address), stateHexText(area.data(), area.size())}}))
    return targetCondition(0x04, 0x44, 0x00);
  return {};
}

// DEh: a storage-box region reads as described, or as last written; a write replaces the region's
// bytes from byte 0 on. A region not described is refused.
Answer storageBox(int port, const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  auto described = q.storageBoxRegions.find(cdb[9]);
  if (described == q.storageBoxRegions.end()) {
    if (cdb[0] == qaci::laciRead) std::memset(room.data, 0, room.length);
    return invalidField(9);
  }
  char key[12];
  std::snprintf(key, sizeof key, "box-%u", unsigned{cdb[9]});
  std::vector<std::uint8_t> region = described->second, written;
  const std::string text = stateOf(port).value(key);
  if (!text.empty() && parseStateHexText(text, written)) region = written;
  if (cdb[0] == qaci::laciRead) return reply(region, room);
  if (room.length > qaci::storageBoxRegionSize) return invalidField(7);
  if (region.size() < room.length) region.resize(room.length);
  std::copy(room.data, room.data + room.length, region.begin());
  if (!stateOf(port).write({{key, stateHexText(region.data(), region.size())}})) return targetCondition(0x04, 0x44, 0x00);
  return {};
}

// D1h: the request block is kept until the next one; the error thresholds are a setting of their own.
Answer startDiagnostic(int port, const StorageQaci& q, const Room& room) {
  if (room.length == qaci::diagnosticThresholdsSize && readLe16(room.data + 2) == qaci::errorThresholdsSubtest) {
    if (!stateOf(port).write({{"thresholds", stateHexText(room.data, room.length)}}))
      return targetCondition(0x04, 0x44, 0x00);
    return {};
  }
  if (room.length != qaci::diagnosticRequestSize) return invalidField(7);
  const std::uint16_t subtest = readLe16(room.data + 2);
  const auto described = std::find_if(q.diagnostics.begin(), q.diagnostics.end(), [&](const auto& d) {
    return d.test == room.data[0] && d.subtest == subtest;
  });
  // The map subtests answer even when not described (their maps then read zeros).
  const bool map = subtest >= 0xFF02 && subtest <= 0xFF0A;
  if (described == q.diagnostics.end() && !map) return invalidField(9);
  if (!stateOf(port).write({{"diagnostic", stateHexText(room.data, room.length)},
                            {"diagnosticStart", std::to_string(scaledCountMs())}}))
    return targetCondition(0x04, 0x44, 0x00);
  // An LED pattern shows from its start on, as the LED log records it.
  if (described != q.diagnostics.end() && !described->leds.empty())
    recordLedChange("qaci-" + std::to_string(port) + "-" + described->leds, described->ledState);
  return {};
}

// D3h: the result of the diagnostic started last, once its time has passed; none started reads zeros.
Answer diagnosticResult(int port, const StorageQaci& q, const Room& room) {
  std::uint8_t result[qaci::diagnosticResultSize] = {};
  std::vector<std::uint8_t> block;
  if (parseStateHexText(stateOf(port).value("diagnostic"), block) && block.size() == qaci::diagnosticRequestSize) {
    const std::uint16_t subtest = readLe16(block.data() + 2);
    for (const auto& d : q.diagnostics) {
      if (d.test != block[0] || d.subtest != subtest) continue;
      const std::uint64_t started = stateOf(port).number("diagnosticStart");
      const std::uint64_t now = scaledCountMs(), ready = started + std::uint64_t{d.seconds} * 1000;
      // A cancel of the pending request ends the wait (the request then fails with 995).
      if (now < ready) waitUnlessCancelled(ready - now);
      std::copy(d.bytes.begin(), d.bytes.end(), result);
      result[1] = d.result;
      break;
    }
  }
  return reply(std::vector<std::uint8_t>(result, result + sizeof result), room);
}

Answer vendor(int port, const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  auto fault = q.vendorFaults.find(cdb[8]);
  if (fault != q.vendorFaults.end()) return faultAnswer(fault->second);
  switch (cdb[8]) {
    case qaci::diagnosticData:
      std::memset(room.data, 0, room.length);
      return {};
    case qaci::runDiagnostic: return startDiagnostic(port, q, room);
    case qaci::diagnosticResult: return diagnosticResult(port, q, room);
    case qaci::expanderSiliconRevisions: return reply(q.expanderSilicon, room);
    case qaci::picLineCondition: return reply(q.picLineCondition, room);
    case qaci::jbodNvram: return storageBox(port, q, cdb, room);
    case qaci::jbodVersions:
      if (q.jbodVersions.empty()) return invalidField(8);
      return reply(jbodVersionBlock(q), room);
    case qaci::i2cAccess: return i2cAccess(port, q, cdb, room);
    case qaci::cpldVersion: return reply(q.cpldVersion, room);
    case qaci::diagRomVersion: return reply(q.diagRomVersion, room);
    case qaci::siliconRevisions: return reply(q.siliconRevisions, room);
    case qaci::linkWidth: {
      if (!q.hasLanes) return invalidField(8);
      std::vector<std::uint8_t> lanes(4);
      writeLe32(lanes.data(), q.lanes);
      return reply(lanes, room);
    }
    case qaci::readPic: {
      auto pic = q.pics.find(cdb[9]);
      if (pic == q.pics.end()) return invalidField(9);
      return reply(pic->second, room);
    }
    case qaci::enclosureServices: {
      // The tunnel completes; a device that refused ends with its own CHECK CONDITION.
      const SesAnswer s = simulateSes(port, q, cdb, room.data, room.length);
      if (!s.checkCondition) {
        Answer a;
        if (cdb[0] == qaci::laciRead) a.residual = room.length - s.moved;
        return a;
      }
      Answer a = targetCondition(s.senseKey, s.asc, 0);
      a.status = qaci::statusSuccess;
      return a;
    }
    case qaci::expanderWorldWideName: {
      std::memset(room.data, 0, room.length);
      std::uint8_t name[8];
      storage::writeBe(name, q.expanderWorldWideName, 8);
      room.put(name, sizeof name);
      return {};
    }
    default: return invalidField(8);
  }
}

// A script line: the count of lines and the last one stand in the machine state.
Answer scriptLine(int port, const Room& room) {
  const auto* text = reinterpret_cast<const char*>(room.data);
  const std::string line(text, strnlen(text, room.length));
  const std::uint64_t lines = stateOf(port).number("scriptLines") + 1;
  if (!stateOf(port).write({{"scriptLines", std::to_string(lines)}, {"scriptLine", line}}))
    return targetCondition(0x04, 0x44, 0x00);
  return {};
}

// EFh: the diagnostic firmware image is kept whole; a fault of subcode EFh refuses it.
Answer firmwareDownload(int port, const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  auto fault = q.vendorFaults.find(qaci::diagnosticFirmwareDownload);
  if (fault != q.vendorFaults.end()) return faultAnswer(fault->second);
  if (cdb[0] != qaci::laciWrite) return invalidField(0);
  if (!stateOf(port).write({{"diagnosticFirmware", stateHexText(room.data, room.length)}}))
    return targetCondition(0x04, 0x44, 0x00);
  return {};
}

// Byte 5 0: sense reporting (98h off, 99h on); 1: background activity (98h pauses, 99h resumes). A
// described pause or resume fault changes nothing.
Answer senseOrPause(int port, const StorageQaci& q, const std::uint8_t* cdb) {
  if (cdb[5] == 1) {
    auto fault = q.pauseFaults.find(cdb[6]);
    if (fault != q.pauseFaults.end()) return faultAnswer(fault->second);
  }
  const char* key = cdb[5] == 1 ? "paused" : "senseReporting";
  const bool on = cdb[5] == 1 ? cdb[6] == qaci::senseReportingOff : cdb[6] == qaci::senseReportingOn;
  if (!stateOf(port).write({{key, on ? "1" : "0"}})) return targetCondition(0x04, 0x44, 0x00);
  return {};
}

// A LACI completion status as the controller ends the CDB with it.
Answer laciAnswer(int status) {
  switch (status) {
    case 0: return {};
    case 4: return invalidField(7);  // the length does not hold the reply
    case 2:
    case 3: return targetCondition(0x05, 0x25, 0x00);  // no such volume or drive
    default: return targetCondition(0x05, 0x24, 0x00);
  }
}

Answer controllerCommand(const MachineStorage& tree, int port, const StorageQaci& q, const std::uint8_t* cdb,
                         std::uint8_t cdbLength, const Room& room) {
  if (cdbLength == 0) return invalidField(0);
  switch (cdb[0]) {
    case 0x00: return {};  // TEST UNIT READY
    case 0x12: return cdbLength < 6 ? invalidField(0) : inquiry(q, cdb, room);
    case qaci::reportLogicalLuns:
    case qaci::reportPhysicalLuns:
      return cdbLength < 12 ? invalidField(0) : lunList(tree, port, q, cdb[0] == qaci::reportLogicalLuns, room);
    case qaci::laciRead:
    case qaci::laciWrite: break;
    default: return invalidField(0);
  }
  if (cdbLength < 10) return invalidField(0);
  switch (cdb[6]) {
    case qaci::vendorCommand: return vendor(port, q, cdb, room);
    case qaci::senseReportingOff:
    case qaci::senseReportingOn: return senseOrPause(port, q, cdb);
    case qaci::diagnosticFirmwareDownload: return firmwareDownload(port, q, cdb, room);
    case qaci::scriptLine: return cdb[0] == qaci::laciWrite ? scriptLine(port, room) : invalidField(0);
    case laci::identifyController: return identifyController(tree, port, q, room);
    case laci::senseSubsystemInfo: return subsystemInfo(q, room);
    case laci::senseCacheConfiguration: return cacheConfiguration(q, room);
    default: break;
  }
  if (!q.array) return invalidField(6);
  const Room asked{room.data, std::min<std::uint32_t>(room.length, storage::readBe(cdb + 7, 2))};
  const int status = laciArrayCommand(tree, static_cast<std::uint8_t>(port), *q.array, cdb[6], cdb[1], readLe32(cdb + 2),
                                      asked.data, asked.length);
  return status < 0 ? invalidField(6) : laciAnswer(status);
}

}  // namespace

std::uint32_t simulateQaci(const MachineStorage& tree, int port, const StorageQaci& q, std::uint8_t* request,
                           std::uint32_t size) {
  if (size < qaci::minimumSize) return 1;
  setStatusErrorDetail({});
  const std::uint8_t cdbLength = std::min<std::uint8_t>(request[qaci::cdbLength], 16);
  std::uint8_t cdb[16] = {};
  std::memcpy(cdb, request + qaci::cdb, cdbLength);
  const Room room{request + qaci::data, size - static_cast<std::uint32_t>(qaci::data)};
  Answer a;
  if (q.commandStatus != 0) {
    a.status = q.commandStatus;
    if (q.commandStatus == qaci::statusTarget) a = targetCondition(q.senseKey, q.asc, q.ascq);
    a.offenseSize = q.offenseSize;
    a.offenseNumber = q.offenseNumber;
  } else if (std::memcmp(request + qaci::lunAddress, qaci::controllerLun, 8) == 0) {
    const StorageTarget* processor = isPageCommand(cdb, cdbLength) ? processorOf(tree, port) : nullptr;
    a = processor ? toTarget(tree, *processor, request, cdb, cdbLength, room)
                  : controllerCommand(tree, port, q, cdb, cdbLength, room);
  } else if (std::vector<StorageTarget> volumes; const StorageTarget* t = behind(tree, port, q, request + qaci::lunAddress, volumes)) {
    a = toTarget(tree, *t, request, cdb, cdbLength, room);
  } else {
    a = targetCondition(0x05, 0x25, 0x00);  // LOGICAL UNIT NOT SUPPORTED
  }
  request[qaci::scsiStatus] = a.scsiStatus;
  writeLe16(request + qaci::commandStatus, a.status);
  writeLe32(request + qaci::residual, a.residual);
  std::memset(request + qaci::additional, 0, 8);
  request[qaci::additional + 2] = a.offenseSize;
  request[qaci::additional + 3] = a.offenseNumber;
  std::memset(request + qaci::sense, 0, qaci::senseSize);
  request[qaci::senseLength] = 0;
  if (!a.sense.empty()) {
    const std::size_t n = std::min<std::size_t>(a.sense.size(), qaci::senseSize);
    std::memcpy(request + qaci::sense, a.sense.data(), n);
    request[qaci::senseLength] = static_cast<std::uint8_t>(n);
  } else if (a.scsiStatus == 0x02) {
    std::uint8_t* sense = request + qaci::sense;
    sense[0] = 0x70;
    sense[2] = a.senseKey;
    sense[7] = 10;
    sense[12] = a.asc;
    sense[13] = a.ascq;
    request[qaci::senseLength] = 18;
  }
  return 0;
}

}  // namespace platform::sim
