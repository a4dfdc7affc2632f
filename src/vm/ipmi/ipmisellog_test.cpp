#include "vm/ipmi/ipmisellog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "vm/ipmi/bmctestsupport.h"
#include "common/translator.h"
#include "platform/child_process.h"
#include "platform/command_runner.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/machine.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machine.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using bmctest::BmcMachine;
using bmctest::selRecord;

class SelLog : public BmcMachine {
 protected:
  void SetUp() override {
    BmcMachine::SetUp();
    setSensors({{1, 1, "CPU 1", "1"}, {8, 32, "Power Supply 1", "0"}, {4, 16, "", "1"}});
  }
  std::vector<std::uint16_t> rawIds(const IPMISelLog& log) const {
    std::vector<std::uint16_t> ids;
    for (const auto& r : log.GetRawRecords()) ids.push_back(static_cast<std::uint16_t>(r[0] | r[1] << 8));
    return ids;
  }
};

TEST_F(SelLog, RecordsGiveTheirSensorTypeSensorNameAndDescription) {
  struct Case {
    std::vector<std::uint8_t> record;
    std::string sensorType, sensorName, description;
  };
  const std::string unspecified = "Unspecified";
  const Case cases[] = {
      {selRecord(1, 0x01, 1, 0x01, 0x57), "Temperature", "CPU 1", "Upper Non-critical - going high"},
      {selRecord(1, 0x01, 1, 0x81, 0x52), "Temperature", "CPU 1", "Lower Critical - going low"},
      {selRecord(1, 0x01, 1, 0x01, 0x0C), "Temperature", "CPU 1", "Undefined"},
      {selRecord(1, 0x04, 0x18, 0x0B, 0x01), "Fan", "Fan", "Redundancy Lost"},
      {selRecord(1, 0x04, 16, 0x0B, 0x00), "Fan", "Fan", "Fully Redundant"},  // the summary's name is empty
      {selRecord(1, 0x08, 32, 0x6F, 0x01), "Power Supply", "Power Supply 1", "Power Supply Failure detected"},
      {selRecord(1, 0x0C, 0x40, 0x6F, 0xA0), "Memory", "Memory", "Correctable ECC / other correctable memory error"},
      {selRecord(1, 0x22, 1, 0x6F, 0x0D), "System ACPI Power State", "System ACPI Power State", "Undefined"},
      {selRecord(1, 0x29, 1, 0x6F, 0x01), "Battery", unspecified, "battery failed"},
      {selRecord(1, 0x2B, 0x50, 0x6F, 0x07), unspecified, unspecified,
       "Software or F/W Change detected with associated Entity was successful"},
      {selRecord(1, 0x2B, 0x50, 0xEF, 0x07), unspecified, unspecified,
       "Software or F/W Change detected with associated Entity was unsuccessful"},
      {selRecord(1, 0x2B, 0x50, 0xEF, 0x06), unspecified, unspecified,
       "Hardware Change detected with associated Entity was  unsuccessful"},
      {selRecord(1, 0x2C, 1, 0x6F, 0x04), unspecified, unspecified, "FRU Active"},
      {selRecord(1, 0x2D, 1, 0x6F, 0x00), unspecified, unspecified, "111 Undefined"},
      {selRecord(1, 0x01, 1, 0x70, 0x00), "Temperature", "CPU 1", "112 Undefined"},
      {selRecord(1, 0xFF, 0xFF, 0xFF, 0x0F), unspecified, unspecified, "127 Undefined"},
      {selRecord(1, 0x01, 1, 0x01, 0x57, 0xC0), unspecified, "OEM Sensor", "OEM System Event"},
      {selRecord(1, 0x08, 32, 0x6F, 0x01, 0xE3), unspecified, "OEM Sensor", "OEM System Event"},
  };
  IPMISelLog log;
  ASSERT_TRUE(log.LoadIpmiSummary());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    SelEntry entry = log.DecodeEntry(c.record.data());
    EXPECT_EQ(entry.sensorType, c.sensorType);
    EXPECT_EQ(entry.sensorName, c.sensorName);
    EXPECT_EQ(entry.description, c.description);
    EXPECT_EQ(entry.timeStamp, formatDateTime(0x6A000000));
  }
}

