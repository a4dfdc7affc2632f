#include "platform/firmware/smbios_firmware.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/windows/wmi.h"

namespace platform {
namespace {

std::mutex& firmwareMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const SmbiosFirmware>& installed() {
  static std::shared_ptr<const SmbiosFirmware> f;
  return f;
}

std::uint64_t little(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

std::uint8_t sum(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t total = 0;
  for (std::size_t i = 0; i < length; ++i) total = static_cast<std::uint8_t>(total + bytes[i]);
  return total;
}

// Writes a new value into a checksummed field and moves the checksum byte by the change, keeping the
// sum over [from, from + length) as it was.
void patchKeepingSum(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length, std::size_t checksum,
                     std::size_t offset, std::size_t width, std::uint64_t value) {
  if (from + length > bytes.size() || checksum >= bytes.size() || offset + width > bytes.size()) {
    if (offset + width <= bytes.size())
      for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return;
  }
  const std::uint8_t before = sum(bytes.data() + from, length);
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  const std::uint8_t after = sum(bytes.data() + from, length);
  bytes[checksum] = static_cast<std::uint8_t>(bytes[checksum] - (after - before));
}

// The entry point as it lies in memory: its table address pointing at the table.
std::vector<std::uint8_t> placedEntryPoint(const SmbiosFirmware& f) {
  std::vector<std::uint8_t> ep = f.entryPoint;
  if (ep.size() >= 5 && std::memcmp(ep.data(), "_SM3_", 5) == 0) {
    const std::size_t length = ep.size() > 6 ? std::min<std::size_t>(ep[6], ep.size()) : 0;
    patchKeepingSum(ep, 0, length, 5, 0x10, 8, f.tableAddress);
  } else if (ep.size() >= 0x1C) {
    // The address lies in the "_DMI_" part (10h-1Eh), which the whole entry point's checksum covers too.
    const std::size_t length = std::min<std::size_t>(ep[5], ep.size());
    const std::uint8_t outerBefore = sum(ep.data(), length);
    patchKeepingSum(ep, 0x10, std::min<std::size_t>(0x0F, ep.size() - 0x10), 0x15, 0x18, 4,
                    f.tableAddress & 0xFFFFFFFFu);
    const std::uint8_t outerAfter = sum(ep.data(), length);
    ep[4] = static_cast<std::uint8_t>(ep[4] - (outerAfter - outerBefore));
  }
  return ep;
}

void lay(const std::vector<std::uint8_t>& data, std::uint64_t at, std::uint64_t address, std::uint64_t length,
         std::uint8_t* bytes) {
  if (data.empty() || at > ~0ull - data.size()) return;
  const std::uint64_t from = std::max(address, at);
  const std::uint64_t to = std::min(address + length, at + data.size());
  if (from >= to) return;
  std::memcpy(bytes + (from - address), data.data() + (from - at), to - from);
}

// The table's bytes as the firmware states them: its stated length, or what there is.
std::vector<std::uint8_t> statedTable(const SmbiosFirmware& f, SmbiosEntryPointFacts& facts) {
  if (!readSmbiosEntryPoint(f.entryPoint, facts)) facts = SmbiosEntryPointFacts{};
  std::size_t length = f.table.size();
  if (facts.tableLength && facts.tableLength < length) length = facts.tableLength;
  return std::vector<std::uint8_t>(f.table.begin(), f.table.begin() + static_cast<std::ptrdiff_t>(length));
}

// WMI's raw SMBIOS class, made from the firmware on each query.
std::vector<WmiObject> rawSmbiosObjects() {
  SmbiosRawTables tables;
  if (!smbiosRawTables(tables)) return {};
  WmiObject o;
  o.className = "MSSmBios_RawSMBiosTables";
  o.properties.emplace_back("Used20CallingMethod", wmiInteger(WmiType::Boolean, tables.used20CallingMethod));
  o.properties.emplace_back("SmbiosMajorVersion", wmiInteger(WmiType::UInt8, tables.majorVersion));
  o.properties.emplace_back("SmbiosMinorVersion", wmiInteger(WmiType::UInt8, tables.minorVersion));
  o.properties.emplace_back("DmiRevision", wmiInteger(WmiType::UInt8, tables.dmiRevision));
  o.properties.emplace_back("Size", wmiInteger(WmiType::UInt32, tables.size));
  WmiValue data;
  data.type = WmiType::Array;
  data.elementType = WmiType::UInt8;
  data.bytes = std::move(tables.data);
  o.properties.emplace_back("SMBiosData", std::move(data));
  return {o};
}

}  // namespace

void setSmbiosFirmware(std::shared_ptr<const SmbiosFirmware> firmware) {
  // Put in place with every firmware: a test may have taken the class's provider away.
  setWmiClassProvider("root\\wmi", "MSSmBios_RawSMBiosTables", rawSmbiosObjects);
  std::lock_guard<std::mutex> guard(firmwareMutex());
  installed() = std::move(firmware);
}

std::shared_ptr<const SmbiosFirmware> smbiosFirmware() {
  std::lock_guard<std::mutex> guard(firmwareMutex());
  return installed();
}

bool readSmbiosEntryPoint(const std::vector<std::uint8_t>& ep, SmbiosEntryPointFacts& facts) {
  if (ep.size() >= 0x18 && std::memcmp(ep.data(), "_SM3_", 5) == 0) {
    facts.is64Bit = true;
    facts.major = ep[7];
    facts.minor = ep[8];
    facts.dmiRevision = ep[9];
    facts.tableLength = static_cast<std::uint32_t>(little(ep, 0x0C, 4));
    facts.tableAddress = little(ep, 0x10, 8);
    return true;
  }
  if (ep.size() >= 0x1F && std::memcmp(ep.data(), "_SM_", 4) == 0) {
    facts.is64Bit = false;
    facts.major = ep[6];
    facts.minor = ep[7];
    facts.dmiRevision = ep[0x1E];
    facts.tableLength = static_cast<std::uint32_t>(little(ep, 0x16, 2));
    facts.tableAddress = little(ep, 0x18, 4);
    return true;
  }
  return false;
}

void overlaySmbiosOnPhysicalRead(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) {
  auto f = smbiosFirmware();
  if (!f || length == 0 || address > ~0ull - length) return;
  lay(placedEntryPoint(*f), f->entryPointAddress, address, length, bytes);
  if (f->tableInMemory) lay(f->table, f->tableAddress, address, length, bytes);
}

bool smbiosRawTables(SmbiosRawTables& tables) {
  auto f = smbiosFirmware();
  if (!f || !f->wmiAvailable || f->table.empty()) return false;
  SmbiosEntryPointFacts facts;
  tables.data = statedTable(*f, facts);
  tables.size = f->wmiSize ? *f->wmiSize : static_cast<std::uint32_t>(tables.data.size());
  tables.majorVersion = facts.major;
  tables.minorVersion = facts.minor;
  tables.dmiRevision = facts.dmiRevision;
  tables.used20CallingMethod = false;
  return true;
}

bool smbiosFirmwareTable(std::vector<std::uint8_t>& answer) {
  auto f = smbiosFirmware();
  if (!f || !f->firmwareTableAvailable || f->table.empty()) return false;
  SmbiosEntryPointFacts facts;
  std::vector<std::uint8_t> table = statedTable(*f, facts);
  const std::uint32_t length = static_cast<std::uint32_t>(table.size());
  answer = {0, facts.major, facts.minor, facts.dmiRevision, static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24)};
  answer.insert(answer.end(), table.begin(), table.end());
  return true;
}

}  // namespace platform
