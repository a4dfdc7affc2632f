// The array controllers' one volume engine: a logical volume's blocks are its members' blocks as its
// RAID level lays them out, so a read of the volume reads the members' media and a write changes them.
// Stripe units of `stripeBlocks` go to the members in turn; RAID 1 (1+0) mirrors each unit on a pair;
// RAID 5 keeps in each row of units the XOR of the others, its parity unit moving one member to the
// left per row (the last member holds row 0's). A failed member's blocks are computed from the others
// (a RAID 0 volume with one has failed); a rebuilding one is written, and read only once its rebuild
// has run its time on the platform clock. A member written behind the controller's back (91h) is stale
// after a reset (40h, then 13h): its blocks come from the others until the controller has rebuilt it,
// which runs on the platform clock only while background activity is not paused (98h/99h). A volume a
// set configuration makes begins with its mirrors and parity agreeing with its data.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

KeyedStateItem& rebuildState() {
  static KeyedStateItem item("laci-rebuild");
  return item;
}

// "paused-<port>", "reset-<port>" (40h seen, 13h not yet), "written-<drive>" (a 91h write since the
// last reset) and "stale-<drive>": "<rebuilt ms>:<running since ms, or ->", or "failed" (a value holds
// no blank).
KeyedStateItem& recoveryState() {
  static KeyedStateItem item("laci-recovery");
  return item;
}

// A stale member's rebuild: how far it ran, whether it runs now, or that it failed.
struct Stale {
  bool present = false;
  bool failed = false;
  bool running = false;
  std::uint64_t doneMs = 0;
  std::uint64_t sinceMs = 0;

  std::uint64_t ranMs(std::uint64_t now) const { return doneMs + (running && now > sinceMs ? now - sinceMs : 0); }
  std::string text() const {
    if (failed) return "failed";
    return std::to_string(doneMs) + ":" + (running ? std::to_string(sinceMs) : std::string("-"));
  }
};

// A line that does not read so throws, naming the item and the line.
Stale staleOf(const std::string& key, const std::string& value) {
  Stale s;
  if (value.empty()) return s;
  s.present = true;
  if (value == "failed") {
    s.failed = true;
    return s;
  }
  auto decimal = [](const std::string& text, std::uint64_t& n) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoull(text);
    return true;
  };
  const std::size_t colon = value.find(':');
  const std::string since = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  s.running = since != "-";
  if (colon == std::string::npos || !decimal(value.substr(0, colon), s.doneMs) ||
      (s.running && !decimal(since, s.sinceMs)))
    throw std::runtime_error("machine state laci-recovery: the line \"" + key + " " + value +
                             "\" is not \"<ms>:<ms or ->\" or \"failed\"");
  return s;
}

struct Member {
  const StorageTarget* target = nullptr;
  bool readable = false;
  bool writable = false;
  // Stale: waiting for its rebuild (paused), being rebuilt, or its rebuild failed.
  Stale stale;
};

// Whether a rebuilding member is still rebuilding: its rebuild starts at the first question.
bool stillRebuilding(const MachineStorage& tree, const StorageTarget& t) {
  auto laci = tree.laci.find(t.port);
  const std::uint64_t length = laci == tree.laci.end() ? 600 : laci->second.rebuildSeconds;
  const std::string key = t.key();
  const std::uint64_t now = scaledCountMs();
  if (rebuildState().value(key).empty()) {
    rebuildState().write({{key, std::to_string(now)}});
    return length > 0;
  }
  const std::uint64_t from = rebuildState().number(key);
  return now < from || now - from < length * 1000;
}

// The volume's member drives in the tree, in the volume's order (null: not in the tree).
std::vector<const StorageTarget*> memberTargets(const MachineStorage& tree, const StorageArrayVolume& v) {
  std::vector<const StorageTarget*> found;
  found.reserve(v.members.size());
  for (auto [bus, target] : v.members) {
    const StorageTarget* member = nullptr;
    for (const StorageTarget& t : tree.targets)
      if (t.port == v.port && t.arrayMember && t.bus == bus && t.target == target && t.lun == 0) member = &t;
    found.push_back(member);
  }
  return found;
}

