#include "vm/ipmi/selxmlinterface.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/translator.h"
#include "platform/process/command_runner.h"
#include "vm/ipmi/bmctestsupport.h"
#include "slowclock.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using bmctest::selRecord;

class SelXml : public bmctest::BmcMachine {
 protected:
  void SetUp() override {
    BmcMachine::SetUp();
    setSensors({{1, 1, "CPU 1", "1"}, {8, 32, "Power Supply 1", "0"}});
  }
  // The log: CPU 1 over its threshold three times, CPU 1 under its lower one, a failed power supply and a
  // lost fan redundancy.
  void installLog() {
    writeSel({selRecord(1, 0x01, 1, 0x01, 0x57, 0x02, 1000), selRecord(2, 0x01, 1, 0x01, 0x57, 0x02, 2000),
              selRecord(3, 0x01, 1, 0x01, 0x57, 0x02, 3000), selRecord(4, 0x01, 1, 0x01, 0x52),
              selRecord(5, 0x08, 32, 0x6F, 0x01), selRecord(6, 0x04, 0x18, 0x0B, 0x01)});
    install("imb='yes'", "<sel file='sel.bin'/>");
  }
  // Keeps every output, for xmllint at the end.
  XmlObject keep(const std::string& text) {
    testsupport::writeTextFile(work_.file("out" + std::to_string(outputs_++) + ".xml"), text);
    return XmlObject(text);
  }
  void TearDown() override {
    if (outputs_) {
      platform::CommandRequest lint;
      lint.argv = {"xmllint", "--noout"};
      for (int i = 0; i < outputs_; ++i) lint.argv.push_back(work_.file("out" + std::to_string(i) + ".xml"));
      EXPECT_EQ(platform::runCommand(lint), 0);
    }
    BmcMachine::TearDown();
  }
  static std::vector<std::string> namesOf(const XmlObject& record, const char* attribute) {
    std::vector<std::string> names;
    for (const XmlObject& p : record.getChildren()) names.push_back(p.getAttribute(attribute));
    return names;
  }

  testsupport::TempDir work_{"selxmlwork"};
  testsupport::TempWriteDir writeDir_{"selxmlwrite"};
  bmctest::CurrentDirectory cwd_{work_.path};
  int outputs_ = 0;
};

TEST_F(SelXml, WithoutIpmiTheLogIsNotAvailableAndStillWritten) {
  install("", "");
  SelXmlInterface sel;
  XmlObject log = keep(sel.GetLog(false));
  EXPECT_EQ(log.getName(), "structure");
  EXPECT_EQ(log.getAttribute("name"), "IpmiSel");
  EXPECT_EQ(log.getAttribute("caption"), "System Event Log (Not available)");
  EXPECT_EQ(log.childCount(), 0u);
  XmlObject file;
  ASSERT_TRUE(file.loadFromFile(writeDir_.file("ipmisellog.xml")));
  EXPECT_FALSE(std::filesystem::exists(work_.file("ipmisellog.xml")));
  EXPECT_EQ(file.getAttribute("caption"), "System Event Log (Not available)");
  XmlObject filtered = keep(sel.GetFilteredLog());
  EXPECT_EQ(filtered.getAttribute("caption"), "System Event Log");
  EXPECT_EQ(filtered.childCount(), 0u);
}

// A SEL file the description names that does not read is refused by the read and the clear, naming it;
// a log described without a file is an empty one.
TEST_F(SelXml, ASelFileThatDoesNotReadIsRefusedNamingIt) {
  struct Case {
    const char* what;
    std::size_t records;  // written to sel.bin; 0: no file
    const char* section;
    bool refused;
  } cases[] = {
      {"one record more than a SEL holds", 65536, "<sel file='sel.bin'/>", true},
      {"a file that is not there", 0, "<sel file='sel.bin'/>", true},
      {"no file described", 0, "<sel/>", false},
  };
  // What the call threw, or "answered".
  auto thrown = [](auto&& call) {
    try {
      call();
      return std::string("answered");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
  };
  const std::string refusal = "the system event log cannot be read: the blob " + machine_.file("sel.bin") + " cannot be read";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(machine_.file("sel.bin"));
    if (c.records) writeSel(std::vector<std::vector<std::uint8_t>>(c.records, selRecord(1, 0x01, 1, 0x01, 0x57)));
    install("imb='yes'", c.section);
    SelXmlInterface sel;
    if (!c.refused) {
      EXPECT_EQ(keep(sel.GetLog(false)).childCount(), 0u);
      continue;
    }
    for (const std::string& text : {thrown([&] { sel.GetLog(false); }), thrown([&] { sel.ClearLog(); })})
      EXPECT_EQ(text.rfind(refusal, 0), 0u) << text;
  }
}

