// A drive backplane's enclosure processor (device type 03h): RECEIVE and SEND of its pages, from the
// target's `backplane` description. A slot page shows whether the slot's bay holds a drive and the
// slot's three LED fields; the alarm page is the description's; the I2C relay reads and writes the
// devices behind it; page 93h keeps the chassis serial number. LED fields, the serial, I2C writes, the
// pending relay read and the bays' drives are kept in "backplane-<key>", and every LED change goes to the
// LED log, so the next process and a test see them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/arrays/scsi_backplane_layout.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"

namespace platform::sim {
namespace {

using namespace scsibackplane;
using Bytes = std::vector<std::uint8_t>;

KeyedStateItem& stateOf(const StorageTarget& t) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<KeyedStateItem>> items;
  std::lock_guard<std::mutex> guard(mutex);
  auto& item = items[t.key()];
  if (!item) item = std::make_unique<KeyedStateItem>("backplane-" + t.key());
  return *item;
}

std::string hexKey(const std::string& prefix, unsigned value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "-%02x", value & 0xFF);
  return prefix + digits;
}

// A kept value of exactly `size` bytes; a damaged one is refused whole and the description stands.
bool keptBytes(const StorageTarget& t, const std::string& key, std::size_t size, Bytes& bytes) {
  Bytes kept;
  if (!parseStateHexText(stateOf(t).value(key), kept) || kept.size() != size) return false;
  bytes = std::move(kept);
  return true;
}

ScsiReply refused(std::uint8_t key, std::uint8_t asc) { return senseReply(key, asc, 0); }
ScsiReply notStored() { return refused(storage::senseHardwareError, 0x44); }

bool described(const MachineStorage& tree, const StorageTarget& processor, std::uint8_t bay) {
  for (const StorageTarget& t : tree.targets)
    if (t.port == processor.port && t.type == StorageTargetType::Disk && t.lun == 0 && !t.arrayVolume && t.bay == bay)
      return true;
  return false;
}

Bytes serialPageOf(const StorageTarget& t) {
  Bytes page(serialPageSize, 0);
  if (keptBytes(t, "serial", serialPageSize, page)) return page;
  page[0] = scsibackplane::serialPage;
  page[1] = static_cast<std::uint8_t>(serialTextSize);
  std::memcpy(page.data() + serialText, t.backplane->serial.data(), std::min(t.backplane->serial.size(), serialTextSize));
  return page;
}

bool i2cArea(const StorageTarget& t, std::uint8_t address, Bytes& bytes) {
  auto area = t.backplane->i2c.find(address);
  if (area == t.backplane->i2c.end()) return false;
  bytes = area->second;
  keptBytes(t, hexKey("i2c", address), bytes.size(), bytes);
  return true;
}

Bytes slotPage(const MachineStorage& tree, const StorageTarget& t, std::uint8_t slot) {
  const StorageBackplane& b = *t.backplane;
  Bytes page(slotPageSize, 0);
  page[0] = slot;
  page[1] = slotPageLength;
  if (b.unusable.count(slot)) page[slotStatus] |= slotUnusable;
  if (backplaneBayHoldsDrive(tree, t, slot)) page[slotStatus] |= slotDrivePresent;
  Bytes leds;
  if (keptBytes(t, hexKey("slot", slot), slotLedCount, leds)) std::copy(leds.begin(), leds.end(), page.begin() + slotLeds);
  return page;
}

ScsiReply receivePage(const MachineStorage& tree, const StorageTarget& t, const ScsiRequest& r) {
  const std::uint8_t page = r.cdb[cdbPage];
  Bytes answer;
  if (page < t.backplane->slots) {
    answer = slotPage(tree, t, page);
  } else if (page == alarmPage && !t.backplane->alarm.empty()) {
    answer = t.backplane->alarm;
  } else if (page == serialPage) {
    answer = serialPageOf(t);
  } else if (page == i2cPage) {
    Bytes pending, area;
    if (!parseStateHexText(stateOf(t).value("i2cRead"), pending) || pending.size() != 2 || !i2cArea(t, pending[0], area))
      return refused(storage::senseIllegalRequest, 0x2C);  // no read was asked for
    answer = {i2cPage, pending[0], pending[1]};
    for (std::size_t i = 0; i < i2cChunk; ++i) {
      const std::size_t at = pending[1] + i;
      answer.push_back(at < area.size() ? area[at] : 0);
    }
  } else {
    return refused(storage::senseIllegalRequest, 0x24);
  }
  std::memset(r.data, 0, r.dataLength);
  return dataInReply(r, answer, r.cdb[cdbLength]);
}

