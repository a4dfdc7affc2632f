// The FAT layer: FAT16 in its standard on-disk layout (boot sector and BIOS parameter block,
// two FATs, a fixed root directory, clusters), in the partition the master boot record's first entry
// names. Only root-directory files with 8.3 names; no long names, no subdirectories.
#include "platform/storage/volume_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/machine/byte_order.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_sim.h"

namespace platform {
namespace {

constexpr std::uint32_t sector = 512;
constexpr std::uint32_t rootEntries = 512;
constexpr std::uint32_t entrySize = 32;
constexpr std::uint16_t endOfChain = 0xFFFF;

struct Place {
  const StorageTarget* target = nullptr;
  const StorageVolume* volume = nullptr;
  std::string name;  // 11 bytes, blank-padded
};

// "\\.\E:\SSO.DAT" → the volume of E and "SSO     DAT"; nothing for any other shape or a long name.
std::optional<std::string> shortName(const std::string& file) {
  const std::size_t dot = file.find('.');
  const std::string base = file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return std::nullopt;
  std::string name(11, ' ');
  auto allowed = [](unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'()-@^_`{}~", c); };
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!allowed(static_cast<unsigned char>(base[i]))) return std::nullopt;
    name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
  }
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (!allowed(static_cast<unsigned char>(ext[i]))) return std::nullopt;
    name[8 + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[i])));
  }
  return name;
}

std::optional<Place> placeOf(const MachineStorage& tree, const std::string& path) {
  if (tree.host || path.size() < 8 || path.compare(0, 4, "\\\\.\\") != 0 || path[5] != ':' || path[6] != '\\')
    return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[4])));
  const std::string file = path.substr(7);
  if (file.find('\\') != std::string::npos || file.find('/') != std::string::npos) return std::nullopt;
  auto name = shortName(file);
  if (!name) return std::nullopt;
  for (const StorageTarget& t : tree.targets)
    for (const StorageVolume& v : t.volumes)
      if (v.letter == letter && storageTargetAttached(t) && v.blocks > 0 && t.blockSize == sector &&
          v.startBlock + v.blocks <= t.blocks && (v.fileSystem == "FAT" || v.fileSystem == "FAT16"))
        return Place{&t, &v, *name};
  return std::nullopt;
}

// The volume's geometry, decided by its size alone, so the format and every later mount agree.
struct Geometry {
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t totalSectors = 0;
  std::uint32_t clusters = 0;
  std::uint32_t rootStart() const { return 1 + 2 * fatSectors; }
  std::uint32_t dataStart() const { return rootStart() + rootEntries * entrySize / sector; }
};

std::optional<Geometry> geometryOf(std::uint64_t blocks) {
  // FAT16 counts 4,085 to 65,524 clusters.
  if (blocks < 8192 || blocks > 0xFFFFFFFFu) return std::nullopt;
  Geometry g;
  g.totalSectors = static_cast<std::uint32_t>(blocks);
  for (std::uint32_t spc = 1; spc <= 128; spc *= 2) {
    std::uint32_t fat = 1;
    for (int round = 0; round < 4; ++round) {
      const std::uint32_t data = g.totalSectors - 1 - 2 * fat - rootEntries * entrySize / sector;
      fat = ((data / spc + 2) * 2 + sector - 1) / sector;
    }
    const std::uint32_t clusters = (g.totalSectors - 1 - 2 * fat - rootEntries * entrySize / sector) / spc;
    if (clusters >= 4085 && clusters <= 65524) {
      g.sectorsPerCluster = spc;
      g.fatSectors = fat;
      g.clusters = clusters;
      return g;
    }
  }
  return std::nullopt;
}

struct Volume {
  const StorageTarget& target;
  const StorageVolume& volume;
  Geometry g;
  std::vector<std::uint8_t> fat;
  std::vector<std::uint8_t> root;

  bool read(std::uint32_t at, std::uint32_t count, std::uint8_t* out) const {
    return sim::readStoreBlocks(target, volume.startBlock + at, count, out);
  }
  bool write(std::uint32_t at, std::uint32_t count, const std::uint8_t* in) const {
    return sim::writeStoreBlocks(target, volume.startBlock + at, count, in);
  }
  std::uint16_t next(std::uint32_t cluster) const { return readLe16(fat.data() + 2 * cluster); }
  void link(std::uint32_t cluster, std::uint16_t value) { writeLe16(fat.data() + 2 * cluster, value); }
  std::uint32_t clusterBytes() const { return g.sectorsPerCluster * sector; }
  std::uint32_t clusterSector(std::uint32_t cluster) const { return g.dataStart() + (cluster - 2) * g.sectorsPerCluster; }

