/*
 * Builds SMBIOS structures from short hexadecimal byte strings and checks what the factory, the
 * property type and the typed classes make of them. The usual path is that bytes() turns the text
 * into a formatted area, the factory or a class constructor decodes it, and properties() or
 * eventsText() renders the outcome for one comparison. Exception messages are compared word for
 * word, so rewording one in the classes breaks a test here. The tests share no objects and can run
 * in any order.
 */
#include "tc/thermal/smbios/smbiosmodel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tc/thermal/smbios/smbiosstructures.h"
#include "tc/thermal/smbios/smbiostestsupport.h"

namespace {

using thermaltest::bytes;
using thermaltest::eventsText;
using thermaltest::properties;

// Reduces a creation attempt to one text: the exception's message, or "built" on success. Only
// std::invalid_argument is caught, so any other exception escapes and fails the calling test.
std::string failureOf(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings = {}) {
  try {
    SMBIOS_StructureFactory().createStructure(area, strings, "2.8");
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "built";
}

TEST(SmbiosStructureFactoryTest, RefusesAreasThatCannotHoldAStructure) {
  EXPECT_EQ(failureOf({}), "SMBIOS_StructureFactory::createStructure(): empty formatted area");
  const std::string shortHeader =
      "SMBIOS_Structure::checkForValidArguments(): formatted area insufficient size to contain header";
  // Three bytes cannot hold the four-byte header of type, length and two-byte handle.
  EXPECT_EQ(failureOf(bytes("02 03 00")), shortHeader);
  EXPECT_EQ(failureOf(bytes("01 03 00")), shortHeader) << "typed classes check first too";
  // The length byte says 9 while the area holds 8 bytes.
  EXPECT_EQ(failureOf(bytes("02 09 34 12 01 02 03 04")),
            "SMBIOS_Structure::checkForValidArguments(): incorrect length specified in header");
  EXPECT_EQ(failureOf(bytes("02 04 00 00"), {"A", ""}),
            "SMBIOS_Structure::checkForValidArguments(): one or more empty strings found in string list");
}

TEST(SmbiosStructureFactoryTest, UnknownTypesKeepTheirBytesAndStrings) {
  auto structure = SMBIOS_StructureFactory().createStructure(bytes("02 08 34 12 01 02 03 04"), {"A", "B"}, "2.8");
  ASSERT_NE(dynamic_cast<UnknownSMBIOS_Structure*>(structure.get()), nullptr);
  EXPECT_EQ(structure->getType(), 2);
  // The handle is stored low byte first, so 34 12 reads as 0x1234.
  EXPECT_EQ(structure->getHandle().getValue(), 0x1234);
  EXPECT_EQ(properties(*structure), "formattedArea='02 08 34 12 01 02 03 04' string1='A' string2='B'");
  EXPECT_TRUE(structure->getEventStatuses().empty());
}

TEST(SmbiosStructureFactoryTest, EachTypeGetsItsClass) {
  const SMBIOS_StructureFactory factory;
  // Four bytes are a bare header, which is enough to build a typed class. The temporary pointer
  // lives until the end of the full expression, so the cast still sees a live object.
  EXPECT_NE(dynamic_cast<SystemInformation*>(factory.createStructure(bytes("01 04 00 01"), {}, "2.8").get()), nullptr);
  EXPECT_NE(dynamic_cast<I2CDeviceAdditionalInfo*>(factory.createStructure(bytes("EA 04 00 EA"), {}, "2.8").get()),
            nullptr);
  // 7F is type 127, which has no class of its own and falls back to the unknown structure.
  EXPECT_NE(dynamic_cast<UnknownSMBIOS_Structure*>(factory.createStructure(bytes("7F 04 FF FE"), {}, "2.8").get()),
            nullptr);
}

TEST(SmbiosPropertyTest, KindTextsAndNames) {
  const std::pair<SMBIOS_PropertyValue, const char*> kinds[] = {
      {std::uint8_t(1), "uint8"},  {std::uint16_t(1), "uint16"}, {std::uint32_t(1), "uint32"},
      {std::uint64_t(1), "uint64"}, {true, "bool"},              {std::string("x"), "string"},
      {SMBIOS_Handle(1), "handle"}};
  for (const auto& kind : kinds) EXPECT_EQ(SMBIOS_Property("p", kind.first).getTypeName(), kind.second);

  for (const char* name : {"a", "string1", "a_b", "l1_CacheHandle"}) EXPECT_NO_THROW(SMBIOS_Property(name, true)) << name;
  // A leading digit, a hyphen and an empty name are the refused cases.
  for (const char* name : {"1a", "a-b", ""}) {
    try {
      SMBIOS_Property(name, true);
      // Reached only when the constructor accepted the name.
      ADD_FAILURE() << name;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), "SMBIOS::Property::validateName(): invalid property name, \"" + std::string(name) + "\"");
    }
  }
}

