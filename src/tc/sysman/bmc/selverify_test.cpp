// The SEL verify test on the default machine's event log and on logs of its own, with ignore files as the
// operator writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/process/command_runner.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/bmc/cimsensors.h"
#include "tc/sysman/bmc/selverifytest.h"
#include "vm/hardware/machine.h"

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

// The text of a missing ignore file named relatively: where it was looked for (the test's directory, the
// agent directory of the run) and how to name one elsewhere.
std::string missingIgnoreFileText(const std::string& name) {
  return name + ": not found in the agent directory " + std::filesystem::current_path().string() +
         ", where a relative name is looked for; one in the write directory, /mnt or /media is named by its full "
         "path (the test's ignoreFile parameter names it)|";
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
      {"missing file", "", "Ignore File Not Found |" + missingIgnoreFileText("ignore.xml")},
      {"malformed file", "<ignore><SEL>", "Improper XML file |ignore.xml has malformed XML.\nignore.xml: malformed at line 1|"},
      {"a file of blanks", " ", "Improper XML file |ignore.xml has malformed XML.\nignore.xml: malformed, no element|"},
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
  EXPECT_EQ(sysmantest::outcomeOf(byDefault, "<test ignoreFile='nothing.xml'/>"),
            "Ignore File Not Found |" + missingIgnoreFileText("nothing.xml"));
}

// The default machine's SEL as the test reads its entries, held to `ievents -b` on the same records: the
// sensor type by ievents' name, the event/reading type from its event text's type byte (01h for the
// threshold texts), the offset from its first event data byte or, for a threshold, its text. An entry
// stands for as many records as its count (repeats are folded).
TEST_F(Bmc, TheSelVerifyTestsEntriesAgreeWithIeventsOnTheDefaultSel) {
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  installWithItsSensors(machine);
  CIM_RecordLog log("IpmiSel");
  SelVerifyTest test(&log);
  std::vector<SelInfo> entries;
  test.ReadSelEntries(entries);
  std::vector<int> counts;
  const XmlObject document(test.GetSelXml());
  for (const XmlObject* entry : document.selectNodes("structure"))
    counts.push_back(std::stoi(getPropertyValue(*entry, "count")));
  ASSERT_EQ(counts.size(), entries.size());

  platform::CommandRequest request;
  request.argv = {"ievents", "-b", machine + "/sel.bin"};
  request.stdoutPath = dir_.file("ievents.txt");
  ASSERT_EQ(platform::runCommand(request), 0);
  // ievents' sensor type names (its own table, not this system's texts).
  const std::map<std::string, std::string> typeCodes = {
      {"Temperature", "1"}, {"Voltage", "2"},          {"Fan", "4"},         {"Power Supply", "8"},
      {"Memory", "C"},      {"Version Change", "2B"}, {"Event Log", "10"},
  };
  // Threshold texts: their offsets (an assertion and its deassertion name one offset).
  const std::map<std::string, std::string> thresholdOffsets = {
      {"Hi Noncrit thresh", "7"}, {"HiN thresh OK now", "7"}, {"Lo Crit thresh", "2"}};
  const auto hex = [](const std::string& text, unsigned mask) {
    return formatString("%X", static_cast<unsigned>(std::stoul(text, nullptr, 16) & mask));
  };
  static const std::regex standard(
      R"(^[0-9a-f]{4} \d\d/\d\d/\d\d \d\d:\d\d:\d\d \S+ \S+\s+(.+?) #[0-9a-f]{2}\s+(.*?)\s*$)");
  static const std::regex threshold(R"(^(.*?) act=\S+ thr=\S+$)");
  static const std::regex specific(R"(^.* ([0-9a-f]{2}) \[([0-9a-f]{2}) [0-9a-f]{2} [0-9a-f]{2}\]$)");
  // Known difference: ievents gives an OEM record no sensor fields; the reader reads its bytes 10-13
  // as a system event's (the design reads every record alike), so they come from its OEM bytes.
  static const std::regex oem(R"(^[0-9a-f]{4} .* OEM Event ([0-9a-f]{2}) [0-9a-f]{2} ([0-9a-f]{2}) ([0-9a-f]{2}) .*$)");
  std::vector<std::pair<std::string, SelInfo>> records;
  std::istringstream lines(testsupport::readTextFile(dir_.file("ievents.txt")));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m, e;
    SelInfo theirs;
    if (std::regex_match(line, m, oem)) {
      theirs.sensorTypeCode = hex(m[1].str(), 0xFF);
      theirs.eventReadingCode = hex(m[2].str(), 0x7F);
      theirs.genericOffset = hex(m[3].str(), 0x0F);
    } else if (std::regex_match(line, m, standard)) {
      const std::string event = m[2].str();
      ASSERT_TRUE(typeCodes.count(m[1].str())) << line;
      theirs.sensorTypeCode = typeCodes.at(m[1].str());
      if (std::regex_match(event, e, threshold)) {
        ASSERT_TRUE(thresholdOffsets.count(e[1].str())) << line;
        theirs.eventReadingCode = "1";
        theirs.genericOffset = thresholdOffsets.at(e[1].str());
      } else {
        ASSERT_TRUE(std::regex_match(event, e, specific)) << line;
        theirs.eventReadingCode = hex(e[1].str(), 0x7F);
        theirs.genericOffset = hex(e[2].str(), 0x0F);
      }
    } else {
      continue;
    }
    records.emplace_back(line, theirs);
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SelInfo& ours = entries[i];
    for (int k = 0; k < counts[i]; ++k, ++next) {
      ASSERT_LT(next, records.size()) << "entry " << i;
      const auto& [line, theirs] = records[next];
      EXPECT_EQ(ours.sensorTypeCode, theirs.sensorTypeCode) << line;
      EXPECT_EQ(ours.eventReadingCode, theirs.eventReadingCode) << line;
      EXPECT_EQ(ours.genericOffset, theirs.genericOffset) << line;
      // The sensor-specific offset is read for analog sensors only, and is then the same offset.
      EXPECT_EQ(ours.sensorSpecOffset, ours.analogSensor == "yes" ? theirs.genericOffset : "") << line;
    }
  }
  EXPECT_EQ(next, records.size());
  EXPECT_EQ(records.size(), 12u) << "the default SEL's twelve records";
}
}  // namespace
