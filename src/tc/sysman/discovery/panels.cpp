#include "tc/sysman/discovery/panels.h"

#include "common/text/stringutils.h"

HvznPanel findHvznPanel(const XmlObject& configuration, bool machineIdUnknown, const std::string& productName,
                        const std::function<std::uint8_t(std::uint32_t)>& readIoBitsByte) {
  HvznPanel panel;
  if (const XmlObject* entry = configuration.selectNode("APPARATUS", "@type='HVZN'")) {
    auto number = [&](const char* attribute, const char* fallback, int base) {
      return parselong(entry->getAttribute(attribute, fallback), base);
    };
    if ((number("enable", "1", 10) & 0xFF) != 1) return panel;
    panel.present = true;
    panel.useChannel = static_cast<std::uint8_t>(number("useTamsel", "0", 10) & 0xFF);
    panel.dataBaseAddress = static_cast<std::uint16_t>(number("DataBaseAddress", "2800", 16) & 0xFFFF);
    panel.dataOffset = static_cast<std::uint16_t>(number("DataOffset", "B5", 16) & 0xFFFF);
    panel.dataBit = static_cast<std::uint8_t>(number("Databit_default", "2", 16) & 0xFF);
    panel.gpoByteIndex = static_cast<std::uint8_t>(number("GPOByteIndex", "0", 16) & 0xFF);
    panel.blinkTest = static_cast<std::uint8_t>(number("BlinkTest", "1", 16) & 0xFF);
    return panel;
  }
  if (machineIdUnknown) return panel;
  panel.useChannel = 1;
  const bool newerPanel = productName.find("G6") != std::string::npos || productName.find("G7") != std::string::npos ||
                          productName.find("Kesh8") != std::string::npos;
  if (newerPanel)
    panel.present = (readIoBitsByte(1) & 0x40) == 0;
  else if (productName.find("Vantle") != std::string::npos)
    panel.present = (readIoBitsByte(19) & 0x01) != 0;
  if (panel.present) {
    panel.dataBit = 2;
    panel.gpoByteIndex = 2;
  }
  return panel;
}