ScsiReply sendPage(const StorageTarget& t, const ScsiRequest& r) {
  const std::uint8_t page = r.cdb[cdbPage];
  const std::uint32_t length = std::min<std::uint32_t>(r.cdb[cdbLength], r.dataLength);
  if (r.direction != storage::dataOut && length) return refused(storage::senseIllegalRequest, 0x24);
  const std::uint8_t* d = r.data;
  KeyedStateItem& state = stateOf(t);
  if (page < t.backplane->slots) {
    if (length < slotPageSize) return refused(storage::senseIllegalRequest, 0x1A);
    if (t.backplane->unusable.count(page)) return refused(storage::senseIllegalRequest, 0x26);
    Bytes before(slotLedCount, 0);
    keptBytes(t, hexKey("slot", page), slotLedCount, before);
    if (!state.write({{hexKey("slot", page), stateHexText(d + slotLeds, slotLedCount)}})) return notStored();
    if (!std::equal(before.begin(), before.end(), d + slotLeds))
      recordLedChange(hexKey("backplane " + t.key() + " slot", page),
                      static_cast<std::uint32_t>(d[slotLeds] << 16 | d[slotLeds + 1] << 8 | d[slotLeds + 2]));
    return {};
  }
  if (page == serialPage) {
    if (length < serialPageSize) return refused(storage::senseIllegalRequest, 0x1A);
    if (!state.write({{"serial", stateHexText(d, serialPageSize)}})) return notStored();
    return {};
  }
  if (page != i2cPage) return refused(storage::senseIllegalRequest, 0x24);
  Bytes area;
  if (length >= i2cReadRequestSize && d[0] == i2cPage && d[1] == i2cRead) {
    if (!i2cArea(t, d[2], area)) return refused(storage::senseIllegalRequest, 0x26);
    if (!state.write({{"i2cRead", stateHexText(d + 2, 2)}})) return notStored();
    return {};
  }
  if (length >= i2cWriteRequestSize && d[0] == i2cPage && d[1] == i2cWrite) {
    if (!i2cArea(t, d[2], area) || d[3] >= area.size()) return refused(storage::senseIllegalRequest, 0x26);
    area[d[3]] = d[4];
    if (!state.write({{hexKey("i2c", d[2]), stateHexText(area.data(), area.size())}})) return notStored();
    return {};
  }
  return refused(storage::senseIllegalRequest, 0x26);
}

const StorageBackplane::PageFault* pageFault(const StorageTarget& t, const ScsiRequest& r) {
  const bool receive = r.cdb[0] == scsibackplane::receive;
  for (const auto& f : t.backplane->faults)
    if (f.page == r.cdb[cdbPage] && (receive ? f.receive : f.send)) return &f;
  return nullptr;
}

}  // namespace

bool backplaneBayHoldsDrive(const MachineStorage& tree, const StorageTarget& processor, std::uint8_t slot) {
  if (!processor.backplane || slot >= processor.backplane->slots) return false;
  const unsigned bay = processor.backplane->firstBay + slot;
  if (bay > 0xFF) return false;
  const std::string hand = stateOf(processor).value(hexKey("bay", bay));
  if (hand == "in" || hand == "out") return hand == "in";
  return described(tree, processor, static_cast<std::uint8_t>(bay));
}

bool setBackplaneBayDrive(const StorageTarget& processor, std::uint8_t slot, bool present) {
  if (!processor.backplane || slot >= processor.backplane->slots) return false;
  const unsigned bay = processor.backplane->firstBay + slot;
  if (bay > 0xFF) return false;
  return stateOf(processor).write({{hexKey("bay", bay), present ? "in" : "out"}});
}

bool backplaneBayPulled(const MachineStorage& tree, const StorageTarget& disk) {
  if (disk.type != StorageTargetType::Disk || disk.bay == 0) return false;
  for (const StorageTarget& p : tree.targets) {
    if (p.port != disk.port || !p.backplane || disk.bay < p.backplane->firstBay) continue;
    const unsigned slot = disk.bay - p.backplane->firstBay;
    if (slot < p.backplane->slots) return !backplaneBayHoldsDrive(tree, p, static_cast<std::uint8_t>(slot));
  }
  return false;
}

std::vector<std::uint8_t> backplaneSlotsFilledByHand(const MachineStorage& tree, const StorageTarget& processor) {
  std::vector<std::uint8_t> slots;
  if (!processor.backplane) return slots;
  for (unsigned slot = 0; slot < processor.backplane->slots; ++slot) {
    const unsigned bay = processor.backplane->firstBay + slot;
    if (bay > 0xFF) break;
    if (stateOf(processor).value(hexKey("bay", bay)) == "in" && !described(tree, processor, static_cast<std::uint8_t>(bay)))
      slots.push_back(static_cast<std::uint8_t>(slot));
  }
  return slots;
}

std::optional<ScsiReply> backplaneCommand(const MachineStorage& tree, const StorageTarget& t, const ScsiRequest& r) {
  if (!t.backplane || r.cdbLength < cdbSize || (r.cdb[0] != receive && r.cdb[0] != send)) return std::nullopt;
  if (const auto* fault = pageFault(t, r)) {
    if (fault->kind == StorageBackplane::PageFault::Kind::Hangs) {
      sleepMs(static_cast<std::uint64_t>(r.timeoutSeconds) * 1000);
      ScsiReply timedOut;
      timedOut.error = storage::errorSemTimeout;
      return timedOut;
    }
    if (fault->kind == StorageBackplane::PageFault::Kind::Fails) return notStored();
    if (r.cdb[0] == receive) {
      ScsiReply reply = receivePage(tree, t, r);
      reply.transferred = std::min(reply.transferred, fault->shortBytes);
      // What did not come stays cleared.
      if (reply.status == 0 && reply.transferred < r.dataLength)
        std::memset(r.data + reply.transferred, 0, r.dataLength - reply.transferred);
      return reply;
    }
    // A short SEND: the processor takes only the first bytes.
    ScsiRequest cut = r;
    cut.dataLength = std::min(r.dataLength, fault->shortBytes);
    return sendPage(t, cut);
  }
  return r.cdb[0] == receive ? receivePage(tree, t, r) : sendPage(t, r);
}

}  // namespace platform::sim
