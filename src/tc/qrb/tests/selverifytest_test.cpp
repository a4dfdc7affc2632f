// The SEL check's rule kinds over a small SEL, its ignore-list errors, and its failure message.
#include "tc/qrb/tests/selverifytest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/qrb/bmc/tevronzqldevice.h"
#include "tc/qrb/identity/identitytestsupport.h"
#include "testsupport.h"

namespace {

using qrbtest::outcomeOf;

// One SEL entry as the event-log reader writes it.
std::string entry(const char* description, const char* sensorNumber, const char* sensorType, const char* assertion,
                  const char* eventType, const char* offset, const char* data2, const char* data3,
                  const char* recordType = "2") {
  const std::pair<const char*, const char*> properties[] = {
      {"RecordType", recordType}, {"SensorType", sensorType}, {"SensorNumber", sensorNumber},
      {"EventType", eventType},   {"Assertion", assertion},   {"Offset", offset},
      {"EventData2", data2},      {"EventData3", data3},      {"Description", description},
      {"sensorName", "S"}};
  std::string out = "<structure name='log'>";
  for (const auto& [name, value] : properties)
    out += std::string("<property name='") + name + "' value='" + value + "'/>";
  return out + "</structure>";
}

// The four entries every case filters: two analog sensors' (a fan, a deasserted temperature), an OEM
// record and a processor's.
const std::string sel = "<structure name='IpmiSel'>" + entry("fan", "1E", "4", "0", "1", "2", "10", "0") +
                        entry("temperature", "1F", "1", "1", "1", "9", "15", "7") +
                        entry("oem", "28", "0", "0", "6F", "3", "21", "FF", "C0") +
                        entry("processor", "29", "7", "0", "6F", "0", "20", "0") +
                        "<structure name='summary'/></structure>";

std::string rule(const std::vector<std::pair<const char*, const char*>>& properties) {
  std::string out = "<SEL>";
  for (const auto& [name, value] : properties)
    out += std::string("<property name='") + name + "' value='" + value + "'/>";
  return out + "</SEL>";
}

// The test over the given SEL and rules, with sensors 1Eh and 1Fh analog.
class Scripted : public tevron::SelVerifyTest {
 public:
  Scripted(std::string selText, std::string rulesText) : sel_(std::move(selText)), rules_(std::move(rulesText)) {}
  std::string ReadSel() override { return sel_; }
  std::string LoadIgnoreFile() override { return rules_; }
  bool IsAnalogSensor(std::uint16_t sensorNumber) override { return sensorNumber == 0x1E || sensorNumber == 0x1F; }

