// The SMBIOS compliance test's reading of the default table held to `dmidecode --from-dump`: every
// string it compares is the one dmidecode's raw output lists at that number, the counts it compares are
// dmidecode's numbers of records, and the names it shows are dmidecode's, through a map of known
// differences kept as data.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "smbiostable.h"
#include "tc/sysman/firmware/compliancedevice.h"
#include "tc/sysman/firmware/compliancetests.h"
#include "testsupport.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

// What the test compares, by type: the configuration's key and the string number it reads.
struct StringRead {
  int type;
  const char* key;
  unsigned number;
};
const StringRead stringReads[] = {
    {0, "vendor_string", 1},       {0, "version_string", 2},  {0, "release_date", 4},
    {1, "manufacture_string", 1},  {1, "product_name", 2},    {1, "serial_number", 4},
    {3, "manufacture_string1", 1}, {3, "serial_number1", 3},  {3, "asset_string", 4},
};

// Names the test shows and dmidecode's for the same code: dmidecode capitalises each word.
const std::map<std::string, std::string> knownNameDifferences = {{"Rack mount chassis", "Rack Mount Chassis"}};

TEST(ComplianceAgainstDmidecode, TheStringsCountsAndNamesAreDmidecodes) {
  if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed (scripts/setup installs it)";
  testsupport::TempDir dir("compliancedmi");
  const std::vector<std::uint8_t> dump = smbiostest::defaultDump("2.8");
  dmidecode::writeBytes(dir.file("dump.bin"), dump);
  const dmidecode::Output plain = dmidecode::decodeDump(dir.file("dump.bin"));
  const dmidecode::Output raw = dmidecode::decodeDump(dir.file("dump.bin"), true);

  // Without a configuration every comparison is against the empty text and shows the value read.
  ComplianceDevice device("Compliance");
  device.smbiosTable = smbiostable::tableOf(dump);
  ComplianceSMBIOSTest test(&device);
  std::string log;
  for (int type : {0, 1, 3, 4, 8, 9, 16, 17, 19, 20, 32, 38, 195}) test.CheckType(device, type, log);
  auto got = [&](const std::string& key) {
    const std::regex failed("    \\* FAIL :" + key + " mismatch Error got - ([^\\t]*)\\tExpected  \n");
    std::smatch m;
    if (std::regex_search(log, m, failed)) return m[1].str();
    return log.find("    * PASS :" + key + " name  matched.\n") != std::string::npos ? std::string()
                                                                            : std::string("(no line)");
  };

  for (const StringRead& read : stringReads) {
    SCOPED_TRACE(read.key);
    const dmidecode::Record* record = raw.first(read.type);
    ASSERT_NE(record, nullptr);
    const std::string expected = read.number <= record->strings.size() ? record->strings[read.number - 1] : "";
    EXPECT_EQ(got(read.key), expected);
  }
  auto count = [&](int type) {
    std::size_t n = 0;
    for (const dmidecode::Record& r : raw.records) n += r.type == type;
    return std::to_string(n);
  };
  EXPECT_EQ(got("expansion_slots"), count(9));
  EXPECT_EQ(got("possible_dimms"), count(17));
  EXPECT_NE(log.find("    * INFO: " + count(20) + " records found for Type 20\n"), std::string::npos);
  std::size_t populated = 0;
  for (const dmidecode::Record& r : plain.records)
    if (r.type == 4 && r.fields.count("Status") && r.fields.at("Status").find("Populated") == 0) ++populated;
  EXPECT_EQ(got("numberof_processor"), std::to_string(populated));

  // The chassis type and the boot status by their names.
  const std::regex chassis("\\* INFO: SMBIOS reports Chassis type as ([^\n]*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, chassis)) << log;
  const auto known = knownNameDifferences.find(m[1].str());
  ASSERT_NE(plain.first(3), nullptr);
  EXPECT_EQ(known == knownNameDifferences.end() ? m[1].str() : known->second, plain.first(3)->fields.at("Type"));
  ASSERT_NE(plain.first(32), nullptr);
  EXPECT_NE(log.find("    * INFO: Boot status string is " + plain.first(32)->fields.at("Status") + "\n"),
            std::string::npos)
      << plain.text;
}

}  // namespace