// The same, kept by the thread for the last volume it asked about: each command of a volume asks. Found
// again after every install (a tree changed in place is installed again), and the tree kept is watched,
// not held: one made in a freed one's place is no match.
const std::vector<const StorageTarget*>& keptMemberTargets(const std::shared_ptr<const MachineStorage>& tree,
                                                           const StorageArrayVolume& v) {
  thread_local struct {
    std::weak_ptr<const MachineStorage> tree;
    const StorageArrayVolume* volume = nullptr;
    std::uint64_t installs = 0;
    std::vector<const StorageTarget*> targets;
  } kept;
  const std::uint64_t installs = machineStorageInstalls();
  if (kept.volume != &v || kept.installs != installs || kept.tree.lock() != tree) {
    kept.targets = memberTargets(*tree, v);
    kept.tree = tree;
    kept.volume = &v;
    kept.installs = installs;
  }
  return kept.targets;
}

std::vector<Member> membersOf(const MachineStorage& tree, const StorageArrayVolume& v,
                              const std::vector<const StorageTarget*>& targets) {
  std::vector<Member> members;
  members.reserve(v.members.size());
  // One look at the recovery state for every member: it is asked on each command of the volume.
  const std::shared_ptr<const KeyedStateItem::Lines> recovery = recoveryState().read(commandWriteDirectory());
  for (const StorageTarget* target : targets) {
    Member m;
    m.target = target;
    if (m.target && !m.target->failed) {
      m.writable = true;
      if (!recovery->empty()) {
        const std::string key = "stale-" + m.target->key();
        const auto line = recovery->find(key);
        m.stale = staleOf(key, line == recovery->end() ? std::string() : line->second);
      }
      m.readable = !m.stale.present && (!m.target->rebuilding || !stillRebuilding(tree, *m.target));
    }
    members.push_back(m);
  }
  return members;
}

// One stripe unit's part of a request: the member and its blocks.
struct Piece {
  std::size_t member = 0;
  std::size_t mirror = 0;  // RAID 1: the pair's other member
  std::size_t parity = 0;  // RAID 5: the row's parity member
  std::uint64_t lba = 0;   // on the member
  std::uint64_t count = 0;
};

Piece pieceAt(const StorageArrayVolume& v, std::uint64_t lba, std::uint64_t left) {
  const std::uint64_t s = v.stripeBlocks, n = v.members.size();
  const std::uint64_t stripe = lba / s, offset = lba % s;
  Piece p;
  p.count = std::min(left, s - offset);
  if (v.level == 0) {
    p.member = static_cast<std::size_t>(stripe % n);
    p.lba = stripe / n * s + offset;
  } else if (v.level == 1) {
    const std::uint64_t pairs = n / 2;
    p.member = static_cast<std::size_t>(stripe % pairs * 2);
    p.mirror = p.member + 1;
    p.lba = stripe / pairs * s + offset;
  } else {
    const std::uint64_t row = stripe / (n - 1), d = stripe % (n - 1);
    p.parity = static_cast<std::size_t>(n - 1 - row % n);
    p.member = static_cast<std::size_t>(d < p.parity ? d : d + 1);
    p.lba = row * s + offset;
  }
  return p;
}

void xorInto(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) to[i] ^= from[i];
}

// A RAID 5 member's blocks, from the member or from the rest of the row.
bool readRaid5(const std::vector<Member>& members, std::size_t which, std::uint64_t lba, std::uint64_t count,
               std::uint32_t blockSize, std::uint8_t* out) {
  if (members[which].readable) return readStoreBlocks(*members[which].target, lba, count, out);
  std::vector<std::uint8_t> other(static_cast<std::size_t>(count * blockSize));
  std::memset(out, 0, other.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i == which) continue;
    if (!members[i].readable || !readStoreBlocks(*members[i].target, lba, count, other.data())) return false;
    xorInto(out, other.data(), other.size());
  }
  return true;
}

bool readPiece(const StorageArrayVolume& v, const std::vector<Member>& members, const Piece& p, std::uint32_t size,
               std::uint8_t* out) {
  if (v.level == 0) return members[p.member].readable && readStoreBlocks(*members[p.member].target, p.lba, p.count, out);
  if (v.level == 1) {
    for (std::size_t m : {p.member, p.mirror})
      if (members[m].readable) return readStoreBlocks(*members[m].target, p.lba, p.count, out);
    return false;
  }
  return readRaid5(members, p.member, p.lba, p.count, size, out);
}

