#include "tc/memory/tests/memsizetest.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "smbiostable.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "testsupport.h"
#include "vm/smbios/smbiosxml.h"

namespace {

struct Dimm {
  std::string sizeRaw, sizeValue = "8192 MB", voltage = "1200 mV", locator = "PROC 1 DIMM 1", extended = "0";
};

std::string smbiosOf(const std::vector<Dimm>& dimms, const std::vector<std::string>& ranges) {
  std::string text = "<smbios>";
  for (const Dimm& d : dimms)
    text += "<structure type='17'><property name='size' value='" + d.sizeValue + "' raw='" + d.sizeRaw +
            "'/><property name='extendedSize' value='' raw='" + d.extended + "'/><property name='cfgVoltage' value='" +
            d.voltage + "' raw=''/><property name='deviceLocator' value='" + d.locator + "' raw=''/></structure>";
  for (const std::string& r : ranges)
    text += "<structure type='19'><property name='memoryRange' value='' raw='" + r + "'/></structure>";
  return text + "</smbios>";
}

// The test over a document of its own.
class FixedSmbiosSizeTest : public MemSizeTest {
 public:
  FixedSmbiosSizeTest(Device* device, std::string smbios) : MemSizeTest(device), smbios_(std::move(smbios)) {}

 protected:
  XmlObject SmbiosXml() const override { return XmlObject(smbios_); }

 private:
  std::string smbios_;
};

// "passed", or the caption and text of the error.
std::string runWith(const std::string& smbios, int loss) {
  TotalMemoryDevice device("memory");
  FixedSmbiosSizeTest test(&device, smbios);
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject(formatString("<test VerifyMaxMemorySizeLoss='%d'/>", loss)));
  XmlObject command("<test/>");
  try {
    EXPECT_TRUE(test.DoRun(command));
  } catch (const ZunError& error) {
    return error.caption + " | " + error.text;
  }
  EXPECT_EQ(test.GetPercentComplete(), 100u);
  return "passed";
}

const std::string lessThanExpected = "Memory recognized is less than expected. | ";

TEST(MemSizeTest, InstalledSizesComeFromTheSizeFieldInItsUnitOrTheExtendedSize) {
  const struct {
    std::vector<Dimm> dimms;
    std::uint64_t gigabytes;
  } cases[] = {
      {{{"2000h"}, {"2000h"}}, 16},
      {{{"7FFFh", "32 GB", "1200 mV", "", "32768"}}, 32},
      {{{"8400h"}, {"7FFFh", "", "", "", "1023"}}, 1},   // 1 MB (kilobytes) + 1023 MB
      {{{"FFFFh"}, {"7FFFh", "", "", "", "993"}}, 1},    // 31 MB + 993 MB
      {{{"0400h"}, {"0200h"}}, 1},                       // 1536 MB
      {{{"0000h", "Not Installed"}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MemSizeTest::GetInstalledMemoryGB(XmlObject(smbiosOf(c.dimms, {}))), c.gigabytes);
}

TEST(MemSizeTest, TheComparisonPassesOrFailsWithTheFirstFaultThatApplies) {
  const std::vector<Dimm> two = {{"2000h"}, {"2000h", "8192 MB", "1200 mV", "PROC 1 DIMM 2"}};
  Dimm unknown = {"2000h", "8192 MB", "unKNOWN", "PROC 2 DIMM 1"};
  Dimm zeroVolts = {"2000h", "8192 MB", "0", "PROC 2 DIMM 2"};
  Dimm absent = {"0000h", "not installed", "Unknown", "PROC 2 DIMM 3"};
  const std::string addressable =
      "Invalid addressable memory range. The addressable memory range found is greater than the total installed "
      "system memory. | ";
  const struct {
    const char* what;
    std::vector<Dimm> dimms;
    std::vector<std::string> ranges;
    int loss;
    std::string outcome;
  } cases[] = {
      {"within the loss", two, {"8", "7.75"}, 1, "passed"},
      {"no loss allowed", two, {"8", "7.75"}, 0, lessThanExpected + "Expected: 16GB Actual: 15.75GB"},
      {"loss equal to installed", two, {"0.5"}, 16, "passed"},
      {"loss above installed", two, {"16"}, 17,
       "Invalid parameter value, the max memory loss should be less than the total available TYPE 17 memory listed "
       "in SMBIOS. | Max Gigabytes loss must be between 0 and 16."},
      {"more mapped than installed", two, {"16.5"}, 1, addressable},
      {"unconfigured DIMMs named, absent ones never",
       {unknown, zeroVolts, absent},
       {"10"},
       0,
       lessThanExpected + "Expected: 16GB Actual: 10GBVerifyPROC 2 DIMM 1 PROC 2 DIMM 2 "},
      {"no type 17", {}, {"8"}, 0, "Unable to find installed DIMMs, check the TYPE 17 records in SMBIOS. | "},
      {"no type 19", two, {}, 0, "Unable to find a valid Memory Array TYPE 19 record in SMBIOS. | "},
  };
  for (const auto& c : cases) EXPECT_EQ(runWith(smbiosOf(c.dimms, c.ranges), c.loss), c.outcome) << c.what;
}

TEST(MemSizeTest, OneTryWhateverTheCommandAndTheCatalogEntryOffersTheLoss) {
  TotalMemoryDevice device("memory");
  MemSizeTest test(&device);
  test.SetRetries(4);
  test.ResetParameters();
  EXPECT_EQ(test.GetRetries(), 0);
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("name"), "MemSizeTest");
  EXPECT_EQ(entry.getAttribute("caption"), "Memory Size Test");
  EXPECT_EQ(entry.getAttribute("singleThread") + entry.getAttribute("quick") + entry.getAttribute("fieldtest"), "100");
  const XmlObject* loss = entry.selectNode("parameter", "@name='VerifyMaxMemorySizeLoss'");
  ASSERT_NE(loss, nullptr);
  EXPECT_EQ(loss->getAttribute("defaultValue") + " " + loss->getAttribute("min"), "1 0");
  const int counts[][2] = {{-3, 0}, {2, 2}, {5, 5}, {9, 5}};
  for (const auto& c : counts) {
    test.SetRetries(c[0]);
    EXPECT_EQ(test.GetRetries(), c[1]) << c[0];
  }
}

}  // namespace

