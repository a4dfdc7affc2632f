/*
 * Runs IPMISelLog against a simulated controller and holds its texts, summaries, log lines and
 * requests to fixed expectations. A typical test writes 16-byte records to sel.bin, installs a
 * machine whose description names that file and may add faults, then reads, clears or dumps
 * through a new log. The controller keeps its erase state in the write directory, where it
 * outlives a log object and a process and takes precedence over sel.bin, so loops that clear must
 * reset it between cases. The last two tests also run the ievents tool on the same file and pair
 * its wording with this reader's through tables.
 */
#include "vm/ipmi/ipmisellog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/text/translator.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "platform/process/child_process.h"
#include "platform/process/command_runner.h"
#include "platform/process/process.h"
#include "vm/ipmi/bmctestsupport.h"
#include "slowclock.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machine.h"

namespace {

// The comma expression makes the call part of initialising a namespace constant, so the time scale
// is set before main and before the tests start. The last argument 0 leaves a value already in the
// environment alone, which lets a run be started on another clock. At 0.01, the 30 s erase limit
// takes about 0.3 s.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using bmctest::BmcMachine;
using bmctest::selRecord;

// Fixture for the tests in this file: the simulated machine of its base class plus three known
// sensors, so expected sensor names can be written out as constants.
class SelLog : public BmcMachine {
 protected:
  void SetUp() override {
    BmcMachine::SetUp();
    // Each row is sensor type, sensor number, name and analog flag. Fan 16 has an empty name on
    // purpose: its lookup succeeds and the text must still fall back to the type name, while fan
    // 18h is absent and reaches the same text by a failed lookup.
    setSensors({{1, 1, "CPU 1", "1"}, {8, 32, "Power Supply 1", "0"}, {4, 16, "", "1"}});
  }
  // Takes the ids from the raw bytes, not from decoded entries, so it shows which records were
  // read and in what order. The id is stored low byte first: bytes FF 01 give FFh | 01h << 8 =
  // 01FFh.
  std::vector<std::uint16_t> rawIds(const IPMISelLog& log) const {
    std::vector<std::uint16_t> ids;
    for (const auto& r : log.GetRawRecords()) ids.push_back(static_cast<std::uint16_t>(r[0] | r[1] << 8));
    return ids;
  }
};

// Feeds single records to DecodeEntry, without a controller or a SEL file, to pin the text for
// each table, its ends and the fallbacks past them.
TEST_F(SelLog, RecordsGiveTheirSensorTypeSensorNameAndDescription) {
  struct Case {
    std::vector<std::uint8_t> record;
    std::string sensorType, sensorName, description;
  };
  const std::string unspecified = "Unspecified";
  // The arguments are id, sensor type, sensor number, event type with bit 7 as deassertion, first
  // data byte, then optional record type (02h) and time. The low four bits of the data byte are
  // the offset: 57h gives 7, A0h gives 0. EFh is 6Fh with bit 7 set, so it reads the
  // sensor-specific text and adds the suffix, except for type 2Bh, whose wording itself changes.
  // An event type without a table shows in decimal: 70h as 112, and FFh as 127 once bit 7 is off.
  const Case cases[] = {
      {selRecord(1, 0x01, 1, 0x01, 0x57), "Temperature", "CPU 1", "Upper Non-critical - going high"},
      {selRecord(1, 0x01, 1, 0x81, 0x52), "Temperature", "CPU 1", "Lower Critical - going low - deasserted"},
      {selRecord(1, 0x08, 32, 0xEF, 0x01), "Power Supply", "Power Supply 1", "Power Supply Failure detected - deasserted"},
      {selRecord(1, 0x01, 1, 0x01, 0x0C), "Temperature", "CPU 1", "Undefined"},
      {selRecord(1, 0x04, 0x18, 0x0B, 0x01), "Fan", "Fan", "Redundancy Lost"},
      {selRecord(1, 0x04, 16, 0x0B, 0x00), "Fan", "Fan", "Fully Redundant"},  // the summary's name is empty
      {selRecord(1, 0x08, 32, 0x6F, 0x01), "Power Supply", "Power Supply 1", "Power Supply Failure detected"},
      {selRecord(1, 0x0C, 0x40, 0x6F, 0xA0), "Memory", "Memory", "Correctable ECC / other correctable memory error"},
      {selRecord(1, 0x22, 1, 0x6F, 0x0D), "System ACPI Power State", "System ACPI Power State", "Unknown"},
      {selRecord(1, 0x22, 1, 0x6F, 0x0E), "System ACPI Power State", "System ACPI Power State", "Undefined"},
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
      {selRecord(1, 0xFF, 0xFF, 0xFF, 0x0F), unspecified, unspecified, "127 Undefined - deasserted"},
      {selRecord(1, 0x01, 1, 0x01, 0x57, 0xC0), unspecified, "OEM Sensor", "OEM System Event"},
      {selRecord(1, 0x08, 32, 0x6F, 0x01, 0xE3), unspecified, "OEM Sensor", "OEM System Event"},
      {selRecord(1, 0x08, 32, 0x6F, 0x01, 0x10), unspecified, unspecified,
       "00 00 00 6A 20 00 04 08 20 6F 01 FF FF"},
      {selRecord(1, 0x08, 32, 0x6F, 0x01, 0xBF), unspecified, unspecified,
       "00 00 00 6A 20 00 04 08 20 6F 01 FF FF"},
  };
  IPMISelLog log;
  // ReadEntries is not used here, so the sensor summary that names are looked up in has to be
  // loaded by hand before the first decode.
  ASSERT_TRUE(log.LoadIpmiSummary());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    SelEntry entry = log.DecodeEntry(c.record.data());
    EXPECT_EQ(entry.sensorType, c.sensorType);
    EXPECT_EQ(entry.sensorName, c.sensorName);
    EXPECT_EQ(entry.description, c.description);
    // Only system events and OEM records below E0h carry a time stamp.
    const std::uint8_t type = c.record[2];
    const bool timed = type == 0x02 || (type >= 0xC0 && type < 0xE0);
    EXPECT_EQ(entry.timeStamp, timed ? formatDateTime(0x6A000000) : std::string());
  }
}

