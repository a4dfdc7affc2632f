// A disk's blocks: the media blob read by range, zeros past it up to the capacity, and over both what
// writes and formats left in the machine state, so the blob is never written and every process sees
// the same disk. Two items per disk:
// - "storage-<key>-blocks", a sparse file holding each written block at its own offset (lba times the
//   block size), written in place by position;
// - "storage-<key>", the extent map: "OVM2", the block size (little-endian 32-bit), then records of
//   one kind byte ('D' the blocks file holds the range, 'Z' the range reads as zeros) and lba and count
//   (little-endian 64-bit), in order, apart, neighbours of one kind joined. A range in neither reads
//   from the blob.
// A command's new blocks are written before the map that names them replaces the old one (under the
// machine-state lock, atomically), so after a killed process they read all old or all new; blocks the
// map names already are overwritten in place afterwards (without the lock when the command writes only
// such blocks and the map is current), each one old or new. The page cache outlives
// a killed process, so nothing is synced. A write the file system has no room for fails and changes
// nothing, unless its data is what the blocks hold already (a restore of saved blocks), which needs no
// room. Nor do the blocks take the reserve of the write directory's file system (storeReserve, so that
// a long destructive test never fills the host): the free room is asked once per roomCheckEvery bytes
// written, and a write that would go below the reserve fails the same way, unless its blocks have their
// room already. A damaged or missing map beside a blocks file, or either item not a regular file, fails the
// disk's commands, and the verdict of each names the item and what is wrong with it. An overlay of the
// former single-item format ("OVL1": records of 'Z' lba count and 'D' lba count blocks, data newer than
// the zeros under it) is converted on first use; under a CD-ROM's name it was the diskette's and is
// dropped.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "platform/process/named_lock.h"
#include "platform/process/process.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

const char mapMagic[] = "OVM2";
const char oldMagic[] = "OVL1";
constexpr std::size_t mapHeader = 8;
constexpr std::size_t recordSize = 17;

struct Extent {
  std::uint64_t lba;
  std::uint64_t count;
  char kind;
  std::uint64_t end() const { return lba + count; }
};
using ExtentMap = std::vector<Extent>;