TEST_F(SelXml, LogShowsSixPropertiesAndElevenWithDetails) {
  installLog();
  SelXmlInterface sel;
  const std::vector<std::string> shown = {"sensorName", "sensorType", "description", "initialOccurrence",
                                          "lastOccurrence", "count"};
  const std::vector<std::string> captions = {"Sensor Name", "Sensor Type", "Description", "Initial Occurrence",
                                             "Last Occurrence", "Count"};
  XmlObject plain = keep(sel.GetLog(false));
  EXPECT_EQ(plain.getAttribute("caption"), "System Event Log");
  ASSERT_EQ(plain.childCount(), 4u);
  for (std::size_t i = 0; i < plain.childCount(); ++i) {
    const XmlObject& record = plain.getChildren()[i];
    EXPECT_EQ(record.getAttribute("name"), "log0");
    EXPECT_EQ(record.getAttribute("index"), std::to_string(i));
    EXPECT_EQ(namesOf(record, "name"), shown);
    EXPECT_EQ(namesOf(record, "caption"), captions);
    for (const XmlObject& p : record.getChildren()) EXPECT_EQ(p.attributeList().size(), 3u);
  }
  const XmlObject& cpu = plain.getChildren()[0];
  EXPECT_EQ(getPropertyValue(cpu, "count"), "3");
  EXPECT_EQ(getPropertyValue(cpu, "initialOccurrence"), formatDateTime(1000));
  EXPECT_EQ(getPropertyValue(cpu, "lastOccurrence"), formatDateTime(3000));

  XmlObject file;
  ASSERT_TRUE(file.loadFromFile(writeDir_.file("ipmisellog.xml")));
  EXPECT_FALSE(std::filesystem::exists(work_.file("ipmisellog.xml")));
  EXPECT_EQ(file.toString(), plain.toString());

  XmlObject detailed = keep(sel.GetLog(true));
  ASSERT_EQ(detailed.childCount(), 4u);
  std::vector<std::string> all = shown;
  for (const char* name : {"analogsensor", "sensortypecode", "eventReadingCode", "genericOffset", "sensorSpecOffset"})
    all.push_back(name);
  const XmlObject& power = detailed.getChildren()[2];
  EXPECT_EQ(namesOf(power, "name"), all);
  EXPECT_EQ(namesOf(power, "value"),
            (std::vector<std::string>{"Power Supply 1", "Power Supply", "Power Supply Failure detected",
                                      formatDateTime(0x6A000000), formatDateTime(0x6A000000), "1", "0", "8", "6F",
                                      "1", "1"}));
  EXPECT_EQ(getPropertyValue(detailed.getChildren()[3], "analogsensor"), "Unspecified");
}

TEST_F(SelXml, FilteredLogWithoutAReadHasNoRecords) {
  installLog();
  testsupport::writeTextFile("selfilter.xml", "<filters/>");
  SelXmlInterface sel;
  XmlObject filtered = keep(sel.GetFilteredLog());
  EXPECT_EQ(filtered.getAttribute("caption"), "System Event Log");
  EXPECT_EQ(filtered.childCount(), 0u);
}

