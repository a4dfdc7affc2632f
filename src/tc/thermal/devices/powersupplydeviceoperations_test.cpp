/*
 * Runs the power supply operations against fakes of the management controller, the management
 * processor and SMBIOS, with configuration text written by the test, and checks the records, the
 * returned events and the calls that reached the fakes. Supplies holds the fakes and builds the
 * operations object around them, so a test scripts them, makes its call and then compares. A
 * supply's number ties the sources together: supply 2 leads to SMBIOS handle index 1 and to the
 * apparatus powerSlot1. The last test uses the IPMI factory proper and the shipped configuration
 * instead.
 */
#include "tc/thermal/devices/powersupplydeviceoperations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tc/thermal/devices/powerdevicetestsupport.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"

namespace {

using powerdevicetest::call;
using powerdevicetest::keys;
using thermalbench::PowerSupply;

// The instance also becomes the device number and the number in the ID string, so sensor 2 is
// expected back with sensor index 2 and "PS 2". As the two numbers are equal here, these tests do
// not tell which of them feeds the index.
IPMI::SensorDeviceRecord sensor(unsigned char instance, unsigned char readingType, bool available, unsigned char raw) {
  IPMI::SensorDeviceRecord record;
  record.entityInstance = instance;
  record.deviceNumber = instance;
  record.readingType = readingType;
  record.readingAvailable = available;
  record.sensorReading = raw;
  record.sensorID_String = "PS " + std::to_string(instance);
  return record;
}

// Two supplies of the health report (IPMI set up without a controller) or of the controller's sensors;
// SMBIOS handles 2700h and 2701h; the configuration's apparatus as the test gives it.
struct Supplies {
  // The fakes are shared with the factories and kept here as well, so a test can change an answer
  // after make() and read the recorded calls once the operations object is gone.
  std::shared_ptr<powerdevicetest::FakeXmc> xmc = std::make_shared<powerdevicetest::FakeXmc>();
  boost::shared_ptr<powerdevicetest::FakeIpmi> ipmi{new powerdevicetest::FakeIpmi};
  boost::shared_ptr<powerdevicetest::FakeSmbios> smbios{new powerdevicetest::FakeSmbios};
  // Decimal on purpose: 160 and 162 are A0h and A2h, which the fakes' call texts show in
  // hexadecimal ("3,A0"). The text is handed over in make(), so entries have to be added before
  // that.
  std::string apparatus =
      "<APPARATUS name='powerSlot0' bus='3' device='160'/>"
      "<APPARATUS name='powerSlot1' bus='3' device='162'/>";

  // By default IPMI's set-up fails with event 302, which sends the listing to the health report;
  // with true the supplies come from the sensors the test puts into the IPMI fake.
  explicit Supplies(bool ipmiUsable = false) {
    if (!ipmiUsable) ipmi->setUp = powerdevicetest::failure(302);
    xmc->reportSupplies = {PowerSupply("Power Supply 1", true, "Ok", "800", ""),
                           PowerSupply("Power Supply 2", true, "Ok", "800", "")};
    // Position matters: "Power Supply 1" takes index 0 and so 2700h, "Power Supply 2" index 1 and
    // 2701h.
    smbios->handles = {0x2700, 0x2701};
  }
  std::unique_ptr<thermalbench::PowerSupplyDeviceOperations> make() {
    return std::make_unique<thermalbench::PowerSupplyDeviceOperations>(
        boost::shared_ptr<IPMI::IPMI_OperationsFactory>(new powerdevicetest::IpmiFactory(ipmi)),
        boost::shared_ptr<Xmc::Xmc_OperationsFactory>(new powerdevicetest::XmcFactory(xmc)), smbios,
        powerdevicetest::sysconf(apparatus));
  }
  // The operations object lives for this one call; what remains to check is the vector, the
  // returned status and the fakes.
  powerdevicetest::Status records(std::vector<PowerSupply>& out) { return make()->getPowerSupplyDeviceRecords(out); }
};

}  // namespace

