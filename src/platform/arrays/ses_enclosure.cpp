// The devices an array controller reaches through its enclosure services tunnel (42h, 80h): handles by
// kind, INQUIRY, world wide names, buffers, element counts, status and control as the device's SES-3
// configuration and status pages lay them out, drive maps and expander lists, all from the `ses`
// children of the controller's description. A control write and a buffer write are kept in the
// machine-state item "ses-<port>-<handle>", so a later process reads the status they left; each
// element a control write changes goes to the LED log ("ses-<handle>-<type>-<index>" its four status
// bytes) on the scaled clock. A fan follows a new speed code once it has settled; a display (element
// type 80h) shows its two digits only while an enclosure's Enclosure element has IDENT on. A buffer that
// lights LEDs takes a write only while its enabling buffer says so, and logs each light group it changes
// ("ses-<handle>-buffer-<id>-<group>"). Without a described drive map, page 14h has a bit for each bay
// whose slot element holds a drive.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/arrays/ses_hands.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"

namespace platform::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

KeyedStateItem& stateOf(int port, std::uint16_t handle) {
  static std::mutex mutex;
  static std::map<std::pair<int, std::uint16_t>, std::unique_ptr<KeyedStateItem>> items;
  std::lock_guard<std::mutex> guard(mutex);
  auto& item = items[{port, handle}];
  if (!item) {
    char name[32];
    std::snprintf(name, sizeof name, "ses-%d-%04x", port, unsigned{handle});
    item = std::make_unique<KeyedStateItem>(name);
  }
  return *item;
}

std::string bufferKey(std::uint16_t id) {
  char key[16];
  std::snprintf(key, sizeof key, "buffer-%04x", unsigned{id});
  return key;
}

constexpr std::uint8_t typeEnclosureElement = 0x0E;
constexpr std::uint8_t typeDigits = 0x80;
constexpr std::uint8_t notInstalled = 0x05;

// The type descriptor headers of the configuration page, in order: element type and element count.
struct TypeHeader {
  std::uint8_t type;
  std::uint8_t count;
};

std::vector<TypeHeader> typeHeaders(const StorageSesDevice& d) {
  std::vector<TypeHeader> list;
  auto page = d.pages.find(ses::configurationPage);
  if (page == d.pages.end()) return list;
  const Bytes& p = page->second;
  if (p.size() < ses::pageHeader) return list;
  std::size_t at = ses::pageHeader, headers = 0;
  for (unsigned e = 0; e <= p[1]; ++e) {
    if (at + 4 > p.size()) return {};
    headers += p[at + ses::enclosureTypeCount];
    at += 4u + p[at + ses::enclosureLength];
  }
  for (std::size_t i = 0; i < headers; ++i, at += ses::typeHeaderSize) {
    if (at + ses::typeHeaderSize > p.size()) return {};
    list.push_back({p[at], p[at + 1]});
  }
  return list;
}

// The status page as the description gives it, or as the last control write left it.
Bytes currentStatus(int port, const StorageSesDevice& d) {
  Bytes page;
  auto described = d.pages.find(ses::statusPage);
  if (described != d.pages.end()) page = described->second;
  Bytes written;
  const std::string text = stateOf(port, d.handle).value("status");
  // A damaged entry is refused whole: the described page stands.
  if (!text.empty() && parseStateHexText(text, written) && written.size() == page.size()) page = written;
  return page;
}

// Offsets of the individual status elements of `type` in the status page (after each type's overall
// element); only those the page holds.
std::vector<std::size_t> elementOffsets(const StorageSesDevice& d, const Bytes& status, std::uint8_t type) {
  std::vector<std::size_t> offsets;
  std::size_t at = ses::pageHeader;
  for (const TypeHeader& h : typeHeaders(d)) {
    at += ses::elementSize;  // the overall element
    for (unsigned i = 0; i < h.count; ++i, at += ses::elementSize)
      if (h.type == type && at + ses::elementSize <= status.size()) offsets.push_back(at);
  }
  return offsets;
}