  // Both FATs and the root directory as they are now.
  bool save() const {
    return write(1, g.fatSectors, fat.data()) && write(1 + g.fatSectors, g.fatSectors, fat.data()) &&
           write(g.rootStart(), rootEntries * entrySize / sector, root.data());
  }
  std::uint8_t* entry(const std::string& name) {
    for (std::uint32_t i = 0; i < rootEntries; ++i) {
      std::uint8_t* e = root.data() + i * entrySize;
      if (e[0] == 0) return nullptr;
      if (e[0] == 0xE5 || (e[11] & 0x08) || (e[11] & 0x10)) continue;
      if (std::memcmp(e, name.data(), 11) == 0) return e;
    }
    return nullptr;
  }
  // The file's clusters in order; false for a chain that leaves the volume or loops.
  bool chain(std::uint32_t first, std::vector<std::uint32_t>& clusters) const {
    clusters.clear();
    for (std::uint32_t c = first; c >= 2 && c < 0xFFF8; c = next(c)) {
      if (c >= g.clusters + 2 || clusters.size() > g.clusters) return false;
      clusters.push_back(c);
    }
    return true;
  }
  void release(std::uint32_t first) {
    std::vector<std::uint32_t> clusters;
    chain(first, clusters);
    for (std::uint32_t c : clusters) link(c, 0);
  }
};

void formatVolume(const StorageTarget& t, const StorageVolume& v, const Geometry& g) {
  std::uint8_t mbr[sector] = {};
  sim::readStoreBlocks(t, 0, 1, mbr);
  if (readLe16(mbr + 510) != 0xAA55) {
    std::memset(mbr, 0, sizeof mbr);
    std::uint8_t* p = mbr + 446;
    p[0] = 0x00;
    p[1] = 0xFE, p[2] = 0xFF, p[3] = 0xFF;  // addressed by LBA
    p[4] = 0x0E;                            // FAT16, LBA
    p[5] = 0xFE, p[6] = 0xFF, p[7] = 0xFF;
    writeLe32(p + 8, static_cast<std::uint32_t>(v.startBlock));
    writeLe32(p + 12, g.totalSectors);
    writeLe16(mbr + 510, 0xAA55);
    sim::writeStoreBlocks(t, 0, 1, mbr);
  }
  std::uint8_t boot[sector] = {0xEB, 0x3C, 0x90};
  std::memcpy(boot + 3, "OSTREL  ", 8);
  writeLe16(boot + 11, sector);
  boot[13] = static_cast<std::uint8_t>(g.sectorsPerCluster);
  writeLe16(boot + 14, 1);
  boot[16] = 2;
  writeLe16(boot + 17, rootEntries);
  if (g.totalSectors < 65536)
    writeLe16(boot + 19, static_cast<std::uint16_t>(g.totalSectors));
  else
    writeLe32(boot + 32, g.totalSectors);
  boot[21] = 0xF8;
  writeLe16(boot + 22, static_cast<std::uint16_t>(g.fatSectors));
  writeLe16(boot + 24, 63);
  writeLe16(boot + 26, 255);
  writeLe32(boot + 28, static_cast<std::uint32_t>(v.startBlock));
  boot[36] = 0x80;
  boot[38] = 0x29;
  writeLe32(boot + 39, 0x0A4B2601);
  std::string label = v.label.substr(0, 11);
  for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  label.resize(11, ' ');
  std::memcpy(boot + 43, label.data(), 11);
  std::memcpy(boot + 54, "FAT16   ", 8);
  writeLe16(boot + 510, 0xAA55);
  sim::zeroStoreBlocks(t, v.startBlock + 1, g.dataStart() - 1);
  std::vector<std::uint8_t> fat(sector, 0);
  fat[0] = 0xF8, fat[1] = 0xFF, fat[2] = 0xFF, fat[3] = 0xFF;
  sim::writeStoreBlocks(t, v.startBlock + 1, 1, fat.data());
  sim::writeStoreBlocks(t, v.startBlock + 1 + g.fatSectors, 1, fat.data());
  std::vector<std::uint8_t> root(sector, 0);
  std::memcpy(root.data(), label.data(), 11);
  root[11] = 0x08;
  sim::writeStoreBlocks(t, v.startBlock + g.rootStart(), 1, root.data());
  sim::writeStoreBlocks(t, v.startBlock, 1, boot);
}

std::mutex& volumesMutex() {
  static std::mutex m;
  return m;
}

