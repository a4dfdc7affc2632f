#include "vm/smbios/supportedsystems.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmldocument.h"
#include "platform/machine/machine.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace {

const char* const listFileName = "supportedsystems.dat";

bool manufacturerMatches(xml::XmlElement& entry, const std::string& machineManufacturer) {
  std::string expected = entry.getText();
  std::string method = entry.getAttribute("compareMethod", "exactMatch");
  std::string actual = machineManufacturer;
  if (entry.getAttribute("caseSensitive", "1") != "1") {
    expected = toLowerCopy(expected);
    actual = toLowerCopy(actual);
  }
  if (method == "contains") return actual.find(expected) != std::string::npos;
  if (method == "exactMatch") return actual == expected;
  // Text that is not a number reads as 0.
  if (method == "atLeast") return std::strtod(actual.c_str(), nullptr) >= std::strtod(expected.c_str(), nullptr);
  return false;
}

bool listsServer(xml::XmlDocument& list, const std::string& kvnid) {
  for (xml::XmlElement* server : list.childElements())
    if (server->getName() == "Server" && server->getAttribute("kvnid") == kvnid) return true;
  return false;
}

}  // namespace

std::string toLowerCopy(const std::string& text) {
  std::string copy = text;
  for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return copy;
}

std::string toUpperCopy(const std::string& text) {
  std::string copy = text;
  for (char& c : copy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return copy;
}

namespace {

bool isListedSystem(std::string& detail) {
  // A FIFO or a device in its place would hold the probe (or the load) for ever.
  if (!fileExists(listFileName)) {
    detail = std::string("File not found: ") + listFileName;
    return false;
  }

  const SmbiosIdentity identity = GetSmbiosIdentity();
  const std::string& productName = identity.productName;
  const std::string& manufacturer = identity.manufacturer;
  detail = getLocalizedString("Manufacturer") + ": " + manufacturer + ", " + getLocalizedString("Product Name") +
           ": " + productName;
  std::string lowerProductName = toLowerCopy(productName);

  xml::XmlDocument list;
  list.loadFile(listFileName, true);

  bool manufacturerFound = false;
  for (xml::XmlElement* entry : list.childElements()) {
    if (entry->getName() != "manufacturer") continue;
    if (manufacturerMatches(*entry, manufacturer)) {
      manufacturerFound = true;
      break;
    }
  }
  if (!manufacturerFound) return false;

  for (xml::XmlElement* subBrand : list.childElements()) {
    if (subBrand->getName() != "serverSubBrand") continue;
    if (lowerProductName.find(toLowerCopy(subBrand->getText())) == std::string::npos) continue;
    // Only the first family that the product name belongs to decides.
    const std::string& systemId = identity.serverSystemId;
    if (systemId.empty()) return true;
    detail += ", " + getLocalizedString("System ID") + ": " + systemId + "h";
    return listsServer(list, toLowerCopy(systemId)) || listsServer(list, toUpperCopy(systemId));
  }
  return true;
}

}  // namespace

bool isSupportedSystem(std::string& detail) {
  if (isListedSystem(detail)) return true;
  // Without firmware tables there is no identity to check: say which tables are missing and how to go on.
  std::string problem;
  if (fileExists(listFileName) && !vm::loadSmbiosFirmware(platform::machineDirectory(), &problem) && !problem.empty())
    detail = problem + "; the setting anySystem=\"1\" of diagconfig.xml skips this check";
  return false;
}