TEST(PowerSupplyDeviceOperationsTest, OnlySensorSpecificSensorsBecomeSuppliesTheirReadingTheStatus) {
  Supplies supplies(true);
  // Sensor 3 has raw reading 1 like sensor 1 but is marked unavailable, which must win and give
  // "Not Installed". Sensor 4 differs from sensor 1 in its reading type, 01h, and must leave no
  // record.
  supplies.ipmi->sensors = {sensor(1, 0x6F, true, 1), sensor(2, 0x6F, true, 0), sensor(3, 0x6F, false, 1),
                            sensor(4, 0x01, true, 1)};
  // Adds a third handle so that supply 3 finds one at index 2; a missing handle would add an event
  // and break the empty status expected below.
  supplies.smbios->handles.resize(3, 0x2702);
  std::vector<PowerSupply> records;
  EXPECT_TRUE(supplies.make()->getPowerSupplyDeviceRecords(records).empty());
  struct Expected {
    const char* label;
    bool present;
    const char* status;
  } const expected[] = {{"Power Supply 1", true, "OK"},
                        {"Power Supply 2", true, "Input Voltage Lost"},
                        {"Power Supply 3", false, "Not Installed"}};
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].label, expected[i].label);
    EXPECT_EQ(records[i].present, expected[i].present);
    EXPECT_EQ(records[i].status, expected[i].status);
    EXPECT_EQ(records[i].readingType, 0x6F);
    EXPECT_EQ(records[i].sensorIndex, i + 1);
    EXPECT_EQ(records[i].idString, "PS " + std::to_string(i + 1));
  }
  // A working controller's list is enough: the health report must not be asked as well.
  EXPECT_FALSE(supplies.xmc->called("getPowerSupplyDeviceRecords"));
}

TEST(PowerSupplyDeviceOperationsTest, TheLabelsNumberNamesTheSlotThePathAndTheSmbiosIndex) {
  struct Case {
    const char* label;
    const char* path;
    unsigned index;
    unsigned bus;  // from the configuration entry of the slot the number names; 255 when none
  } const cases[] = {
      {"Power Supply 2", "1/1/P2", 1, 3},
      {"Power Supply 1", "1/1/P1", 0, 3},
      // No digit, or digits followed by more text: 255, the slot powerSlot254, SMBIOS index 254.
      {"Power Supply", "1/1/P255", 254, 9},
      {"Power Supply 2a", "1/1/P255", 254, 9},
      {"Power Supply 300", "1/1/P255", 254, 9},
      // 0 names no slot; its index wraps to 255.
      {"Power Supply 0", "1/1/P0", 255, 255},
  };
  // "Power Supply 300" is a plain number but does not fit an unsigned char; it must give 255 like
  // unreadable text, not wrap to 44. For "Power Supply 0" the device name is empty, so no
  // apparatus matches and the bus stays 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Supplies supplies;
    // Makes number 255 visible: its slot is powerSlot254, so bus 9 shows that the lookup used that
    // name, where a failed lookup would show 255.
    supplies.apparatus += "<APPARATUS name='powerSlot254' bus='9' device='9'/>";
    supplies.xmc->reportSupplies = {PowerSupply(c.label, true, "Ok", "", "")};
    // Indexes up to 255 need a handle, otherwise the cases with 254 and 255 would end in the
    // SMBIOS table's failure instead of reaching the configuration.
    supplies.smbios->handles.resize(256, 0x27FF);
    std::vector<PowerSupply> records;
    testing::internal::CaptureStdout();
    const powerdevicetest::Status status = supplies.records(records);
    // The supply's number is traced, never printed for the operator.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].hardwarePath, c.path);
    // Compares the whole list of indexes, so a second lookup for the same supply would fail the
    // test too.
    EXPECT_EQ(supplies.smbios->indexes, std::vector<unsigned>{c.index});
    EXPECT_EQ(records[0].bus, c.bus);
    EXPECT_TRUE(status.empty());
  }
  thermalbench::PowerSupplyDeviceOperations& operations = *Supplies().make();
  EXPECT_EQ(operations.createDeviceName(1), "powerSlot0");
  EXPECT_EQ(operations.createDeviceName(0), "");
  EXPECT_EQ(operations.createDeviceName(255), "powerSlot254");
}

