/*
 * Joins a table of chipset parts with the PCI summary and appends a device element for each table
 * entry whose vendor and device IDs occur there. The entry's revision comes either from a
 * configuration space byte, when the entry gives a full location, or from the summary's own
 * property. That revision text then selects the stepping name within the entry. Entries are
 * handled independently in table order, so one that is skipped leaves the others unaffected.
 */
#include "tc/inspect/private/chipsetrevisions.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/files/namedfile.h"
#include "vm/hardware/pciaccess.h"

namespace {

bool sameText(const std::string& a, const std::string& b) { return compareStringsNoCase(a, b, 0) == 0; }

// The first child "property" of that name (without regard to case).
const XmlObject* propertyNamed(const XmlObject& structure, const std::string& name) {
  for (const XmlObject& child : structure.getChildren())
    if (sameText(child.getName(), "property") && sameText(child.getAttribute("name"), name)) return &child;
  return nullptr;
}

// Name and value must match on the same child, so a property of that name with another value does
// not end the search.
bool hasPropertyValue(const XmlObject& structure, const std::string& name, const std::string& value) {
  for (const XmlObject& child : structure.getChildren())
    if (sameText(child.getName(), "property") && sameText(child.getAttribute("name"), name) &&
        sameText(child.getAttribute("value"), value))
      return true;
  return false;
}

// The element name must be exactly "structure", while IDs match in either case, so 1d8a finds
// 1D8A. The result points into the summary and is valid only while that stays unchanged.
const XmlObject* summaryStructure(const XmlObject& summary, const std::string& vendor, const std::string& device) {
  for (const XmlObject& child : summary.getChildren())
    if (child.getName() == "structure" && hasPropertyValue(child, "vendorID", vendor) &&
        hasPropertyValue(child, "deviceID", device))
      return &child;
  return nullptr;
}

std::string firstChildText(const XmlObject& entry, const std::string& name) {
  for (const XmlObject& child : entry.getChildren())
    if (child.getName() == name) return child.getText();
  return "";
}

// An empty revision is looked up like any other and matches a Stepping whose RevisionID is empty
// or absent.
std::string steppingName(const XmlObject& entry, const std::string& revision) {
  for (const XmlObject& child : entry.getChildren())
    if (child.getName() == "Stepping" && sameText(child.getAttribute("RevisionID"), revision)) return child.getText();
  return getLocalizedString("Unknown");
}

// Reads hexadecimal and keeps the low eight bits: "1F" gives 31, and "100" gives 0.
std::uint8_t locationByte(const std::string& text) { return static_cast<std::uint8_t>(parselong(text, 16) & 0xFF); }

}  // namespace

void AppendChipsetRevisions(XmlObject& target, const XmlObject& pciSummary) {
  XmlObject chipsets;
  // A damaged table is read as none; the identification names it.
  if (!loadIdentificationList("pcichipsets.xml", chipsets)) return;
  int counter = 0;
  for (const XmlObject& entry : chipsets.getChildren()) {
    if (!sameText(entry.getName(), "Chipset")) continue;
    const XmlObject* structure =
        summaryStructure(pciSummary, entry.getAttribute("VendorID", ""), entry.getAttribute("DeviceID", ""));
    if (structure == nullptr) continue;
    std::string bus = entry.getAttribute("PciBus", "-1"), dev = entry.getAttribute("PciDev", "-1"),
                fun = entry.getAttribute("PciFun", "-1"), offset = entry.getAttribute("Offset", "-1");
    // All four attributes are needed to read configuration space. With any one left out, or
    // written as "-1", the entry falls back to the summary's revision.
    bool fromConfig = bus != "-1" && dev != "-1" && fun != "-1" && offset != "-1";
    std::string revision;
    if (fromConfig) {
      std::uint8_t location[4];
      try {
        location[0] = locationByte(bus);
        location[1] = locationByte(dev);
        location[2] = locationByte(fun);
        location[3] = locationByte(offset);
      } catch (const std::exception& error) {
        // One bad entry of the data file costs that entry, not the whole identification.
        debugPrint("pcichipsets.xml: skipping a chipset entry with a location that is not hexadecimal: %s\n",
                   error.what());
        continue;
      }
      char text[8];
      // Two digits at most, without a leading zero: a byte of 0xA1 gives "a1", but 0x05 gives "5",
      // and the RevisionID is compared with that short form.
      std::snprintf(text, sizeof text, "%x", dvmGetPciConfigBYTE(location[0], location[1], location[2], location[3]));
      revision = text;
    } else {
      // Drops the suffix of the summary's text, so "05h" becomes "05". Without the property the
      // revision stays empty.
      for (char c : getPropertyValue(*structure, "revisionID"))
        if (std::isxdigit(static_cast<unsigned char>(c))) revision += c;
    }
    XmlObject device;
    device.setName("device");
    device.setAttribute("class", "pciChipset");
    device.setAttribute("name", ("pciChipset" + std::to_string(counter)).c_str());
    device.setAttribute("caption", firstChildText(entry, "FriendlyName").c_str());
    device.setAttribute("techDetail", "1");
    addProperty(device, "stepping", getLocalizedString("Stepping"), steppingName(entry, revision));
    if (fromConfig) {
      addProperty(device, "revisionID", getLocalizedString("Revision ID"), revision);
    } else if (const XmlObject* own = propertyNamed(*structure, "revisionID")) {
      device.addChild(*own);
    }
    target.addChild(std::move(device));
    // Counted only once a device is added, so skipped entries leave no gap in the names.
    ++counter;
  }
}
