#include "tc/sysman/discovery/factoryi2c.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"

std::optional<I2CAddress> findDiscoveryServiceInterface(const XmlObject& configuration, const XmlObject& smbios) {
  const XmlObject* entry = configuration.selectNode("APPARATUS", "@name='discoveryServiceInterface' @type='valid'");
  if (!entry) return std::nullopt;
  std::string busDefault = "0x10";
  if (const XmlObject* segment = smbios.selectNode("structure", "@type='228' $SegmentInformation='4'"))
    busDefault = segment->getValue("property[@name='SegmentNumber']/@value", "0x10");
  I2CAddress address;
  address.bus = static_cast<std::uint8_t>(parselong(entry->getAttribute("i2cBus", busDefault), 0) & 0xFF);
  address.address = static_cast<std::uint8_t>(parselong(entry->getAttribute("i2cAddress", "0x34"), 0) & 0xFF);
  return address;
}

std::vector<const XmlObject*> acceptedI2CEntries(const XmlObject& configuration, const char* type,
                                                 const char* kindText,
                                                 const std::function<bool()>& tamselDriverPresent) {
  std::vector<const XmlObject*> accepted;
  for (const XmlObject* entry : configuration.selectNodes("APPARATUS", formatString("@type='%s'", type))) {
    debugPrint("SysManTestComponent::ID line %d, %s NAME='%s'\n", __LINE__, kindText,
               entry->getAttribute("name", "").c_str());
    const std::string controller = entry->getAttribute("controller", "");
    auto is = [&](const char* name) { return compareStringsNoCase(controller, name, 0) == 0; };
    if (is("HealthController") || is("ICHController") || (is("TamselController") && tamselDriverPresent()))
      accepted.push_back(entry);
  }
  return accepted;
}
