#include "vm/smbios/smbiosxml.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/config/buildversion.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/process/named_lock.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/rombuffer.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosstructure.h"

#include "vm/hardware/wmiclass.h"

namespace {

const char* const smbiosLockName = "legacy_smbios_mutex";
// The most that is taken from WMI's "Size", which a faulty provider can set to anything.
[[maybe_unused]] constexpr std::size_t largestWmiTable = 16u << 20;

std::mutex cacheMutex;
// Made on first use: most processes never ask for the element.
XmlObject& cachedSmbios() {
  static XmlObject element;
  return element;
}
bool cacheBuilt = false;
// The structures of a few types, by the set asked for, as this process first read them from the
// firmware it has: the machine's identity is asked for several times in one command, and each read
// walked the whole table again.
struct TypedElement {
  SmbiosTypeSet types;
  std::shared_ptr<const platform::SmbiosFirmware> firmware;
  XmlObject element;
};
std::vector<TypedElement>& typedElements() {
  static std::vector<TypedElement> elements;
  return elements;
}
// When the text was asked for first it is written structure by structure while the table is walked,
// so no tree of the whole table is ever held; what is kept for later calls is the bytes that walk
// decoded (about one byte a table byte, not a copy of the text), which write the same text again.
struct KeptTable {
  enum class Road { none, biosArea, wmi } road = Road::none;
  std::vector<std::uint8_t> entryPoint;
  bool tableRead = false;
  std::vector<std::uint8_t> table;
  std::uint8_t majorVersion = 0;
  std::uint8_t minorVersion = 0;
};
KeptTable keptTable;
bool textBuilt = false;
// While the text is written: where the bytes decoded are noted.
KeptTable* keeping = nullptr;
// Room for the text of a table of `bytes` bytes: the document runs to about 27 bytes a table byte, and
// well under one more for each level it is indented by. A text indented inside another document gets an
// eighth more for what its caller writes after it, so the whole is not moved to grow.
void reserveStreamedText(std::size_t bytes) {
  SmbiosTextSink* sink = smbiosTextSink();
  if (!sink) return;
  const std::size_t room = bytes * (28 + static_cast<std::size_t>(sink->level));
  sink->text->reserve(sink->text->size() + room + (sink->level > 0 ? room / 8 : 0));
}

void streamChildren(XmlObject& element) { writeChildrenToSmbiosTextSink(element); }

std::uint16_t word(const std::uint8_t* p) { return platform::readLe16(p); }

std::uint8_t byteSum(const std::uint8_t* p, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
  return sum;
}

BIOS_Buffer& biosBuffer() {
  static BIOS_Buffer buffer(true);
  return buffer;
}

XmlObject newSmbiosElement() {
  XmlObject element;
  element.setName("structure");
  element.setStringAttribute("name", getLocalizedString("SMBIOS"));
  element.setStringAttribute("caption", getLocalizedString("SMBIOS Information"));
  element.setStringAttribute(
      "description", getLocalizedString("System Management BIOS (or SMBIOS) reports various computer system attributes"));
  element.setStringAttribute("techDetail", "1");
  return element;
}

// The first paragraph of the image that holds a whole entry point with sound checksums; a stray anchor
// or one cut off by the end of the image is passed over.
const std::uint8_t* findEntryPoint(const ROMBuffer& buffer) {
  const std::uint8_t* found = buffer.SearchForSignature("_SM_");
  while (found) {
    const std::size_t available = ROMBuffer::imageSize - static_cast<std::size_t>(found - buffer.image());
    if (SmbiosEntryPoint::isSound(found, available)) return found;
    found = buffer.SearchForSignature("_SM_", found + 16);
  }
  return nullptr;
}

// The first MSSmBios_RawSMBiosTables instance; a property that is empty or null is left as it was.
bool queryRawSmbiosTables(platform::SmbiosRawTables& tables) {
  vm::installMachineHardware();
  WmiClass wmi("\\\\.\\root\\wmi");
  if (!wmi.isConnected() || wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables") != WBEM_S_NO_ERROR ||
      wmi.Next() != 1)
    return false;
  // Without a size there is no table to take; a size past any firmware table is not believed.
  if (wmi.GetProperty("Size", tables.size) != WBEM_S_NO_ERROR) return false;
  tables.data.assign(std::min<std::size_t>(tables.size, largestWmiTable), 0);
  std::size_t copied = 0;
  if (wmi.GetProperty("SMBiosData", tables.data.data(), tables.data.size(), copied) != WBEM_S_NO_ERROR) copied = 0;
  tables.data.resize(copied);
  wmi.GetProperty("SmbiosMajorVersion", tables.majorVersion);
  wmi.GetProperty("SmbiosMinorVersion", tables.minorVersion);
  return true;
}

}  // namespace