// Checks what makes two records one summary entry. Sensor type code, type name, sensor name and
// description must all agree, and records of an unknown type get an entry apiece even when their
// bytes are equal.
TEST_F(SelLog, TheSummaryKeepsSensorTypesDeassertionsAndUnknownRecordsApartAndOnlyTimesMoveTimes) {
  writeSel({selRecord(1, 0x08, 32, 0x6F, 0x01, 0x02, 1000),   // failure
            selRecord(2, 0x08, 32, 0xEF, 0x01, 0x02, 2000),   // its recovery
            selRecord(3, 0x08, 32, 0x6F, 0x01, 0x02, 3000),   // failure again
            selRecord(4, 0x2D, 1, 0x6F, 0x00), selRecord(5, 0xC5, 1, 0x6F, 0x00), selRecord(6, 0xFF, 1, 0x6F, 0x00),
            selRecord(7, 0x01, 1, 0x01, 0x57, 0xC0, 4000),    // OEM with a time
            selRecord(8, 0x01, 1, 0x01, 0x57, 0xE0, 0x12345),  // OEM whose bytes 3-6 are no time
            selRecord(9, 0x01, 1, 0x01, 0x57, 0xC0, 5000), selRecord(10, 0x01, 1, 0x01, 0x57, 0x10, 6000),
            selRecord(11, 0x01, 1, 0x01, 0x57, 0x10, 6000)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  IPMISelLog log;
  log.ReadEntries();
  struct Expected {
    std::string description, typeCode, count, first, last;
  };
  // Bytes 3 to 15 of records 10 and 11, the part after the id and the record type. The first four
  // are the time 6000 = 1770h, low byte first, shown as plain bytes because a record of this type
  // is not taken to carry a time.
  const std::string unknown = "70 17 00 00 20 00 04 01 01 01 57 FF FF";
  // Eleven records make eight entries. Records 1 and 3 fold into the first, with times 1000 and
  // 3000, while the recovery between them stands alone. Records 4 to 6 share every text and differ
  // just in type code. Records 7 to 9 fold to a count of 3, where record 8 adds to the count but
  // moves neither time.
  const Expected expected[] = {
      {"Power Supply Failure detected", "8", "2", formatDateTime(1000), formatDateTime(3000)},
      {"Power Supply Failure detected - deasserted", "8", "1", formatDateTime(2000), formatDateTime(2000)},
      {"111 Undefined", "2D", "1", formatDateTime(0x6A000000), formatDateTime(0x6A000000)},
      {"111 Undefined", "C5", "1", formatDateTime(0x6A000000), formatDateTime(0x6A000000)},
      {"111 Undefined", "FF", "1", formatDateTime(0x6A000000), formatDateTime(0x6A000000)},
      {"OEM System Event", "1", "3", formatDateTime(4000), formatDateTime(5000)},
      {unknown, "1", "1", "", ""},
      {unknown, "1", "1", "", ""},
  };
  // An assertion, because the loop dereferences GetSummaryEntry, which gives null for an index at
  // or past the count.
  ASSERT_EQ(log.GetSummaryCount(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const SelSummaryEntry* s = log.GetSummaryEntry(i);
    EXPECT_EQ(s->description, expected[i].description);
    EXPECT_EQ(s->sensortypecode, expected[i].typeCode);
    EXPECT_EQ(s->count, expected[i].count);
    EXPECT_EQ(s->initialOccurrence, expected[i].first);
    EXPECT_EQ(s->lastOccurrence, expected[i].last);
  }

  // An OEM record without a time first, then one with: the first time is the timed one's.
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57, 0xE0, 0x12345), selRecord(2, 0x01, 1, 0x01, 0x57, 0xC0, 4000)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  log.ReadEntries();
  // The first record creates the entry with both times empty, and the second must fill both. An
  // empty first time therefore means not yet known and may not block a later one.
  ASSERT_EQ(log.GetSummaryCount(), 1u);
  EXPECT_EQ(log.GetSummaryEntry(0)->initialOccurrence, formatDateTime(4000));
  EXPECT_EQ(log.GetSummaryEntry(0)->lastOccurrence, formatDateTime(4000));
}

// The ids are not consecutive and cross the byte boundary, so the walk succeeds only if it takes
// the next id from the reply and joins its two bytes in the right order. 00FFh read the wrong way
// round would be FF00h, which names no record here.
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
  // The codes are upper-case hex without leading zeros: 01h is 1 and 6Fh is 6F. Both offset fields
  // come from the low four bits of 57h, here 7.
  EXPECT_EQ(cpu->eventReadingCode, "1");
  EXPECT_EQ(cpu->genericOffset, "7");
  EXPECT_EQ(cpu->sensorSpecOffset, "7");
  EXPECT_EQ(cpu->sensortypecode, "1");
  const SelSummaryEntry* power = log.GetSummaryEntry(1);
  EXPECT_EQ(power->count, "1");
  EXPECT_EQ(power->eventReadingCode, "6F");
  EXPECT_EQ(power->sensortypecode, "8");
  // Index 2 equals the count, the first index that must give null.
  EXPECT_EQ(log.GetSummaryEntry(2), nullptr);

  // Read again: the lists are replaced, not added to.
  log.ReadEntries();
  // A second read that added to the old lists would give 6 here.
  EXPECT_EQ(log.GetSummaryEntry(0)->count, "3");
}

// Covers the ways a walk ends other than at FFFFh. ReadEntries keeps what it had read in all of
// them, while the dump distinguishes a chain that loops from a request that failed.
TEST_F(SelLog, BrokenChainsAndRepliesEndTheWalkKeepingWhatWasRead) {
  const std::vector<std::vector<std::uint8_t>> records = {
      selRecord(1, 0x01, 1, 0x01, 0x57), selRecord(2, 0x08, 32, 0x6F, 0x01), selRecord(3, 0x0C, 0x40, 0x6F, 0xA0)};
  struct Case {
    std::string sel, faults;
    std::vector<std::uint16_t> ids;
    std::string line;
  };
  // lastNext replaces the next id in the last record's reply. 2 leads back to a record already
  // read, 0 asks for the first record again, and 7 names none, so that request fails. A length of
  // 17 is one byte short of the two-byte next id plus the 16-byte record, so even the first record
  // is refused.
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
    // The three records are three distinct events, so the summary has as many entries as there are
    // ids.
    EXPECT_EQ(log.GetSummaryCount(), c.ids.size());
    EXPECT_NE(debug.find(c.line), std::string::npos) << debug;
    // A looping chain counts as a finished walk and gives a dump of the three records. After a
    // failed request the dump is empty, although ReadEntries keeps the same records.
    EXPECT_EQ(log.DumpSelXml().empty(), c.line.find("round") == std::string::npos);
  }
}

