#include "vm/smbios/smbiosfirmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// Where a dump file keeps its table.
constexpr std::size_t dumpTableOffset = 0x20;
constexpr std::uint64_t areaStart = 0xF0000;
constexpr std::uint64_t areaEnd = 0x100000;
// A table larger than this is not a firmware table.
constexpr std::size_t tableLimit = 16u << 20;

std::vector<std::uint8_t> bytesOf(const std::string& content) {
  return std::vector<std::uint8_t>(content.begin(), content.end());
}

// The entry point's own length for the anchor the bytes begin with, 0 for none.
std::size_t anchoredLength(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 5 && std::memcmp(bytes.data(), "_SM3_", 5) == 0) return 0x18;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "_SM_", 4) == 0) return 0x1F;
  return 0;
}

// The entry point's own length, when the bytes hold one of either kind. A 2.x one may end a byte early:
// the 2.1 errata's length, 1Eh, holds every field, and Linux gives such an entry point as those bytes.
std::size_t entryPointLength(const std::vector<std::uint8_t>& bytes) {
  const std::size_t length = anchoredLength(bytes);
  return bytes.size() >= (length == 0x1F ? 0x1E : length) ? length : 0;
}

struct Refusal {
  std::string text;
};

// The largest table the entry point lets there be: 64 KB for 2.x, the stated maximum of 3.x up to the
// limit. Nothing larger is read.
std::size_t statedTableLimit(const std::string& entryPoint) {
  if (entryPoint.size() >= 0x10 && entryPoint.compare(0, 5, "_SM3_") == 0) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(entryPoint.data());
    const std::uint32_t stated = static_cast<std::uint32_t>(p[0x0C] | p[0x0D] << 8 | p[0x0E] << 16) |
                                 static_cast<std::uint32_t>(p[0x0F]) << 24;
    return std::min<std::size_t>(stated, tableLimit);
  }
  return 64u << 10;
}

// True when the bytes hold whole structures up to and including an end-of-table structure (type 127).
bool holdsEndOfTable(const std::vector<std::uint8_t>& table) {
  const std::size_t end = table.size();
  for (std::size_t at = 0; end - at >= 4;) {
    const std::size_t length = table[at + 1];
    if (length < 4 || end - at < length) return false;
    std::size_t next = at + length;
    while (next + 1 < end && (table[next] != 0 || table[next + 1] != 0)) ++next;
    if (next + 1 >= end) return false;
    if (table[at] == 127) return true;
    at = next + 2;
  }
  return false;
}

// A file refused before it is read when larger than `maxBytes`.
bool readLimited(const std::string& path, std::size_t maxBytes, std::string& content) {
  platform::ReadLimits limits;
  limits.maxBytes = maxBytes;
  return platform::readFile(path, content, limits);
}

bool fromDump(const std::string& dir, const xml::XmlElement& section, platform::SmbiosFirmware& f) {
  std::vector<std::uint8_t> dump;
  std::string what = "the dump in the section's bytes";
  if (section.getAttribute("file").empty()) {
    if (!parseHexBytes(section.getAttribute("bytes"), dump) || dump.size() > tableLimit)
      throw Refusal{"smbios: the section names no table file and holds no valid bytes"};
  } else {
    const std::string path = blobPath(dir, section.getAttribute("file"));
    std::string content, head;
    if (path.empty()) throw Refusal{"smbios: the section names no usable table file"};
    f.sourceFiles.push_back(path);
    what = "the table dump " + path;
    if (!platform::readFileRange(path, 0, dumpTableOffset, head) ||
        !readLimited(path, dumpTableOffset + statedTableLimit(head), content))
      throw Refusal{"smbios: cannot read " + what + ": " + platform::readRefusalText()};
    dump = bytesOf(content);
  }
  // A dump cut short is refused as a missing one is: its table would read as a smaller, sound machine.
  if (anchoredLength(dump) != 0 && dump.size() < dumpTableOffset)
    throw Refusal{"smbios: " + what + " is cut short: its " + std::to_string(dump.size()) +
                  " bytes end before its table's place at offset " + std::to_string(dumpTableOffset)};
  const std::size_t length = entryPointLength(dump);
  if (length == 0 || dump.size() < dumpTableOffset) throw Refusal{"smbios: " + what + " holds no entry point"};
  f.entryPoint.assign(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(length));
  f.table.assign(dump.begin() + dumpTableOffset, dump.end());
  platform::SmbiosEntryPointFacts facts;
  // A 3.x entry point states the table's largest size: one that ends before it, with its end-of-table
  // structure, is whole.
  if (platform::readSmbiosEntryPoint(f.entryPoint, facts) && f.table.size() < facts.tableLength &&
      !(facts.is64Bit && holdsEndOfTable(f.table)))
    throw Refusal{"smbios: " + what + " is cut short: its entry point states a table of " +
                  std::to_string(facts.tableLength) + " bytes, " + std::to_string(f.table.size()) + " follow it"};
  return true;
}

