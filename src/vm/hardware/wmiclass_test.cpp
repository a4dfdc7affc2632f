#include "vm/hardware/wmiclass.h"

#include <gtest/gtest.h>

#include "common/xml/xmldocument.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machinewmi.h"

namespace {

// A class of the test's own, so the firmware's classes stay as they are for the tests after it.
constexpr const char* testClass = "OstrelTest_LongTexts";

class Wmi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's own description first, so the test's objects are not replaced by it.
    vm::installMachineHardware();
    testsupport::writeTextFile(
        dir_.file("machine.xml"),
        "<machine><wmi><namespace name='root\\cimv2'>"
        "<object class='Win32_PhysicalMedia'>"
        "<property name='Model' type='string' value='Lagerstr\xC3\xB6m \xE2\x82\xAC drive'/>"
        "<property name='Index' type='uint32' value='0'/>"
        "<property name='Size' type='uint64' value='599932581888'/>"
        "<property name='Temperature' type='sint16' value='-5'/>"
        "<property name='Ratio' type='real32' value='0.5'/>"
        "<property name='Removable' type='boolean' value='false'/>"
        "<property name='SerialNumber' type='null'/>"
        "<property name='Capabilities' type='uint16[]' value='3 4 10'/>"
        "<property name='Blank' type='uint16[]' value=''/>"
        "<property name='Raw' type='uint8[]' value='1 2 3 4 5'/>"
        "<property name='Names' type='string[]'><item value='a'/><item value='b'/></property>"
        "</object>"
        "<object class='Win32_PhysicalMedia'><property name='Model' type='string' value='second'/>"
        "<property name='Index' type='uint32' value='1'/></object>"
        "</namespace></wmi></machine>");
    vm::MachineDescription description(dir_.path);
    vm::installWmiObjects(description);
  }
  void TearDown() override {
    platform::setWmiObjects({});
    platform::setWmiClassProvider("root\\wmi", testClass, nullptr);
  }
  testsupport::TempDir dir_{"wmitest"};
};

TEST_F(Wmi, AnUnknownNamespaceNeverConnects) {
  WmiClass wmi("\\\\.\\root\\nosuch");
  EXPECT_FALSE(wmi.isConnected());
  EXPECT_EQ(wmi.ExecQuery("select * from Win32_PhysicalMedia"), 1);
  EXPECT_EQ(wmi.Next(), 0u);
}

TEST_F(Wmi, QueriesStepThroughTheMatchingObjects) {
  struct Case {
    const char* query;
    std::int32_t result;
    std::vector<std::string> models;
  } cases[] = {
      {"select * from Win32_PhysicalMedia", 0, {"Lagerstr\xC3\xB6m \xE2\x82\xAC drive", "second"}},
      {"SELECT Model FROM win32_physicalmedia WHERE Index = 1", 0, {"second"}},
      {"select * from Win32_PhysicalMedia where Model = 'SECOND'", 0, {"second"}},
      {"select * from Win32_Processor", 0, {}},
      {"select from", static_cast<std::int32_t>(platform::wbemInvalidQuery), {}},
  };
  for (const Case& c : cases) {
    WmiClass wmi("root\\CIMV2");
    ASSERT_TRUE(wmi.isConnected());
    EXPECT_EQ(wmi.ExecQuery(c.query), c.result) << c.query;
    std::vector<std::string> models;
    while (wmi.Next()) {
      std::string model;
      EXPECT_EQ(wmi.GetProperty("Model", model), 0);
      models.push_back(model);
    }
    EXPECT_EQ(models, c.models) << c.query;
  }
}

TEST_F(Wmi, PropertiesConvertByTheirOwnType) {
  WmiClass wmi("\\\\.\\root\\cimv2");
  ASSERT_EQ(wmi.ExecQuery("select * from Win32_PhysicalMedia"), 0);
  ASSERT_EQ(wmi.Next(), 1u);
  std::uint64_t size = 0;
  EXPECT_EQ(wmi.GetProperty("size", size), 0);
  EXPECT_EQ(size, 599932581888ull);
  // A 64-bit value reads as its decimal text as well, as every reader of sizes expects.
  std::string sizeText;
  EXPECT_EQ(wmi.GetProperty("Size", sizeText), 0);
  EXPECT_EQ(sizeText, "599932581888");
  char sizeBuffer[32];
  std::size_t sizeLength = 0;
  EXPECT_EQ(wmi.GetProperty("Size", sizeBuffer, sizeof sizeBuffer, sizeLength), 0);
  EXPECT_EQ(std::string(sizeBuffer, sizeLength), "599932581888");
  std::int32_t temperature = 0;
  EXPECT_EQ(wmi.GetProperty("Temperature", temperature), 0);
  EXPECT_EQ(temperature, -5);
  double ratio = 0;
  EXPECT_EQ(wmi.GetProperty("Ratio", ratio), 0);
  EXPECT_DOUBLE_EQ(ratio, 0.5);
  bool removable = true;
  EXPECT_EQ(wmi.GetProperty("Removable", removable), 0);
  EXPECT_FALSE(removable);

  // A text is not a number, a number not a text; null and missing properties fail: the output stays.
  std::uint32_t number = 77;
  EXPECT_EQ(wmi.GetProperty("Model", number), WBEM_E_FAILED);
  EXPECT_EQ(number, 77u);
  std::string text = "kept";
  EXPECT_EQ(wmi.GetProperty("Index", text), WBEM_E_FAILED);
  EXPECT_EQ(wmi.GetProperty("SerialNumber", text), WBEM_E_FAILED);
  EXPECT_EQ(wmi.GetProperty("NoSuchProperty", text), WBEM_E_FAILED);
  EXPECT_EQ(wmi.GetProperty("Capabilities", number), WBEM_E_FAILED);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 77u);
  EXPECT_EQ(wmi.GetProperty(std::string(1025, 'x').c_str(), text), WBEM_E_FAILED);

  char buffer[16];
  std::size_t length = 99;
  EXPECT_EQ(wmi.GetProperty("Model", buffer, sizeof buffer, length), 0);
  EXPECT_EQ(length, 0u);  // 21 bytes do not fit in 16
  char wide[64];
  EXPECT_EQ(wmi.GetProperty("Model", wide, sizeof wide, length), 0);
  EXPECT_EQ(std::string(wide), "Lagerstr\xC3\xB6m \xE2\x82\xAC drive");
  EXPECT_EQ(length, 21u);
}