bool writePiece(const StorageArrayVolume& v, const std::vector<Member>& members, const Piece& p, std::uint32_t size,
                const std::uint8_t* in) {
  if (v.level == 0) return members[p.member].writable && writeStoreBlocks(*members[p.member].target, p.lba, p.count, in);
  if (v.level == 1) {
    bool any = false;
    for (std::size_t m : {p.member, p.mirror}) {
      if (!members[m].writable) continue;
      if (!writeStoreBlocks(*members[m].target, p.lba, p.count, in)) return false;
      any = true;
    }
    return any;
  }
  // The new parity: the old one with the old data taken out and the new put in, or, when either is
  // not readable, the XOR of the row's other data and the new data.
  const std::size_t bytes = static_cast<std::size_t>(p.count * size);
  std::vector<std::uint8_t> parity(bytes), old(bytes);
  if (!readRaid5(members, p.parity, p.lba, p.count, size, parity.data()) ||
      !readRaid5(members, p.member, p.lba, p.count, size, old.data()))
    return false;
  xorInto(parity.data(), old.data(), bytes);
  xorInto(parity.data(), in, bytes);
  if (members[p.member].writable && !writeStoreBlocks(*members[p.member].target, p.lba, p.count, in)) return false;
  if (members[p.parity].writable && !writeStoreBlocks(*members[p.parity].target, p.lba, p.count, parity.data()))
    return false;
  return members[p.member].writable || members[p.parity].writable;
}

template <class Buffer, class Step>
bool forEachPiece(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count, Buffer data, Step step) {
  auto tree = machineStorage();
  if (!tree || !volume.arrayVolume || lba > volume.blocks || count > volume.blocks - lba) return false;
  const StorageArrayVolume& v = *volume.arrayVolume;
  const std::vector<Member> members = membersOf(*tree, v, keptMemberTargets(tree, v));
  for (const Member& m : members)
    if (!m.target || m.target->blockSize != volume.blockSize) return false;
  while (count > 0) {
    Piece p = pieceAt(v, lba, count);
    p.lba += v.memberOffset;
    if (!step(v, members, p, volume.blockSize, data)) return false;
    data += p.count * volume.blockSize;
    lba += p.count;
    count -= p.count;
  }
  return true;
}

}  // namespace

void memberMonitorPerformance(const StorageTarget& t, std::uint8_t* data, std::uint32_t length) {
  std::memset(data, 0, length);
  if (!t.monitorPerformance.empty()) std::memcpy(data, t.monitorPerformance.data(), std::min<std::size_t>(t.monitorPerformance.size(), length));
  for (const StorageTarget::Counter& c : t.counters)
    if (std::size_t{c.offset} + c.width <= length)
      for (unsigned i = 0; i < c.width; ++i) data[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
}

void memberErrorLog(const StorageTarget& t, std::uint8_t* data, std::uint32_t length) {
  std::memset(data, 0, length);
  if (!t.errorLog.empty()) std::memcpy(data, t.errorLog.data(), std::min<std::size_t>(t.errorLog.size(), length));
  const std::size_t n = t.errorEntries.size();
  const std::size_t end = laci::errorLogEntries + laci::errorEntrySize * n + 4;
  // A drive without a blob has the firmware's own log, empty when no entries are described.
  if ((!t.hasErrorEntries && !t.errorLog.empty()) || n > laci::errorLogCapacity || end > length) return;
  std::memset(data, 0, end);
  data[0] = static_cast<std::uint8_t>(laci::errorEntrySize);
  writeLe16(data + 1, laci::errorLogCapacity);
  data[3] = static_cast<std::uint8_t>(n % laci::errorLogCapacity);
  writeLe32(data + 4, static_cast<std::uint32_t>(n));
  for (std::size_t k = 0; k < n; ++k) {
    const StorageTarget::ErrorEntry& e = t.errorEntries[k];
    std::uint8_t* at = data + laci::errorLogEntries + laci::errorEntrySize * k;
    const std::uint8_t head[8] = {e.kind, e.opcode, e.scsiStatus, e.camStatus, e.senseKey, e.ascq, e.asc, e.blockByte};
    std::memcpy(at, head, sizeof head);
    writeLe32(at + 8, e.block);
    writeLe32(at + 12, e.time);
    writeLe16(at + 16, e.info);
  }
  writeLe32(data + end - 4, t.serviceTime);
}

bool readVolumeBlocks(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count, std::uint8_t* out) {
  return forEachPiece(volume, lba, count, out, readPiece);
}

bool writeVolumeBlocks(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count, const std::uint8_t* in) {
  return forEachPiece(volume, lba, count, in, writePiece);
}

bool zeroVolumeBlocks(const StorageTarget& volume, std::uint64_t lba, std::uint64_t count) {
  const std::uint64_t chunk = 256;
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(chunk * volume.blockSize), 0);
  for (std::uint64_t at = lba; at < lba + count; at += chunk)
    if (!writeVolumeBlocks(volume, at, std::min(chunk, lba + count - at), zeros.data())) return false;
  return true;
}

