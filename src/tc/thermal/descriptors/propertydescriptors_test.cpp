// The property names' captions and marks, on a small catalog of their own and on the shipped one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/descriptors/propertydescriptors.h"
#include "tc/thermal/descriptors/propertynames.h"

namespace {

using namespace propertyNames;

TEST(PropertyNames, FamilyMembersFormatWithTheirIndex) {
  struct Case {
    const PropertyName& family;
    unsigned int index;
    std::string formatted;
  } cases[] = {{asicN_ID, 0, "asic0_ID"},
               {asicN_ID, 12, "asic12_ID"},
               {fanN_FirmwareRevision, 2, "fan2_FirmwareRevision"},
               {PortA1_SAS_ConnectorElementStatusN, 0, "PortA1_SAS_ConnectorElementStatus0"}};
  for (const Case& c : cases) EXPECT_EQ((c.family % c.index).getFormattedName(), c.formatted);
  EXPECT_NE(ismic, ismicN_FirmwareRevision);
  EXPECT_NE(ioModule, ioModuleN_FirmwareRevision);
}

class PropertyCaptions : public testing::Test {
 protected:
  // 500 is left out: a key the catalog lacks.
  thermaltest::Catalog catalog_{
      "<msg id=\"449\"><en>Fan %1% firmware</en><de>Lüfter %1% Firmware</de></msg>"
      "<msg id=\"1154\"><en>NVRAM dump</en></msg>"};
  PropertyDescriptorManagerImpl manager_{&catalog_.stringifier()};
};

TEST_F(PropertyCaptions, RowsRenderTheirKeyAndAnIndexFillsThePlaceholder) {
  struct Case {
    PropertyName name;
    std::string caption;
  } cases[] = {
      {nvramDump, "NVRAM dump"},
      {fanN_FirmwareRevision % 2, "Fan 2 firmware"},
      // No row: the name itself, formatted when it holds an index.
      {architecture, "architecture"},
      {portN_Number, "port%1%_Number"},
      {portN_Number % 3, "port3_Number"},
      // A formatted member is no name of the vocabulary.
      {PropertyName("fan2_FirmwareRevision"), "fan2_FirmwareRevision"},
      // A row whose key the catalog lacks shows the catalog's fallback, not the name.
      {serialNumber, "MSG_500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_.getCaption(c.name), c.caption) << c.name.getName();
    EXPECT_EQ(manager_.getDescription(c.name), "") << c.name.getName();
  }
  catalog_.stringifier().setLanguage("de");
  EXPECT_EQ(manager_.getCaption(fanN_FirmwareRevision % 7), "Lüfter 7 Firmware");
}

TEST_F(PropertyCaptions, MarksOfGroupsMembersAndNamesWithoutARow) {
  struct Case {
    PropertyName name;
    bool techDetail;
    bool hexData;
  } cases[] = {
      {nvramDump, true, true},       {spdNVRAM_Dump, true, true},  {worldWideID, true, false},
      {pci, true, false},            {vendorID, true, false},      {deviceID, true, false},
      {subsystemVendorID, true, false}, {asicN_ID % 4, true, false}, {serialNumber, false, false},
      {sparePartNumber, false, false}, {temperature, false, false}, {fanSpeed, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager_.isTechDetail(c.name), c.techDetail) << c.name.getName();
    EXPECT_EQ(manager_.isHexData(c.name), c.hexData) << c.name.getName();
  }
  // Hexadecimal data are exactly the seven dumps, each a technical detail as well.
  const std::set<std::string> dumps = {"backplane1NVRAM_Dump", "backplane2NVRAM_Dump", "bootstrapNVRAM_Dump",
                                       "flashBackedWriteCacheNVRAM_Dump", "localNVRAM_Dump", "nvramDump",
                                       "spdNVRAM_Dump"};
  std::set<std::string> hex;
  for (const PropertyDescriptorRow& row : propertyDescriptorRows())
    if (manager_.isHexData(*row.name)) {
      hex.insert(row.name->getName());
      EXPECT_TRUE(manager_.isTechDetail(*row.name)) << row.name->getName();
    }
  EXPECT_EQ(hex, dumps);
}

// The vocabulary's names that have no row.
const PropertyName* const withoutRow[] = {
    &architecture,      &backplaneIDString,     &backplaneType,        &bayCount,
    &bpPlatform,        &bpPort_Description,    &cacheBackupPowerInfo, &carrierCapability,
    &carrierType,       &channelID,             &controllerSerialNumber, &deviceDetected,
    &deviceHandle,      &driveBayCount,         &driveID,              &expanderWWID,
    &i2cBus,            &ismic,                 &loadCapability,       &loadCount,
    &osDeviceName,      &pciExpressLaneWidth,   &pciExpressLinkSpeed,  &phy0BayMap,
    &phy1BayMap,        &phy2BayMap,            &phy3BayMap,           &picInBootloader,
    &plxPort,           &portN_Number,          &powerSupplyAccessInfo, &powerSupplyAccessType,
    &powerSupplyFeatureClassValue, &revision,   &SAS_HostConnector,    &sepDeviceType,
    &spdSignature,      &ssdRemainingGasGauge,  &subEnclosureIndex,    &temperature,
    &vendorFirmwareVersion};

TEST(ShippedPropertyCaptions, EveryRowRendersInEveryLanguageAndTheOthersFallBack) {
  thermaltest::Catalog catalog;
  PropertyDescriptorManagerImpl manager(&catalog.stringifier());
  for (const char* language : thermaltest::catalogLanguages) {
    catalog.stringifier().setLanguage(language);
    for (const PropertyDescriptorRow& row : propertyDescriptorRows()) {
      const bool family = row.name->getName().find("%1%") != std::string::npos;
      const PropertyName name = family ? *row.name % 7u : *row.name;
      std::string caption;
      ASSERT_NO_THROW(caption = manager.getCaption(name)) << language << " " << row.name->getName();
      EXPECT_EQ(caption, catalog.text(family ? UserMessage(row.captionKey) % 7u : UserMessage(row.captionKey)));
      EXPECT_EQ(caption.find("MSG_"), std::string::npos) << language << " " << row.name->getName();
      if (family) {
        EXPECT_NE(caption.find('7'), std::string::npos) << language << " " << caption;
      }
      EXPECT_EQ(manager.getDescription(name), "");
    }
    for (const PropertyName* name : withoutRow) {
      EXPECT_EQ(manager.getCaption(*name), name->getName());
      EXPECT_FALSE(manager.isTechDetail(*name) || manager.isHexData(*name)) << name->getName();
    }
    // The two keys that two names share.
    EXPECT_EQ(manager.getCaption(fanSensorNumber), manager.getCaption(propertyNames::sensorNumber));
    EXPECT_EQ(manager.getCaption(fanEntityId), manager.getCaption(entityID));
  }
}

TEST(ShippedPropertyCaptions, TheDefaultMachinesPropertiesShowInEachLanguage) {
  thermaltest::Catalog catalog;
  PropertyDescriptorManagerImpl manager(&catalog.stringifier());
  for (const PropertyName* name : {&fanSpeed, &powerSupplyStatus, &highThreshold, &numberOfCores}) {
    std::set<std::string> captions;
    for (const char* language : thermaltest::catalogLanguages) {
      catalog.stringifier().setLanguage(language);
      captions.insert(manager.getCaption(*name));
    }
    EXPECT_EQ(captions.size(), 7u) << name->getName();
  }
}

}  // namespace