// Runs the body on the mounted volume of the path, under the one lock of this process's file calls;
// false when the path names no simulated FAT volume, its drive holds no medium or the volume cannot be
// read, and, for a call that `writes`, when the medium is write-protected.
template <class Body>
bool withVolume(const std::string& path, bool writes, Body body) {
  auto tree = machineStorage();
  if (!tree) return false;
  auto place = placeOf(*tree, path);
  if (!place) return false;
  auto g = geometryOf(place->volume->blocks);
  if (!g) return false;
  // The medium as it is now: a drive with none in it has no files, a protected one takes no change.
  const sim::HeldMedium medium = sim::heldMedium(*place->target);
  if (!medium.present || medium.ejected || (writes && medium.writeProtected)) return false;
  std::lock_guard<std::mutex> hold(volumesMutex());
  std::uint8_t boot[sector] = {};
  if (!sim::readStoreBlocks(*place->target, place->volume->startBlock, 1, boot)) return false;
  if (std::all_of(boot, boot + sector, [](std::uint8_t b) { return b == 0; })) {
    formatVolume(*place->target, *place->volume, *g);
    if (!sim::readStoreBlocks(*place->target, place->volume->startBlock, 1, boot)) return false;
  }
  // A boot sector that does not say what the geometry says is not a volume this layer knows.
  if (readLe16(boot + 510) != 0xAA55 || readLe16(boot + 11) != sector || boot[13] != g->sectorsPerCluster ||
      readLe16(boot + 22) != g->fatSectors || readLe16(boot + 17) != rootEntries)
    return false;
  Volume v{*place->target, *place->volume, *g, std::vector<std::uint8_t>(g->fatSectors * sector),
           std::vector<std::uint8_t>(rootEntries * entrySize)};
  if (!v.read(1, g->fatSectors, v.fat.data()) || !v.read(g->rootStart(), rootEntries * entrySize / sector, v.root.data()))
    return false;
  return body(v, place->name);
}

}  // namespace

bool isVolumeFilePath(const std::string& path) {
  auto tree = machineStorage();
  return tree && placeOf(*tree, path).has_value();
}

bool volumeFileExists(const std::string& path) {
  return withVolume(path, false, [](Volume& v, const std::string& name) { return v.entry(name) != nullptr; });
}

bool readVolumeFile(const std::string& path, std::string& bytes) {
  return withVolume(path, false, [&bytes](Volume& v, const std::string& name) {
    const std::uint8_t* e = v.entry(name);
    if (!e) return false;
    const std::uint32_t size = readLe32(e + 28);
    std::vector<std::uint32_t> clusters;
    if (!v.chain(readLe16(e + 26), clusters) ||
        static_cast<std::uint64_t>(clusters.size()) * v.clusterBytes() < size)
      return false;
    std::vector<std::uint8_t> data(clusters.size() * v.clusterBytes());
    for (std::size_t i = 0; i < clusters.size(); ++i)
      if (!v.read(v.clusterSector(clusters[i]), v.g.sectorsPerCluster, data.data() + i * v.clusterBytes())) return false;
    bytes.assign(reinterpret_cast<const char*>(data.data()), size);
    return true;
  });
}

bool writeVolumeFile(const std::string& path, const std::string& bytes, bool failIfExists) {
  return withVolume(path, true, [&](Volume& v, const std::string& name) {
    if (bytes.size() > 0xFFFFFFFFu) return false;
    std::uint8_t* e = v.entry(name);
    if (e && failIfExists) return false;
    if (e) {
      v.release(readLe16(e + 26));
      e[0] = 0xE5;
    }
    std::uint8_t* slot = nullptr;
    for (std::uint32_t i = 0; i < rootEntries && !slot; ++i) {
      std::uint8_t* candidate = v.root.data() + i * entrySize;
      if (candidate[0] == 0 || candidate[0] == 0xE5) slot = candidate;
    }
    if (!slot) return false;
    const std::size_t needed = (bytes.size() + v.clusterBytes() - 1) / v.clusterBytes();
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t c = 2; c < v.g.clusters + 2 && clusters.size() < needed; ++c)
      if (v.next(c) == 0) clusters.push_back(c);
    if (clusters.size() < needed) return false;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      v.link(clusters[i], i + 1 < clusters.size() ? static_cast<std::uint16_t>(clusters[i + 1]) : endOfChain);
      std::vector<std::uint8_t> data(v.clusterBytes(), 0);
      const std::size_t at = i * v.clusterBytes();
      std::memcpy(data.data(), bytes.data() + at, std::min<std::size_t>(v.clusterBytes(), bytes.size() - at));
      if (!v.write(v.clusterSector(clusters[i]), v.g.sectorsPerCluster, data.data())) return false;
    }
    std::memset(slot, 0, entrySize);
    std::memcpy(slot, name.data(), 11);
    slot[11] = 0x20;  // archive
    writeLe16(slot + 24, 0x5B8E);  // 2025-12-14
    writeLe16(slot + 18, 0x5B8E);
    writeLe16(slot + 26, clusters.empty() ? 0 : static_cast<std::uint16_t>(clusters.front()));
    writeLe32(slot + 28, static_cast<std::uint32_t>(bytes.size()));
    return v.save();
  });
}

bool deleteVolumeFile(const std::string& path) {
  return withVolume(path, true, [](Volume& v, const std::string& name) {
    std::uint8_t* e = v.entry(name);
    if (!e) return false;
    v.release(readLe16(e + 26));
    e[0] = 0xE5;
    return v.save();
  });
}

}  // namespace platform