TEST(PowerSupplyDeviceOperationsTest, TheAccessTypeChoosesWhatIsReadInAnyLetterCase) {
  // The firmware version is asked at another address than the rest: 10h above the FRU, here A0h +
  // 10h = B0h.
  const std::vector<std::string> fru = {"getPowerSupplyFeatureClass 3,A0", "getPowerSupplySerialNumber 3,A0",
                                        "getPowerSupplyFirmwareVersion 3,B0", "getPowerSupplySparePartNumber 3,A0"};
  // The microcontroller reads, firmware version included, all go to the supply's own address.
  const std::vector<std::string> microcontroller = {"getPSFeatureClass_uC 3,A0", "getPsSerialNumber_uC 3,A0",
                                                    "getPsFirmwareVersion_uC 3,A0", "getPsSparePartNumber_uC 3,A0"};
  // The last two numbers are the bus and device of the access type's own entry, not the place of a
  // supply.
  const std::vector<std::string> block = {"getPowerSupplyBlock 4,FF,3,B0"};
  struct Case {
    const char* value;  // nullptr: no entry
    const char* product;
    const char* accessType;  // as the records keep it ("": not set by this class)
    const std::vector<std::string>& reads;
    const char* serial;
  } const cases[] = {
      {nullptr, "Calvorin Aster", "i2cFRU", fru, "FRU-SN"},
      {nullptr, "Vantle 9", "i2c_uC", microcontroller, "UC-SN"},
      {"i2cFRU", "Vantle 9", "i2cFRU", fru, "FRU-SN"},
      {"i2c_uC", "Calvorin Aster", "i2c_uC", microcontroller, "UC-SN"},
      {"I2C_UC", "Calvorin Aster", "I2C_UC", microcontroller, "UC-SN"},
      {"i2cfru", "Calvorin Aster", "i2cfru", fru, "FRU-SN"},
      {"i2cBlock", "Calvorin Aster", "", block, ""},
      {"I2CBLOCK", "Calvorin Aster", "", block, ""},
      {"i2cblock", "Calvorin Aster", "", block, ""},
      {"i2cFlash", "Vantle 9", "i2cFRU", fru, "FRU-SN"},
  };
  // The last case shows that an unknown value is not the same as no entry: "i2cFlash" on a
  // "Vantle" product gives "i2cFRU", while the product rule applies when the entry is absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "no entry");
    Supplies supplies;
    supplies.smbios->productName = c.product;
    if (c.value)
      supplies.apparatus +=
          std::string("<APPARATUS name='PowerSupplyAccessType' value='") + c.value + "' bus='3' device='0xB0'/>";
    // One supply, so the reads below form a single set.
    supplies.xmc->reportSupplies.resize(1);
    std::vector<PowerSupply> records;
    EXPECT_TRUE(supplies.records(records).empty());
    std::vector<std::string> reads;
    // Drops the listing, redundancy and type calls, leaving the identity or block reads in the
    // order they were made.
    for (const std::string& made : supplies.xmc->calls)
      if (made.find("Redundancy") == std::string::npos && made.find("Type") == std::string::npos &&
          made != "getPowerSupplyDeviceRecords")
        reads.push_back(made);
    EXPECT_EQ(reads, c.reads);
    // The configured spelling is kept, so "I2C_UC" comes back in capitals although it selects the
    // same reads as "i2c_uC". With the block type the field stays empty.
    EXPECT_EQ(records[0].accessMethod, c.accessType);
    EXPECT_EQ(records[0].serialNumber, c.serial);
  }
}

