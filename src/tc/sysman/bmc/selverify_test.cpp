// The SEL verify test on the default machine's event log and on logs of its own, with ignore files as the
// operator writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/bmc/cimsensors.h"
#include "tc/sysman/bmc/selverifytest.h"
#include "common/fileutils.h"

namespace {

using bmcdevicetest::Bmc;

std::string rule(const std::vector<std::pair<std::string, std::string>>& properties) {
  std::string text = "<SEL>";
  for (const auto& [name, value] : properties) text += "<property name='" + name + "' value='" + value + "'/>";
  return text + "</SEL>";
}

// The log as the event-log reader's detailed form gives it, fixed: the flags come from the sensor
// summary, which the reader takes once per process.
class FixedSel : public SelVerifyTest {
 public:
  using SelVerifyTest::SelVerifyTest;
  std::string GetSelXml() override { return document; }
  std::string document;
};

std::string entry(const char* analog, const char* type, const char* reading, const char* offset) {
  return formatString("<structure><property name='analogsensor' value='%s'/><property name='sensortypecode' value='%s'/>"
                      "<property name='eventReadingCode' value='%s'/><property name='genericOffset' value='%s'/>"
                      "<property name='sensorSpecOffset' value='%s'/></structure>",
                      analog, type, reading, offset, offset);
}

TEST_F(Bmc, TheSelVerifyTestRemovesWhatTheIgnoreFileAllows) {
  install("imb='yes'", "", false);
  CIM_RecordLog log("IpmiSel");
  // A temperature threshold event (analog), a fan redundancy event and a memory ECC event.
  const std::string sel = "<structure name='IpmiSel'>" + entry("yes", "1", "1", "7") + entry("no", "4", "B", "1") +
                          entry("Unspecified", "C", "6F", "1") + "</structure>";
  const std::string all = rule({});
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    std::string outcome;
  };
  const std::string unfiltered = "Unfiltered entry found in SEL | ";
  const std::string three = unfiltered + "3 remaining SEL entries found, first occurence: yes 1|";
  const std::string fanFirst = unfiltered + "2 remaining SEL entries found, first occurence: no B|";
  const Case cases[] = {
      {"no rule", "<ignore/>", three},
      {"an empty rule removes everything", "<ignore>" + all + "</ignore>", "passed"},
      {"by sensor type", "<ignore>" + rule({{"sensortypecode", "1"}}) + "</ignore>", fanFirst},
      {"exact texts only", "<ignore>" + rule({{"sensortypecode", "01"}}) + rule({{"sensortypecode", "0x4"}}) + "</ignore>",
       three},
      {"each entry by its first matching rule",
       "<ignore>" + rule({{"sensortypecode", "1"}, {"eventReadingCode", "1"}}) + rule({{"eventReadingCode", "B"}}) +
           rule({{"sensortypecode", "C"}, {"genericOffset", "1"}}) + "</ignore>",
       "passed"},
      {"an offset matches only analog entries",
       "<ignore>" + rule({{"analogsensor", "Yes"}, {"sensorSpecOffset", "7"}}) + rule({{"analogsensor", "Yes"},
       {"sensorSpecOffset", "1"}}) + "</ignore>", fanFirst},
      {"another offset", "<ignore>" + rule({{"analogsensor", "Yes"}, {"sensorSpecOffset", "5"}}) + "</ignore>", three},
      {"lower-case yes: the offset is not read",
       "<ignore>" + rule({{"analogsensor", "yes"}, {"sensorSpecOffset", "5"}}) + "</ignore>", "passed"},
      {"missing file", "", "Ignore File Not Found ||"},
      {"malformed file", "<ignore><SEL>", "Improper XML file |ignore.xml has malformed XML.\n|"},
  };
  for (const Case& c : cases) {
    std::remove(dir_.file("ignore.xml").c_str());
    if (!c.file.empty()) testsupport::writeTextFile(dir_.file("ignore.xml"), c.file);
    FixedSel test(&log);
    test.document = sel;
    EXPECT_EQ(sysmantest::outcomeOf(test, "<test ignoreFile='ignore.xml'/>"), c.outcome) << c.what;
  }
  EXPECT_TRUE(FixedSel(&log).LocksDevice());
}

TEST_F(Bmc, TheSelVerifyTestReadsTheControllersLog) {
  writeSel({bmctest::selRecord(1, 0x01, 1, 0x01, 0x57), bmctest::selRecord(2, 0x04, 2, 0x0B, 0x01),
            bmctest::selRecord(3, 0x0C, 3, 0x6F, 0x01)});
  install("imb='yes'", "<sel file='sel.bin'/>", false);
  CIM_RecordLog log("IpmiSel");
  testsupport::writeTextFile(dir_.file("selignore.xml"), "<ignore>" + rule({{"sensortypecode", "4"}}) + "</ignore>");
  SelVerifyTest byDefault(&log);
  const std::string outcome = sysmantest::outcomeOf(byDefault);
  EXPECT_EQ(outcome.rfind("Unfiltered entry found in SEL | 2 remaining SEL entries found, first occurence: ", 0), 0u)
      << outcome;
  EXPECT_EQ(outcome.substr(outcome.size() - 3), " 1|") << "the temperature event first: " << outcome;
  testsupport::writeTextFile(dir_.file("selignore.xml"), "<ignore>" + rule({}) + "</ignore>");
  EXPECT_EQ(sysmantest::outcomeOf(byDefault), "passed");
  // A server without IPMI has no entries: they pass, but a missing file still fails.
  platform::setMachineBmc(nullptr);
  resetProcessState();
  EXPECT_EQ(sysmantest::outcomeOf(byDefault), "passed");
  EXPECT_EQ(sysmantest::outcomeOf(byDefault, "<test ignoreFile='nothing.xml'/>"), "Ignore File Not Found ||");
}

}  // namespace