bool SmbiosEntryPoint::isSound(const std::uint8_t* bytes, std::size_t available) {
  if (available < length || std::memcmp(bytes, "_SM_", 4) != 0) return false;
  const std::size_t stated = bytes[5];
  // SMBIOS 2.1's errata gave the length as 1Eh, and firmware of that time states it: every
  // field read lies in those bytes, and its checksum covers them.
  return (stated >= length || stated == erratumLength) && stated <= available && byteSum(bytes, stated) == 0 &&
         std::memcmp(bytes + 0x10, "_DMI_", 5) == 0 && byteSum(bytes + 0x10, 0x0F) == 0;
}

std::uint16_t SmbiosEntryPoint::tableLength() const { return word(bytes_ + 22); }
std::uint32_t SmbiosEntryPoint::tableAddress() const {
  return platform::readLe32(bytes_ + 24);
}
std::uint16_t SmbiosEntryPoint::structureCount() const { return word(bytes_ + 28); }

void SmbiosEntryPoint::addProperties(XmlObject& element) const {
  element.addNumberProperty("checksum", getLocalizedString("Checksum"), bytes_[4]);
  element.addNumberProperty("entryPointLength", getLocalizedString("Entry Point Length"), bytes_[5]);
  element.addNumberProperty("majorVersion", getLocalizedString("Major Version"), bytes_[6]);
  element.addNumberProperty("minorVersion", getLocalizedString("Minor Version"), bytes_[7]);
  element.addNumberProperty("maxStructureSize", getLocalizedString("Max Structure Size"), word(bytes_ + 8));
  element.addNumberProperty("entryPointRev", getLocalizedString("Entry Point Revision"), bytes_[10]);
  element.addNumberProperty("structTableLen", getLocalizedString("Structure Table Length"), tableLength());
  element.addNumberProperty("structTableAddr", getLocalizedString("Structure Table Address"), tableAddress());
  element.addNumberProperty("structCount", getLocalizedString("Structure Count"), structureCount());
  setSmbiosVersion(bytes_[6], bytes_[7]);
}

namespace {

// The BIOS area road from its bytes: the entry point's properties, then the table's structures (none
// when the table could not be read).
void writeBiosAreaTable(const SmbiosEntryPoint& entryPoint, const std::uint8_t* table, XmlObject& element,
                        const SmbiosTypeSet* types) {
  entryPoint.addProperties(element);
  streamChildren(element);
  reserveStreamedText(entryPoint.tableLength());
  if (table) entryPoint.walkStructures(table, element, types);
}

void keepBiosAreaTable(const std::uint8_t* entryPoint, const std::uint8_t* table, std::size_t length) {
  if (!keeping) return;
  keeping->road = KeptTable::Road::biosArea;
  keeping->entryPoint.assign(entryPoint, entryPoint + SmbiosEntryPoint::length);
  keeping->tableRead = table != nullptr;
  if (table) keeping->table.assign(table, table + length);
}

}  // namespace

void SmbiosEntryPoint::decodeTable(XmlObject& element, const SmbiosTypeSet* types) const {
  const std::uint8_t* inImage = biosBuffer().PhysicalToImage(tableAddress(), tableLength());
  std::vector<std::uint8_t> read;
  if (!inImage) {
    read.resize(tableLength());
    if (read.empty() || ReadPhysicalMemory(read.data(), tableAddress(), tableLength()) == 0) read.clear();
  }
  const std::uint8_t* table = inImage ? inImage : read.empty() ? nullptr : read.data();
  keepBiosAreaTable(bytes_, table, tableLength());
  writeBiosAreaTable(*this, table, element, types);
}