 private:
  std::string sel_, rules_;
};

TEST(SelVerify, EachRuleKindCoversTheEntriesItsPropertiesName) {
  const std::vector<std::pair<const char*, const char*>> event0 = {{"Assertion", "0"}, {"EventType", "6f"}, {"Offset", "0"}};
  const struct {
    const char* what;
    std::string rules;
    std::vector<std::string> left;  // the descriptions left, in SEL order
  } cases[] = {
      {"no rules", "", {"fan", "temperature", "oem", "processor"}},
      {"analog and discrete, any case", rule({{"AnalogSensor", "YES"}, {"DiscreteSensor", "yes"}}), {}},
      {"analog only", rule({{"AnalogSensor", "yes"}, {"DiscreteSensor", "No"}}), {"oem", "processor"}},
      {"discrete only", rule({{"AnalogSensor", "no"}, {"DiscreteSensor", "yes"}}), {"fan", "temperature"}},
      {"neither yes nor no", rule({{"AnalogSensor", "maybe"}, {"DiscreteSensor", "yes"}}),
       {"fan", "temperature", "oem", "processor"}},
      {"two children, one of another name", rule({{"AnalogSensor", "yes"}, {"SensorType", "4"}}),
       {"fan", "temperature", "oem", "processor"}},
      {"sensor type with a leading zero", rule({{"SensorType", "04"}}), {"temperature", "oem", "processor"}},
      {"record type in lower case", rule({{"RecordType", "c0"}}), {"fan", "temperature", "processor"}},
      {"a deasserted event needs assertion 1",
       rule({{"Assertion", "1"}, {"EventType", "1"}, {"Offset", "9"}}) +
           rule({{"Assertion", "0"}, {"EventType", "1"}, {"Offset", "2"}}),
       {"oem", "processor"}},
      {"the event of a sensor type", rule({{"Assertion", "0"}, {"EventType", "6F"}, {"Offset", "0"}, {"SensorType", "7"}}),
       {"fan", "temperature", "oem"}},
      {"the event with both data bytes",
       rule({{"Assertion", "0"}, {"EventType", "6F"}, {"Offset", "3"}, {"SensorType", "0"}, {"EventData2", "21"},
             {"EventData3", "ff"}}),
       {"fan", "temperature", "processor"}},
      {"data 2 from 10h to 20h takes 20h",
       rule({{"Assertion", "0"}, {"EventType", "6F"}, {"Offset", "0"}, {"SensorType", "7"}, {"EventData2Min", "10"},
             {"EventData2Max", "20"}}),
       {"fan", "temperature", "oem"}},
      {"data 2 from 10h to 20h leaves 21h",
       rule({{"Assertion", "0"}, {"EventType", "6F"}, {"Offset", "3"}, {"SensorType", "0"}, {"EventData2Min", "10"},
             {"EventData2Max", "20"}}),
       {"fan", "temperature", "oem", "processor"}},
      {"five children", rule({{"Assertion", "0"}, {"EventType", "6F"}, {"Offset", "0"}, {"SensorType", "7"}, {"X", "1"}}),
       {"fan", "temperature", "oem", "processor"}},
      {"a value that is no number", rule({{"SensorType", "fan"}}), {"fan", "temperature", "oem", "processor"}},
      {"a number past 16 bits", rule({{"SensorType", "10004"}}), {"fan", "temperature", "oem", "processor"}},
      {"two rules for one entry", rule({{"SensorType", "4"}}) + rule({{"RecordType", "2"}}), {"oem"}},
      {"three rules of the one event", rule(event0) + rule(event0) + rule(event0), {"fan", "temperature", "oem"}},
  };
  for (const auto& c : cases) {
    Scripted test(sel, "<list>" + c.rules + "<other/></list>");
    const std::string outcome = outcomeOf(test, "");
    if (c.left.empty()) {
      EXPECT_EQ(outcome, "") << c.what;
      continue;
    }
    const std::string message = " " + std::to_string(c.left.size()) +
                                " remaining SEL entries found out of total 4, The first unfiltered SEL event is \"" +
                                c.left.front() + "\" generated by \"S\" sensor";
    EXPECT_NE(outcome.find("Unfiltered entry found in SEL"), std::string::npos) << c.what << outcome;
    EXPECT_NE(outcome.find(message), std::string::npos) << c.what << ": " << outcome;
  }
}

TEST(SelVerify, EveryRuleOfALongListCounts) {
  std::string rules = "<list>";
  for (int i = 0; i < 65536; ++i) rules += "<SEL><property name='SensorType' value='FE'/></SEL>";
  rules += rule({{"AnalogSensor", "yes"}, {"DiscreteSensor", "yes"}}) + "</list>";
  Scripted test(sel, rules);
  EXPECT_EQ(outcomeOf(test, ""), "") << "the rule after the 65536th";
}

TEST(SelVerify, AnEmptySelPassesWithAReadableListAndAnUnreadableListFails) {
  // The lists lie in the agent directory (the current one); a name that leaves it is refused.
  testsupport::TempDir dir("qrbselignore");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  testsupport::writeTextFile(dir.file("empty.xml"), "");
  testsupport::writeTextFile(dir.file("broken.xml"), "<list><SEL></list>");
  testsupport::writeTextFile(dir.file("none.xml"), "<list/>");
  std::filesystem::create_symlink("/etc/passwd", dir.file("link.xml"));
  const struct {
    const char* file;
    std::string failure;
  } cases[] = {
      {"none.xml", ""},
      {"missing.xml", "Ignore File Not Found"},
      {"empty.xml", "Unusable file\" time=\""},
      {"broken.xml", "Improper XML file"},
      {"../../../../../etc/passwd", "../../../../../etc/passwd: a \"..\" step is not taken"},
      {"/etc/passwd", "/etc/passwd: not in the agent directory"},
      {"link.xml", "link.xml: a symbolic link, which is not followed"},
  };
  // The SEL the reader gives for a controller without records, and the real list loader.
  class EmptySel : public tevron::SelVerifyTest {
   public:
    explicit EmptySel(Device* device) : SelVerifyTest(device, 3) { SetParameters(); }
    std::string ReadSel() override { return XmlObject().toString(); }
  };
  TevronZQLDevice device{"TevronDevice", false};
  for (const auto& c : cases) {
    EmptySel test(&device);
    const std::string outcome = identitytest::runOutcome(test, std::string("ignoreFile='") + c.file + "'");
    if (c.failure.empty()) {
      EXPECT_EQ(outcome, "") << c.file;
      continue;
    }
    EXPECT_NE(outcome.find(c.failure), std::string::npos) << c.file << outcome;
    EXPECT_EQ(outcome.find("root:"), std::string::npos) << "nothing of the file outside is read";
  }
  EmptySel broken(&device);
  EXPECT_NE(identitytest::runOutcome(broken, "ignoreFile='broken.xml'").find("broken.xml has malformed XML."),
            std::string::npos);
  std::filesystem::current_path(previous);
}

TEST(SelVerify, AnUnexpectedFailureFailsWithoutAnErrorText) {
  class Throwing : public Scripted {
   public:
    Throwing() : Scripted(sel, "<list/>") {}
    std::string LoadIgnoreFile() override { throw std::runtime_error("out of order"); }
  } test;
  std::string outcome;
  const std::string log = testsupport::debugOutputOf([&] { outcome = outcomeOf(test, ""); });
  EXPECT_EQ(outcome, "returned false");
  EXPECT_NE(log.find("Unknown exception caught!\n"), std::string::npos) << log;
}

}  // namespace
