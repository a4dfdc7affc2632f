// A disk's blocks: the media blob read by range, zeros past it up to the capacity, and over both the
// overlay that writes leave in the machine state, so the blob is never written and every process sees
// the same disk. The overlay is records of 'Z' (a zero extent: lba, count) and 'D' (lba, count, the
// blocks), each lba and count little-endian 64-bit, after the magic "OVL1"; data records are always
// newer than the zero extents under them.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/sim/storage_sim.h"

namespace platform::sim {
namespace {

const char overlayMagic[] = "OVL1";

struct Overlay {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> zeros;
  std::map<std::uint64_t, std::string> blocks;
};

std::uint64_t readLe64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
void appendLe64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
}

// A damaged overlay (cut short, an unknown record, a range past the capacity) is refused whole.
bool parseOverlay(const StorageTarget& t, const std::string& content, Overlay& overlay) {
  if (content.empty()) return true;
  if (content.compare(0, 4, overlayMagic) != 0) return false;
  std::size_t at = 4;
  while (at < content.size()) {
    if (content.size() - at < 17) return false;
    char kind = content[at];
    std::uint64_t lba = readLe64(&content[at + 1]), count = readLe64(&content[at + 9]);
    at += 17;
    if (count == 0 || lba >= t.blocks || count > t.blocks - lba) return false;
    if (kind == 'Z') {
      overlay.zeros.emplace_back(lba, count);
    } else if (kind == 'D') {
      if (count > (content.size() - at) / t.blockSize) return false;
      for (std::uint64_t i = 0; i < count; ++i, at += t.blockSize)
        overlay.blocks[lba + i] = content.substr(at, t.blockSize);
    } else {
      return false;
    }
  }
  return true;
}

std::string encodeOverlay(const Overlay& overlay) {
  std::string s = overlayMagic;
  for (auto [lba, count] : overlay.zeros) {
    s += 'Z';
    appendLe64(s, lba);
    appendLe64(s, count);
  }
  for (auto it = overlay.blocks.begin(); it != overlay.blocks.end();) {
    // One record per run of consecutive blocks.
    auto end = it;
    std::uint64_t n = 0;
    while (end != overlay.blocks.end() && end->first == it->first + n) ++end, ++n;
    s += 'D';
    appendLe64(s, it->first);
    appendLe64(s, n);
    for (; it != end; ++it) s += it->second;
  }
  return s;
}

std::string overlayItem(const StorageTarget& t) { return "storage-" + t.key(); }

bool inRange(const StorageTarget& t, std::uint64_t lba, std::uint64_t count) {
  return t.blockSize && lba <= t.blocks && count <= t.blocks - lba;
}

// Zeroed runs are kept apart and in order: a range that meets or overlaps kept ones joins them, so a disk
// formatted again and again keeps one extent per run instead of one per request.
void addZeroExtent(Overlay& overlay, std::uint64_t lba, std::uint64_t count) {
  std::uint64_t from = lba, to = lba + count;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
  kept.reserve(overlay.zeros.size() + 1);
  for (auto [zl, zc] : overlay.zeros) {
    if (zl + zc < from || zl > to) {
      kept.emplace_back(zl, zc);
    } else {
      from = std::min(from, zl);
      to = std::max(to, zl + zc);
    }
  }
  kept.emplace_back(from, to - from);
  std::sort(kept.begin(), kept.end());
  overlay.zeros = std::move(kept);
}

bool changeOverlay(const StorageTarget& t, const std::function<void(Overlay&)>& change) {
  bool damaged = false;
  bool ok = updateMachineState(currentWriteDirectory(), overlayItem(t), [&](std::string& content, bool) {
    Overlay overlay;
    if (!parseOverlay(t, content, overlay)) {
      damaged = true;
      return false;
    }
    change(overlay);
    content = encodeOverlay(overlay);
    return true;
  });
  return ok && !damaged;
}

}  // namespace

bool readStoreBlocks(const StorageTarget& t, std::uint64_t lba, std::uint64_t count, std::uint8_t* out) {
  if (!inRange(t, lba, count)) return false;
  Overlay overlay;
  std::string content;
  if (readMachineState(currentWriteDirectory(), overlayItem(t), content) && !parseOverlay(t, content, overlay))
    return false;
  std::uint64_t bytes = count * t.blockSize, offset = lba * t.blockSize;
  std::memset(out, 0, bytes);
  if (!t.mediaFile.empty()) {
    std::int64_t size = regularFileSize(t.mediaFile);
    if (size < 0) return false;
    if (offset < static_cast<std::uint64_t>(size)) {
      std::string part;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size - offset));
      if (!readFileRange(t.mediaFile, offset, want, part) || part.size() != want) return false;
      std::memcpy(out, part.data(), part.size());
    }
  }
  for (auto [zl, zc] : overlay.zeros) {
    std::uint64_t from = std::max(lba, zl), to = std::min(lba + count, zl + zc);
    if (from < to) std::memset(out + (from - lba) * t.blockSize, 0, (to - from) * t.blockSize);
  }
  for (auto it = overlay.blocks.lower_bound(lba); it != overlay.blocks.end() && it->first < lba + count; ++it)
    std::memcpy(out + (it->first - lba) * t.blockSize, it->second.data(), t.blockSize);
  return true;
}

bool writeStoreBlocks(const StorageTarget& t, std::uint64_t lba, std::uint64_t count, const std::uint8_t* in) {
  if (!inRange(t, lba, count)) return false;
  if (count == 0) return true;
  return changeOverlay(t, [&](Overlay& overlay) {
    for (std::uint64_t i = 0; i < count; ++i)
      overlay.blocks[lba + i].assign(reinterpret_cast<const char*>(in + i * t.blockSize), t.blockSize);
  });
}

bool zeroStoreBlocks(const StorageTarget& t, std::uint64_t lba, std::uint64_t count) {
  if (!inRange(t, lba, count)) return false;
  if (count == 0) return true;
  return changeOverlay(t, [&](Overlay& overlay) {
    overlay.blocks.erase(overlay.blocks.lower_bound(lba), overlay.blocks.lower_bound(lba + count));
    addZeroExtent(overlay, lba, count);
  });
}

}  // namespace platform::sim