std::uint64_t readLe64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
void appendLe(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// The range takes one kind; what it covers of other extents goes, neighbours of its kind join it.
void setRange(ExtentMap& map, std::uint64_t lba, std::uint64_t count, char kind) {
  const std::uint64_t end = lba + count;
  ExtentMap out;
  out.reserve(map.size() + 2);
  bool placed = false;
  auto add = [&](const Extent& e) {
    if (!out.empty() && out.back().kind == e.kind && out.back().end() == e.lba)
      out.back().count += e.count;
    else
      out.push_back(e);
  };
  for (const Extent& e : map) {
    if (e.end() <= lba) {
      add(e);
      continue;
    }
    if (e.lba < lba) add({e.lba, lba - e.lba, e.kind});
    if (!placed && e.lba >= lba) {
      add({lba, count, kind});
      placed = true;
    }
    if (e.lba >= end) {
      add(e);
    } else if (e.end() > end) {
      if (!placed) {
        add({lba, count, kind});
        placed = true;
      }
      add({end, e.end() - end, e.kind});
    }
  }
  if (!placed) add({lba, count, kind});
  map = std::move(out);
}

std::string encodeMap(const StorageTarget& t, const ExtentMap& map) {
  std::string s = mapMagic;
  appendLe(s, t.blockSize, 4);
  for (const Extent& e : map) {
    s += e.kind;
    appendLe(s, e.lba, 8);
    appendLe(s, e.count, 8);
  }
  return s;
}

// A map of another block size, out of order, overlapping or past the capacity is damaged: false, with
// what is wrong in `why`.
bool parseMap(const StorageTarget& t, const std::string& content, ExtentMap& map, std::string& why) {
  map.clear();
  if (content.size() < mapHeader || content.compare(0, 4, mapMagic) != 0 ||
      (content.size() - mapHeader) % recordSize != 0) {
    why = "no block map (" + std::to_string(content.size()) + " bytes, not the \"" + mapMagic +
          "\" header and whole records)";
    return false;
  }
  std::uint32_t blockSize = 0;
  for (int i = 7; i >= 4; --i) blockSize = blockSize << 8 | static_cast<unsigned char>(content[i]);
  if (blockSize != t.blockSize) {
    why = "a map of " + std::to_string(blockSize) + "-byte blocks, the disk's are " + std::to_string(t.blockSize);
    return false;
  }
  std::uint64_t last = 0;
  for (std::size_t at = mapHeader; at < content.size(); at += recordSize) {
    const char kind = content[at];
    const std::uint64_t lba = readLe64(&content[at + 1]), count = readLe64(&content[at + 9]);
    const char* fault = kind != 'D' && kind != 'Z' ? "of no known kind"
                        : count == 0               ? "empty"
                        : lba < last               ? "out of order or overlapping the one before"
                        : lba >= t.blocks || count > t.blocks - lba ? "past the disk's end"
                                                                    : nullptr;
    if (fault) {
      why = "its record " + std::to_string((at - mapHeader) / recordSize + 1) + " (blocks " + std::to_string(lba) +
            " on, " + std::to_string(count) + " of them) is " + fault;
      return false;
    }
    map.push_back({lba, count, kind});
    last = lba + count;
  }
  return true;
}

std::string mapItem(const StorageTarget& t) { return "storage-" + t.key(); }
std::string blocksItem(const StorageTarget& t) { return "storage-" + t.key() + "-blocks"; }

bool inRange(const StorageTarget& t, std::uint64_t lba, std::uint64_t count) {
  return t.blockSize && lba <= t.blocks && count <= t.blocks - lba;
}

// What one process keeps of a disk: the blob and the blocks file open, the map as last read.
struct Store {
  std::mutex mutex;
  std::string writeDirectory;
  std::string blocksPath;
  PositionedFile media;
  bool mediaOpened = false;
  PositionedFile blocks;
  HeldFile held;
  ExtentMap map;
  // Why the disk's commands fail, naming the item and what is wrong with it; empty for a sound store.
  std::string damage;
  std::unique_ptr<NamedLock> lock;
  std::uint32_t lockOwner = 0;
  // The state directory's version when the map was last found current (platform/files/directory_watch.h).
  bool looked = false;
  std::uint64_t version = 0;
  // What may still be written before the file system's free room is asked again.
  std::uint64_t allowance = 0;
};

std::mutex& storesMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::shared_ptr<Store>>& stores() {
  static std::map<std::string, std::shared_ptr<Store>> s;
  return s;
}

// Moves when the stores are forgotten, so that no thread keeps using one of them.
std::atomic<std::uint64_t> storesForgotten{0};

std::shared_ptr<Store> storeOf(const StorageTarget& t, const std::string& writeDirectory) {
  // The disks of this thread's last commands (a volume's members take turns), found again without
  // building their names.
  struct Kept {
    KeptTargetName target;
    std::string writeDirectory;
    std::uint64_t forgotten = 0;
    std::shared_ptr<Store> store;
  };
  thread_local Kept kept[4];
  thread_local std::size_t next = 0;
  const std::uint64_t forgotten = storesForgotten.load();
  for (const Kept& k : kept)
    if (k.store && k.forgotten == forgotten && k.target.names(t) && k.writeDirectory == writeDirectory) return k.store;
  const std::string name = writeDirectory + '\n' + t.key() + '\n' + t.mediaFile;
  std::lock_guard<std::mutex> guard(storesMutex());
  std::shared_ptr<Store>& store = stores()[name];
  if (!store) {
    store = std::make_shared<Store>();
    store->writeDirectory = writeDirectory;
    store->blocksPath = joinPath(machineStateDirectory(writeDirectory), blocksItem(t));
  }
  Kept& k = kept[next++ % std::size(kept)];
  k.target.keep(t);
  k.writeDirectory = writeDirectory;
  k.forgotten = forgotten;
  k.store = store;
  return store;
}

// The blocks file open as the path names it now; `create` makes it when missing.
bool openBlocks(Store& s, bool create) {
  if (s.blocks.isOpen() && s.blocks.sameAs(s.blocksPath)) return true;
  if (s.blocks.open(s.blocksPath, PositionedFile::Open::update)) return true;
  return create && errno == ENOENT && s.blocks.open(s.blocksPath, PositionedFile::Open::create);
}

// Whether the blocks file holds every block of [lba, end).
bool heldWhole(const ExtentMap& map, std::uint64_t lba, std::uint64_t end) {
  auto e = std::upper_bound(map.begin(), map.end(), lba, [](std::uint64_t l, const Extent& x) { return l < x.end(); });
  for (std::uint64_t at = lba; at < end; at = e->end(), ++e)
    if (e == map.end() || e->kind != 'D' || e->lba > at) return false;
  return true;
}

bool hasData(const ExtentMap& map) {
  return std::any_of(map.begin(), map.end(), [](const Extent& e) { return e.kind == 'D'; });
}

std::string mapFile(const Store& s, const StorageTarget& t) {
  return joinPath(machineStateDirectory(s.writeDirectory), mapItem(t));
}

std::string mapDamage(const Store& s, const StorageTarget& t, const std::string& why) {
  return "the machine state " + mapFile(s, t) + " is damaged: " + why;
}

// The map and the blocks file as a content of the map item tells: why the disk is damaged, or empty.
std::string takeMap(Store& s, const StorageTarget& t, const std::string& content, bool exists) {
  if (!exists) {
    s.map.clear();
    s.blocks.close();
    // Blocks without a map that names them are a damaged overlay.
    if (!entryExists(s.blocksPath)) return {};
    return "the machine state " + mapFile(s, t) + " is missing beside its blocks file " + s.blocksPath +
           ": no map names the disk's written blocks";
  }
  std::string why;
  if (!parseMap(t, content, s.map, why)) return mapDamage(s, t, why);
  const bool data = hasData(s.map);
  if ((!data && !entryExists(s.blocksPath)) || openBlocks(s, false)) return {};
  return mapDamage(s, t, std::string(data ? "it names written blocks, but " : "") + "its blocks file " +
                             s.blocksPath + " cannot be opened: " + readRefusalText());
}

// Blocks of the blob (zeros past it), the map's zeros and the blocks file, straight into `out`.
bool readRange(Store& s, const StorageTarget& t, std::uint64_t lba, std::uint64_t count, std::uint8_t* out) {
  const std::uint64_t end = lba + count, size = t.blockSize;
  auto fromBlob = [&](std::uint64_t from, std::uint64_t to) {
    std::uint8_t* at = out + (from - lba) * size;
    std::uint64_t bytes = (to - from) * size, got = 0;
    if (!t.mediaFile.empty()) {
      if (!s.mediaOpened) {
        // The blob is never written: its blocks are read from memory, not one system call a read.
        s.mediaOpened = s.media.open(t.mediaFile, PositionedFile::Open::read);
        if (s.mediaOpened) s.media.mapForReading();
      }
      if (!s.mediaOpened) return false;
      std::int64_t n = s.media.readAt(from * size, at, bytes);
      if (n < 0) {
        // The description's medium cut short or gone bad under a running command: the run names it
        // (once, whatever blocks it tried).
        const std::string why = std::strerror(errno);
        const std::int64_t now = regularFileSize(t.mediaFile);
        noteStateRefusal("the medium " + t.mediaFile + " of storage target " + t.key() + " cannot be read: " + why +
                         (now >= 0 ? "; the file now holds " + std::to_string(now) + " bytes" : "; the file is gone"));
        return false;
      }
      got = static_cast<std::uint64_t>(n);
    }
    std::memset(at + got, 0, bytes - got);
    return true;
  };
  std::uint64_t at = lba;
  auto e = std::upper_bound(s.map.begin(), s.map.end(), lba, [](std::uint64_t l, const Extent& x) { return l < x.end(); });
  for (; at < end && e != s.map.end() && e->lba < end; ++e) {
    if (e->lba > at && !fromBlob(at, e->lba)) return false;
    const std::uint64_t from = std::max(at, e->lba), to = std::min(end, e->end());
    std::uint8_t* into = out + (from - lba) * size;
    const std::uint64_t bytes = (to - from) * size;
    if (e->kind == 'Z') {
      std::memset(into, 0, bytes);
    } else {
      std::int64_t n = s.blocks.readAt(from * size, into, bytes);
      if (n < 0) return false;
      // Never written past the file's end: zeros.
      std::memset(into + n, 0, bytes - static_cast<std::uint64_t>(n));
    }
    at = to;
  }
  return at >= end || fromBlob(at, end);
}

// The map as this process last read it, read again only when it was replaced; an old-format overlay
// is converted first. False for a damaged disk.
bool convertOld(Store& s, const StorageTarget& t);

bool lookAgain(Store& s, const StorageTarget& t, bool convert);

// `convert` false (the lock held): an old-format overlay is a damaged one. While nothing of the state
// directory moved since the last look the map and the blocks file stand as they were, and no path is
// looked up; a disk found damaged looks every time.
bool refresh(Store& s, const StorageTarget& t, bool convert = true) {
  const std::uint64_t version = machineStateVersion(s.writeDirectory);
  if (s.looked && s.version == version) return true;
  s.looked = lookAgain(s, t, convert);
  s.version = version;
  return s.looked;
}

bool lookAgain(Store& s, const StorageTarget& t, bool convert) {
  std::string content, refusal;
  switch (readMachineStateAgain(s.writeDirectory, mapItem(t), s.held, content, &refusal)) {
    case StateRead::Unchanged:
      break;
    case StateRead::Missing:
      s.damage = takeMap(s, t, content, false);
      break;
    case StateRead::Refused:
      s.damage = refusal;
      break;
    case StateRead::Read:
      if (convert && content.compare(0, 4, oldMagic) == 0) {
        s.held.release();
        if (!convertOld(s, t)) return false;
        return lookAgain(s, t, false);
      }
      s.damage = takeMap(s, t, content, true);
      break;
  }
  // Named in the verdict of every command that fails on it, as an item that cannot be read at all is.
  if (!s.damage.empty()) noteStateRefusal(s.damage);
  return s.damage.empty();
}

// Changes the map under the machine-state lock (the store keeps its lock file open): `change` gets
// the map as it stands (the blocks file open when it is there) and returns false to fail, leaving the
// map as it was; `changed` tells whether the map is to be replaced. The map of a disk's first write is
// made before its blocks file.
bool changeMap(Store& s, const StorageTarget& t,
               const std::function<bool(ExtentMap& map, bool& changed)>& change) {
  const std::string directory = machineStateDirectory(s.writeDirectory);
  const std::string mapPath = mapFile(s, t);
  // A forked child shares its parent's lock file description, and so its lock: it opens its own.
  if (s.lock && s.lockOwner != currentProcessId()) s.lock.reset();
  if (!s.lock) {
    s.lockOwner = currentProcessId();
    if (!makeDirectories(directory) || !makeOwnDirectory(directory)) {
      const std::string why = machineStateDirectoryRefusal(s.writeDirectory);
      if (!why.empty()) noteStateRefusal(why);
      return false;
    }
    s.lock = std::make_unique<NamedLock>(joinPath(s.writeDirectory, "locks"), "machine-state");
  }
  if (!s.lock->ok() || s.lock->lock(0) != NamedLock::Result::Obtained) return false;
  // Under the lock the map is looked at as it stands now, not as the request found it.
  forgetStateVersion();
  bool ok = refresh(s, t, false);
  if (ok && !s.held.sameAs(mapPath, false)) {
    // No map yet (and no blocks file, or the disk would be damaged).
    ok = writeFileAtomic(mapPath, encodeMap(t, {}), 0600, false);
    s.held.release();
    forgetStateVersion();
    ok = ok && refresh(s, t, false);
  }
  ExtentMap map = s.map;
  bool changed = false;
  ok = ok && change(map, changed);
  if (ok && changed) {
    ok = writeFileAtomic(mapPath, encodeMap(t, map), 0600, false);
    s.held.release();
    if (ok) s.map = std::move(map);
  }
  bumpStateGeneration(s.writeDirectory);
  forgetStateVersion();
  s.lock->unlock();
  return ok;
}

bool convertOld(Store& s, const StorageTarget& t) {
  bool converted = false;
  updateMachineState(s.writeDirectory, mapItem(t), [&](std::string& content, bool exists) {
    if (!exists) return false;
    if (content.compare(0, 4, oldMagic) != 0) {
      converted = true;  // another process was first
      return false;
    }
    // The diskette shared the DVD-ROM's state item once: a CD-ROM never takes writes, so what lies
    // there is not its own.
    if (t.type == StorageTargetType::Cdrom) {
      content = encodeMap(t, {});
      converted = true;
      return true;
    }
    ExtentMap map, data;
    std::size_t at = 4;
    while (at < content.size()) {
      if (content.size() - at < recordSize) return false;
      const char kind = content[at];
      const std::uint64_t lba = readLe64(&content[at + 1]), count = readLe64(&content[at + 9]);
      at += recordSize;
      if (count == 0 || lba >= t.blocks || count > t.blocks - lba) return false;
      if (kind == 'Z') {
        setRange(map, lba, count, 'Z');
      } else if (kind == 'D') {
        if (count > (content.size() - at) / t.blockSize) return false;
        if (!openBlocks(s, true) || !s.blocks.writeAt(lba * t.blockSize, &content[at], count * t.blockSize))
          return false;
        at += count * t.blockSize;
        data.push_back({lba, count, 'D'});
      } else {
        return false;
      }
    }
    // The data is newer than the zeros under it.
    for (const Extent& e : data) setRange(map, e.lba, e.count, 'D');
    content = encodeMap(t, map);
    converted = true;
    return true;
  });
  if (!converted) {
    s.damage = mapDamage(s, t, "an overlay of the former format that cannot be converted");
    noteStateRefusal(s.damage);
  }
  return converted;
}

// The last write of this thread that found no room, and the room there was.
struct RoomShortage {
  bool wanted = false;
  std::uint64_t free = 0;
};
thread_local RoomShortage roomShortage;

void noteNoRoom(const Store& s) {
  roomShortage = {true, roomToGrow(s.blocksPath)};
  setStorageErrorDetail(storage::errorDiskFull,
                        "the simulated disk's store is full: " + std::to_string(roomShortage.free) + " bytes free");
}

bool isNoRoom(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// The file system is asked at most once per so many bytes written: between two looks a store writes
// no more than this, nor more than the room above the reserve that the last look found.
constexpr std::uint64_t roomCheckEvery = 64u << 20;

std::uint64_t storeReserve(std::uint64_t fileSystemSize) {
  constexpr std::uint64_t megabyte = 1u << 20;
  if (const char* value = std::getenv(storeReserveSetting); value != nullptr && *value >= '0' && *value <= '9') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long megabytes = std::strtoull(value, &end, 10);
    if (errno == 0 && *end == '\0') return megabytes > UINT64_MAX / megabyte ? UINT64_MAX : megabytes * megabyte;
  }
  // A file system's size is no measure of its room where it lies on a shared or thin-provisioned disk
  // (a size of 252 GB leaving 19 GB free): a tenth of it could be more than is free, so the default is
  // a fixed 4 GiB, a tenth of a file system smaller than 40 GiB.
  return std::min<std::uint64_t>(fileSystemSize / 10, 4096 * megabyte);
}

// Whether `bytes` more may be written and leave the reserve free; on a refusal the words of it are left
// for the failure (`note`).
bool roomAboveReserve(Store& s, std::uint64_t bytes, bool note) {
  if (bytes <= s.allowance) {
    s.allowance -= bytes;
    return true;
  }
  s.allowance = 0;
  FileSystemSpace space;
  // A file system that cannot be asked still has its own full state to fail a write with.
  if (!fileSystemSpace(s.blocksPath, space)) return true;
  const std::uint64_t reserve = storeReserve(space.size);
  if (space.free >= reserve && space.free - reserve >= bytes) {
    s.allowance = std::min(space.free - reserve - bytes, roomCheckEvery);
    return true;
  }
  if (note) {
    roomShortage = {true, space.free};
    setStorageErrorDetail(storage::errorDiskFull, "the simulated disk's store would leave less than " +
                                                      std::to_string(reserve) + " bytes free on " +
                                                      fileSystemMountPoint(s.blocksPath) + ": " +
                                                      std::to_string(bytes) + " bytes wanted, " +
                                                      std::to_string(space.free) + " free");
  }
  return false;
}

// A run that writes along the disk would replace the map on every command (and a replacement can cost
// the file system a flush). So the new range [from, to) of a command [lba, end), when it begins at most
// `reach` blocks past blocks written before, takes the gap and up to `reach` blocks beyond the command
// along, their present content copied, short of the next extent: the map then changes once per reach.
// Where there is no room for the copies they are not made.
void growAlong(Store& s, const StorageTarget& t, ExtentMap& map, std::uint64_t lba, std::uint64_t end,
               std::uint64_t from, std::uint64_t to) {
  const std::uint64_t reach = std::max<std::uint64_t>((4u << 20) / t.blockSize, 1);
  auto previous = std::find_if(s.map.rbegin(), s.map.rend(), [&](const Extent& e) { return e.end() <= from; });
  if (previous == s.map.rend() || previous->kind != 'D' || from - previous->end() > reach) return;
  // Only a gap before the command itself is free of its other blocks.
  const std::uint64_t gapFrom = from == lba ? previous->end() : from;
  auto next = std::find_if(s.map.begin(), s.map.end(), [&](const Extent& e) { return e.lba >= to; });
  const std::uint64_t aheadTo = to == end ? std::min(next == s.map.end() ? t.blocks : next->lba, to + reach) : to;
  if (gapFrom == from && aheadTo == to) return;
  if (!fileSizeAllowed(aheadTo * t.blockSize)) return;
  std::vector<std::uint8_t> copy;
  // Past the blob (no written blocks lie in these ranges) the blocks read as zeros: a hole holds them
  // without room.
  const std::int64_t blob = t.mediaFile.empty() ? 0 : regularFileSize(t.mediaFile);
  const std::uint64_t blobBlocks = blob > 0 ? static_cast<std::uint64_t>(blob) / t.blockSize : 0;
  // The copies of the blob take room; the reserve is kept from them as from the command's own blocks.
  auto copied = [&](std::uint64_t a, std::uint64_t b) { return a < b ? (std::clamp(blobBlocks, a, b) - a) * t.blockSize : 0; };
  if (!roomAboveReserve(s, copied(gapFrom, from) + copied(to, aheadTo), false)) return;
  auto carry = [&](std::uint64_t a, std::uint64_t b) {
    if (a >= b) return true;
    const std::uint64_t zerosFrom = std::clamp(blobBlocks, a, b);
    if (zerosFrom < b && !s.blocks.punchHole(zerosFrom * t.blockSize, (b - zerosFrom) * t.blockSize)) {
      copy.assign((b - zerosFrom) * t.blockSize, 0);
      if (!s.blocks.writeAt(zerosFrom * t.blockSize, copy.data(), copy.size())) return false;
    }
    if (a == zerosFrom) return true;
    copy.resize((zerosFrom - a) * t.blockSize);
    return readRange(s, t, a, zerosFrom - a, copy.data()) &&
           s.blocks.writeAt(a * t.blockSize, copy.data(), copy.size());
  };
  if (carry(gapFrom, from) && carry(to, aheadTo)) setRange(map, gapFrom, aheadTo - gapFrom, 'D');
}

// Runs `body` on the disk's store with the map current; false for a damaged disk.
template <typename Body>
bool withStore(const StorageTarget& t, Body body) {
  std::shared_ptr<Store> s = storeOf(t, commandWriteDirectory());
  std::lock_guard<std::mutex> guard(s->mutex);
  return refresh(*s, t) && body(*s);
}

}  // namespace

