#include "platform/firmware/acpi_registry.h"

#include <cstdio>

#include "platform/machine/sim_devices.h"

namespace platform {
namespace {

constexpr const char* root = "HKEY_LOCAL_MACHINE\\HARDWARE\\ACPI";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

std::string identifier(const std::vector<std::uint8_t>& table, std::size_t at, std::size_t length) {
  std::string text;
  for (std::size_t i = at; i < at + length; ++i) text += table[i] == ' ' || table[i] == 0 ? '_' : static_cast<char>(table[i]);
  return text;
}

// The path's parts below the root: table, OEM id, table id, revision; false for a path elsewhere.
bool parts(const std::string& path, std::vector<std::string>& out) {
  const std::string prefix = root;
  if (upper(path.substr(0, prefix.size())) != upper(prefix)) return false;
  std::string rest = path.substr(prefix.size());
  out.clear();
  while (!rest.empty()) {
    if (rest[0] != '\\') return false;
    const std::size_t next = rest.find('\\', 1);
    out.push_back(rest.substr(1, next == std::string::npos ? std::string::npos : next - 1));
    rest = next == std::string::npos ? "" : rest.substr(next);
  }
  return out.size() <= 4;
}

// The key names of the table under `name` ("FADT" is the table signed "FACP").
bool tableKeys(const std::string& name, std::vector<std::string>& keys, std::vector<std::uint8_t>& table) {
  const std::string key = upper(name);
  if (key != "DSDT" && key != "FADT" && key != "RSDT") return false;
  const char* signature = key == "FADT" ? "FACP" : key.c_str();
  if (!sim::findAcpiTableInMemory(signature, table)) return false;
  char revision[9];
  std::snprintf(revision, sizeof revision, "%08X",
                static_cast<unsigned>(table[24] | table[25] << 8 | table[26] << 16 | std::uint32_t(table[27]) << 24));
  keys = {identifier(table, 10, 6), identifier(table, 16, 8), revision};
  return true;
}

}  // namespace

bool acpiRegistrySubkeys(const std::string& path, std::vector<std::string>& names) {
  std::vector<std::string> at;
  if (!parts(path, at)) return false;
  names.clear();
  if (at.empty()) {
    std::vector<std::string> keys;
    std::vector<std::uint8_t> table;
    for (const char* name : {"DSDT", "FADT", "RSDT"})
      if (tableKeys(name, keys, table)) names.push_back(name);
    return true;
  }
  std::vector<std::string> keys;
  std::vector<std::uint8_t> table;
  if (!tableKeys(at[0], keys, table)) return false;
  for (std::size_t i = 1; i < at.size(); ++i)
    if (upper(at[i]) != upper(keys[i - 1])) return false;
  if (at.size() < 4) names.push_back(keys[at.size() - 1]);
  return true;
}

bool acpiRegistryValue(const std::string& path, const std::string& name, std::vector<std::uint8_t>& data) {
  std::vector<std::string> at, keys;
  std::vector<std::uint8_t> table;
  if (!parts(path, at) || at.size() != 4 || name != "00000000" || !tableKeys(at[0], keys, table)) return false;
  for (std::size_t i = 1; i < 4; ++i)
    if (upper(at[i]) != upper(keys[i - 1])) return false;
  data = std::move(table);
  return true;
}

}  // namespace platform