void SmbiosEntryPoint::walkStructures(const std::uint8_t* table, XmlObject& element,
                                      const SmbiosTypeSet* types) const {
  const std::uint8_t* end = table + tableLength();
  const std::uint8_t* position = table;
  for (std::uint32_t decoded = 0; decoded < structureCount() && position < end; ++decoded) {
    position = DecodeSmbiosStructure(position, end, element, types);
    streamChildren(element);
  }
}

void PrintSmbios(XmlObject& element, const SmbiosTypeSet* types) {
  BIOS_Buffer& buffer = biosBuffer();
  if (!buffer.Load()) {
    debugPrint("BIOS_Buffer load failed.\n");
    return;
  }
  const std::uint8_t* entryPoint = findEntryPoint(buffer);
  if (!entryPoint) {
    debugPrint("Failed to find the SMBIOS entry point");
    throw std::runtime_error("Failed to find the SMBIOS entry point");
  }
  debugPrint("  PrintSmbios() \n");
  SmbiosEntryPoint(entryPoint).decodeTable(element, types);
}

std::uint8_t* ReadRawSmbiosTablesFromWmi(std::uint32_t& size, std::uint8_t& majorVersion,
                                         std::uint8_t& minorVersion) {
  platform::SmbiosRawTables tables;
  if (!queryRawSmbiosTables(tables) || tables.size == 0) return nullptr;
  // Only the bytes the array holds are a table, whatever "Size" says.
  const std::size_t copied = std::min<std::size_t>(tables.size, tables.data.size());
  if (copied == 0) return nullptr;
  auto* buffer = new std::uint8_t[copied];
  std::memcpy(buffer, tables.data.data(), copied);
  size = static_cast<std::uint32_t>(copied);
  majorVersion = tables.majorVersion;
  minorVersion = tables.minorVersion;
  return buffer;
}

namespace {

// The WMI road from its bytes: the structures, then the version properties (nothing without a table).
void writeWmiTable(const std::uint8_t* table, std::uint32_t size, std::uint8_t major, std::uint8_t minor,
                   XmlObject& element, const SmbiosTypeSet* types) {
  XmlObject versions;
  versions.addNumberProperty("majorVersion", getLocalizedString("Major Version"), major);
  versions.addNumberProperty("minorVersion", getLocalizedString("Minor Version"), minor);
  setSmbiosVersion(major, minor);
  if (!table) return;
  reserveStreamedText(size);
  debugPrint("\n PrintSmbiosStruct() \n");
  const std::uint8_t* end = table + size;
  for (const std::uint8_t* position = table; position < end;) {
    position = DecodeSmbiosStructure(position, end, element, types);
    streamChildren(element);
  }
  element.addChild(std::move(versions));
  streamChildren(element);
}

}  // namespace

void GetSmbiosTableBytesFromWmi(XmlObject& element, const SmbiosTypeSet* types) {
  debugPrint("\n  GetSmbiosTableBytesFromWmi() \n");
  std::uint32_t size = 0;
  std::uint8_t major = 0, minor = 0;
  std::unique_ptr<std::uint8_t[]> table(ReadRawSmbiosTablesFromWmi(size, major, minor));
  if (keeping && table) {
    keeping->road = KeptTable::Road::wmi;
    keeping->table.assign(table.get(), table.get() + size);
    keeping->majorVersion = major;
    keeping->minorVersion = minor;
  }
  writeWmiTable(table.get(), size, major, minor, element, types);
}