std::uint8_t volumeStatus(const MachineStorage& tree, const StorageArrayVolume& v, std::vector<std::size_t>* failed) {
  const std::vector<Member> members = membersOf(tree, v, memberTargets(tree, v));
  std::size_t lost = 0, rebuilding = 0, waiting = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].writable) {
      ++lost;
      if (failed) failed->push_back(i);
    } else if (members[i].stale.failed) {
      return 1;
    } else if (!members[i].readable) {
      ++rebuilding;
      if (members[i].stale.present && !members[i].stale.running) ++waiting;
    }
  }
  const std::size_t down = lost + rebuilding;
  if (down == 0) return 0;
  bool survives = v.level == 5 ? down == 1 : v.level == 1;
  if (v.level == 1)
    for (std::size_t p = 0; p + 1 < members.size(); p += 2)
      if (!members[p].readable && !members[p + 1].readable) survives = false;
  if (!survives) return 1;
  if (lost) return 3;
  return waiting == rebuilding ? 4 : 5;
}

}  // namespace platform::sim

// ---- the controller's configuration (set configuration, 51h) ----
namespace platform::sim {
namespace {

// "<port>-<unit>": the record a set-configuration made the unit's volume with (hexadecimal), or
// "deleted" for a unit whose volume it removed; a unit without a line is as described.
KeyedStateItem& configurationState() {
  static KeyedStateItem item("laci-volumes");
  return item;
}

std::string unitKey(std::uint8_t port, unsigned unit) { return std::to_string(port) + "-" + std::to_string(unit); }

void initializeRedundancy(const MachineStorage& tree, const StorageArrayVolume& v);

constexpr std::uint32_t configurationSignature = 0xD1A9D1A9u;
constexpr std::size_t recordSize = 512;

const StorageTarget* memberDrive(const MachineStorage& tree, std::uint8_t port, std::uint8_t bus, std::uint8_t target) {
  for (const StorageTarget& t : tree.targets)
    if (t.port == port && t.arrayMember && t.lun == 0 && t.bus == bus && t.target == target) return &t;
  return nullptr;
}

// A record's volume laid over its mapped drives (in map order), its disk the `volume` target; false when the
// record is not one the engine can lay out.
bool volumeOfRecord(std::uint8_t port, std::uint8_t unit, const StorageLaci& array, const std::uint8_t* record,
                    StorageTarget& disk) {
  if (readLe32(record) != configurationSignature) return false;
  auto v = std::make_shared<StorageArrayVolume>();
  v->port = port;
  v->unit = unit;
  switch (readLe16(record + 12)) {
    case 0: v->level = 0; break;
    case 2: v->level = 1; break;
    case 3: v->level = 5; break;
    default: return false;  // RAID 4 and unknown codes: no layout
  }
  v->stripeBlocks = readLe16(record + 50);
  v->memberOffset = readLe32(record + 66);
  const bool big = laciBigMaps(array);
  const std::uint8_t* map = record + (big ? 98 : 46);
  const unsigned positions = big ? 128 : 32;
  for (unsigned bit = 0; bit < positions && array.drivesPerBus; ++bit)
    if (map[bit / 8] & (1u << (bit % 8)))
      v->members.emplace_back(static_cast<std::uint8_t>(bit / array.drivesPerBus),
                              static_cast<std::uint8_t>(bit % array.drivesPerBus));
  const std::size_t n = v->members.size();
  if (v->stripeBlocks == 0 || n == 0 || (v->level == 1 && n % 2) || (v->level == 5 && n < 3)) return false;
  disk = StorageTarget();
  disk.port = port;
  disk.target = static_cast<std::uint8_t>(64 + unit);
  disk.blocks = readLe64(record + 16);
  disk.blockSize = readLe16(record + 24);
  const std::uint64_t data = v->level == 0 ? n : v->level == 1 ? n / 2 : n - 1;
  const std::uint64_t rows = (disk.blocks + data * v->stripeBlocks - 1) / (data * v->stripeBlocks);
  v->memberBlocks = rows * v->stripeBlocks;
  disk.arrayVolume = v;
  return disk.blocks != 0 && disk.blockSize != 0;
}

}  // namespace

std::vector<StorageTarget> arrayVolumeDisks(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array) {
  std::map<unsigned, StorageTarget> units;
  for (const StorageTarget& t : tree.targets)
    if (t.port == port && t.arrayVolume && !t.arrayMember) units[t.arrayVolume->unit] = t;
  auto lines = configurationState().read();
  const std::string prefix = std::to_string(port) + "-";
  for (const auto& [key, value] : *lines) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    const unsigned long unit = std::strtoul(key.c_str() + prefix.size(), nullptr, 10);
    if (unit > 255) continue;
    units.erase(static_cast<unsigned>(unit));
    std::vector<std::uint8_t> record;
    StorageTarget disk;
    // A damaged line configures nothing.
    if (value != "deleted" && parseStateHexText(value, record) && record.size() == recordSize &&
        volumeOfRecord(port, static_cast<std::uint8_t>(unit), array, record.data(), disk))
      units[static_cast<unsigned>(unit)] = disk;
  }
  std::vector<StorageTarget> disks;
  for (auto& [unit, disk] : units) disks.push_back(std::move(disk));
  return disks;
}