TEST_F(SelLog, APartialRecordAndADamagedStateAreLeftOut) {
  std::vector<std::uint8_t> partial = selRecord(2, 0x08, 32, 0x6F, 0x01);
  // Leaves sel.bin at 16 + 9 = 25 bytes, one whole record and a piece of the next. The piece must
  // not be served as a record padded with other bytes.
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

// Without a sensor summary ReadEntries does no reading at all, so even the raw records, which need
// no sensor names, stay empty. One text is empty and the other does not parse, and both have to
// end the same way.
TEST_F(SelLog, NoSensorSummaryReadsNothing) {
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  for (const char* summary : {"", "<unclosed"}) {
    // Assigns through the returned reference and so replaces the text the summary is loaded from.
    // The log is built after it, in each pass, so it starts with no summary of its own.
    bmctest::ipmiSummaryText() = summary;
    IPMISelLog log;
    log.ReadEntries();
    EXPECT_EQ(log.GetSummaryCount(), 0u);
    EXPECT_TRUE(log.GetRawRecords().empty());
  }
}

// Follows one successful erase from its requests to the state it leaves behind, then has a second
// process confirm that the state does not live in this process's memory.
TEST_F(SelLog, ClearErasesOverItsPollsAndTheNextProcessFindsTheSelEmpty) {
  // The erase's 30 s deadline on this program's fast clock is a fraction of a second: on a slower one.
  if (!testsupport::runsOnClock("0.1", "SelLog.ClearErasesOverItsPollsAndTheNextProcessFindsTheSelEmpty")) return;
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57), selRecord(2, 0x08, 32, 0x6F, 0x01)});
  install("imb='yes'", "<sel file='sel.bin' erasePolls='3'/>");
  IPMISelLog log;
  log.ReadEntries();
  ASSERT_EQ(log.GetSummaryCount(), 2u);
  // Placed after the first read so that the list of requests starts with those of ClearSel.
  bmctest::CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
  log.ClearSel();
  EXPECT_EQ(log.GetSummaryCount(), 0u);
  std::size_t clears = 0;
  // Byte 5 of a request is its command. The SEL is also read while the erase runs, so the clear
  // requests are counted by command and not by the total.
  for (const auto& m : imb.requests()) clears += m[5] == bmc::cmdClearSel;
  EXPECT_EQ(clears, 4u);  // the erase, then three status polls
  // Index 1, because the reservation is requested before the first clear. The clear's data ends
  // with the letters CLR and a byte that starts the erase; the later clears ask for its status.
  const auto& first = imb.requests()[1];
  EXPECT_EQ(std::string(first.begin() + 14, first.end()), "CLR\xAA");

  // The next process reads the state, not the description.
  testsupport::EnvVarGuard machineGuard("OSTRELBMCTESTMACHINE"), writeGuard("OSTRELBMCTESTWRITEDIR");
  // The child runs the same program but builds a fixture of its own, so the environment is how it
  // learns which machine and write directory to use.
  platform::setEnvironmentVariable("OSTRELBMCTESTMACHINE", machine_.path);
  platform::setEnvironmentVariable("OSTRELBMCTESTWRITEDIR", writeDir_.path);
  platform::ChildProcessOptions child;
  child.program = platform::currentExecutablePath();
  // The helper test's name starts with DISABLED_, so the filter alone would select it without
  // running it. The extra switch is what makes it run.
  child.arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=SelLog.DISABLED_NextProcessCountsTheSel"};
  child.outputPath = writeDir_.file("child.txt");
  std::string error;
  const std::uint32_t pid = platform::spawnSuspended(child, error);
  ASSERT_NE(pid, 0u) << error;
  ASSERT_TRUE(platform::resumeChildProcess(pid));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until the child is gone and its output complete, or for at most 60 s. On a time-out the
  // text checks below fail and the test does not hang.
  while (platform::processExists(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string output = testsupport::readTextFile(child.outputPath);
  EXPECT_NE(output.find("SEL records: 0\n"), std::string::npos) << output;
  // The count line could be printed by a run that fails afterwards, so gtest's own closing line is
  // required as well. It also proves that the filter matched exactly one test.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Run by the test above as a process of its own, on its machine and write directory.
TEST_F(SelLog, DISABLED_NextProcessCountsTheSel) {
  auto machine = platform::getEnvironmentVariable("OSTRELBMCTESTMACHINE");
  auto write = platform::getEnvironmentVariable("OSTRELBMCTESTWRITEDIR");
  // Run on its own, without the two variables, this test stops here and does not report on some
  // other machine.
  ASSERT_TRUE(machine && write);
  // The parent's write directory holds the state its erase left. It must be named before the
  // machine is installed and the SEL read, otherwise the records of sel.bin would be counted.
  platform::setEnvironmentVariable("OSTRELWRITEDIR", *write);
  installFrom(*machine);
  IPMISelLog log;
  log.ReadEntries();
  // The parent searches for this exact text including the line end, so a count such as 01 or 0
  // followed by other words would not match.
  std::cout << "SEL records: " << log.GetRawRecords().size() << "\n";
}

// An erase that is never done makes ClearSel give up at its limit, yet the controller still
// regards it as running. Later clears must then be refused while the process that started it
// lives.
TEST_F(SelLog, AnEraseThatNeverEndsMeetsTheDeadlineAndLaterClearsAreTurnedAway) {
  writeSel({selRecord(1, 0x01, 1, 0x01, 0x57)});
  install("imb='yes'", "<sel file='sel.bin' erasePolls='never'/>");
  IPMISelLog log;
  std::string debug = debugOf([&] { log.ClearSel(); });
  EXPECT_NE(debug.find("IPMI ClearSEL - the erase did not complete within 30 s\n"), std::string::npos);
  EXPECT_EQ(log.GetSummaryCount(), 1u);  // what the controller still returns
  // The erase keeps who set it going, process and program, so a reused id does not pass for it.
  EXPECT_NE(testsupport::readTextFile(writeDir_.path + "/machine-state/bmc-sel")
                .find("\nerasing -1 " + std::to_string(::getpid()) + " " + platform::currentExecutablePath() + "\n"),
            std::string::npos);

  IPMISelLog other;
  debug = debugOf([&] { other.ClearSel(); });
  // Compares the whole output, not a part of it: the second log must stop at the reservation,
  // without sending a clear or waiting for another time-out.
  EXPECT_EQ(debug, "IPMI ReserveSEL - Clear SEL in progress\n");
}

// An erase in progress blocks other clears only while its owner lives. The state item is written
// by hand here, to set up owners that no live run in this process could leave behind.
TEST_F(SelLog, AnEraseWhoseClearingProcessDiedHasEndedForTheNextClear) {
  // A process that has ended, as a killed clear has.
  const pid_t gone = ::fork();
  // Leaves with _exit so that the copied process does not run exit handlers or flush the parent's
  // buffered output a second time.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Collecting the child matters: until it is waited for, an ended process keeps its id and would
  // still count as existing.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  std::string record;
  for (std::uint8_t byte : selRecord(1, 0x01, 1, 0x01, 0x57)) {
    // Two digits and the terminating null. Sixteen bytes become the 32 hex digits of one record
    // line in the state item.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    record += hex;
  }
  struct Case {
    std::string eraser;
    bool turnedAway;
  };
  // The erase set going two polls ago: by this process, which still polls it; by one that is gone; by a
  // process of another program whose id this process has taken over since (before, every later clear
  // was turned away for as long as this process ran). A log without the eraser's program is an earlier
  // build's.
  const std::string self = std::to_string(::getpid());
  // Two things decide: whether the process id is alive and, where a program is recorded, whether
  // that process runs it. This process's id alone or with its own program turns the clear away.
  // The same id with another program means the id was reused, so the erase is over, as it is for
  // the id that is gone.
  const Case cases[] = {{self, true},
                        {std::to_string(gone), false},
                        {self + " " + platform::currentExecutablePath(), true},
                        {self + " /nowhere/ostreltc", false},
                        {std::to_string(gone) + " " + platform::currentExecutablePath(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eraser);
    resetMachineState();
    writeSel({selRecord(1, 0x01, 1, 0x01, 0x57)});
    // An erase of 4 polls with 2 already made leaves the 2 written in the state item below.
    install("imb='yes'", "<sel file='sel.bin' erasePolls='4'/>");
    std::filesystem::create_directories(writeDir_.path + "/machine-state");
    testsupport::writeTextFile(writeDir_.path + "/machine-state/bmc-sel",
                               "reservation 1\nerasing 2 " + c.eraser + "\n" + record + "\n");
    IPMISelLog later;
    const std::string debug = debugOf([&] { later.ClearSel(); });
    EXPECT_EQ(debug.find("Clear SEL in progress") != std::string::npos, c.turnedAway) << debug;
    // A separate log reads the outcome from the controller. A refused clear must leave the single
    // record and an accepted one must leave none, which shows that the refusal happened before
    // anything was erased.
    IPMISelLog check;
    check.ReadEntries();
    EXPECT_EQ(check.GetRawRecords().size(), c.turnedAway ? 1u : 0u);
  }
}

// A failure at either step of the clear must write its own line and leave the record in place.
TEST_F(SelLog, FailedClearRequestsStopWithTheirLine) {
  struct Case {
    std::string faults, line;
  };
  // Command 42h is the reservation and 47h the clear. A reply that is too short fails like an
  // error code, and since its completion code is 0, the clear's line then shows 0. Codes are
  // printed in hex, as in C5. Code C3h gives the line about a missing driver, as C0h does when
  // reading.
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
    // The faults name commands 42h and 47h, while reading uses 43h, so this read goes through and
    // shows whether the record survived.
    IPMISelLog check;
    check.ReadEntries();
    EXPECT_EQ(check.GetSummaryCount(), 1u);
  }
}

TEST_F(SelLog, TimeIsTheControllersClockAndFailsToZero) {
  install("imb='yes'", "");
  IPMISelLog log;
  // Taken before the request, so the controller's time can be equal or later but not earlier. The
  // 5 s upper bound leaves room for a slow run.
  const std::uint32_t now = static_cast<std::uint32_t>(GetTime64(nullptr));
  std::uint32_t time = log.GetTime();
  EXPECT_GE(time, now);
  EXPECT_LE(time, now + 5);
  // Three bytes are one short of the four-byte time. The reader must report failure and return 0,
  // not a number made from a partial reply.
  install("imb='yes'", "<fault netFn='0x0A' command='0x48' length='3'/>");
  std::string debug = debugOf([&] { EXPECT_EQ(log.GetTime(), 0u); });
  EXPECT_EQ(debug, "[IPMISelLog::GetTime] IPMI Get SEL Time failed\n");
}

// Fixes the order, names and number formats of the dump, since a consumer may read the properties
// by position.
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
  // Values are hex without leading zeros, so id 0102h is 102. EFh splits into event type 6F and an
  // assertion value of 1, which is bit 7 and here means deasserted. 36h splits into offset 6, its
  // low four bits, and EventData1 3, its high four bits.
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
  // Checks the text with a second XML parser, as the reader's own might accept what others refuse.
  // The tool has to be installed where the tests run.
  lint.argv = {"xmllint", "--noout", machine_.file("dump.xml")};
  EXPECT_EQ(platform::runCommand(lint), 0);
}

// How ievents words a sensor type or an event, beside this reader's text for the same thing. `difference`
// says why the two do not mean the same; null where they do. A pair not listed fails, and so does a
// listed difference that the edge table no longer shows.
struct Wording {
  const char* theirs;
  const char* ours;
  const char* difference = nullptr;
};
// A match needs both columns to agree, so one text of ours can stand beside several of theirs. A
// row with a third column is also a demand: the edge test must produce that pair.
const Wording sensorTypeWordings[] = {
    {"Temperature", "Temperature"},
    {"Voltage", "Voltage"},
    {"Fan", "Fan"},
    {"Processor", "Processor"},
    {"Power Supply", "Power Supply"},
    {"Memory", "Memory"},
    {"Event Log", "Event Logging Disabled"},
    {"ACPI Power State", "System ACPI Power State"},
    {"Battery", "Battery"},
    {"SessionAudit", "Unspecified", "the design's table of type names ends at 29h"},
    {"Version Change", "Unspecified", "the design's table of type names ends at 29h"},
    {"FRU State", "Unspecified", "the design's table of type names ends at 29h"},
    {"SMI Timeout", "Unspecified", "2Dh is no IPMI sensor type; ievents names it after an OEM's use"},
    {"OEM(c5)", "Unspecified"},
    {"OEM(ff)", "Unspecified"},
};
// The number closing most of their texts is the event type with its direction bit, 6f for an
// assertion and ef for a deassertion. Their text "- 6f" stands in several rows because ievents
// words different events alike, so it cannot serve as a key by itself.
const Wording eventWordings[] = {
    {"Hi Noncrit thresh", "Upper Non-critical - going high"},
    {"HiN thresh OK now", "Upper Non-critical - going high - deasserted"},
    {"Lo Crit thresh", "Lower Critical - going low"},
    {"LoC thresh OK now", "Lower Critical - going low - deasserted"},
    {"Proc Config Error 03", "State Asserted"},
    {"Proc Config OK 83", "State Asserted - deasserted"},
    {"Redundancy Lost 0b", "Redundancy Lost"},
    {"Redundancy Regained 8b", "Redundancy Lost - deasserted"},
    {"Failure detected 6f", "Power Supply Failure detected"},
    {"is OK ef", "Power Supply Failure detected - deasserted"},
    {"AC Lost 6f", "Power Supply input lost (AC/DC)"},
    {"Correctable ECC 6f", "Correctable ECC / other correctable memory error"},
    {"Correctable ECC ef", "Correctable ECC / other correctable memory error - deasserted"},
    {"Unknown 6f", "Unknown"},
    {"S5/G2 soft-off 6f", "S5 / G2 soft-off"},
    {"Failed 6f", "battery failed"},
    {"Deactivated User255 6f", "Session Deactivated"},
    {"- 6f", "Software or F/W Change detected with associated Entity was successful",
     "ievents has no text for version change offsets"},
    {"- ef", "Hardware Change detected with associated Entity was  unsuccessful",
     "ievents has no text for version change offsets"},
    {"- 6f", "FRU Active", "ievents has no text for FRU state offsets"},
    {"- ef", "FRU Active - deasserted", "ievents has no text for FRU state offsets"},
    {"- 6f", "111 Undefined"},
    {"Log Cleared 6f", "Log Area Reset/Cleared"},
    {"OEM Event", "OEM System Event"},
};
// Times that differ by the design, with the condition under which they do.
struct TimeDifference {
  const char* condition;
  // A plain function pointer, so an entry's lambda can look at the raw record but cannot capture
  // anything.
  bool (*applies)(const std::vector<std::uint8_t>& record);
};
const TimeDifference timeDifferences[] = {
    {"a time stamp of 0 shows the current time", [](const std::vector<std::uint8_t>& r) {
       // Limited to record type 02h. Bytes 3 to 6 are the time, and their OR is 0 only when all
       // four are 0.
       return r[2] == 0x02 && (r[3] | r[4] | r[5] | r[6]) == 0;
     }},
};

// Returns the address of the row, not a copy. Callers collect these addresses in a set, and the
// edge test later compares them with the rows of the table. Null means the pair is not listed.
const Wording* findWording(const Wording* table, std::size_t size, const std::string& theirs, const std::string& ours) {
  for (std::size_t i = 0; i < size; ++i)
    if (theirs == table[i].theirs && ours == table[i].ours) return &table[i];
  return nullptr;
}

std::string upper(std::string text) {
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ievents' "mm/dd/yy hh:mm:ss" (local time, as ours) in this reader's form; empty for none.
std::string ieventsTime(const std::string& text) {
  // OEM records from E0h up have no time in either program, so empty on both sides counts as
  // agreement.
  if (text.empty()) return {};
  std::tm t{};
  if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &t.tm_mon, &t.tm_mday, &t.tm_year, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6)
    return "(unreadable " + text + ")";
  t.tm_mon -= 1;
  // Two-digit years below 70 belong to the 2000s: 26 becomes 126, counted from 1900 as mktime
  // expects.
  if (t.tm_year < 70) t.tm_year += 100;
  // -1 lets mktime work out whether daylight saving applies. With the 0 from the initialisation,
  // times in summer would come out an hour away from ours where it does.
  t.tm_isdst = -1;
  const std::time_t time = std::mktime(&t);
  // Ours reads 0 as now, so the epoch has a text of its own.
  return time == 0 ? "(the epoch)" : formatDateTime(time);
}

// Holds every record the log read to `ievents -b` on the same file; the wordings and time differences
// used are added to the sets.
std::vector<std::string> compareWithIevents(const IPMISelLog& log, const std::string& selFile, const std::string& out,
                                            std::set<const Wording*>& used, std::set<const TimeDifference*>& times) {
  // Collects the differences as text and does not stop at the first, so one run shows all records
  // that disagree and both callers can report them their own way.
  std::vector<std::string> failures;
  platform::CommandRequest request;
  request.argv = {"ievents", "-b", selFile};
  request.stdoutPath = out;
  request.stderrPath = out + ".err";
  if (platform::runCommand(request) != 0) return {"ievents failed: " + testsupport::readTextFile(out + ".err")};
  // "0001 11/02/26 08:14:05 MIN BMC  Temperature #01  Hi Noncrit thresh act=4a thr=46"
  static const std::regex standard(
      R"(^([0-9a-f]{4}) (\d\d/\d\d/\d\d \d\d:\d\d:\d\d) \S+ \S+\s+(.+?) #[0-9a-f]{2}\s+(.*)$)");
  // "000a 11/06/26 18:30:00 INF c0 00103d OEM Event 01 02 ..." and, without a time, "001b INF e0 OEM Event ..."
  static const std::regex oem(R"(^([0-9a-f]{4}) (?:(\d\d/\d\d/\d\d \d\d:\d\d:\d\d) )?\S+ [0-9a-f]{2} (?:[0-9a-f]{6} )?(OEM Event).*$)");
  // "001d Type10 INF cc 06 00 ..."
  static const std::regex unknown(R"(^([0-9a-f]{4}) Type[0-9a-f]{2} \S+ (.*?)\s*$)");
  std::istringstream lines(testsupport::readTextFile(out));
  std::size_t index = 0;
  const auto& records = log.GetRawRecords();
  const auto& entries = log.GetEntries();
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The three patterns are tried in turn, and a line that fits none, such as a heading, is
    // skipped. If a record's line went unrecognised, the following lines would be paired with the
    // wrong entries, which the id comparison and the final count bring to light.
    enum { Standard, Oem, Unknown } kind;
    if (std::regex_match(line, m, standard)) kind = Standard;
    else if (std::regex_match(line, m, oem)) kind = Oem;
    else if (std::regex_match(line, m, unknown)) kind = Unknown;
    else continue;
    const std::string where = line + ": ";
    // More lines than entries is a failure to report, and the check has to come before the
    // indexing below.
    if (index >= entries.size()) {
      failures.push_back(where + "no record of ours");
      continue;
    }
    // Raw records and entries are parallel lists, so one index serves both. It is advanced when
    // the entry is taken, which is why the raw record has to be fetched first.
    const auto& raw = records[index];
    const SelEntry& entry = entries[index++];
    if (std::stoul(m[1].str(), nullptr, 16) != static_cast<unsigned long>(raw[0] | raw[1] << 8))
      failures.push_back(where + "another record id");
    // For an unknown type both programs show just the bytes, theirs in lower-case hex. There is no
    // sensor type, event or time to compare, so the loop goes on to the next line.
    if (kind == Unknown) {
      if (upper(m[2].str()) != entry.description) failures.push_back(where + "ours reads " + entry.description);
      if (!entry.timeStamp.empty()) failures.push_back(where + "ours has a time " + entry.timeStamp);
      continue;
    }
    // The time group does not take part in the match for an OEM line without a time, and then
    // reads as an empty string.
    const std::string theirTime = ieventsTime(m[2].str());
    const TimeDifference* listed = nullptr;
    for (const TimeDifference& d : timeDifferences)
      if (d.applies(raw)) listed = &d;
    // A listed difference must really differ. Agreement is reported too, so the list cannot go on
    // excusing something that no longer happens.
    if (listed) {
      times.insert(listed);
      if (theirTime == entry.timeStamp) failures.push_back(where + "listed as differing (" + listed->condition + ") but agrees");
    } else if (theirTime != entry.timeStamp) {
      failures.push_back(where + "time " + entry.timeStamp + ", ievents " + theirTime);
    }
    // Group 3 holds the event in the OEM pattern but the sensor type in the standard one, where
    // the event is group 4.
    std::string event = kind == Oem ? m[3].str() : m[4].str();
    if (kind == Standard) {
      const std::string type = m[3].str();
      const Wording* w = findWording(sensorTypeWordings, std::size(sensorTypeWordings), type, entry.sensorType);
      if (!w) failures.push_back(where + "no wording pairs the sensor type " + type + " with " + entry.sensorType);
      else used.insert(w);
      // Readings, thresholds, data bytes and the DIMM are not in the design's text.
      event = std::regex_replace(event, std::regex(R"( act=\S+| thr=\S+| \[.*\]|, DIMM\S*)"), "");
      // Padding would defeat the exact lookup, so runs of white space become one space. For
      // example, "Hi Noncrit thresh act=4a thr=46" is first cut to "Hi Noncrit thresh" and then
      // found in the table.
      event = std::regex_replace(event, std::regex(R"(\s+)"), " ");
    }
    const Wording* w = findWording(eventWordings, std::size(eventWordings), event, entry.description);
    if (!w) failures.push_back(where + "no wording pairs the event " + event + " with " + entry.description);
    else used.insert(w);
  }
  // Catches entries of ours that ievents did not show, which the loop cannot notice because it is
  // driven by their lines.
  if (index != entries.size()) failures.push_back("ievents showed " + std::to_string(index) + " of our records");
  return failures;
}

