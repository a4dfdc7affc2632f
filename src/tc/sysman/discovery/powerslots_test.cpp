#include "tc/sysman/discovery/powerslots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugcapture.h"

namespace {

XmlObject entry(const std::string& apparatus) { return XmlObject("<SYSTEM key='0A4B'>" + apparatus + "</SYSTEM>"); }

TEST(PowerSlotSettings, AccessTypeAndDiagnosisSwitchFromTheSystemEntry) {
  struct Case {
    std::string apparatus;
    std::string product;
    std::string accessType;
    int diagnosisSwitch;
  };
  const Case cases[] = {
      {"", "ProLane DL380", "i2cFRU", 0},
      {"", "Vantle 560", "i2c_uC", 0},
      {"<APPARATUS name='PowerSupplyAccessType' value='i2cBlock'/>", "Vantle 560", "i2cBlock", 0},
      {"<APPARATUS name='PowerSupplyAccessType' value=''/>", "Vantle 560", "i2cFRU", 0},
      {"<APPARATUS name='PowerSupplyDiagnosis' enable='1'/>", "x", "i2cFRU", 1},
      {"<APPARATUS name='PowerSupplyDiagnosis' enable='257'/>", "x", "i2cFRU", 1},
      {"<APPARATUS name='PowerSupplyDiagnosis' enable=''/>", "x", "i2cFRU", 0},
      {"<APPARATUS name='PowerSupplyDiagnosis' enable='yes'/>", "x", "i2cFRU", 0},
  };
  for (const Case& c : cases) {
    const PowerSlotSettings settings = readPowerSlotSettings(entry(c.apparatus), c.product);
    EXPECT_EQ(settings.accessType, c.accessType) << c.apparatus << c.product;
    EXPECT_EQ(settings.diagnosisSwitch, c.diagnosisSwitch) << c.apparatus;
  }
}

TEST(PowerSlotAddress, TheSlotEntryOfTheIndexAndTheBlockEntryAreHexadecimal) {
  const XmlObject config = entry(
      "<APPARATUS name='powerSlot0' bus='2' device='A0'/><APPARATUS name='powerSlot1' bus='3' device='B2'/>"
      "<APPARATUS name='PowerSupplyAccessType' value='i2cBlock' bus='1F' device='58'/>");
  std::uint8_t bus = 0xFF, address = 0xFF;
  readSlotEntryAddress(config, "powerSlot", 0, bus, address);
  EXPECT_EQ(bus, 0x02);
  EXPECT_EQ(address, 0xA0);
  readSlotEntryAddress(config, "powerSlot", 2, bus, address);
  EXPECT_EQ(bus, 0x02) << "no entry: unchanged";
  readBlockAccessAddress(config, bus, address);
  EXPECT_EQ(bus, 0x1F);
  EXPECT_EQ(address, 0x58);
}

TEST(PowerSlotAddress, AMalformedEntryKeepsWhatWasReadBeforeIt) {
  struct Case {
    std::string attributes;
    int bus, address;
  };
  const Case cases[] = {{"bus='2' device='zz'", 0x02, 0xFF}, {"bus='' device='A0'", 0xFF, 0xFF},
                        {"device='A0'", 0xFF, 0xFF}, {"bus='2'", 0x02, 0xFF}};
  for (const Case& c : cases) {
    std::uint8_t bus = 0xFF, address = 0xFF;
    const std::string log = testsupport::debugOutputOf(
        [&] { readSlotEntryAddress(entry("<APPARATUS name='powerSlot0' " + c.attributes + "/>"), "powerSlot", 0, bus, address); });
    EXPECT_EQ(bus, c.bus) << c.attributes;
    EXPECT_EQ(address, c.address) << c.attributes;
    EXPECT_NE(log.find("SysManTestComponent::SysconfPSDiscovery() line "), std::string::npos) << log;
    EXPECT_NE(log.find(", sysconf entry error\n"), std::string::npos) << log;
  }
}

// A type 39 structure and its type 230 partner.
std::string supply(const std::string& handle, const std::string& name, const std::string& serial) {
  return "<structure type='39' handle='" + handle + "'><property name='DeviceName' value='" + name +
         "'/><property name='SerialNumber' value='" + serial + "'/></structure>";
}
std::string oem(const std::string& supplyHandle, const std::string& bus, const std::string& address) {
  return "<structure type='230' handle='0xE600'><property name='PowerSupplyHandle' value='" + supplyHandle +
         "'/><property name='FRUI2CBus' value='" + bus + "'/><property name='FRUI2CAddress' value='" + address +
         "'/></structure>";
}

TEST(PowerSlotAddress, SmbiosSuppliesArePairedByPositionAndHandle) {
  struct Case {
    const char* what;
    std::string structures;
    int index;
    int bus, address;
    std::string serial;
  };
  const Case cases[] = {
      {"slot 1 is the second supply", supply("0x2700", "Power Supply 1", "S1") + supply("0x2701", "Power Supply 2", "S2") +
           oem("0x2700", "3", "176") + oem("0x2701", "3", "178"), 1, 3, 178, "S2"},
      {"a partner of another handle", supply("0x2700", "Power Supply 1", "S1") + oem("0x2701", "3", "176"), 0, 0xFF, 0xFF, ""},
      {"the right name at the wrong position", supply("0x2700", "Power Supply 2", "S2") + supply("0x2701", "Power Supply 1", "S1") +
           oem("0x2701", "3", "176") + oem("0x2700", "4", "178"), 0, 0xFF, 0xFF, ""},
      {"a bus that is not decimal", supply("0x2700", "Power Supply 1", "S1") + oem("0x2700", "0x3", "176"), 0, 0xFF, 0xFF, ""},
      {"a structure without partner", supply("0x2700", "Power Supply 1", "S1"), 0, 0xFF, 0xFF, ""},
  };
  for (const Case& c : cases) {
    const XmlObject smbios("<smbios>" + c.structures + "</smbios>");
    std::uint8_t bus = 0xFF, address = 0xFF;
    std::string serial;
    readSmbiosSlotAddress(smbios.selectNodes("structure", "@type='39'"), smbios.selectNodes("structure", "@type='230'"),
                          c.index, bus, address, serial);
    EXPECT_EQ(bus, c.bus) << c.what;
    EXPECT_EQ(address, c.address) << c.what;
    EXPECT_EQ(serial, c.serial) << c.what;
  }
}

}  // namespace