// What SES-3 makes a control element do to the status element it selects.
void applyControl(std::uint8_t type, const std::uint8_t* control, std::uint8_t* status) {
  auto copyBit = [](std::uint8_t from, std::uint8_t fromBit, std::uint8_t& to, std::uint8_t toBit) {
    to = static_cast<std::uint8_t>(from & fromBit ? to | toBit : to & ~toBit);
  };
  copyBit(control[0], ses::prdfail, status[0], ses::prdfail);
  copyBit(control[0], ses::disable, status[0], ses::disable);
  if (control[0] & ses::resetSwap) status[0] = static_cast<std::uint8_t>(status[0] & ~ses::resetSwap);
  switch (type) {
    case ses::typeArrayDeviceSlot:
      copyBit(control[1], 0x80, status[1], 0x80);  // RQST OK -> OK
      copyBit(control[1], 0x02, status[1], 0x02);  // RQST REBUILD/REMAP -> REBUILD/REMAP
      [[fallthrough]];
    case ses::typeDeviceSlot:
      copyBit(control[2], 0x02, status[2], 0x02);  // RQST IDENT -> IDENT
      copyBit(control[3], 0x20, status[3], 0x20);  // RQST FAULT -> FAULT REQSTD
      break;
    case ses::typePowerSupply:
    case ses::typeCooling:
      copyBit(control[1], 0x80, status[1], 0x80);
      copyBit(control[3], 0x40, status[3], 0x40);  // RQST FAIL -> FAIL
      copyBit(control[3], 0x20, status[3], 0x20);  // RQST ON -> RQSTED ON
      copyBit(static_cast<std::uint8_t>(~control[3]), 0x20, status[3], 0x10);  // and OFF when not on
      // A fan takes the speed code asked for (code 0 only with RQST ON).
      if (type == ses::typeCooling && ((control[3] & 0x20) || (control[3] & 0x07)))
        status[3] = static_cast<std::uint8_t>((status[3] & ~0x07) | (control[3] & 0x07));
      break;
    case ses::typeTemperature:
      copyBit(control[1], 0x80, status[1], 0x80);
      copyBit(control[1], 0x40, status[1], 0x40);
      break;
    default:
      // Enclosure services electronics, enclosure, SCC electronics, SAS expander: RQST IDENT in byte 1.
      if (type == 0x07 || type == 0x0E || type == 0x0F || type == 0x18) copyBit(control[1], 0x80, status[1], 0x80);
      // The Enclosure element's REQUEST FAILURE lights its failure indicator (the health LED).
      if (type == typeEnclosureElement) {
        copyBit(control[3], 0x02, status[3], 0x02);
        copyBit(control[3], 0x02, status[2], 0x02);
      }
      // A display keeps the two characters asked for.
      if (type == typeDigits) std::memcpy(status + 2, control + 2, 2);
      break;
  }
}

// "fan-<offset>": the code a fan turned from, the one asked for, and when (scaled ms), as "from:to:ms"
// (a value holds no blank); "drawer": "1:0:ms" opened, "0:0:ms" closed.
std::string fanKey(std::size_t offset) { return "fan-" + std::to_string(offset); }

struct Since {
  unsigned a = 0, b = 0;
  unsigned long long ms = 0;
};
bool parseSince(const std::string& text, Since& s) { return std::sscanf(text.c_str(), "%u:%u:%llu", &s.a, &s.b, &s.ms) == 3; }
bool settled(const Since& s) { return scaledCountMs() >= s.ms + sesFanSettleMs; }

// The speed code of a cooling element as the fan turns: the request's once settled, three more while
// the drawer is open (from its settling on until closing has settled).
std::uint8_t requestedCode(int port, const StorageSesDevice& d, std::size_t offset, std::uint8_t requested) {
  Since fan;
  if (parseSince(stateOf(port, d.handle).value(fanKey(offset)), fan) && fan.b == requested && !settled(fan))
    return static_cast<std::uint8_t>(fan.a & 0x07);
  return requested;
}