void forgetBlockStores() {
  std::lock_guard<std::mutex> guard(storesMutex());
  stores().clear();
  ++storesForgotten;
}

namespace {

struct LastWriteDirectory {
  bool kept = false;
  bool unset = false;
  std::string setting, resolved;
  std::uint64_t scope = 0;  // the settings scope it was looked at in
};
thread_local LastWriteDirectory lastWriteDirectory;

}  // namespace

const std::string& commandWriteDirectory() {
  LastWriteDirectory& last = lastWriteDirectory;
  const std::uint64_t scope = settingsScopeNumber();
  if (scope && last.scope == scope) return last.resolved;
  last.scope = scope;
  const char* setting = std::getenv("OSTRELWRITEDIR");
  if (last.kept && (setting && *setting ? !last.unset && last.setting == setting : last.unset)) return last.resolved;
  last.resolved = currentWriteDirectory();
  // Unset: the default directory, fixed. A relative setting means what the current directory makes
  // of it, so it is resolved each time.
  last.unset = !setting || !*setting;
  last.kept = last.unset || *setting == pathSeparator;
  last.setting = last.unset ? std::string() : std::string(setting);
  return last.resolved;
}

bool readStoreBlocks(const StorageTarget& t, std::uint64_t lba, std::uint64_t count, std::uint8_t* out) {
  if (t.arrayVolume) return readVolumeBlocks(t, lba, count, out);
  if (!inRange(t, lba, count)) return false;
  return withStore(t, [&](Store& s) { return readRange(s, t, lba, count, out); });
}

