#include "vm/hardware/sysconf.h"

#include <cctype>
#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "vm/smbios/smbiosxml.h"

namespace {

// Only the structures the machine's identity is read from (system, board, the OEM system id): a lookup
// that copied the whole table cost as much as the survey's own decode of it.
void readIdentityStructures(XmlObject& document) {
  SmbiosTypeSet types;
  for (unsigned type : {1u, 2u, 195u}) types.set(type);
  document = GetSmbiosXmlOfTypes(types);
}

std::function<void(XmlObject&)>& smbiosSource() {
  static std::function<void(XmlObject&)> source = readIdentityStructures;
  return source;
}

XmlObject smbiosDocument() {
  XmlObject document;
  smbiosSource()(document);
  return document;
}

// A formatted extraction of an unsigned 16-bit hexadecimal number: blanks skipped, an optional 0x,
// digits up to the first that is not one. No digit, or a value past 0xFFFF, leaves the id as it was.
void readHex16(const std::string& text, std::uint16_t& id) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    i += 2;
  std::uint32_t value = 0;
  bool digits = false;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    digits = true;
    if (value > 0xFFFF) return;
  }
  if (digits) id = static_cast<std::uint16_t>(value);
}

const XmlObject* selectByAttribute(const XmlObject& node, const char* path, const char* attribute,
                                   const std::string& value) {
  return node.selectNode(path, std::string("@") + attribute + "=" + quotePathValue(value));
}

std::string apparatusIn(const XmlObject& entry, const std::string& deviceName) {
  if (entry.isEmpty()) return "";
  const XmlObject* apparatus = selectByAttribute(entry, "APPARATUS", "name", deviceName);
  return apparatus ? apparatus->toString() : "";
}

}  // namespace

std::uint16_t dvmGetMachineId() {
  XmlObject smbios = smbiosDocument();
  std::uint16_t id = 0;
  std::string systemId = smbios.getValue("structure[@type='195']/property[@name='ServerSystemID']/@value", "");
  if (!systemId.empty()) {
    if (systemId.size() < 4) throw std::out_of_range("ServerSystemID is shorter than four characters: " + systemId);
    readHex16(systemId.substr(systemId.size() - 4), id);
  }
  if (systemId.empty() || id == 0) {
    std::string product = smbios.getValue("structure[@#name='BOARDINFO']/property[@name='product']/@value", "");
    std::size_t h = product.rfind('h');
    if (h != std::string::npos && h + 1 == product.size()) readHex16(product.substr(0, h), id);
  }
  return id;
}

std::string dvmGetProductName() {
  return smbiosDocument().getValue("structure[@#name='sysInfo']/property[@name='productName']/@value", "");
}