std::uint8_t configureArrayVolume(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array,
                                  std::uint8_t unit, const std::uint8_t* record, std::uint32_t length) {
  constexpr std::uint8_t done = 0, refused = 1, noSuchUnit = 2, badLength = 4;
  if (length < recordSize) return badLength;
  const std::vector<StorageTarget> live = arrayVolumeDisks(tree, port, array);
  const bool unitLive =
      std::any_of(live.begin(), live.end(), [unit](const StorageTarget& d) { return d.arrayVolume->unit == unit; });
  if (std::all_of(record, record + recordSize, [](std::uint8_t b) { return b == 0; })) {
    if (!unitLive) return noSuchUnit;
    return configurationState().write({{unitKey(port, unit), "deleted"}}) ? done : refused;
  }
  StorageTarget disk;
  if (unitLive || !volumeOfRecord(port, unit, array, record, disk)) return refused;
  const StorageArrayVolume& v = *disk.arrayVolume;
  for (auto [bus, target] : v.members) {
    // An absent or failed drive, one of another volume, or one too small for its share: refused.
    const StorageTarget* drive = memberDrive(tree, port, bus, target);
    if (!drive || drive->failed || drive->blockSize != disk.blockSize ||
        v.memberOffset + v.memberBlocks > drive->blocks)
      return refused;
    for (const StorageTarget& other : live)
      for (auto member : other.arrayVolume->members)
        if (member == std::make_pair(bus, target)) return refused;
  }
  if (!configurationState().write({{unitKey(port, unit), stateHexText(record, recordSize)}})) return refused;
  initializeRedundancy(tree, v);
  return done;
}