TEST(PowerSupplyDeviceOperationsTest, TheSupplyBlockIsReadOnlyWhereTheConfigurationPlacesIt) {
  struct Case {
    const char* attributes;
    std::vector<std::uint64_t> events;
    EventCategory category;
    const char* read;  // nullptr: none
  } const cases[] = {
      {"bus='3' device='0xB0'", {}, failureCategory, "getPowerSupplyBlock 4,FF,3,B0"},
      {"bus='0x05' device='1B0'", {}, failureCategory, "getPowerSupplyBlock 4,FF,5,1B0"},
      {"device='B0'", {443}, informationCategory, nullptr},
      {"bus='3'", {443}, informationCategory, nullptr},
      {"bus='100' device='B0'", {err::caughtExceptionEvent}, failureCategory, nullptr},
      {"bus='3' device='10000'", {err::caughtExceptionEvent}, failureCategory, nullptr},
      {"bus='3' device='B0h'", {err::caughtExceptionEvent}, failureCategory, nullptr},
  };
  // Unlike a slot's entry, this one is read as hexadecimal, with or without "0x". Bus "100" is
  // therefore 256 and too large for a byte, device "1B0" is accepted, device "10000" is 65536, one
  // more than 16 bits hold, and "B0h" fails for its trailing letter. A missing attribute gives the
  // informational event 443 instead of an exception.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    Supplies supplies;
    supplies.apparatus +=
        std::string("<APPARATUS name='PowerSupplyAccessType' value='i2cBlock' ") + c.attributes + "/>";
    // The block read fails wherever it is reached, yet the first two cases expect no events: its
    // failure is not passed on to the caller.
    supplies.xmc->answers["getPowerSupplyBlock"] = powerdevicetest::failure(241);
    std::vector<PowerSupply> records;
    const powerdevicetest::Status status = supplies.records(records);
    EXPECT_EQ(keys(status), c.events);
    if (!status.empty()) {
      EXPECT_EQ(status[0].getCategory(), c.category);
    }
    EXPECT_EQ(supplies.xmc->called("getPowerSupplyBlock"), c.read != nullptr);
    if (c.read) {
      // The block read comes last; no supply is read on its own after it.
      EXPECT_EQ(supplies.xmc->calls.back(), c.read);
    }
    EXPECT_EQ(records.size(), 2u);
    // No SMBIOS lookup at all: with the block type the supplies are listed but not placed one by
    // one.
    EXPECT_TRUE(supplies.smbios->indexes.empty());
  }
}

TEST(PowerSupplyDeviceOperationsTest, SmbiosPlacesFirstThenDecimalConfigurationAndAFailingRecordLeavesTheNext) {
  Supplies supplies;
  // The first supply's FRU at F8h: its firmware answers at 08h. The second's configured device is
  // hexadecimal text, which this entry does not take.
  supplies.smbios->places[0x2700] = {7, 0xF8};
  // Replaces the default entries, so the first supply can get its place from SMBIOS alone and the
  // second from this entry alone.
  supplies.apparatus = "<APPARATUS name='powerSlot1' bus='3' device='A2'/>";
  // A second "Power Supply 1" behind the failing record; it shares handle 2700h and so has a place
  // that works.
  supplies.xmc->reportSupplies.push_back(PowerSupply("Power Supply 1", true, "Ok", "", ""));
  std::vector<PowerSupply> records;
  const powerdevicetest::Status status = supplies.records(records);
  EXPECT_EQ(keys(status), std::vector<std::uint64_t>{err::caughtExceptionEvent});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].bus, 7);
  EXPECT_EQ(records[0].address, 0xF8);
  EXPECT_EQ(records[0].firmwareVersion, "1.3");
  // F8h + 10h is 108h, of which the byte keeps 08h.
  EXPECT_TRUE(supplies.xmc->called("getPowerSupplyFirmwareVersion 7,8"));
  EXPECT_EQ(records[1].bus, 3);
  // The bus was stored before the device text failed to parse, so it stays at 3 while the address
  // keeps 255, and the exception ends this record before its memory is read.
  EXPECT_EQ(records[1].address, 255);
  EXPECT_EQ(records[1].serialNumber, "");
  EXPECT_FALSE(records[1].featureClass.hasValue());
  // The record after the failing one is still completed.
  EXPECT_EQ(records[2].bus, 7);
  EXPECT_EQ(records[2].serialNumber, "FRU-SN");
}

// A supply the table holds no power supply structure for (a damaged or foreign table) is the table's
// failure and names the supply; the supplies the table does hold are still completed.
TEST(PowerSupplyDeviceOperationsTest, ASupplyTheTableDoesNotHoldIsTheTablesFailureNamingIt) {
  Supplies supplies;
  supplies.smbios->handles = {0x2700};
  // The missing supply comes first, so that the second record proves the loop went on.
  supplies.xmc->reportSupplies = {PowerSupply("Power Supply 2", true, "Ok", "", ""),
                                  PowerSupply("Power Supply 1", true, "Ok", "", "")};
  std::vector<PowerSupply> records;
  const powerdevicetest::Status status = supplies.records(records);
  ASSERT_EQ(status.size(), 1u);
  // "SMBIOS table could not be read", "SMBIOS structure could not be read: %1%".
  EXPECT_EQ(status[0].getKey(), 45u);
  EXPECT_EQ(status[0].getCategory(), failureCategory);
  ASSERT_EQ(status[0].getMessages().size(), 1u);
  EXPECT_EQ(status[0].getMessages()[0].getKey(), 115u);
  EXPECT_EQ(status[0].getMessages()[0].getArguments().at(0).asString(),
            "no system power supply structure (type 39) for Power Supply 2");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].hardwarePath, "1/1/P2");
  // The path is already set when the handle lookup fails, but the configuration is not tried
  // afterwards: powerSlot1 has bus 3 here and the record still shows 255.
  EXPECT_EQ(records[0].bus, 255);
  EXPECT_EQ(records[1].bus, 3);
  EXPECT_EQ(records[1].address, 160);
}