bool storeWantedRoom(std::uint64_t& bytesFree) {
  bytesFree = roomShortage.free;
  return roomShortage.wanted;
}

bool writeStoreBlocks(const StorageTarget& t, std::uint64_t lba, std::uint64_t count, const std::uint8_t* in) {
  roomShortage = {};
  if (t.arrayVolume) return writeVolumeBlocks(t, lba, count, in);
  if (!inRange(t, lba, count)) return false;
  if (count == 0) return true;
  const std::uint64_t size = t.blockSize, end = lba + count;
  return withStore(t, [&](Store& s) {
    // Without room the command moves nothing; it still succeeds when the blocks hold its data already.
    auto unchanged = [&] {
      std::vector<std::uint8_t> now(count * size);
      return readRange(s, t, lba, count, now.data()) && std::memcmp(now.data(), in, now.size()) == 0;
    };
    // Blocks carried along as holes take their room only when written.
    auto aboveReserve = [&] {
      return roomAboveReserve(s, count * size, true) || (s.blocks.isOpen() && s.blocks.allocated(lba * size, count * size));
    };
    // Blocks the map names already are overwritten in place, each one old or new, the map left as it
    // is: while the map is the one last read (nothing of the state directory moved) that takes no lock.
    if (s.blocks.isOpen() && heldWhole(s.map, lba, end) && fileSizeAllowed(end * size)) {
      if (!aboveReserve()) return unchanged();
      if (s.blocks.writeAt(lba * size, in, count * size)) return true;
      if (isNoRoom(errno)) noteNoRoom(s);
      return false;
    }
    return changeMap(s, t, [&](ExtentMap& map, bool& changed) {
      if (!fileSizeAllowed(end * size)) {
        noteNoRoom(s);
        return unchanged();
      }
      if (!aboveReserve()) return unchanged();
      // The ranges the map does not hold yet, then the ones it does.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> fresh, held;
      std::uint64_t at = lba;
      for (const Extent& e : map) {
        if (e.end() <= at || e.kind != 'D') continue;
        if (e.lba >= end) break;
        if (e.lba > at) fresh.emplace_back(at, e.lba);
        held.emplace_back(std::max(at, e.lba), std::min(end, e.end()));
        at = std::min(end, e.end());
      }
      if (at < end) fresh.emplace_back(at, end);
      const auto put = [&](std::uint64_t from, std::uint64_t to) {
        if (s.blocks.writeAt(from * size, in + (from - lba) * size, (to - from) * size)) return true;
        if (isNoRoom(errno)) noteNoRoom(s);
        return false;
      };
      if (!fresh.empty()) {
        if (!openBlocks(s, true)) return unchanged();
        for (auto [from, to] : fresh)
          if (!put(from, to)) return unchanged();
        for (auto [from, to] : fresh) setRange(map, from, to - from, 'D');
        growAlong(s, t, map, lba, end, fresh.back().first, fresh.back().second);
        changed = true;
      }
      for (auto [from, to] : held)
        if (!put(from, to)) return false;
      return true;
    });
  });
}