namespace {

bool inVolume(const StorageTarget& disk, const StorageTarget& drive) {
  for (auto [bus, target] : disk.arrayVolume->members)
    if (bus == drive.bus && target == drive.target) return true;
  return false;
}

// Blocks [from, to) of the member made again from the other members.
bool remakeMemberRange(const StorageArrayVolume& v, const std::vector<const StorageTarget*>& drives, std::size_t which,
                       std::uint64_t from, std::uint64_t to) {
  const std::uint64_t chunk = 256;
  const std::size_t size = drives[which]->blockSize;
  std::vector<std::uint8_t> made(static_cast<std::size_t>(chunk) * size), other(made.size());
  for (std::uint64_t at = from; at < to; at += chunk) {
    const std::uint64_t n = std::min(chunk, to - at);
    const std::size_t bytes = static_cast<std::size_t>(n) * size;
    if (v.level == 1) {
      if (!readStoreBlocks(*drives[which ^ 1], at, n, made.data())) return false;
    } else {
      std::memset(made.data(), 0, bytes);
      for (std::size_t i = 0; i < drives.size(); ++i) {
        if (i == which) continue;
        if (!readStoreBlocks(*drives[i], at, n, other.data())) return false;
        xorInto(made.data(), other.data(), bytes);
      }
    }
    if (!writeStoreBlocks(*drives[which], at, n, made.data())) return false;
  }
  return true;
}

// The member's blocks of the volume made again from the other members: a RAID 1 member from its pair's
// other, a RAID 5 one as the XOR of the rest of each row.
bool rebuildMember(const MachineStorage& tree, const StorageTarget& disk, std::size_t which) {
  const StorageArrayVolume& v = *disk.arrayVolume;
  std::vector<const StorageTarget*> drives;
  // A described volume without its share takes the rest of each member.
  std::uint64_t length = v.memberBlocks ? v.memberBlocks : ~std::uint64_t{0};
  for (auto [bus, target] : v.members) {
    drives.push_back(memberDrive(tree, v.port, bus, target));
    if (!drives.back() || drives.back()->blocks < v.memberOffset) return false;
    if (!v.memberBlocks) length = std::min(length, drives.back()->blocks - v.memberOffset);
  }
  // Where every member reads zeros the member made again reads zeros too, as it does already: only the
  // blobs' ranges and the blocks the stores hold are made, not the whole of a large drive.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const StorageTarget* drive : drives)
    if (!storeNonZeroRanges(*drive, ranges)) return false;
  std::sort(ranges.begin(), ranges.end());
  const std::uint64_t first = v.memberOffset, last = v.memberOffset + length;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> made;
  for (auto [from, to] : ranges) {
    from = std::max(from, first);
    to = std::min(to, last);
    if (from >= to) continue;
    if (!made.empty() && from <= made.back().second)
      made.back().second = std::max(made.back().second, to);
    else
      made.emplace_back(from, to);
  }
  for (auto [from, to] : made)
    if (!remakeMemberRange(v, drives, which, from, to)) return false;
  return true;
}

// A new volume's members agree from its start, whatever the drives held before, as the controller
// initialises a redundant volume: each mirror is its pair's copy and each RAID 5 row's parity unit the
// XOR of the row's data. Else a member made again later from the others would not hold what was
// written. Only where a member holds data can they disagree.
void initializeRedundancy(const MachineStorage& tree, const StorageArrayVolume& v) {
  if (v.level != 1 && v.level != 5) return;
  std::vector<const StorageTarget*> drives;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (auto [bus, target] : v.members) {
    drives.push_back(memberDrive(tree, v.port, bus, target));
    if (!drives.back() || !storeNonZeroRanges(*drives.back(), ranges)) return;
  }
  const std::uint64_t first = v.memberOffset, last = v.memberOffset + v.memberBlocks, s = v.stripeBlocks;
  const std::uint64_t n = drives.size();
  for (auto [from, to] : ranges) {
    from = std::max(from, first);
    to = std::min(to, last);
    if (from >= to) continue;
    if (v.level == 1) {
      for (std::size_t pair = 0; pair + 1 < drives.size(); pair += 2)
        if (!remakeMemberRange(v, drives, pair + 1, from, to)) return;
      continue;
    }
    for (std::uint64_t row = (from - first) / s; first + row * s < to; ++row)
      if (!remakeMemberRange(v, drives, static_cast<std::size_t>(n - 1 - row % n), first + row * s,
                             first + (row + 1) * s))
        return;
  }
}

std::string portText(std::uint8_t port) { return std::to_string(port); }

}  // namespace

void laciDirectWrite(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array, const StorageTarget& drive) {
  if (array.directWritesUnnoticed) return;
  const std::string key = "written-" + drive.key();
  if (!recoveryState().value(key).empty()) return;
  // Only a member of a redundant volume can be rebuilt; a RAID 0 one keeps what was written.
  for (const StorageTarget& disk : arrayVolumeDisks(tree, port, array))
    if (disk.arrayVolume->level != 0 && inVolume(disk, drive)) {
      recoveryState().write({{key, portText(port)}});
      return;
    }
}