TEST(PowerSupplyDeviceOperationsTest, TheFeatureClassDecidesWhetherTheIdentityIsRead) {
  struct Case {
    unsigned char featureClass;
    bool readFails;
    bool identity;
    bool kept;
  } const cases[] = {{1, false, true, true},
                     {0, false, true, true},
                     {2, false, false, true},
                     {255, false, false, false},
                     {1, true, false, false}};
  // Classes 0 and 1 lead on to the identity reads. Class 2 is kept in the record but stops them,
  // and 255 is not even kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(unsigned(c.featureClass) * 10 + c.readFails);
    Supplies supplies;
    supplies.xmc->reportSupplies.resize(1);
    supplies.xmc->featureClass = c.featureClass;
    // The fake's class is 1 in this case, a value that would allow the identity reads, so it is
    // the failure that holds them back.
    if (c.readFails) supplies.xmc->answers["getPowerSupplyFeatureClass"] = powerdevicetest::failure(241);
    std::vector<PowerSupply> records;
    // The feature class read's own events are no failure of the list.
    EXPECT_TRUE(supplies.records(records).empty());
    EXPECT_EQ(records[0].serialNumber, c.identity ? "FRU-SN" : "");
    // The type is read under the same condition as the identity.
    EXPECT_EQ(supplies.xmc->called("getPowerSupplyType"), c.identity);
    ASSERT_EQ(records[0].featureClass.isValid(), c.kept);
    if (c.kept) {
      EXPECT_EQ(static_cast<unsigned char>(records[0].featureClass), c.featureClass);
    }
  }
}

TEST(PowerSupplyDeviceOperationsTest, RedundancyModeOnlyFromAWorkingControllerForASupplyThatSupportsIt) {
  struct Case {
    bool ipmi;
    bool supported;
    bool queryFails;
    const char* mode;
    // Three outcomes in one number: 1 and 0 are a stored true and false, -1 a field left without a
    // value.
    int kept;  // -1 not kept
  } const cases[] = {{true, true, false, "Balanced", 1},
                     {true, false, false, "", 0},
                     {false, true, false, "", 1},
                     {true, true, true, "", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ipmi) + std::to_string(c.supported) + std::to_string(c.queryFails));
    Supplies supplies(c.ipmi);
    // Both sources hold the same single supply, so the cases differ in whether the controller
    // works and not in what is listed.
    supplies.ipmi->sensors = {sensor(1, 0x6F, true, 1)};
    supplies.xmc->reportSupplies.resize(1);
    supplies.xmc->reportSupplies[0].label = "Power Supply 1";
    supplies.xmc->redundancySupported = c.supported;
    supplies.xmc->typeFlag = true;
    if (c.queryFails) {
      supplies.xmc->answers["isPowerSupplyRedundancySupported"] = powerdevicetest::failure(241);
      supplies.xmc->redundancySupported = false;
    }
    std::vector<PowerSupply> records;
    // A failing redundancy query is reported, unlike a failing feature class read.
    EXPECT_EQ(keys(supplies.records(records)),
              c.queryFails ? std::vector<std::uint64_t>{241} : std::vector<std::uint64_t>{});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].highEfficiencyMode, c.mode);
    ASSERT_EQ(records[0].redundancySupported.isValid(), c.kept >= 0);
    if (c.kept >= 0) {
      EXPECT_EQ(static_cast<bool>(records[0].redundancySupported), c.kept == 1);
    }
    // Holds in the failing case too: the redundancy failure does not keep the type from being
    // read.
    EXPECT_TRUE(records[0].typeFlag);
  }
}

