// The component's SMBIOS objects held to dmidecode's reading of the same dumps: the default machine's at
// several versions, field by field through a map from dmidecode's names to our properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "dmidecode.h"
#include "smbiostable.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/smbios/smbiostestsupport.h"
#include "testsupport.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

// A property of the structure as text: numbers in decimal, handles as dmidecode prints them.
struct Printed : boost::static_visitor<std::string> {
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(bool v) const { return v ? "1" : "0"; }
  std::string operator()(const SMBIOS_Handle& v) const {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v.getValue());
    return text;
  }
  template <typename T>
  std::string operator()(T v) const {
    return std::to_string(static_cast<unsigned long long>(v));
  }
};

std::map<std::string, std::string> byName(const SMBIOS_Structure& s) {
  std::map<std::string, std::string> out;
  for (auto p = s.propertiesBegin(); p != s.propertiesEnd(); ++p)
    out.emplace(p->getName(), boost::apply_visitor(Printed(), p->getValue()));
  return out;
}

// dmidecode's field name, our property, and how dmidecode writes the value (the suffix it appends).
struct Field {
  const char* theirs;
  const char* ours;
  const char* suffix;
};

const std::map<int, std::vector<Field>>& fieldMap() {
  static const std::map<int, std::vector<Field>> map = {
      {0, {{"Vendor", "vendor", ""}, {"Version", "biosVersion", ""}, {"Release Date", "biosFWDate", ""}}},
      {1, {{"Manufacturer", "manufacturer", ""}, {"Product Name", "productName", ""},
           {"Serial Number", "serialNumber", ""}, {"SKU Number", "skuNumber", ""}, {"Family", "family", ""}}},
      {3, {{"Manufacturer", "manufacturer", ""}, {"Serial Number", "serialNumber", ""},
           {"Height", "height", " U"}, {"Number Of Power Cords", "powerCords", ""},
           {"Contained Elements", "containedElementsCount", ""}, {"SKU Number", "skuNumber", ""}}},
      {4, {{"Socket Designation", "socketDesignation", ""}, {"Manufacturer", "processorManufacturer", ""},
           {"Version", "processorVersion", ""}, {"External Clock", "externalClock", " MHz"},
           {"Max Speed", "maxSpeed", " MHz"}, {"Current Speed", "currentSpeed", " MHz"},
           {"L1 Cache Handle", "l1_CacheHandle", ""}, {"L2 Cache Handle", "l2_CacheHandle", ""},
           {"L3 Cache Handle", "l3_CacheHandle", ""}, {"Serial Number", "serialNumber", ""},
           {"Asset Tag", "assetTag", ""}, {"Part Number", "partNumber", ""}, {"Core Count", "coreCount", ""},
           {"Core Enabled", "coreEnabled", ""}, {"Thread Count", "threadCount", ""}}},
      {7, {{"Socket Designation", "socketDesignation", ""}}},
      {9, {{"Designation", "slotDesignation", ""}, {"ID", "slotID", ""}}},
      {17, {{"Locator", "deviceLocator", ""}, {"Bank Locator", "bankLocator", ""},
            {"Manufacturer", "manufacturer", ""}, {"Serial Number", "serialNumber", ""},
            {"Asset Tag", "assetTag", ""}, {"Part Number", "partNumber", ""},
            {"Total Width", "totalWidth", " bits"}, {"Data Width", "dataWidth", " bits"}}},
      {39, {{"Power Unit Group", "powerUnitGroup", ""}, {"Location", "location", ""}, {"Name", "deviceName", ""},
            {"Manufacturer", "manufacturer", ""}, {"Serial Number", "serialNumber", ""},
            {"Asset Tag", "assetTagNumber", ""}, {"Model Part Number", "modelPartNumber", ""},
            {"Revision", "revisionLevel", ""}, {"Max Power Capacity", "maxPowerCapacity", " W"}}},
  };
  return map;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X", b);
    text += (text.empty() ? "" : " ") + std::string(two);
  }
  return text;
}

class SmbiosAgainstDmidecodeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  }
  testsupport::TempDir dir_{"thermaldmidecode"};
};