TEST(SmbiosTypedStructureTest, StringNumbersOutsideTheListLeaveThePropertyOutWithAWarning) {
  // Type 1, length 8: manufacturer 0 (none), product 1, version 3 (past the two strings), serial 2.
  SystemInformation system(bytes("01 08 00 01 00 01 03 02"), {"Aster", "S1"}, "2.8");
  EXPECT_EQ(properties(system), "productName='Aster' serialNumber='S1'");
  // Only version, whose number 3 exceeds the two strings, raises an event; manufacturer, with
  // number 0, is left out silently.
  EXPECT_EQ(eventsText(system.getEventStatuses()), "42/1 137(1,2.8,version)");
  Optional<std::string> manufacturer = system.manufacturer();
  EXPECT_FALSE(manufacturer.isValid());
  EXPECT_THROW(manufacturer.value(), std::logic_error);
  Optional<std::string> product = system.productName();
  // An Optional refuses value() until isValid() has been called on it, even though this one holds
  // "Aster". The ASSERT_TRUE that follows is therefore also what unlocks the value.
  EXPECT_THROW(product.value(), std::logic_error) << "untested";
  ASSERT_TRUE(product.isValid());
  EXPECT_EQ(product.value(), "Aster");
}

TEST(SmbiosTypedStructureTest, AccessorsAnswerFromTheirOwnObject) {
  SystemInformation system(bytes("01 05 00 01 01"), {"Maker A"}, "2.8");
  SystemPowerSupply supply(bytes("27 08 00 27 00 00 00 01"), {"Maker B"}, "2.8");
  // Both results are fetched before either is read, so an answer kept in storage common to the two
  // classes would show up as the wrong maker. The field lies at 0x04 in the first class and at
  // 0x07 in the second.
  Optional<std::string> a = system.manufacturer(), b = supply.manufacturer();
  ASSERT_TRUE(a.isValid() && b.isValid());
  EXPECT_EQ(a.value(), "Maker A");
  EXPECT_EQ(b.value(), "Maker B");
}

TEST(SmbiosTypedStructureTest, WrongTypeByteIsRefused) {
  // The first text is the prefix of the expected message, which for I2CDeviceAdditionalInfo and
  // ServerSystemIdInformation differs from the class name. The second is a bare header with
  // another type, such as 10 (16) where MemoryDevice wants 17.
  const std::pair<std::string, std::string> cases[] = {
      {"BiosInformation", "01 04 00 00"},
      {"MemoryDevice", "10 04 00 00"},
      {"SystemPowerSupplyAdditionalInformation", "27 04 00 00"},
      {"I2CAdditionalInfo", "E4 04 00 00"},
      {"DeviceCorrelationRecord", "CC 04 00 00"},
      {"ServerSystemId", "C4 04 00 00"}};
  for (const auto& c : cases) {
    try {
      const SMBIOS_FormattedArea area = bytes(c.second);
      if (c.first == "BiosInformation") BiosInformation(area, {}, "2.8");
      if (c.first == "MemoryDevice") MemoryDevice(area, {}, "2.8");
      if (c.first == "SystemPowerSupplyAdditionalInformation") SystemPowerSupplyAdditionalInformation(area, {}, "2.8");
      if (c.first == "I2CAdditionalInfo") I2CDeviceAdditionalInfo(area, {}, "2.8");
      if (c.first == "DeviceCorrelationRecord") DeviceCorrelationRecord(area, {}, "2.8");
      if (c.first == "ServerSystemId") ServerSystemIdInformation(area, {}, "2.8");
      // Reached only if the selected constructor did not throw.
      ADD_FAILURE() << c.first;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.first + "::verifyInputParameters(): incorrect type specified in header");
    }
  }
}

TEST(SmbiosTypedStructureTest, CopiesAnswerLikeTheOriginalAndDefaultsAreEmpty) {
  SystemPowerSupplyAdditionalInformation record(bytes("E6 0B 01 E6 00 27 01 02 01 03 A0"), {"Korvane", "A02"}, "2.8");
  SystemPowerSupplyAdditionalInformation copy(record);
  EXPECT_EQ(properties(copy), properties(record));
  // The handle bytes 01 E6 give 0xE601, and the copy must carry it along with the properties.
  EXPECT_EQ(copy.getHandle().getValue(), 0xE601);
  SystemPowerSupplyAdditionalInformation empty;
  EXPECT_EQ(empty.getHandle().getValue(), 0);
  EXPECT_EQ(empty.getNumberOfProperties(), 0u);
  EXPECT_FALSE(empty.bus().isValid());
}

}  // namespace