TEST(PowerSupplyDeviceOperationsTest, AFailedListingIsReturnedWithNothingCompleted) {
  for (bool ipmi : {true, false}) {
    SCOPED_TRACE(ipmi);
    Supplies supplies(ipmi);
    supplies.ipmi->sensors = {sensor(1, 0x6F, true, 1)};
    // Both sources are set to fail with different events, so the one event returned tells which
    // was asked: 267 for the controller, 307 for the health report.
    supplies.ipmi->listing = powerdevicetest::failure(267);
    supplies.xmc->answers["getPowerSupplyDeviceRecords"] = powerdevicetest::failure(307);
    std::vector<PowerSupply> records;
    EXPECT_EQ(keys(supplies.records(records)), std::vector<std::uint64_t>{ipmi ? 267u : 307u});
    // What was appended before the failure stays in the vector, so a caller has to look at the
    // status and not at the record count.
    EXPECT_FALSE(records.empty());
    EXPECT_TRUE(supplies.smbios->indexes.empty());
    EXPECT_EQ(records[0].hardwarePath, "");
  }
}

TEST(PowerSupplyDeviceOperationsTest, ASuppliesGoodOrderIsTheHealthReports) {
  Supplies supplies;
  supplies.xmc->goodSupply = "Power Supply 2";
  auto operations = supplies.make();
  bool good = false;
  EXPECT_TRUE(operations->getPowerSupplyDeviceStatus("Power Supply 2", good).empty());
  EXPECT_TRUE(good);
  // Scripted after the first call, with good still true from it, so the false expected below shows
  // that a failure overwrites the caller's value.
  supplies.xmc->answers["getPowerSupplyDeviceStatus"] = powerdevicetest::failure(202);
  EXPECT_EQ(keys(operations->getPowerSupplyDeviceStatus("Power Supply 9", good)), std::vector<std::uint64_t>{202});
  EXPECT_FALSE(good);
  // Only the operations of the supplies are this kind's.
  std::string text;
  EXPECT_THROW(operations->getHostPWRMicroVersion(text), std::domain_error);
}

// What the supplies' own memories answer is the management processor's operations' and the simulated
// devices' matter; here the list, the places and the access type the shipped configuration names.
TEST(PowerSupplyDeviceOperationsTest, TheDefaultMachinesSuppliesFromItsControllerPlacedAsItsConfigurationSays) {
  // Declared ahead of the operations object, and therefore destroyed after it.
  ipmitest::BmcInPlace controller;
  powerdevicetest::DefaultMachineProcessor processor;
  boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmi(new IPMI::IPMI_OperationsFactory);
  ipmi->setTimeOperations(processor.time);
  // The default machine's SMBIOS answers: its two supplies' structures and FRU places.
  boost::shared_ptr<powerdevicetest::FakeSmbios> smbios(new powerdevicetest::FakeSmbios);
  smbios->handles = {0x2700, 0x2701};
  // The same places as powerSlot0 and powerSlot1 have in the fixture above, given by SMBIOS here:
  // bus 3, A0h and A2h.
  smbios->places = {{0x2700, {3, 0xA0}}, {0x2701, {3, 0xA2}}};
  thermalbench::PowerSupplyDeviceOperations operations(ipmi, processor.operationsFactory(), smbios,
                                                       powerdevicetest::shippedSysconf());
  std::vector<PowerSupply> records;
  const powerdevicetest::Status status = operations.getPowerSupplyDeviceRecords(records);
  EXPECT_TRUE(status.empty()) << keys(status).size();
  ASSERT_EQ(records.size(), 2u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].label, "Power Supply " + std::to_string(i + 1));
    // This controller's sensors carry the label itself as ID string, unlike the "PS 1" of the
    // hand-made ones.
    EXPECT_EQ(records[i].idString, records[i].label);
    EXPECT_EQ(records[i].hardwarePath, "1/1/P" + std::to_string(i + 1));
    EXPECT_EQ(records[i].accessMethod, "i2cFRU");
    EXPECT_EQ(records[i].bus, 3);
    EXPECT_EQ(records[i].address, 0xA0 + 2 * i);
    EXPECT_EQ(records[i].sensorIndex, i + 1);
    EXPECT_EQ(records[i].readingType, 0x6F);
  }
}