TEST_F(SelXml, FiltersRemoveTheRecordsThatMatchEveryEntry) {
  installLog();
  SelXmlInterface sel;
  XmlObject log = keep(sel.GetLog(false));
  XmlObject asFilter = log.getChildren()[1];
  asFilter.setName("SEL");
  const std::string cpu = "<SEL><property name='sensorName' value='CPU 1'/></SEL>";
  const std::string power = "<SEL><property name='sensorName' value='Power Supply 1'/></SEL>";
  const std::string cpuLow =
      "<SEL><property name='sensorName' value='CPU 1'/>"
      "<property name='description' value='Lower Critical - going low'/></SEL>";
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    std::vector<std::string> kept;  // sensorName/description of the records left, in order
  };
  const std::string overCpu = "CPU 1/Upper Non-critical - going high", underCpu = "CPU 1/Lower Critical - going low",
                    failed = "Power Supply 1/Power Supply Failure detected", fan = "Fan/Redundancy Lost";
  const Case cases[] = {
      {"no file", "", {overCpu, underCpu, failed, fan}},
      {"an empty root", "<filters/>", {overCpu, underCpu, failed, fan}},
      {"one sensor", "<f>" + cpu + "</f>", {failed, fan}},
      {"two sensors: no record equals both", "<f>" + cpu + power + "</f>", {overCpu, underCpu, failed, fan}},
      {"a sensor and its event", "<f>" + cpu + cpuLow + "</f>", {overCpu, failed, fan}},
      {"a value in other letters", "<f><SEL><property name='sensorName' value='cpu 1'/></SEL></f>",
       {overCpu, underCpu, failed, fan}},
      {"a property name in other letters", "<f><sel><property name='SENSORNAME' value='CPU 1'/></sel></f>",
       {failed, fan}},
      {"an entry without fields", "<f><SEL/>" + power + "</f>", {overCpu, underCpu, fan}},
      {"a record of the log as an entry", "<f>" + asFilter.toString() + "</f>", {overCpu, failed, fan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::removeFile("selfilter.xml");
    if (!c.file.empty()) testsupport::writeTextFile("selfilter.xml", c.file);
    XmlObject filtered = keep(sel.GetFilteredLog());
    std::vector<std::string> kept;
    for (std::size_t k = 0; k < filtered.childCount(); ++k) {
      const XmlObject& record = filtered.getChildren()[k];
      EXPECT_EQ(record.getAttribute("index"), std::to_string(k));
      EXPECT_EQ(record.childCount(), 6u);
      kept.push_back(getPropertyValue(record, "sensorName") + "/" + getPropertyValue(record, "description"));
    }
    EXPECT_EQ(kept, c.kept);
  }
  testsupport::writeTextFile("selfilter.xml", "<f><SEL>");
  EXPECT_THROW(sel.GetFilteredLog(), std::runtime_error);
}

// A filter file that is a link (to a filter that would apply) or a FIFO is refused with its name: it is
// neither followed nor taken for no filter, which would answer the whole log as the filtered one.
TEST_F(SelXml, AFilterFileThatIsALinkOrAFifoIsRefusedNamingIt) {
  installLog();
  SelXmlInterface sel;
  keep(sel.GetLog(false));
  testsupport::writeTextFile(work_.file("elsewhere.xml"),
                             "<f><SEL><property name='sensorName' value='CPU 1'/></SEL></f>");
  const struct {
    const char* name;
    std::function<void()> place;
  } cases[] = {
      {"a link", [&] { std::filesystem::create_symlink(work_.file("elsewhere.xml"), "selfilter.xml"); }},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("selfilter.xml", 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::removeFile("selfilter.xml");
    c.place();
    try {
      const std::string filtered = sel.GetFilteredLog();
      ADD_FAILURE() << "answered " << filtered;
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find("selfilter.xml"), std::string::npos) << error.what();
    }
  }
  platform::removeFile("selfilter.xml");
}

TEST_F(SelXml, ClearThroughTheProcessWideLogLeavesAnEmptyLog) {
  // The erase's 30 s deadline on this program's fast clock is a fraction of a second: on a slower one.
  if (!testsupport::runsOnClock("0.1", "SelXml.ClearThroughTheProcessWideLogLeavesAnEmptyLog")) return;
  installLog();
  XmlObject before = keep(GetSelLogXml(true));
  EXPECT_EQ(before.childCount(), 4u);
  EXPECT_EQ(keep(GetFilteredSelLogXml()).childCount(), 4u);
  ClearSelLog();
  XmlObject after = keep(GetSelLogXml(true));
  EXPECT_EQ(after.getAttribute("caption"), "System Event Log");
  EXPECT_EQ(after.childCount(), 0u);
}

}  // namespace