TEST_F(SelLog, TheWalkFollowsTheChainToFFFFAndFoldsRepeatedEvents) {
  writeSel({selRecord(0x0001, 0x01, 1, 0x01, 0x57, 0x02, 1000), selRecord(0x00FF, 0x08, 32, 0x6F, 0x01),
            selRecord(0x01FF, 0x01, 1, 0x01, 0x57, 0x02, 2000), selRecord(0x0200, 0x01, 1, 0x01, 0x57, 0x02, 3000)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  IPMISelLog log;
  log.ReadEntries();
  EXPECT_EQ(rawIds(log), (std::vector<std::uint16_t>{0x0001, 0x00FF, 0x01FF, 0x0200}));
  ASSERT_EQ(log.GetEntries().size(), 4u);
  ASSERT_EQ(log.GetSummaryCount(), 2u);
  const SelSummaryEntry* cpu = log.GetSummaryEntry(0);
  EXPECT_EQ(cpu->sensorName, "CPU 1");
  EXPECT_EQ(cpu->count, "3");
  EXPECT_EQ(cpu->initialOccurrence, formatDateTime(1000));
  EXPECT_EQ(cpu->lastOccurrence, formatDateTime(3000));
  EXPECT_EQ(cpu->analogsensor, "1");
  EXPECT_EQ(cpu->eventReadingCode, "1");
  EXPECT_EQ(cpu->genericOffset, "7");
  EXPECT_EQ(cpu->sensorSpecOffset, "7");
  EXPECT_EQ(cpu->sensortypecode, "1");
  const SelSummaryEntry* power = log.GetSummaryEntry(1);
  EXPECT_EQ(power->count, "1");
  EXPECT_EQ(power->eventReadingCode, "6F");
  EXPECT_EQ(power->sensortypecode, "8");
  EXPECT_EQ(log.GetSummaryEntry(2), nullptr);

  // Read again: the lists are replaced, not added to.
  log.ReadEntries();
  EXPECT_EQ(log.GetSummaryEntry(0)->count, "3");
}

TEST_F(SelLog, BrokenChainsAndRepliesEndTheWalkKeepingWhatWasRead) {
  const std::vector<std::vector<std::uint8_t>> records = {
      selRecord(1, 0x01, 1, 0x01, 0x57), selRecord(2, 0x08, 32, 0x6F, 0x01), selRecord(3, 0x0C, 0x40, 0x6F, 0xA0)};
  struct Case {
    std::string sel, faults;
    std::vector<std::uint16_t> ids;
    std::string line;
  };
  const Case cases[] = {
      {"<sel file='sel.bin' lastNext='2'/>", "", {1, 2, 3}, "comes round again"},
      {"<sel file='sel.bin' lastNext='0'/>", "", {1, 2, 3}, "comes round again"},
      {"<sel file='sel.bin' lastNext='7'/>", "", {1, 2, 3}, "IPMI Get SEL entry failed\n"},
      {"<sel file='sel.bin'/>", "<fault netFn='0x0A' command='0x43' length='17'/>", {}, "IPMI Get SEL entry failed"},
      {"<sel file='sel.bin'/>", "<fault netFn='0x0A' command='0x43' code='0xCB'/>", {}, "IPMI Get SEL entry failed\n"},
      {"<sel file='sel.bin'/>", "<fault netFn='0x0A' command='0x43' code='0xC0'/>", {},
       "IPMI Firmware - driver not installed\n"},
      {"", "", {}, "IPMI Get SEL entry failed\n"},  // an empty SEL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sel + c.faults);
    writeSel(records);
    install("imb='yes'", c.sel + c.faults);
    IPMISelLog log;
    std::string debug = debugOf([&] { log.ReadEntries(); });
    EXPECT_EQ(rawIds(log), c.ids);
    EXPECT_EQ(log.GetSummaryCount(), c.ids.size());
    EXPECT_NE(debug.find(c.line), std::string::npos) << debug;
    EXPECT_EQ(log.DumpSelXml().empty(), c.line.find("round") == std::string::npos);
  }
}

TEST_F(SelLog, APartialRecordAndADamagedStateAreLeftOut) {
  std::vector<std::uint8_t> partial = selRecord(2, 0x08, 32, 0x6F, 0x01);
  partial.resize(9);
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57), partial});
  install("imb='yes'", "<sel file='sel.bin'/>");
  IPMISelLog log;
  log.ReadEntries();
  EXPECT_EQ(rawIds(log), (std::vector<std::uint16_t>{1}));
  // A state item that does not read back is refused whole: the description's log stands.
  std::filesystem::create_directories(writeDir_.path + "/machine-state");
  testsupport::writeTextFile(writeDir_.path + "/machine-state/bmc-sel", "reservation 3\n0100ZZ\n");
  log.ReadEntries();
  EXPECT_EQ(rawIds(log), (std::vector<std::uint16_t>{1}));
}