TEST_P(SmbiosAgainstDmidecodeTest, TheDefaultTableReadsAsDmidecodeReadsIt) {
  const std::string version = GetParam();
  const std::vector<std::uint8_t> dump = smbiostest::defaultDump(version);
  dmidecode::writeBytes(dir_.file("dump.bin"), dump);
  const dmidecode::Output plain = dmidecode::decodeDump(dir_.file("dump.bin"));
  const dmidecode::Output raw = dmidecode::decodeDump(dir_.file("dump.bin"), true);
  const SMBIOS_Table table(smbiostable::tableOf(dump), std::uint8_t(version[0] - '0'), std::uint8_t(version[2] - '0'));
  EXPECT_EQ(thermaltest::eventsText(table.getEventStatuses()), "");
  ASSERT_EQ(table.getNumberOfStructures(), raw.records.size());

  std::size_t index = 0;
  for (auto s = table.structuresBegin(); s != table.structuresEnd(); ++s, ++index) {
    const SMBIOS_Structure& ours = **s;
    const dmidecode::Record& their = raw.records[index];
    ASSERT_EQ(ours.getHandle().getValue(), their.handle) << index;
    ASSERT_EQ(ours.getType(), their.type) << index;
    const auto properties = byName(ours);
    if (dynamic_cast<const UnknownSMBIOS_Structure*>(&ours)) {
      // The formatted area is dmidecode's "Header and Data", the strings its strings as stored.
      EXPECT_EQ(properties.at("formattedArea"), hex(their.data)) << their.handle;
      for (std::size_t n = 0; n < their.strings.size(); ++n)
        EXPECT_EQ(properties.at("string" + std::to_string(n + 1)), their.strings[n]) << their.handle;
      continue;
    }
    // Every text property is one of the structure's strings, untrimmed.
    for (auto p = ours.propertiesBegin(); p != ours.propertiesEnd(); ++p) {
      if (p->getTypeName() != "string" || p->getName() == "uuid") continue;
      EXPECT_NE(std::find(their.strings.begin(), their.strings.end(), boost::get<std::string>(p->getValue())),
                their.strings.end())
          << their.handle << " " << p->getName();
    }
    const auto fields = fieldMap().find(ours.getType());
    if (fields == fieldMap().end()) continue;
    const dmidecode::Record* printed = plain.byHandle(their.handle);
    ASSERT_NE(printed, nullptr) << their.handle;
    for (const Field& f : fields->second) {
      const auto theirs = printed->fields.find(f.theirs);
      const auto mine = properties.find(f.ours);
      if (mine == properties.end()) {
        // A string number of 0: dmidecode names it unspecified; a field past the length it leaves out.
        if (theirs != printed->fields.end()) {
          EXPECT_EQ(theirs->second, "Not Specified") << their.handle << " " << f.ours;
        }
        continue;
      }
      ASSERT_NE(theirs, printed->fields.end()) << their.handle << " " << f.theirs;
      // Kept as data: a raw FFFFh marker (an empty socket's widths) stays a number where dmidecode says so.
      if (mine->second == "65535" && theirs->second == "Unknown") continue;
      EXPECT_EQ(mine->second + f.suffix, theirs->second) << their.handle << " " << f.ours;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SmbiosAgainstDmidecodeTest, ::testing::Values("2.3", "2.6", "2.8", "3.2"));

// Where our reading differs from dmidecode's on purpose, kept as data (with the raw FFFFh markers above):
// the type-1 UUID is the decimal
// values of its sixteen bytes in stored order, where dmidecode prints hex in the standard's byte order.
TEST(SmbiosKnownDifferencesTest, TheUuidIsDecimalBytesInStoredOrder) {
  const std::vector<std::uint8_t> dump = smbiostest::defaultDump("2.8");
  const SMBIOS_Table table(smbiostable::tableOf(dump), 2, 8);
  Optional<SystemInformation> system = table.getStructure<SystemInformation>();
  ASSERT_TRUE(system.isValid());
  Optional<std::string> uuid = system.value().uuid();
  ASSERT_TRUE(uuid.isValid());
  // dmidecode: c1527a3e-4b0a-2601-8011-4b56434c5601, its first three groups byte-swapped from storage
  // (3E 7A 52 C1 0A 4B 01 26 80 11 ...).
  EXPECT_EQ(uuid.value(), "621228219310751381281775866776861");
}

}  // namespace
