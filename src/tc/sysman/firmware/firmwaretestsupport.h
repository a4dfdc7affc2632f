// ACPI tables as firmware lays them, built byte by byte for the tests: a header with its length and
// checksum, the RSDP, an RSDT naming tables one page apart.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "tc/sysman/firmware/compliancedevice.h"

namespace firmwaretest {

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X ", b);
  return text;
}

inline void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Makes the bytes from `from` to `to` sum to 0 by the byte at `at`.
inline void balance(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t from, std::size_t to) {
  bytes[at] = 0;
  std::uint8_t sum = 0;
  for (std::size_t i = from; i < to; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  bytes[at] = static_cast<std::uint8_t>(0x100 - sum);
}

// A table: the 36-byte header (revision 1, OEM "VK", table id "VKTABLE") and the body.
inline std::vector<std::uint8_t> table(const char (&signature)[5], const std::vector<std::uint8_t>& body,
                                       const char* oemId = "VK    ") {
  std::vector<std::uint8_t> bytes(36 + body.size());
  std::memcpy(bytes.data(), signature, 4);
  bytes[8] = 1;
  std::memcpy(bytes.data() + 10, oemId, 6);
  std::memcpy(bytes.data() + 16, "VKTABLE ", 8);
  for (std::size_t i = 0; i < body.size(); ++i) bytes[36 + i] = body[i];
  putWord(bytes, 4, static_cast<std::uint32_t>(bytes.size()));
  balance(bytes, 9, 0, bytes.size());
  return bytes;
}

// An RSDT whose `count` entries are base + 1000h, base + 2000h, ...
inline std::vector<std::uint8_t> withEntries(std::size_t count, std::uint32_t base) {
  std::vector<std::uint8_t> body(4 * count);
  for (std::size_t i = 0; i < count; ++i) putWord(body, 4 * i, base + 0x1000 * static_cast<std::uint32_t>(i + 1));
  return table("RSDT", body);
}

// The 20-byte RSDP (revision 0) naming the RSDT; `sound` false spoils its checksum.
inline std::vector<std::uint8_t> rsdp(std::uint32_t rsdtAddress, bool sound = true) {
  std::vector<std::uint8_t> bytes(20);
  std::memcpy(bytes.data(), "RSD PTR ", 8);
  std::memcpy(bytes.data() + 9, "VK    ", 6);
  putWord(bytes, 16, rsdtAddress);
  balance(bytes, 8, 0, 20);
  if (!sound) bytes[8] = static_cast<std::uint8_t>(bytes[8] + 1);
  return bytes;
}

// The compliance configuration written for the default machine's SMBIOS table and ACPI tables.
inline std::string defaultComplianceConfig() {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/compliance/complianceconfig.xml");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The compliance tests' files in the process's write directory, removed when the guard is made and when
// it goes: the configuration's twin stands in for a missing configuration and the logs are appended to,
// so one test's files would otherwise decide the next one's outcome.
class ComplianceFiles {
 public:
  ComplianceFiles() { remove(); }
  ~ComplianceFiles() { remove(); }
  ComplianceFiles(const ComplianceFiles&) = delete;
  ComplianceFiles& operator=(const ComplianceFiles&) = delete;

 private:
  static void remove() {
    std::error_code ignored;
    for (const char* name : {"complianceconfig.dat", "acpi.log", "ipmi.log", "smbios.log", "temp.log"})
      std::filesystem::remove(ComplianceFilePath(name), ignored);
  }
};

}  // namespace firmwaretest
