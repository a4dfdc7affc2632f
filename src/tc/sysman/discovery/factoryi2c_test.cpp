#include "tc/sysman/discovery/factoryi2c.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "debugcapture.h"

namespace {

std::vector<std::string> namesOf(const std::vector<const XmlObject*>& entries) {
  std::vector<std::string> names;
  for (const XmlObject* entry : entries) names.push_back(entry->getAttribute("name"));
  return names;
}

TEST(FactoryI2C, EntriesOfAnAcceptedControllerInDocumentOrder) {
  const XmlObject config(
      "<SYSTEM><APPARATUS name='sysEeprom' type='eeprom' controller='ichcontroller'/>"
      "<APPARATUS name='mezzEeprom' type='eeprom' controller='OtherController'/>"
      "<APPARATUS name='bpEeprom' type='EEPROM' controller='HealthController'/>"
      "<APPARATUS name='xmcEeprom' type='eeprom' controller='TamselController'/>"
      "<APPARATUS name='noController' type='eeprom'/>"
      "<APPARATUS name='gpio' type='generici2c' controller='ICHController'/></SYSTEM>");
  int asked = 0;
  auto driver = [&](bool present) {
    return [&asked, present] {
      ++asked;
      return present;
    };
  };
  std::vector<const XmlObject*> accepted;
  const std::string log =
      testsupport::debugOutputOf([&] { accepted = acceptedI2CEntries(config, "eeprom", "EEPROM", driver(false)); });
  EXPECT_EQ(namesOf(accepted), (std::vector<std::string>{"sysEeprom", "bpEeprom"}));
  EXPECT_EQ(asked, 1) << "the management processor's driver is asked for its own entries only";
  EXPECT_NE(log.find("EEPROM NAME='mezzEeprom'\n"), std::string::npos) << "every entry is logged: " << log;
  EXPECT_EQ(namesOf(acceptedI2CEntries(config, "eeprom", "EEPROM", driver(true))),
            (std::vector<std::string>{"sysEeprom", "bpEeprom", "xmcEeprom"}));
  EXPECT_EQ(namesOf(acceptedI2CEntries(config, "generici2c", "Generic I2C", driver(true))),
            (std::vector<std::string>{"gpio"}));
}

TEST(FactoryI2C, TheDiscoveryServiceInterfaceBusComesFromItsEntryOrTheSmbiosSegment) {
  const std::string segment =
      "<smbios><structure type='228'><property name='SegmentInformation' value='4'/>"
      "<property name='SegmentNumber' value='0x22'/></structure></smbios>";
  const std::string otherSegment =
      "<smbios><structure type='228'><property name='SegmentInformation' value='3'/>"
      "<property name='SegmentNumber' value='0x22'/></structure></smbios>";
  struct Case {
    std::string entry;
    std::string smbios;
    bool found;
    int bus, address;
  };
  const Case cases[] = {
      {"<APPARATUS name='discoveryServiceInterface' type='valid'/>", "<smbios/>", true, 0x10, 0x34},
      {"<APPARATUS name='discoveryServiceInterface' type='valid'/>", segment, true, 0x22, 0x34},
      {"<APPARATUS name='discoveryServiceInterface' type='valid'/>", otherSegment, true, 0x10, 0x34},
      {"<APPARATUS name='discoveryServiceInterface' type='valid' i2cBus='0x12' i2cAddress='40'/>", segment, true,
       0x12, 40},
      {"<APPARATUS name='discoveryServiceInterface' type='invalid'/>", segment, false, 0, 0},
      {"", segment, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto found = findDiscoveryServiceInterface(XmlObject("<SYSTEM>" + c.entry + "</SYSTEM>"), XmlObject(c.smbios));
    ASSERT_EQ(found.has_value(), c.found) << c.entry;
    if (!found) continue;
    EXPECT_EQ(found->bus, c.bus) << c.entry << c.smbios;
    EXPECT_EQ(found->address, c.address) << c.entry;
  }
  EXPECT_THROW(findDiscoveryServiceInterface(
                   XmlObject("<SYSTEM><APPARATUS name='discoveryServiceInterface' type='valid' i2cBus='bus'/></SYSTEM>"),
                   XmlObject("<smbios/>")),
               std::invalid_argument);
}

}  // namespace