std::uint8_t laciBackgroundCommand(const MachineStorage& tree, std::uint8_t port, std::uint8_t code) {
  constexpr std::uint8_t done = 0, refused = 1;
  const std::string reset = "reset-" + portText(port), paused = "paused-" + portText(port);
  const std::uint64_t now = scaledCountMs();
  auto lines = recoveryState().read();
  std::vector<std::pair<std::string, std::string>> changes;
  auto eachStale = [&](auto change) {
    for (const auto& [key, value] : *lines) {
      if (key.compare(0, 6, "stale-") != 0) continue;
      const StorageTarget* drive = nullptr;
      for (const StorageTarget& t : tree.targets)
        if (t.port == port && t.arrayMember && "stale-" + t.key() == key) drive = &t;
      if (!drive) continue;
      // A cleared line is no stale member.
      Stale s = staleOf(key, value);
      if (!s.present || s.failed) continue;
      change(s);
      changes.emplace_back(key, s.text());
    }
  };
  switch (code) {
    case laci::resetController: changes.emplace_back(reset, "1"); break;
    case laci::resumeAfterReset: {
      if (recoveryState().value(reset).empty()) return done;
      changes.emplace_back(reset, "");
      // What was written behind its back the controller finds now: those members wait for their rebuild.
      const bool running = recoveryState().value(paused).empty();
      for (const auto& [key, value] : *lines) {
        if (key.compare(0, 8, "written-") != 0 || value != portText(port)) continue;
        Stale s;
        s.running = running;
        s.sinceMs = now;
        changes.emplace_back(key, "");
        changes.emplace_back("stale-" + key.substr(8), s.text());
      }
      break;
    }
    case laci::pauseBackgroundActivity:
      changes.emplace_back(paused, "1");
      eachStale([now](Stale& s) {
        s.doneMs = s.ranMs(now);
        s.running = false;
      });
      break;
    case laci::resumeBackgroundActivity:
      changes.emplace_back(paused, "");
      eachStale([now](Stale& s) {
        if (s.running) return;
        s.running = true;
        s.sinceMs = now;
      });
      break;
    default: return refused;
  }
  return recoveryState().write(changes) ? done : refused;
}

void settleLaciRecoveries(const MachineStorage& tree, std::uint8_t port, const StorageLaci& array) {
  // Asked on every command of the controller: the write directory as the command resolved it.
  auto lines = recoveryState().read(commandWriteDirectory());
  if (lines->empty()) return;
  const std::vector<StorageTarget> disks = arrayVolumeDisks(tree, port, array);
  const std::uint64_t now = scaledCountMs();
  std::vector<std::pair<std::string, std::string>> changes;
  for (const StorageTarget& t : tree.targets) {
    if (t.port != port || !t.arrayMember) continue;
    const std::string key = "stale-" + t.key(), written = "written-" + t.key();
    std::vector<const StorageTarget*> holding;
    for (const StorageTarget& disk : disks)
      if (inVolume(disk, t)) holding.push_back(&disk);
    // A drive no longer in a volume has nothing to rebuild.
    if (holding.empty()) {
      for (const std::string& k : {key, written})
        if (lines->count(k) && !lines->at(k).empty()) changes.emplace_back(k, "");
      continue;
    }
    auto line = lines->find(key);
    if (line == lines->end() || line->second.empty()) continue;
    const Stale s = staleOf(key, line->second);
    // A paused rebuild never ends, whatever time it has run.
    if (s.failed || !s.running || s.ranMs(now) < std::uint64_t{array.rebuildSeconds} * 1000) continue;
    if (array.rebuildFails) {
      changes.emplace_back(key, "failed");
      continue;
    }
    bool rebuilt = true;
    for (const StorageTarget* disk : holding) {
      const auto& members = disk->arrayVolume->members;
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i] == std::make_pair(t.bus, t.target)) rebuilt = rebuildMember(tree, *disk, i) && rebuilt;
    }
    changes.emplace_back(key, rebuilt ? "" : "failed");
  }
  if (!changes.empty()) recoveryState().write(changes);
}

}  // namespace platform::sim