// The first "g" or "G" followed by any "e"s, then any "n"s, then at least one digit: those digits.
static std::string serverGenerationDigits(const std::string& name) {
  const auto digit = [&](std::size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
  for (std::size_t start = 0; start < name.size(); ++start) {
    if (name[start] != 'g' && name[start] != 'G') continue;
    std::size_t i = start + 1;
    while (i < name.size() && name[i] == 'e') ++i;
    while (i < name.size() && name[i] == 'n') ++i;
    if (!digit(i)) continue;
    const std::size_t first = i;
    while (digit(i)) ++i;
    return name.substr(first, i - first);
  }
  return "";
}

int dvmGetServerGeneration() {
  const std::string digits = serverGenerationDigits(dvmGetProductName());
  if (digits.empty()) return 0;
  try {
    std::size_t used = 0;
    int value = std::stoi(digits, &used, 10);
    return used == digits.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string dvmGetMachineOrProductId() {
  std::string text;
  std::uint16_t id = 0;
  try {
    id = dvmGetMachineId();
    text = formatString("%X", id);
  } catch (const std::exception& error) {
    debugPrint("dvmGetMachineOrProductId:: Couldn't get MachineId: %s\n", error.what());
    text.clear();
    id = 0;
  } catch (...) {
    debugPrint("dvmGetMachineOrProductId:: Unknown Exception in dvmGetMachineId\n");
    text.clear();
    id = 0;
  }
  if (text.empty() || id == 0) {
    try {
      text = dvmGetProductName();
    } catch (const std::exception& error) {
      debugPrint("dvmGetMachineOrProductId:: Exception in dvmGetProductName: %s\n", error.what());
    } catch (...) {
      debugPrint("dvmGetMachineOrProductId:: Unknown Exception in dvmGetProductName\n");
    }
  }
  return text;
}

bool IsMachineIdUnknown() {
  try {
    return dvmGetMachineId() == 0;
  } catch (...) {
    return true;
  }
}

XmlObject LoadSysconfXml() {
  XmlObject database;
  if (isReadableFile("sysconf.xml"))
    database.loadFromNamedFile("sysconf.xml", false);
  else if (isReadableFile("sysconf.dat"))
    database.loadFromNamedFile("sysconf.dat", true);
  return database;
}

const XmlObject* systemEntryOf(const XmlObject& wholeSysconf, const std::string& key) {
  // Compared as a filter compares, not put into one: a product name may hold any character.
  for (const XmlObject& entry : wholeSysconf.getChildren())
    if (entry.compareName("SYSTEM") == 0 && compareStringsNoCase(entry.getAttribute("key", ""), key, 0) == 0)
      return &entry;
  return nullptr;
}

XmlObject GetUnprobedDeviceXml() {
  std::string key = trimString(dvmGetMachineOrProductId());
  if (key.empty()) return XmlObject();
  try {
    debugPrint("GetUnprobedDeviceXml: system id=%s\n", key.c_str());
    XmlObject database = LoadSysconfXml();
    if (const XmlObject* entry = selectByAttribute(database, "SYSTEM", "key", key)) return XmlObject(*entry);
  } catch (const std::exception& error) {
    debugPrint("Exception in GetUnprobedDeviceXml(): %s\n", error.what());
  } catch (...) {
    debugPrint("Unknown Exception in GetUnprobedDeviceXml()\n");
  }
  return XmlObject();
}

std::string GetUnprobedDeviceXmlString() { return GetUnprobedDeviceXml().toString(); }

std::string GetApparatusXml(const std::string& deviceName) {
  try {
    return apparatusIn(GetUnprobedDeviceXml(), deviceName);
  } catch (const std::exception& error) {
    debugPrint("Exception in GetUnprobedDeviceXml(): %s\n", error.what());
  }
  return "";
}

bool IsApparatusInSysconf(const std::string& deviceName) { return !GetApparatusXml(deviceName).empty(); }

XmlObject GetDefaultSystemXml() {
  XmlObject database = LoadSysconfXml();
  if (const XmlObject* entry = database.selectNode("SYSTEM", "@key='0000'")) return XmlObject(*entry);
  return XmlObject();
}

std::string GetDefaultSystemXmlString() { return GetDefaultSystemXml().toString(); }

std::string findApparatus(const std::string& deviceName) { return apparatusIn(GetDefaultSystemXml(), deviceName); }

int dvmGetHvznEnable() {
  XmlObject database = LoadSysconfXml();
  std::uint16_t id = 0;
  try {
    id = dvmGetMachineId();
  } catch (const std::exception& error) {
    debugPrint("Exception in dvmGetMachineId: %s\n", error.what());
    id = 0;
  } catch (...) {
    debugPrint("Unknown Exception in dvmGetMachineId\n");
    id = 0;
  }
  const XmlObject* entry = database.selectNode("SYSTEM", formatString("@key='%x'", id));
  if (!entry) return 0;
  std::vector<const XmlObject*> switches = entry->selectNodes("APPARATUS", "@type='HVZN'");
  if (switches.empty()) return 0;
  return parselong(switches.front()->getAttribute("enable", ""), 10);
}

namespace vm::detail {
void setSmbiosSourceForTests(std::function<void(XmlObject&)> source) {
  smbiosSource() = source ? std::move(source) : readIdentityStructures;
}

void setSmbiosProductNameForTests(const std::string& product) {
  setSmbiosSourceForTests([product](XmlObject& document) {
    document.parseXml("<smbios><structure type='1' name='sysInfo'><property name='productName'/></structure></smbios>");
    // Set, not parsed: the name may hold any character.
    document.selectNode("structure/property")->setStringAttribute("value", product);
  });
}
}  // namespace vm::detail