// Compares the log of the machine that stands beside the built programs, with that machine's own
// sensors. The sets of used rows are not checked here, as these records need not touch every
// listed difference.
TEST_F(SelLog, DefaultSelAgreesWithIeventsRecordByRecord) {
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  installWithItsSensors(machine);
  IPMISelLog log;
  log.ReadEntries();
  ASSERT_EQ(log.GetEntries().size(), 12u);
  std::set<const Wording*> used;
  std::set<const TimeDifference*> times;
  for (const std::string& failure : compareWithIevents(log, machine + "/sel.bin", writeDir_.file("ievents.txt"), used, times))
    ADD_FAILURE() << failure;
}

// Builds records for the table ends, both directions and the record type limits, then demands
// agreement with ievents apart from the listed differences, and that those differences all appear.
TEST_F(SelLog, EdgeRecordsAgreeWithIeventsTheDesignsDifferencesListed) {
  std::vector<std::vector<std::uint8_t>> records;
  auto add = [&](std::uint8_t sensorType, std::uint8_t number, std::uint8_t dirType, std::uint8_t data1,
                 std::uint8_t recordType = 0x02) {
    // Ids count up from 1. The time moves on by 60 s per id, so record 1 is at 6A000000h + 60, and
    // a text taken from a neighbouring record would show as a wrong time.
    const auto id = static_cast<std::uint16_t>(records.size() + 1);
    records.push_back(selRecord(id, sensorType, number, dirType, data1, recordType, 0x6A000000u + id * 60u));
  };
  // Assertions and their deassertions: threshold, generic discrete, sensor-specific.
  for (std::uint8_t direction : {0x00, 0x80}) add(0x01, 1, 0x01 | direction, 0x57);
  for (std::uint8_t direction : {0x00, 0x80}) add(0x02, 2, 0x01 | direction, 0x52);
  for (std::uint8_t direction : {0x00, 0x80}) add(0x07, 1, 0x03 | direction, 0x01);
  for (std::uint8_t direction : {0x00, 0x80}) add(0x04, 0x18, 0x0B | direction, 0x01);
  for (std::uint8_t direction : {0x00, 0x80}) add(0x08, 32, 0x6F | direction, 0x01);
  for (std::uint8_t direction : {0x00, 0x80}) add(0x0C, 0x40, 0x6F | direction, 0xA0);
  // The ends of the tables and types past them.
  add(0x22, 1, 0x6F, 0x0D);
  add(0x22, 1, 0x6F, 0x05);
  add(0x29, 1, 0x6F, 0x01);
  // Type 2Ah is the first past the table of type names, but its event still has a text, so the
  // type reads Unspecified while the event does not.
  add(0x2A, 1, 0x6F, 0x01);
  // This and the next three records produce the listed differences for version change and FRU
  // state, in both directions. Without one of them the check at the end of the test fails.
  add(0x2B, 1, 0x6F, 0x07);
  add(0x2B, 1, 0xEF, 0x06);
  add(0x2C, 1, 0x6F, 0x04);
  add(0x2C, 1, 0xEF, 0x04);
  for (std::uint8_t type : {0x2D, 0xC5, 0xFF}) add(type, 1, 0x6F, 0x00);
  // A time stamp of 0.
  records.push_back(selRecord(static_cast<std::uint16_t>(records.size() + 1), 0x01, 1, 0x01, 0x57, 0x02, 0));
  // OEM records with and without a time stamp, and record types that are neither.
  for (std::uint8_t type : {0xC0, 0xDF, 0xE0, 0xFF, 0x00, 0x01, 0x10, 0xBF}) add(0x01, 1, 0x01, 0x57, type);
  writeSel(records);
  install("imb='yes'", "<sel file='sel.bin'/>");
  IPMISelLog log;
  log.ReadEntries();
  ASSERT_EQ(log.GetEntries().size(), records.size());
  std::set<const Wording*> used;
  std::set<const TimeDifference*> times;
  for (const std::string& failure :
       compareWithIevents(log, machine_.file("sel.bin"), writeDir_.file("ievents.txt"), used, times))
    ADD_FAILURE() << failure;
  // Goes through both tables by a pointer to their first rows. The array lengths are lost that
  // way, so the size is chosen again by comparing the pointer.
  for (const Wording* table : {&sensorTypeWordings[0], &eventWordings[0]}) {
    const std::size_t size = table == sensorTypeWordings ? std::size(sensorTypeWordings) : std::size(eventWordings);
    // Rows without a stated difference may stay unused, since they only translate wording. A row
    // with one has to have been met in this run, or its explanation is out of date.
    for (std::size_t i = 0; i < size; ++i)
      if (table[i].difference && !used.count(&table[i]))
        ADD_FAILURE() << "listed difference no longer shows: " << table[i].theirs << " / " << table[i].ours;
  }
  // The same demand for times: the record with a time stamp of 0 added above is what meets it.
  for (const TimeDifference& d : timeDifferences)
    if (!times.count(&d)) ADD_FAILURE() << "listed time difference no longer shows: " << d.condition;
}

}  // namespace