std::uint8_t turningCode(int port, const StorageSesDevice& d, std::size_t offset, std::uint8_t requested) {
  Since drawer;
  std::uint8_t code = requestedCode(port, d, offset, requested);
  if (parseSince(stateOf(port, d.handle).value("drawer"), drawer) && (drawer.a == 1) == settled(drawer))
    code = static_cast<std::uint8_t>(std::min(7, code + 3));
  return code;
}

// The Enclosure element of any enclosure of the controller has IDENT on.
bool identOn(int port, const StorageQaci& q);

// The status elements as the device shows them now.
void showNow(int port, const StorageQaci& q, const StorageSesDevice& d, Bytes& status, std::uint8_t type,
             const std::vector<std::size_t>& offsets) {
  for (std::size_t at : offsets) {
    if (type == ses::typeCooling)
      status[at + 3] = static_cast<std::uint8_t>((status[at + 3] & ~0x07) | turningCode(port, d, at, status[at + 3] & 0x07));
    if (type == typeDigits && !identOn(port, q)) status[at + 2] = status[at + 3] = 0;
  }
}

// A buffer as described, or as the last write left it; false for none.
bool bufferNow(int port, const StorageSesDevice& d, std::uint16_t id, Bytes& bytes) {
  auto described = d.buffers.find(id);
  if (described == d.buffers.end()) return false;
  bytes = described->second;
  Bytes written;
  const std::string text = stateOf(port, d.handle).value(bufferKey(id));
  if (!text.empty() && parseStateHexText(text, written) && written.size() == bytes.size()) bytes = written;
  return true;
}

// The light groups of a light buffer a write changed, each to the LED log (at most four bytes a group).
void logLights(const StorageSesDevice& d, std::uint16_t id, std::size_t group, const Bytes& before, const Bytes& after) {
  for (std::size_t g = 0; (g + 1) * group <= after.size(); ++g) {
    if (std::equal(after.begin() + g * group, after.begin() + (g + 1) * group, before.begin() + g * group)) continue;
    char where[48];
    std::snprintf(where, sizeof where, "ses-%04x-buffer-%02x-%zu", unsigned{d.handle}, unsigned{id}, g);
    recordLedChange(where, storage::readBe(after.data() + g * group, std::min<std::size_t>(group, 4)));
  }
}

SesAnswer failed(std::uint8_t key, std::uint8_t asc) {
  SesAnswer a;
  a.checkCondition = true;
  a.senseKey = key;
  a.asc = asc;
  return a;
}

// The reply moved into the buffer; the rest of it is zeros and counts as residual.
SesAnswer put(std::uint8_t* data, std::uint32_t length, const Bytes& bytes) {
  std::memset(data, 0, length);
  SesAnswer a;
  a.moved = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), length));
  if (a.moved != 0) std::memcpy(data, bytes.data(), a.moved);
  return a;
}

const StorageSesDevice* byHandle(const StorageQaci& q, std::uint16_t handle) {
  for (const StorageSesDevice& d : q.sesDevices)
    if (d.handle == handle) return &d;
  return nullptr;
}

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Page 14h: as described, else bit n for the n-th slot element (device or array device slot, in page
// order, over the devices of its bays) that is installed.
std::uint32_t driveMapOf(int port, const StorageQaci& q, const StorageSesDevice& d) {
  if (d.driveMapDescribed) return d.driveMap;
  std::uint32_t map = 0;
  unsigned bit = 0;
  for (std::uint16_t h : d.bays.empty() ? std::vector<std::uint16_t>{d.handle} : d.bays) {
    const StorageSesDevice* bays = byHandle(q, h);
    if (!bays) continue;
    const Bytes status = currentStatus(port, *bays);
    std::vector<std::size_t> slots = elementOffsets(*bays, status, ses::typeDeviceSlot);
    const std::vector<std::size_t> array = elementOffsets(*bays, status, ses::typeArrayDeviceSlot);
    slots.insert(slots.end(), array.begin(), array.end());
    std::sort(slots.begin(), slots.end());
    for (std::size_t at : slots) {
      if (bit < 32 && (status[at] & ses::statusCodeMask) != notInstalled) map |= 1u << bit;
      ++bit;
    }
  }
  return map;
}

bool identOn(int port, const StorageQaci& q) {
  for (const StorageSesDevice& d : q.sesDevices) {
    if (d.kind != ses::kindEnclosure) continue;
    const Bytes status = currentStatus(port, d);
    for (std::size_t at : elementOffsets(d, status, typeEnclosureElement))
      if (status[at + 1] & 0x80) return true;
  }
  return false;
}

}  // namespace