void FillSmbiosXml(XmlObject& element, const SmbiosTypeSet* types) {
  if (!IsPhysicalHardwareAvailable() && !IsHealthDriverPresent()) {
    GetSmbiosTableBytesFromWmi(element, types);
    return;
  }
  const XmlObject before = element;
  SmbiosTextSink* const sink = smbiosTextSink();
  const std::size_t streamedBefore = sink ? sink->text->size() : 0;
  try {
    PrintSmbios(element, types);
    return;
  } catch (const std::exception& error) {
    debugPrint("Exception: %s, try retrieving the SMBIOS data through WMI\n", error.what());
  } catch (...) {
    debugPrint("Unknown Exception, try retrieving the SMBIOS data through WMI\n");
  }
  // WMI decodes the whole table again: what the memory walk had added would come twice.
  element = before;
  if (sink) sink->text->resize(streamedBefore);
  if (keeping) *keeping = KeptTable{};
  GetSmbiosTableBytesFromWmi(element, types);
}

namespace {

std::string smbiosLockDirectory() { return platform::joinPath(getWriteDirectory(), "locks"); }

void takeSmbiosLock(platform::NamedLock& lock) {
  if (!lock.ok()) throw std::runtime_error("cannot open the lock " + std::string(smbiosLockName) + ": " + lock.openError());
  if (lock.lock(0) != platform::NamedLock::Result::Obtained)
    throw std::runtime_error("cannot take the lock " + std::string(smbiosLockName));
}

// Without firmware, a description that cannot be read is the caller's error, not a machine without
// SMBIOS.
void prepareSmbiosSources() {
  vm::installMachineHardware();
  if (!platform::smbiosFirmware()) vm::MachineDescription::current();
}

XmlObject readSmbiosElement(const SmbiosTypeSet* types) {
  prepareSmbiosSources();
  XmlObject element = newSmbiosElement();
  FillSmbiosXml(element, types);
  return element;
}

}  // namespace

namespace {

// Hands the process's element, built once in place on first use, to `use` under both locks.
template <typename Use>
auto withSmbiosElement(Use&& use) {
  platform::NamedLock lock(smbiosLockDirectory(), smbiosLockName);
  takeSmbiosLock(lock);
  std::lock_guard<std::mutex> guard(cacheMutex);
  if (!cacheBuilt) {
    // A process that had the text first walks the table again: reading the text back would lose its
    // unnamed nodes.
    cachedSmbios() = readSmbiosElement(nullptr);
    cacheBuilt = true;
  }
  auto result = use(static_cast<const XmlObject&>(cachedSmbios()));
  lock.unlock();
  return result;
}

}  // namespace

XmlObject GetSmbiosXml() {
  return withSmbiosElement([](const XmlObject& element) { return element; });
}

XmlObject GetSmbiosXmlOfTypes(const SmbiosTypeSet& types) {
  platform::NamedLock lock(smbiosLockDirectory(), smbiosLockName);
  takeSmbiosLock(lock);
  std::lock_guard<std::mutex> guard(cacheMutex);
  prepareSmbiosSources();
  // Only an installed firmware is kept for: one read from the machine's files each time may change.
  std::shared_ptr<const platform::SmbiosFirmware> firmware = platform::smbiosFirmware();
  for (const TypedElement& kept : typedElements())
    if (firmware && kept.firmware == firmware && kept.types == types) return kept.element;
  XmlObject element = readSmbiosElement(&types);
  if (firmware) typedElements().push_back({types, std::move(firmware), element});
  lock.unlock();
  return element;
}