bool fromHost(const xml::XmlElement& section, platform::SmbiosFirmware& f) {
  const std::string tables = platform::joinPath(section.getAttribute("sysfs", "/sys"), "firmware/dmi/tables");
  std::string entry, table;
  f.sourceFiles.push_back(platform::joinPath(tables, "smbios_entry_point"));
  f.sourceFiles.push_back(platform::joinPath(tables, "DMI"));
  if (!readLimited(platform::joinPath(tables, "smbios_entry_point"), dumpTableOffset, entry) ||
      !readLimited(platform::joinPath(tables, "DMI"), statedTableLimit(entry), table))
    throw Refusal{"smbios: this host offers no SMBIOS tables in " + tables +
                  " (they need a firmware that has them and permission to read them)"};
  f.entryPoint = bytesOf(entry);
  const std::size_t length = entryPointLength(f.entryPoint);
  if (length == 0) throw Refusal{"smbios: " + tables + "/smbios_entry_point is not an entry point"};
  if (length == 0x1F && f.entryPoint.size() == 0x1E) {
    // The byte such an entry point leaves out is the BCD revision, which the "_DMI_" part's checksum
    // covers: that checksum gives it back.
    std::uint8_t sum = 0;
    for (std::size_t i = 0x10; i < 0x1E; ++i) sum = static_cast<std::uint8_t>(sum + f.entryPoint[i]);
    f.entryPoint.push_back(static_cast<std::uint8_t>(0x100 - sum));
  }
  f.entryPoint.resize(length);
  f.table = bytesOf(table);
  platform::SmbiosEntryPointFacts facts;
  if (platform::readSmbiosEntryPoint(f.entryPoint, facts)) f.tableAddress = facts.tableAddress;
  return true;
}

std::uint64_t addressAttribute(const xml::XmlElement& section, const char* name, std::uint64_t fallback) {
  const std::string text = section.getAttribute(name);
  if (text.empty()) return fallback;
  std::uint64_t value = 0;
  if (!parseNumber(text, value)) throw Refusal{std::string("smbios: bad ") + name + " \"" + text + "\""};
  return value;
}

}  // namespace

std::shared_ptr<const platform::SmbiosFirmware> loadSmbiosFirmware(const std::string& directory,
                                                                   std::string* problem) {
  try {
    const auto loaded = MachineDescription::load(directory);
    const MachineDescription& description = *loaded;
    const xml::XmlElement* section = description.section("smbios");
    if (!section) throw Refusal{"smbios: the machine has no smbios section"};
    auto f = std::make_shared<platform::SmbiosFirmware>();
    f->sourceFiles.push_back(platform::joinPath(directory, "machine.xml"));
    if (section->getAttribute("source") == "host")
      fromHost(*section, *f);
    else
      fromDump(directory, *section, *f);
    f->entryPointAddress = addressAttribute(*section, "entryPoint", areaStart);
    if (f->entryPointAddress % 16 || f->entryPointAddress < areaStart ||
        f->entryPointAddress + f->entryPoint.size() > areaEnd)
      throw Refusal{"smbios: the entry point must lie at a paragraph of F0000h-FFFFFh"};
    f->tableAddress = addressAttribute(*section, "tableAddress",
                                       section->getAttribute("source") == "host" ? f->tableAddress
                                                                                 : f->entryPointAddress + 0x20);
    // A 2.x entry point holds a 32-bit address: a table above it would be laid where nothing points.
    platform::SmbiosEntryPointFacts facts;
    if (f->tableAddress > 0xFFFFFFFFu && platform::readSmbiosEntryPoint(f->entryPoint, facts) && !facts.is64Bit) {
      char text[128];
      std::snprintf(text, sizeof text, "smbios: a 2.x entry point cannot name a table at %llXh, above FFFFFFFFh",
                    static_cast<unsigned long long>(f->tableAddress));
      throw Refusal{text};
    }
    f->tableInMemory = section->getAttribute("tableOutsideMemory") != "1";
    f->wmiAvailable = section->getAttribute("wmi", "on") != "off";
    f->firmwareTableAvailable = section->getAttribute("firmwareTable", "on") != "off";
    if (!section->getAttribute("wmiSize").empty())
      f->wmiSize = static_cast<std::uint32_t>(addressAttribute(*section, "wmiSize", 0) & 0xFFFFFFFFu);
    return f;
  } catch (const Refusal& refusal) {
    debugPrint("machine: %s\n", refusal.text.c_str());
    if (problem) *problem = refusal.text;
  } catch (const std::exception& error) {
    debugPrint("machine: %s; no SMBIOS firmware\n", error.what());
    if (problem) *problem = error.what();
  }
  return nullptr;
}

std::string smbiosTableDamage(const std::vector<std::uint8_t>& table) {
  // The system structure's string fields: manufacturer, product name, version, serial number, SKU, family.
  static constexpr std::uint8_t systemStrings[] = {0x04, 0x05, 0x06, 0x07, 0x19, 0x1A};
  const std::size_t end = table.size();
  unsigned number = 0;
  for (std::size_t at = 0; at < end; ++number) {
    auto damage = [&](const std::string& what) {
      char where[96];
      std::snprintf(where, sizeof where, "smbios: structure %u (type %u at offset %zXh) ", number,
                    static_cast<unsigned>(table[at]), at);
      return where + what;
    };
    if (end - at < 4) return damage("is cut off by the table's end");
    const std::uint8_t type = table[at], length = table[at + 1];
    if (length < 4) return damage("has the length " + std::to_string(length) + ", below 4");
    if (end - at < length) return damage("runs past the table's end");
    // The string set ends at the first double NUL after the formatted area; each string ends in a NUL.
    std::size_t next = at + length, strings = 0;
    bool closed = false;
    if (end - next >= 2 && table[next] == 0 && table[next + 1] == 0) {
      closed = true;
      next += 2;
    }
    for (; !closed && next < end; ++next) {
      if (table[next] != 0) continue;
      ++strings;
      if (next + 1 < end && table[next + 1] == 0) {
        closed = true;
        next += 2;
        break;
      }
    }
    if (!closed) return damage("has no double NUL ending its strings before the table's end");
    if (type == 1)
      for (std::uint8_t field : systemStrings) {
        if (field >= length || table[at + field] <= strings) continue;
        return damage("names string " + std::to_string(table[at + field]) + " at its offset " +
                      std::to_string(field) + ", but it has " + std::to_string(strings) + " strings");
      }
    if (type == 127) break;
    at = next;
  }
  return {};
}

}  // namespace vm