bool setSesDrawer(int port, std::uint16_t handle, bool open) {
  KeyedStateItem& state = stateOf(port, handle);
  Since drawer;
  // Moved only when it changes: a second open is no new settling.
  const bool known = parseSince(state.value("drawer"), drawer);
  if ((known && (drawer.a == 1) == open) || (!known && !open)) return true;
  return state.write({{"drawer", std::to_string(open ? 1 : 0) + ":0:" + std::to_string(scaledCountMs())}});
}

bool pressSesUidButton(int port, std::uint16_t handle) {
  const std::shared_ptr<const MachineStorage> tree = machineStorage();
  if (!tree) return false;
  auto q = tree->qaci.find(static_cast<std::uint8_t>(port));
  const StorageSesDevice* d = q == tree->qaci.end() ? nullptr : byHandle(q->second, handle);
  if (!d) return false;
  Bytes status = currentStatus(port, *d);
  const auto offsets = elementOffsets(*d, status, typeEnclosureElement);
  if (offsets.empty()) return false;
  for (std::size_t at : offsets) status[at + 1] ^= 0x80;
  if (!stateOf(port, handle).write({{"status", stateHexText(status.data(), status.size())}})) return false;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    char where[48];
    std::snprintf(where, sizeof where, "ses-%04x-%02x-%zu", unsigned{handle}, unsigned{typeEnclosureElement}, i);
    recordLedChange(where, storage::readBe(status.data() + offsets[i], 4));
  }
  return true;
}

Bytes sesStatusPage(int port, const StorageSesDevice& device) { return currentStatus(port, device); }