namespace {

// The element appended to `text` at `level`, each structure written as soon as it is decoded by `fill`.
template <typename Fill>
void streamSmbiosText(std::string& text, int level, Fill&& fill) {
  XmlObject element = newSmbiosElement();
  element.setLevel(level);
  element.appendTo(text);
  // "<structure .../>\n" opened for children; closed again when there are none.
  text.resize(text.size() - 3);
  const std::size_t opened = text.size();
  text += ">\n";
  SmbiosTextSink sink{&text, &element, level};
  smbiosTextSink() = &sink;
  try {
    fill(element);
  } catch (...) {
    smbiosTextSink() = nullptr;
    throw;
  }
  smbiosTextSink() = nullptr;
  if (text.size() == opened + 2) {
    text.resize(opened);
    text += "/>\n";
  } else {
    text.append(2 * static_cast<std::size_t>(level), ' ');
    text += "</structure>\n";
  }
}

// The first walk's text: the table read and decoded, its bytes kept.
void readSmbiosText(std::string& text, int level) {
  prepareSmbiosSources();
  KeptTable kept;
  keeping = &kept;
  const std::size_t before = text.size();
  try {
    streamSmbiosText(text, level, [](XmlObject& element) { FillSmbiosXml(element, nullptr); });
  } catch (...) {
    keeping = nullptr;
    text.resize(before);
    throw;
  }
  keeping = nullptr;
  keptTable = std::move(kept);
}

// The same text again from the bytes the first walk kept.
void rewriteSmbiosText(const KeptTable& kept, std::string& text, int level) {
  streamSmbiosText(text, level, [&kept](XmlObject& element) {
    if (kept.road == KeptTable::Road::biosArea)
      writeBiosAreaTable(SmbiosEntryPoint(kept.entryPoint.data()), kept.tableRead ? kept.table.data() : nullptr,
                         element, nullptr);
    else if (kept.road == KeptTable::Road::wmi)
      writeWmiTable(kept.table.data(), static_cast<std::uint32_t>(kept.table.size()), kept.majorVersion,
                    kept.minorVersion, element, nullptr);
  });
}

}  // namespace

void AppendSmbiosXmlText(std::string& out, int level) {
  platform::NamedLock lock(smbiosLockDirectory(), smbiosLockName);
  takeSmbiosLock(lock);
  std::lock_guard<std::mutex> guard(cacheMutex);
  // Written from the element when there is one (no copy of the tree), else straight from the walk.
  if (!textBuilt && cacheBuilt) {
    XmlObject& element = cachedSmbios();
    element.setLevel(level);
    element.appendTo(out);
    element.setLevel(0);
  } else if (!textBuilt) {
    readSmbiosText(out, level);
    textBuilt = true;
  } else {
    rewriteSmbiosText(keptTable, out, level);
  }
}

std::string GetSmbiosXmlText(bool debugCopy) {
  std::string text;
  AppendSmbiosXmlText(text, 0);
  // Little room beyond the text.
  if (text.capacity() > text.size() + text.size() / 8) text.shrink_to_fit();
  if (debugCopy && isDebugOutputEnabled()) platform::writeFileAtomic(platform::joinPath(platform::currentWriteDirectory(), "smbios.xml"), text + "\n");
  return text;
}

namespace {

const char* const identityItem = "smbios-identity";

// The table as this process would read it, as a key: a digest of every byte and setting that decides
// what a walk finds. Empty when the firmware has faults that make the answer depend on the way taken.
// `sources` gets the files the firmware was read from (none for one installed in the process).
std::string firmwareKey(std::vector<std::string>& sources) {
  std::shared_ptr<const platform::SmbiosFirmware> firmware = platform::smbiosFirmware();
  if (!firmware) {
    firmware = vm::loadSmbiosFirmware(platform::machineDirectory());
    if (firmware) sources = firmware->sourceFiles;
  }
  if (!firmware || !firmware->tableInMemory || !firmware->wmiAvailable || firmware->wmiSize) return "";
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&hash](const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  };
  mix(firmware->entryPoint.data(), firmware->entryPoint.size());
  mix(firmware->table.data(), firmware->table.size());
  const std::uint64_t addresses[] = {firmware->entryPointAddress, firmware->tableAddress};
  mix(reinterpret_cast<const std::uint8_t*>(addresses), sizeof addresses);
  // Another build may decode the same bytes differently.
  return formatString("%zu %zu %016llx ", firmware->entryPoint.size(), firmware->table.size(),
                      static_cast<unsigned long long>(hash)) +
         getBuildVersionText();
}