TEST_F(SelLog, NoSensorSummaryReadsNothing) {
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  for (const char* summary : {"", "<unclosed"}) {
    bmctest::ipmiSummaryText() = summary;
    IPMISelLog log;
    log.ReadEntries();
    EXPECT_EQ(log.GetSummaryCount(), 0u);
    EXPECT_TRUE(log.GetRawRecords().empty());
  }
}

TEST_F(SelLog, ClearErasesOverItsPollsAndTheNextProcessFindsTheSelEmpty) {
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57), selRecord(2, 0x08, 32, 0x6F, 0x01)});
  install("imb='yes'", "<sel file='sel.bin' erasePolls='3'/>");
  IPMISelLog log;
  log.ReadEntries();
  ASSERT_EQ(log.GetSummaryCount(), 2u);
  bmctest::CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
  log.ClearSel();
  EXPECT_EQ(log.GetSummaryCount(), 0u);
  std::size_t clears = 0;
  for (const auto& m : imb.requests()) clears += m[5] == bmc::cmdClearSel;
  EXPECT_EQ(clears, 4u);  // the erase, then three status polls
  const auto& first = imb.requests()[1];
  EXPECT_EQ(std::string(first.begin() + 14, first.end()), "CLR\xAA");

  // The next process reads the state, not the description.
  testsupport::EnvVarGuard machineGuard("OSTRELBMCTESTMACHINE"), writeGuard("OSTRELBMCTESTWRITEDIR");
  platform::setEnvironmentVariable("OSTRELBMCTESTMACHINE", machine_.path);
  platform::setEnvironmentVariable("OSTRELBMCTESTWRITEDIR", writeDir_.path);
  platform::ChildProcessOptions child;
  child.program = platform::currentExecutablePath();
  child.arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=SelLog.DISABLED_NextProcessCountsTheSel"};
  child.outputPath = writeDir_.file("child.txt");
  std::string error;
  const std::uint32_t pid = platform::spawnSuspended(child, error);
  ASSERT_NE(pid, 0u) << error;
  ASSERT_TRUE(platform::resumeChildProcess(pid));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (platform::processExists(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string output = testsupport::readTextFile(child.outputPath);
  EXPECT_NE(output.find("SEL records: 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Run by the test above as a process of its own, on its machine and write directory.
TEST_F(SelLog, DISABLED_NextProcessCountsTheSel) {
  auto machine = platform::getEnvironmentVariable("OSTRELBMCTESTMACHINE");
  auto write = platform::getEnvironmentVariable("OSTRELBMCTESTWRITEDIR");
  ASSERT_TRUE(machine && write);
  platform::setEnvironmentVariable("OSTRELWRITEDIR", *write);
  installFrom(*machine);
  IPMISelLog log;
  log.ReadEntries();
  std::cout << "SEL records: " << log.GetRawRecords().size() << "\n";
}

TEST_F(SelLog, AnEraseThatNeverEndsMeetsTheDeadlineAndLaterClearsAreTurnedAway) {
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57)});
  install("imb='yes'", "<sel file='sel.bin' erasePolls='never'/>");
  IPMISelLog log;
  std::string debug = debugOf([&] { log.ClearSel(); });
  EXPECT_NE(debug.find("IPMI ClearSEL - the erase did not complete within 30 s\n"), std::string::npos);
  EXPECT_EQ(log.GetSummaryCount(), 1u);  // what the controller still returns

  IPMISelLog other;
  debug = debugOf([&] { other.ClearSel(); });
  EXPECT_EQ(debug, "IPMI ReserveSEL - Clear SEL in progress\n");
}

TEST_F(SelLog, FailedClearRequestsStopWithTheirLine) {
  struct Case {
    std::string faults, line;
  };
  const Case cases[] = {
      {"<fault netFn='0x0A' command='0x42' code='0xC1'/>", "IPMI ReserveSEL - SEL Reserve failed\n"},
      {"<fault netFn='0x0A' command='0x42' length='1'/>", "IPMI ReserveSEL - SEL Reserve failed\n"},
      {"<fault netFn='0x0A' command='0x47' code='0xC5'/>", "IPMI ClearSEL - Clear SEL failed - C5 \n "},
      {"<fault netFn='0x0A' command='0x47' length='0'/>", "IPMI ClearSEL - Clear SEL failed - 0 \n "},
      {"<fault netFn='0x0A' command='0x42' code='0xC3'/>", "IPMI Firmware - driver not installed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    resetMachineState();
    writeSel({selRecord(1, 0x01, 1, 0x01, 0x57)});
    install("imb='yes'", "<sel file='sel.bin'/>" + c.faults);
    IPMISelLog log;
    std::string debug = debugOf([&] { log.ClearSel(); });
    EXPECT_NE(debug.find(c.line), std::string::npos) << debug;
    installFrom(machine_.path);
    IPMISelLog check;
    check.ReadEntries();
    EXPECT_EQ(check.GetSummaryCount(), 1u);
  }
}

TEST_F(SelLog, TimeIsTheControllersClockAndFailsToZero) {
  install("imb='yes'", "");
  IPMISelLog log;
  const std::uint32_t now = static_cast<std::uint32_t>(GetTime64(nullptr));
  std::uint32_t time = log.GetTime();
  EXPECT_GE(time, now);
  EXPECT_LE(time, now + 5);
  install("imb='yes'", "<fault netFn='0x0A' command='0x48' length='3'/>");
  std::string debug = debugOf([&] { EXPECT_EQ(log.GetTime(), 0u); });
  EXPECT_EQ(debug, "[IPMISelLog::GetTime] IPMI Get SEL Time failed\n");
}

TEST_F(SelLog, DumpListsEveryRecordWithItsTwelvePropertiesInOrder) {
  writeSel({selRecord(0x0001, 0x01, 1, 0x01, 0x57), selRecord(0x0102, 0x2B, 0x50, 0xEF, 0x36)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  IPMISelLog log;
  ASSERT_TRUE(log.LoadIpmiSummary());
  const std::string text = log.DumpSelXml();
  XmlObject dump(text);
  EXPECT_EQ(dump.getAttribute("name"), "IpmiSel");
  EXPECT_EQ(dump.getAttribute("caption"), "System Event Log");
  ASSERT_EQ(dump.childCount(), 2u);
  const std::vector<std::string> names = {"RecordID",   "RecordType", "SensorType", "SensorNumber",
                                          "EventType",  "Assertion",  "Offset",     "EventData1",
                                          "EventData2", "EventData3", "Description", "sensorName"};
  const std::vector<std::string> values = {"102", "2", "2B", "50", "6F", "1", "6", "3", "FF", "FF",
                                           "Hardware Change detected with associated Entity was  unsuccessful",
                                           "Unspecified"};
  const XmlObject& second = dump.getChildren()[1];
  EXPECT_EQ(second.getAttribute("name"), "log");
  ASSERT_EQ(second.childCount(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(second.getChildren()[i].getAttribute("name"), names[i]);
    EXPECT_EQ(second.getChildren()[i].getAttribute("value"), values[i]);
  }
  EXPECT_EQ(getPropertyValue(dump.getChildren()[0], "sensorName"), "CPU 1");
  EXPECT_EQ(log.GetSummaryCount(), 0u);  // the dump leaves the lists alone

  testsupport::writeTextFile(machine_.file("dump.xml"), text);
  platform::CommandRequest lint;
  lint.argv = {"xmllint", "--noout", machine_.file("dump.xml")};
  EXPECT_EQ(platform::runCommand(lint), 0);
}

// ievents' wording of the events in the default machine's SEL, mapped to this reader's. A new record
// whose wording is missing here fails.
const std::map<std::string, std::string> ieventsSensorTypes = {
    {"Temperature", "Temperature"}, {"Fan", "Fan"},       {"Power Supply", "Power Supply"},
    {"Memory", "Memory"},           {"Voltage", "Voltage"}, {"Event Log", "Event Logging Disabled"},
    // Version change (2Bh) is past the reader's table of type names.
    {"Version Change", "Unspecified"},
};
const std::map<std::string, std::string> ieventsEvents = {
    {"Hi Noncrit thresh", "Upper Non-critical - going high"},
    {"HiN thresh OK now", "Upper Non-critical - going high"},
    {"Lo Crit thresh", "Lower Critical - going low"},
    {"Redundancy Lost 0b", "Redundancy Lost"},
    {"Failure detected 6f", "Power Supply Failure detected"},
    {"AC Lost 6f", "Power Supply input lost (AC/DC)"},
    {"Correctable ECC 6f", "Correctable ECC / other correctable memory error"},
    {"- 6f", "Software or F/W Change detected with associated Entity was successful"},
    {"- ef", "Hardware Change detected with associated Entity was  unsuccessful"},
    {"Log Cleared 6f", "Log Area Reset/Cleared"},
    {"OEM Event", "OEM System Event"},
};

TEST_F(SelLog, DefaultSelAgreesWithIeventsRecordByRecord) {
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  vm::MachineDescription description(machine);
  std::vector<std::tuple<int, int, std::string, std::string>> sensors;
  for (const xml::XmlElement* s : vm::childElementsNamed(*description.section("bmc"), "sensor"))
    sensors.emplace_back(std::stoi(s->getAttribute("type")), std::stoi(s->getAttribute("number")),
                         s->getAttribute("name"), s->getAttribute("analog"));
  setSensors(sensors);
  installFrom(machine);
  IPMISelLog log;
  log.ReadEntries();
  ASSERT_EQ(log.GetEntries().size(), 12u);

  const std::string out = writeDir_.file("ievents.txt");
  platform::CommandRequest request;
  request.argv = {"ievents", "-u", "-b", machine + "/sel.bin"};
  request.stdoutPath = out;
  request.stderrPath = out + ".err";
  ASSERT_EQ(platform::runCommand(request), 0) << testsupport::readTextFile(out + ".err");
  // "0001 11/02/26 08:14:05 MIN BMC  Temperature #01  Hi Noncrit thresh act=4a thr=46"
  static const std::regex standard(R"(^([0-9a-f]{4}) \S+ \S+ \S+ \S+\s+(.+?) #([0-9a-f]{2})\s+(.*)$)");
  // "000a 11/06/26 18:30:00 INF c0 00103d OEM Event 01 02 03 04 05 06"
  static const std::regex oem(R"(^([0-9a-f]{4}) \S+ \S+ \S+ ([0-9a-f]{2}) [0-9a-f]{6} (OEM Event).*$)");
  std::istringstream lines(testsupport::readTextFile(out));
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    const bool isOem = std::regex_match(line, m, oem);
    if (!isOem && !std::regex_match(line, m, standard)) continue;
    SCOPED_TRACE(line);
    ASSERT_LT(index, log.GetEntries().size());
    const auto& raw = log.GetRawRecords()[index];
    const SelEntry& entry = log.GetEntries()[index];
    ++index;
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), static_cast<unsigned long>(raw[0] | raw[1] << 8));
    if (isOem) {
      EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), raw[2]);
      EXPECT_EQ(entry.description, ieventsEvents.at(m[3].str()));
      continue;
    }
    EXPECT_EQ(std::stoul(m[3].str(), nullptr, 16), raw[11]);
    ASSERT_TRUE(ieventsSensorTypes.count(m[2].str())) << "no mapping for the sensor type " << m[2].str();
    EXPECT_EQ(entry.sensorType, ieventsSensorTypes.at(m[2].str()));
    // The event's wording without readings, thresholds, data bytes and the DIMM.
    std::string event = std::regex_replace(m[4].str(), std::regex(R"( act=\S+| thr=\S+| \[.*\]|, DIMM\(\d+\))"), "");
    ASSERT_TRUE(ieventsEvents.count(event)) << "no mapping for the event " << event;
    EXPECT_EQ(entry.description, ieventsEvents.at(event));
  }
  EXPECT_EQ(index, log.GetEntries().size());
}

}  // namespace