SesAnswer simulateSes(int port, const StorageQaci& q, const std::uint8_t* cdb, std::uint8_t* data,
                      std::uint32_t length) {
  const bool write = cdb[0] == 0x27;
  const std::uint16_t handle = readLe16(cdb + ses::handle);
  const std::uint16_t a = readLe16(cdb + ses::parameterA);
  const std::uint16_t b = readLe16(cdb + ses::parameterB);
  const std::uint8_t code = cdb[ses::code];
  if (code == ses::nextHandle) {
    if (write) return failed(0x05, 0x24);
    std::uint16_t next = ses::noHandle;
    bool after = handle == ses::noHandle;
    for (const StorageSesDevice& d : q.sesDevices) {
      if (d.kind != a) continue;
      if (after) {
        next = d.handle;
        break;
      }
      after = d.handle == handle;
    }
    return put(data, length, le16(next));
  }
  const StorageSesDevice* d = byHandle(q, handle);
  if (!d) return failed(0x05, 0x24);
  auto fault = d->failingCodes.find(code);
  if (fault != d->failingCodes.end()) return failed(fault->second, fault->second == 0x05 ? 0x24 : 0x44);
  // Only the buffer and the control elements take data out; the control elements take nothing else.
  if ((write && code != ses::buffer && code != ses::elementControl) || (!write && code == ses::elementControl))
    return failed(0x05, 0x24);
  switch (code) {
    case ses::inquiry: return put(data, length, d->inquiry);
    case ses::worldWideName: {
      Bytes name(8);
      storage::writeBe(name.data(), d->worldWideName, 8);
      return put(data, length, name);
    }
    case ses::buffer: {
      Bytes bytes;
      if (!bufferNow(port, *d, a, bytes)) return failed(0x05, 0x24);
      if (b > bytes.size()) return failed(0x05, 0x24);
      if (!write) {
        return put(data, length, Bytes(bytes.begin() + b, bytes.end()));
      }
      // A write past the buffer is refused whole.
      if (length > bytes.size() - b) return failed(0x05, 0x24);
      // Lights stay as they are until writing them is enabled.
      auto light = d->lightBuffers.find(a);
      Bytes gate;
      if (light != d->lightBuffers.end() &&
          (!bufferNow(port, *d, light->second.enabledBy, gate) || gate.empty() || gate[0] != 0x01))
        return failed(0x05, 0x24);
      const Bytes before = bytes;
      std::memcpy(bytes.data() + b, data, length);
      if (!stateOf(port, d->handle).write({{bufferKey(a), stateHexText(bytes.data(), bytes.size())}}))
        return failed(0x04, 0x44);
      if (light != d->lightBuffers.end()) logLights(*d, a, light->second.groupSize, before, bytes);
      return {};
    }
    case ses::elementCount: {
      std::uint16_t count = 0;
      for (const TypeHeader& h : typeHeaders(*d))
        if (h.type == a) count = static_cast<std::uint16_t>(count + h.count);
      auto claimed = d->claimedCounts.find(static_cast<std::uint8_t>(a));
      if (claimed != d->claimedCounts.end()) count = claimed->second;
      return put(data, length, le16(count));
    }
    case ses::elementStatus: {
      Bytes status = currentStatus(port, *d);
      const auto offsets = elementOffsets(*d, status, static_cast<std::uint8_t>(a));
      showNow(port, q, *d, status, static_cast<std::uint8_t>(a), offsets);
      Bytes elements;
      for (std::size_t at : offsets)
        elements.insert(elements.end(), status.begin() + at, status.begin() + at + ses::elementSize);
      return put(data, length, elements);
    }
    case ses::elementControl: {
      Bytes status = currentStatus(port, *d);
      const auto offsets = elementOffsets(*d, status, static_cast<std::uint8_t>(a));
      const std::size_t n = std::min<std::size_t>(offsets.size(), length / ses::elementSize);
      std::vector<std::pair<std::string, std::string>> entries;
      std::vector<std::pair<std::size_t, std::size_t>> changed;  // index, offset
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* control = data + i * ses::elementSize;
        if (!(control[0] & ses::select)) continue;
        const std::size_t at = offsets[i];
        const Bytes before(status.begin() + at, status.begin() + at + ses::elementSize);
        applyControl(static_cast<std::uint8_t>(a), control, status.data() + at);
        // A fan asked for a new code turns from the one it showed.
        if (a == ses::typeCooling && (status[at + 3] & 0x07) != (before[3] & 0x07))
          entries.push_back({fanKey(at), std::to_string(requestedCode(port, *d, at, before[3] & 0x07)) + ":" +
                                             std::to_string(status[at + 3] & 0x07) + ":" +
                                             std::to_string(scaledCountMs())});
        if (!std::equal(before.begin(), before.end(), status.begin() + at)) changed.push_back({i, at});
      }
      entries.push_back({"status", stateHexText(status.data(), status.size())});
      if (!stateOf(port, d->handle).write(entries)) return failed(0x04, 0x44);
      for (const auto& [index, at] : changed) {
        char where[32];
        std::snprintf(where, sizeof where, "ses-%04x-%02x-%zu", unsigned{d->handle}, unsigned{a}, index);
        recordLedChange(where, storage::readBe(status.data() + at, 4));
      }
      return {};
    }
    case ses::driveMap: {
      Bytes map(4);
      writeLe32(map.data(), driveMapOf(port, q, *d));
      return put(data, length, map);
    }
    case ses::expanders: {
      Bytes list = le16(static_cast<std::uint16_t>(d->expanders.size()));
      for (std::uint16_t h : d->expanders) {
        const Bytes e = le16(h);
        list.insert(list.end(), e.begin(), e.end());
      }
      return put(data, length, list);
    }
    default: return failed(0x05, 0x24);
  }
}

}  // namespace platform::sim