namespace {

using namespace ramtest;

// A mapped range of the array, in kilobytes (end inclusive).
std::string range19(unsigned handle, std::uint32_t startKb, std::uint32_t endKb) {
  return formatString(
      "<structure type='19' handle='0x%04X' length='0x0F'><dword offset='4' value='0x%08X'/>"
      "<dword offset='8' value='0x%08X'/><word offset='0xC' value='0x1000'/><byte offset='0xE' value='1'/>"
      "</structure>",
      handle, startKb, endKb);
}

// Gigabytes dmidecode shows for "Size" (type 17) or "Range Size" (type 19), summed.
double dmidecodeGigabytes(const dmidecode::Output& output, int type, const std::string& field) {
  double sum = 0;
  for (const dmidecode::Record& record : output.records) {
    if (record.type != type) continue;
    auto at = record.fields.find(field);
    if (at == record.fields.end()) continue;
    double number = std::atof(at->second.c_str());
    if (at->second.find(" MB") != std::string::npos) number /= 1024;
    sum += number;
  }
  return sum;
}

// Over a table our own tool builds: the sums agree with dmidecode's reading of the same bytes.
TEST(MemSizeTest, TheSumsOfABuiltTableAgreeWithDmidecodeAndDecideTheRun) {
  const std::string structures = array16() + device17(0x1100, "PROC 1 DIMM 1", 0x4000) +
                                 device17(0x1101, "PROC 2 DIMM 1", 0x4000, "CPU 2") + range19(0x1300, 0, 0x00FFFFFF) +
                                 range19(0x1301, 0x01000000, 0x01F7FFFF);
  Rig rig(machineWith(structures), "");
  rig.component.SetCallback([](const char*) -> char* { return nullptr; });
  const XmlObject smbios = GetSmbiosXml();
  EXPECT_EQ(MemSizeTest::GetInstalledMemoryGB(smbios), 32u);
  EXPECT_FLOAT_EQ(MemSizeTest::GetMappedMemoryGB(smbios), 31.5f);
  if (dmidecode::installed("dmidecode")) {
    testsupport::TempDir dir("memsizedump");
    const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(
        "<smbiosTable version='2.8'>" + structures + "<structure type='127' handle='0x7F00'/></smbiosTable>");
    dmidecode::writeBytes(dir.file("table.bin"), dump);
    const dmidecode::Output output = dmidecode::decodeDump(dir.file("table.bin"));
    EXPECT_DOUBLE_EQ(dmidecodeGigabytes(output, 17, "Size"), 32.0);
    EXPECT_DOUBLE_EQ(dmidecodeGigabytes(output, 19, "Range Size"), 31.5);
  }
  const struct {
    int loss;
    std::string outcome;
  } cases[] = {{1, "passed"}, {0, lessThanExpected + "Expected: 32GB Actual: 31.5GB"}};
  for (const auto& c : cases) {
    MemSizeTest test(&rig.device);
    test.ResetParameters();
    ParameterList(test.GetParameters())
        .SetValues(XmlObject(formatString("<test VerifyMaxMemorySizeLoss='%d'/>", c.loss)));
    XmlObject command("<test/>");
    std::string outcome = "passed";
    try {
      test.DoRun(command);
    } catch (const ZunError& error) {
      outcome = error.caption + " | " + error.text;
    }
    EXPECT_EQ(outcome, c.outcome) << c.loss;
  }
}

}  // namespace