TEST_F(Wmi, ArraysFillNoMoreThanTheCallersBuffer) {
  WmiClass wmi("root\\cimv2");
  ASSERT_EQ(wmi.ExecQuery("select * from Win32_PhysicalMedia"), 0);
  ASSERT_EQ(wmi.Next(), 1u);
  std::uint16_t values[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
  EXPECT_EQ(wmi.GetPropertyArray("Capabilities", values, 4), 0);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[2], 10);
  EXPECT_EQ(values[3], 0xEEEE);
  std::uint16_t two[3] = {0, 0, 0xEEEE};
  EXPECT_EQ(wmi.GetPropertyArray("Capabilities", two, 2), 0);
  EXPECT_EQ(two[1], 4);
  EXPECT_EQ(two[2], 0xEEEE);
  std::uint16_t blank[2] = {0, 0};
  EXPECT_EQ(wmi.GetPropertyArray("Blank", blank, 2), 0);
  EXPECT_EQ(blank[0], 7);
  EXPECT_EQ(wmi.GetPropertyArray("Model", blank, 2), WBEM_E_FAILED);

  std::uint8_t raw[3] = {0, 0, 0};
  std::size_t count = 0;
  EXPECT_EQ(wmi.GetProperty("Raw", raw, 3, count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(raw[2], 3);
  EXPECT_EQ(wmi.GetProperty("Names", raw, 3, count), WBEM_E_FAILED);
  EXPECT_EQ(wmi.GetProperty("Model", raw, 3, count), WBEM_E_FAILED);
}

// A byte array held as one buffer reads as the same array held value by value.
TEST_F(Wmi, AByteBufferArrayReadsAsItsElements) {
  platform::setWmiClassProvider("root\\wmi", "MSSmBios_RawSMBiosTables", [] {
    platform::WmiObject o;
    o.className = "MSSmBios_RawSMBiosTables";
    platform::WmiValue v;
    v.type = platform::WmiType::Array;
    v.elementType = platform::WmiType::UInt8;
    v.bytes = {0x11, 0x22, 0x33, 0xF4};
    o.properties.emplace_back("SMBiosData", v);
    return std::vector<platform::WmiObject>{o};
  });
  WmiClass wmi("\\\\.\\root\\wmi");
  ASSERT_EQ(wmi.ExecQuery("select * from MSSmBios_RawSMBiosTables"), 0);
  ASSERT_EQ(wmi.Next(), 1u);
  std::uint8_t raw[8] = {};
  std::size_t count = 0;
  EXPECT_EQ(wmi.GetProperty("SMBiosData", raw, 3, count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(raw[2], 0x33);
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(wmi.GetProperty("SMBiosData", raw, sizeof raw, count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(raw[3], 0xF4);
  std::uint16_t words[4] = {};
  EXPECT_EQ(wmi.GetPropertyArray("SMBiosData", words, 4), 0);
  EXPECT_EQ(words[3], 0xF4);
}

TEST_F(Wmi, ATooLongTextReadsEmptyAndNoObjectFails) {
  platform::setWmiClassProvider("root\\wmi", testClass, [] {
    platform::WmiObject o;
    o.className = testClass;
    platform::WmiValue v;
    v.type = platform::WmiType::String;
    v.text = std::string(1024, 'y');
    o.properties.emplace_back("Long", v);
    v.text = std::string(1023, 'y');
    o.properties.emplace_back("Longest", v);
    return std::vector<platform::WmiObject>{o};
  });
  WmiClass wmi("\\\\.\\root\\wmi");
  std::string text = "kept";
  EXPECT_EQ(wmi.GetProperty("Long", text), WBEM_E_FAILED);  // nothing fetched yet
  ASSERT_EQ(wmi.ExecQuery((std::string("select * from ") + testClass).c_str()), 0);
  ASSERT_EQ(wmi.Next(), 1u);
  EXPECT_EQ(wmi.GetProperty("Long", text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(wmi.GetProperty("Longest", text), 0);
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_EQ(wmi.Next(), 0u);
  EXPECT_EQ(wmi.GetProperty("Longest", text), WBEM_E_FAILED);
}

}  // namespace