// What the files a firmware was read from look like now, without reading them; empty when any cannot be
// looked at or was changed too lately to tell from a change to come. A kept answer whose files still look
// the same is taken without loading the firmware again: a status poll then reads one small file.
std::string sourcesFingerprint(const std::vector<std::string>& sources) {
  if (sources.empty()) return "";
  // Another machine directory is another firmware, whatever its files look like.
  std::string fingerprint = getBuildVersionText() + " " + platform::machineDirectory();
  for (const std::string& path : sources) {
    const std::string file = platform::settledFileFingerprint(path);
    if (file.empty()) return "";
    fingerprint += " " + file;
  }
  return fingerprint;
}

// The item: the key, the three values, then (when the files were settled) the fingerprint of the
// firmware's files and their paths. A state that cannot be kept only costs the next process the walk.
void keepIdentity(const std::string& writeDirectory, const std::string& key, const SmbiosIdentity& identity,
                  const std::string& fingerprint, const std::vector<std::string>& sources) {
  std::vector<std::string> kept{key, identity.manufacturer, identity.productName, identity.serverSystemId};
  if (!fingerprint.empty()) {
    kept.push_back(fingerprint);
    kept.insert(kept.end(), sources.begin(), sources.end());
  }
  std::string content;
  for (const std::string& line : kept) content += platform::escapeStateText(line, false) + "\n";
  // A kept answer is a cache behind its key: one lost in a crash costs the next process the walk, so it
  // is not flushed, and one that holds just this already is left alone.
  platform::updateMachineState(
      writeDirectory, identityItem,
      [&](std::string& item, bool) {
        if (item == content) return false;
        item = content;
        return true;
      },
      false);
}

}  // namespace

SmbiosIdentity GetSmbiosIdentity() {
  const std::string writeDirectory = platform::currentWriteDirectory();
  std::string stored;
  std::vector<std::string> lines;
  if (platform::readMachineState(writeDirectory, identityItem, stored)) {
    for (std::size_t at = 0; at < stored.size();) {
      const std::size_t end = std::min(stored.find('\n', at), stored.size());
      lines.push_back(platform::unescapeStateText(stored.substr(at, end - at), false));
      at = end + 1;
    }
  }
  if (lines.size() >= 6 && !lines[0].empty() && !platform::smbiosFirmware()) {
    const std::vector<std::string> sources(lines.begin() + 5, lines.end());
    const std::string now = sourcesFingerprint(sources);
    if (!now.empty() && now == lines[4]) return {lines[1], lines[2], lines[3]};
  }
  std::vector<std::string> sources;
  const std::string key = firmwareKey(sources);
  const std::string fingerprint = key.empty() ? "" : sourcesFingerprint(sources);
  if (!key.empty() && lines.size() >= 4 && lines[0] == key) {
    // The same table: the kept answer stands; it learns the files' fingerprint once they have settled.
    const SmbiosIdentity kept{lines[1], lines[2], lines[3]};
    const bool fingerprintKept = lines.size() >= 6 && lines[4] == fingerprint &&
                                 std::equal(sources.begin(), sources.end(), lines.begin() + 5, lines.end());
    if (!fingerprint.empty() && !fingerprintKept) keepIdentity(writeDirectory, key, kept, fingerprint, sources);
    return kept;
  }
  SmbiosTypeSet types;
  types.set(1);
  types.set(195);
  const XmlObject smbios = GetSmbiosXmlOfTypes(types);
  SmbiosIdentity identity{
      smbios.getValue("structure[@type='1']/property[@name='manufacturer']/@value", "???"),
      smbios.getValue("structure[@type='1']/property[@name='productName']/@value", "???"),
      smbios.getValue("structure[@type='195']/property[@name='ServerSystemID']/@value", "")};
  // Kept only when its structures were read: a read the driver failed says nothing of the table, and kept
  // it would outlast the failure, every later process taking the machine for one without an identity.
  if (!key.empty() && smbios.selectNode("structure", ""))
    keepIdentity(writeDirectory, key, identity, fingerprint, sources);
  return identity;
}

namespace vm::detail {
void resetSmbiosForTests() {
  std::lock_guard<std::mutex> guard(cacheMutex);
  cachedSmbios() = XmlObject();
  cacheBuilt = false;
  typedElements().clear();
  keptTable = KeptTable{};
  textBuilt = false;
}
}  // namespace vm::detail