bool storeNonZeroRanges(const StorageTarget& t, std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  if (t.arrayVolume || !t.blockSize) return false;
  return withStore(t, [&](Store& s) {
    if (!t.mediaFile.empty()) {
      const std::int64_t blob = regularFileSize(t.mediaFile);
      // A blob that does not tell its size may hold anything anywhere.
      const std::uint64_t end = blob < 0 ? t.blocks : std::min<std::uint64_t>(t.blocks, (static_cast<std::uint64_t>(blob) + t.blockSize - 1) / t.blockSize);
      if (end) ranges.emplace_back(0, end);
    }
    for (const Extent& e : s.map)
      if (e.kind == 'D') ranges.emplace_back(e.lba, e.end());
    return true;
  });
}

bool zeroStoreBlocks(const StorageTarget& t, std::uint64_t lba, std::uint64_t count) {
  if (t.arrayVolume) return zeroVolumeBlocks(t, lba, count);
  if (!inRange(t, lba, count)) return false;
  if (count == 0) return true;
  return withStore(t, [&](Store& s) {
    if (!changeMap(s, t, [&](ExtentMap& map, bool& changed) {
          setRange(map, lba, count, 'Z');
          changed = true;
          return true;
        }))
      return false;
    // The map no longer names the blocks: their room goes back where the file system can.
    if (s.blocks.isOpen()) s.blocks.punchHole(lba * t.blockSize, count * t.blockSize);
    return true;
  });
}

}  // namespace platform::sim
