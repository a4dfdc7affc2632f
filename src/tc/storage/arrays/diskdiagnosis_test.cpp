/*
 * Checks the disk diagnosis in two layers. The first calls the diskdiag functions directly on byte
 * pages built by small helpers, and compares two of the page formats with what sg_logs reads,
 * skipping those tests where the tool is not installed. The second runs whole diagnoses: a Rig
 * builds controller, volume, array and disks over a port whose answers come from VolumeFirmware,
 * which serves each Member's replies and records the blink and LOG SELECT requests sent to it. A
 * test edits its Members before handing them to the Rig, which copies them, and afterwards reads
 * the result element, the files in the write directory and rig.firmware.
 */
#include "tc/storage/arrays/diskdiagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/arrays/laci_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/raiddisk.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lacitest::Command;

void writeLe64(std::uint8_t* p, std::uint64_t value) {
  // Low word first, then the high word four bytes on. 1,000,000,000,000 is E8D4A51000h, so
  // D4A51000h goes to p and E8h to p + 4; a counter set with writeLe32 alone would lose the E8h.
  platform::writeLe32(p, static_cast<std::uint32_t>(value));
  platform::writeLe32(p + 4, static_cast<std::uint32_t>(value >> 32));
}
using lacitest::LaciPort;

// ---- the record and the verdict ----

TEST(DiskDiagnosisRecord, BytesAndTextOfTheFlags) {
  DiskDiagnosisFlags f;
  std::uint8_t bytes[DiskDiagnosisFlags::size];
  f.ToBytes(bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 12), Bytes(12, 0));
  const std::string blanks(35, ' ');
  const std::string zero = diskdiag::FlagsText(f);
  // rfind with position 0 can match only at the start, so this tests the prefix: nothing may stand
  // before diagnosisComplete.
  EXPECT_EQ(zero.rfind("diagnosisComplete: 0," + blanks + "smartLogsAvailable: 0", 0), 0u) << zero;
  EXPECT_NE(zero.find("amberLightOn: 0," + blanks + "lastFailureReason: 0x00," + blanks + "timeStamp: 0"),
            std::string::npos);
  // The distance from the last "timeStamp: 0" to the end equals the length of that text, which
  // proves that no comma or padding follows the last field.
  EXPECT_EQ(zero.size() - zero.rfind("timeStamp: 0"), std::string("timeStamp: 0").size());
  // Each flag at its byte and bit, the reason and the little-endian time after them.
  struct Bit {
    // A pointer to member lets one loop set and read back a different flag for each row through
    // one.*b.flag. The row for mnpAbortedCommandFailuresPass, byte 0 bit 7, expects 80h in byte 0
    // and zero in the other eleven.
    bool DiskDiagnosisFlags::*flag;
    int byte, bit;
    const char* name;
  } bits[] = {
      {&DiskDiagnosisFlags::diagnosisComplete, 0, 0, "diagnosisComplete"},
      {&DiskDiagnosisFlags::dstLogsPass, 0, 4, "dstLogsPass"},
      {&DiskDiagnosisFlags::mnpAbortedCommandFailuresPass, 0, 7, "mnpAbortedCommandFailuresPass"},
      {&DiskDiagnosisFlags::errorLogsAvailable, 1, 0, "errorLogsAvailable"},
      {&DiskDiagnosisFlags::physicalConfigAvailable, 1, 5, "physicalConfigAvailable"},
      {&DiskDiagnosisFlags::aclLogsAvailable, 1, 6, "aclLogsAvailable"},
      {&DiskDiagnosisFlags::smartTripped, 1, 7, "smartTripped"},
      {&DiskDiagnosisFlags::amberLightOn, 2, 0, "amberLightOn"},
  };
  // Each row uses a fresh record with a single flag set, so a flag written to a wrong or a second
  // bit shows up as a difference in the twelve bytes. The layout must stay fixed because records
  // already in a drive's ring are read back with FromBytes.
  for (const Bit& b : bits) {
    DiskDiagnosisFlags one;
    one.*b.flag = true;
    one.ToBytes(bytes);
    Bytes expected(12, 0);
    expected[b.byte] = static_cast<std::uint8_t>(1u << b.bit);
    EXPECT_EQ(Bytes(bytes, bytes + 12), expected) << b.name;
    DiskDiagnosisFlags back;
    back.FromBytes(bytes);
    EXPECT_TRUE(back.*b.flag) << b.name;
    EXPECT_NE(diskdiag::FlagsText(one).find(std::string(b.name) + ": 1,"), std::string::npos) << b.name;
  }
  // The reason is byte 3, the time bytes 4 to 7 and the last four bytes stay zero. The text shows
  // the reason in hexadecimal but the time in decimal: 11223344h is 287454020.
  f.lastFailureReason = 0x0D;
  f.timeStamp = 0x11223344;
  f.ToBytes(bytes);
  EXPECT_EQ(Bytes(bytes + 3, bytes + 12), (Bytes{0x0D, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));
  EXPECT_NE(diskdiag::FlagsText(f).find("lastFailureReason: 0x0D," + blanks + "timeStamp: 287454020"), std::string::npos);
}

TEST(DiskDiagnosisVerdict, SummaryToStateAndPage) {
  // A drive on which each check that counts for the verdict passed, but with dstLogsAvailable left
  // false. Passing and being available are separate bits, and this combination is what selects the
  // page for a drive without a self-test log.
  auto passing = [] {
    DiskDiagnosisFlags f;
    f.smartLogsPass = f.dstLogsPass = f.mnpLogsPass = f.errorLog04Pass = true;
    f.smartLogsAvailable = f.mnpLogsAvailable = f.errorLogsAvailable = true;
    return f;
  };
  struct Case {
    const char* what;
    DiskDiagnosisFlags flags;
    bool sata;
    const char* state;
    const char* page;
    bool troubleshooting;
  };
  std::vector<Case> cases;
  cases.push_back({"SAS without a self-test log", passing(), false, "passed", "diskbench.hddpasslog.htm", false});
  cases.push_back({"the same drive as SATA", passing(), true, "passed", "diskbench.hddpass.htm", false});
  // With the self-test log available too, this becomes the base of the cases below; each copies it
  // and changes a few flags, so the verdict can be put down to those flags.
  DiskDiagnosisFlags all = passing();
  all.dstLogsAvailable = true;
  cases.push_back({"every log", all, false, "passed", "diskbench.hddpass.htm", false});
  DiskDiagnosisFlags dstFailed = all;
  dstFailed.dstLogsPass = false;
  cases.push_back({"self tests failed", dstFailed, false, "failed", "diskbench.hddfail.htm", false});
  // Offline with no identify data would alone give "unavailable", as the unread case below shows.
  // With a failed check as well the answer is "failed", so the failed checks must be judged before
  // the offline rules.
  DiskDiagnosisFlags errorLog = all;
  errorLog.errorLog04Pass = false;
  errorLog.amberLightOn = true;
  cases.push_back({"critical error-log entry, offline", errorLog, false, "failed", "diskbench.hddfail.htm", false});
  // Parity and time-out entries and an aborted-command count do not enter the verdict.
  DiskDiagnosisFlags warned = all;
  warned.errorLog0BPass = warned.errorLogCAMPass = warned.errorLogsPass = warned.mnpAbortedCommandFailuresPass = false;
  cases.push_back({"warnings only", warned, false, "passed", "diskbench.hddpass.htm", false});
  DiskDiagnosisFlags amber = all;
  amber.amberLightOn = amber.physicalConfigAvailable = true;
  amber.lastFailureReason = 0x0D;
  cases.push_back({"offline, reason 0Dh", amber, false, "passed", "diskbench.hddpassamber.htm", false});
  // The same drive as the 0Dh case, which still passes; just the reason changes. Changing amber
  // between rows does not disturb earlier ones, because push_back stored a copy of the flags.
  for (std::uint8_t critical : {0x04, 0x07, 0x0E, 0x15, 0x16, 0x17}) {
    amber.lastFailureReason = critical;
    cases.push_back({"offline, critical reason", amber, false, "unavailable", "diskbench.hddunknownamber.htm", true});
  }
  // Starts from all and not from amber, so physicalConfigAvailable is false and the reason is 0.
  // That 0 was not read from the controller, so it must not count as a harmless reason.
  DiskDiagnosisFlags unread = all;
  unread.amberLightOn = true;
  cases.push_back({"offline without an identify answer", unread, false, "unavailable", "diskbench.hddunknownamber.htm", true});
  // Cleared flags come out as "failed", not as "unavailable": Judge goes by the pass bits. A check
  // that cannot read its log therefore has to set its pass bit if the drive is not to fail for it.
  cases.push_back({"nothing ran", DiskDiagnosisFlags(), false, "failed", "diskbench.hddfail.htm", false});
  for (const Case& c : cases) {
    const diskdiag::Verdict v = diskdiag::Judge(c.flags, c.sata);
    EXPECT_STREQ(v.state, c.state) << c.what;
    EXPECT_STREQ(v.page, c.page) << c.what;
    EXPECT_EQ(v.furtherTroubleshooting, c.troubleshooting) << c.what;
  }
}

// ---- the controller's counters and error log ----

Bytes counters(std::uint64_t sectors, std::uint32_t hard, std::uint32_t soft) {
  // The buffer has the full size JudgeCounters reads, and counters that are not set stay zero.
  // Just the read-side counters are filled here; the rules add the write-side ones to them.
  Bytes m(laci::monitorPerformanceSize, 0);
  writeLe64(m.data() + laci::mnpSectorsRead, sectors);
  platform::writeLe32(m.data() + laci::mnpReadErrorsHard, hard);
  platform::writeLe32(m.data() + laci::mnpReadErrorsRetryRecovered, soft);
  return m;
}

// The sector counts lie on both sides of the limits. Ten soft errors in 244,000,000 sectors are
// about 4.10e-8 per sector and fail, ten in 245,000,000 are about 4.08e-8 and pass, so a change of
// half a percent in the rule is noticed. The rows with zero sectors show that one hard error or
// nine soft ones pass before any rate matters, which also covers a drive that has moved no data.
TEST(DiskDiagnosisCounters, RatesCountsAndSupport) {
  const std::string hardRule = "The Read and/or Write HARD error rate is above threshold";
  const std::string softRule = "The Read and/or Write SOFT error rate is above threshold";
  const std::string hardware = "The drive returned a bad hardware status";
  struct Case {
    const char* what;
    Bytes mnp;
    bool supported;
    std::string failure;
  } cases[] = {
      {"2e9 sectors, 2 hard errors", counters(2000000000ull, 2, 0), true, hardRule},
      {"1e12 sectors, 2 hard errors", counters(1000000000000ull, 2, 0), true, ""},
      {"one hard error never fails", counters(0, 1, 0), true, ""},
      {"9 soft errors never fail", counters(0, 0, 9), true, ""},
      {"10 soft errors on few sectors", counters(244000000ull, 0, 10), true, softRule},
      {"10 soft errors on enough sectors", counters(245000000ull, 0, 10), true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diskdiag::JudgeCounters(c.mnp.data(), c.supported, c.supported, c.supported).failure, c.failure) << c.what;
  // The soft counters are three, the hard ones two, the sector counters two.
  Bytes split(laci::monitorPerformanceSize, 0);
  // Each counter alone stays below the minimum of ten soft errors, 4 corrected and 6 recovered by
  // retry on writes, so the rule fails only if they are added. With 100 sectors the rate is far
  // above the limit.
  writeLe64(split.data() + laci::mnpSectorsWritten, 100);
  writeLe64(split.data() + laci::mnpReadErrorsCorrected, 4);
  platform::writeLe32(split.data() + laci::mnpWriteErrorsRetryRecovered, 6);
  EXPECT_EQ(diskdiag::JudgeCounters(split.data(), false, false, false).failure, softRule);
  // The three counts count only where the board list says so; the first failing rule wins.
  Bytes counts = counters(1000000000000ull, 0, 0);
  // Counts of all three kinds are present at once, on enough sectors to keep the rate rules quiet.
  // Hardware and format errors are 16-bit fields, the predictive ones 32-bit, and the write width
  // has to follow the field.
  platform::writeLe16(counts.data() + laci::mnpHardwareErrors, 3);
  platform::writeLe16(counts.data() + laci::mnpFormatErrors, 1);
  platform::writeLe32(counts.data() + laci::mnpPredictiveFailureErrors, 1);
  platform::writeLe16(counts.data() + laci::mnpAbortedCommandFailures, 7);
  // Switching off one rule after another uncovers the next one in the order hardware, format,
  // predictive. One caption is reported, so this order decides what the user reads.
  EXPECT_EQ(diskdiag::JudgeCounters(counts.data(), true, true, true).failure, hardware);
  EXPECT_EQ(diskdiag::JudgeCounters(counts.data(), false, true, true).failure,
            "The drive returned a Format (Remapping defects) status");
  EXPECT_EQ(diskdiag::JudgeCounters(counts.data(), false, false, true).failure,
            "The drive returned a predictive failure status");
  // The aborted commands are handed back as a number beside an empty failure: they are not one of
  // the counter rules, and the caller reports them by itself.
  const diskdiag::CounterFinding none = diskdiag::JudgeCounters(counts.data(), false, false, false);
  EXPECT_EQ(none.failure, "");
  EXPECT_EQ(none.abortedCommands, 7);
}

// Each limit is tested just below and exactly on it, since the months at the limit already belong
// to the lower state: 29.9 gives 2 and 30.0 gives 1. A SATA drive reaches the same states at 9 and
// 15 months, so 30 months is state 1 for SAS and 0 for SATA.
TEST(DiskDiagnosisCounters, WarrantyByMonthsAndDriveKind) {
  struct Case {
    float months;
    bool sata;
    std::uint8_t state;
  } cases[] = {{0, false, 2}, {29.9f, false, 2}, {30.0f, false, 1}, {38.9f, false, 1}, {39.0f, false, 0},
               {8.9f, true, 2},  {9.0f, true, 1},     {14.9f, true, 1},  {15.0f, true, 0},     {30.0f, true, 0}};
  for (const Case& c : cases) EXPECT_EQ(diskdiag::WarrantyState(c.months, c.sata), c.state) << c.months << " " << c.sata;
  // 1,296,000 minutes are 30.0 months.
  EXPECT_FLOAT_EQ(static_cast<float>(1296000 / 43200.0), 30.0f);
}

// Builds the 8-byte header: entry size at 0, capacity at 1, next index at 3 and the number logged
// at 4, both wider fields little-endian. Entries follow from byte 8 and are zero until a test
// writes into them, which is why tests address entry fields as 8 + n.
Bytes errorLog(std::uint8_t size, std::uint16_t capacity, std::uint8_t next, std::uint32_t logged) {
  Bytes log(diskdiag::errorLogSize, 0);
  log[0] = size;
  platform::writeLe16(log.data() + 1, capacity);
  log[3] = next;
  platform::writeLe32(log.data() + 4, logged);
  return log;
}

TEST(DiskDiagnosisErrorLog, HeadersAndWhatLiesInsideTheLog) {
  struct Case {
    const char* what;
    Bytes log;
    // valid is what the header claims, decodable what fits in the 2,040 bytes after the header.
    // Twelve logged of 50 held means not yet wrapped, so the next index, 7, is the count; with 60
    // logged the log is full and the count is 50. Fifty entries of 255 bytes leave 2040 / 255 = 8
    // decodable, and 255 entries of 18 leave 113.
    std::size_t valid, decodable;
    bool serviceTime;
    // The service time sits right behind the valid entries. After 113 entries of 18 bytes it
    // starts at 2042 and ends at 2046, still inside 2048; after 255 such entries it would start at
    // 4598, so it is reported as absent and must not be read.
    std::size_t serviceAt;
  } cases[] = {
      {"fewer logged than held", errorLog(20, 50, 7, 12), 7, 7, true, 8 + 20 * 7},
      {"wrapped", errorLog(20, 50, 7, 60), 50, 50, true, 8 + 20 * 50},
      {"the count's low byte", errorLog(18, 0x0102, 0, 0x1000), 2, 2, true, 8 + 18 * 2},
      {"entry size 0", errorLog(0, 50, 7, 12), 7, 0, false, 0},
      {"entry size 255", errorLog(255, 50, 7, 60), 50, 8, false, 0},
      {"255 entries of 18", errorLog(18, 255, 0, 300), 255, 113, false, 0},
      {"service time just inside", errorLog(18, 113, 0, 113), 113, 113, true, 8 + 18 * 113},
  };
  for (const Case& c : cases) {
    // The table row is const, and the service time has to be written into the log at the place
    // this row expects it, so the test works on a copy.
    Bytes log = c.log;
    if (c.serviceTime) platform::writeLe32(log.data() + c.serviceAt, 0xCAFE);
    const diskdiag::ErrorLogHeader h = diskdiag::DecodeErrorLogHeader(log.data(), log.size());
    EXPECT_EQ(h.validEntries, c.valid) << c.what;
    EXPECT_EQ(h.decodableEntries, c.decodable) << c.what;
    EXPECT_EQ(h.hasServiceTime, c.serviceTime) << c.what;
    if (c.serviceTime) {
      EXPECT_EQ(h.serviceTime, 0xCAFEu) << c.what;
    }
  }
  // Seven bytes cannot hold the 8-byte header, so the decoder must return an empty header without
  // reading the number logged. The temporary log lives until the end of the full expression, long
  // enough for the pointer.
  EXPECT_EQ(diskdiag::DecodeErrorLogHeader(errorLog(18, 5, 5, 5).data(), 7).validEntries, 0u);
  // Entries are 20 bytes apart while the fields read take 18, so the stride has to come from the
  // header and not from the fields' size.
  Bytes log = errorLog(20, 50, 1, 1);
  // In wire order the qualifier comes before the sense code, 01h then 47h, the reverse of how the
  // pair is usually spoken of. Block, time and info are little-endian: 78 56 34 12 is read as
  // 12345678h.
  const Bytes entry = {2, 0x28, 0x02, 0x07, 0x0B, 0x01, 0x47, 0x09, 0x78, 0x56, 0x34, 0x12, 0x10, 0, 0, 0, 0x34, 0x12};
  std::copy(entry.begin(), entry.end(), log.begin() + 8);
  const diskdiag::ErrorLogEntry e = diskdiag::ErrorEntryAt(log.data(), diskdiag::DecodeErrorLogHeader(log.data(), log.size()), 0);
  EXPECT_EQ(e.kind, 2);
  EXPECT_EQ(e.opcode, 0x28);
  EXPECT_EQ(e.camStatus, 0x07);
  EXPECT_EQ(e.senseKey, 0x0B);
  EXPECT_EQ(e.qualifier, 0x01);
  EXPECT_EQ(e.senseCode, 0x47);
  EXPECT_EQ(e.blockByte, 0x09);
  EXPECT_EQ(e.block, 0x12345678u);
  EXPECT_EQ(e.time, 0x10u);
  EXPECT_EQ(e.info, 0x1234);
}

// ---- the drive's log pages ----

// A self-test results page of twenty parameters, the first ones with these results.
Bytes selfTestPage(const std::vector<std::uint8_t>& results, std::uint8_t length = 0x10) {
  // The page length 0190h is 400, twenty parameters of 20 bytes. Parameters beyond the given
  // results get length 0, which marks an empty slot, while their codes still run on from 1.
  Bytes page = {0x10, 0, 0x01, 0x90};
  for (std::size_t i = 0; i < 20; ++i) {
    Bytes p(20, 0);
    p[1] = static_cast<std::uint8_t>(i + 1);
    p[2] = 0x03;
    p[3] = i < results.size() ? length : 0;
    if (i < results.size()) {
      // The result is the low four bits of this byte; the upper bits hold the kind of self-test. A
      // non-zero kind makes sure that the reader masks the byte before comparing the result.
      p[4] = static_cast<std::uint8_t>(0x20 | results[i]);
      p[7] = 5;
      std::fill(p.begin() + 8, p.begin() + 16, 0xFF);
    }
    page.insert(page.end(), p.begin(), p.end());
  }
  return page;
}

// Warnings number the parameters from 0 although their codes on the page start at 1, so a result
// of 0Ah in the second slot is reported as "1, ...". Result 0Fh, a test still running, neither
// warns nor fails. An odd length gives a warning, yet the result is judged all the same, and the
// empty slots behind the used ones give no length warning.
TEST(DiskDiagnosisSelfTests, ParametersResultsAndLengths) {
  struct Case {
    const char* what;
    Bytes page;
    bool failed;
    std::vector<std::string> warnings;
  } cases[] = {
      {"first parameter empty", selfTestPage({}), false, {}},
      {"result 5 at parameter 5", selfTestPage({0, 1, 2, 0, 0, 5}), true, {}},
      {"result 0Ah at parameter 1", selfTestPage({0, 0x0A}), false, {"1, result is greater than 0x07"}},
      {"in progress, newest", selfTestPage({0x0F, 0}), false, {}},
      {"odd length, still read", selfTestPage({3}, 0x0C), true, {"0, Parameter length is not 0x10"}},
  };
  for (const Case& c : cases) {
    const diskdiag::SelfTestFinding f = diskdiag::ScanSelfTests(c.page.data(), c.page.size());
    EXPECT_TRUE(f.pageCodeOk) << c.what;
    EXPECT_EQ(f.failed, c.failed) << c.what;
    EXPECT_EQ(f.warnings, c.warnings) << c.what;
  }
  Bytes other = selfTestPage({5});
  other[0] = 0x0D;
  EXPECT_FALSE(diskdiag::ScanSelfTests(other.data(), other.size()).pageCodeOk);
  // A page whose length stops before a parameter: the parameter is not the drive's.
  Bytes shortPage = selfTestPage({0, 4});
  // The page length now covers just the first 20-byte parameter. The second, with failing result
  // 4, is still in the buffer of 404 bytes, so a scan bounded by the buffer size alone would fail
  // the drive on stale bytes.
  shortPage[2] = 0;
  shortPage[3] = 20;
  EXPECT_FALSE(diskdiag::ScanSelfTests(shortPage.data(), shortPage.size()).failed);
}

std::string writeTemp(const testsupport::TempDir& dir, const std::string& name, const Bytes& bytes) {
  // Stores the bytes in the test's temporary directory and returns the path, ready to follow
  // "--inhex=". With --raw the tool takes the file as binary, so the bytes must go in unchanged.
  const std::string file = dir.file(name);
  dmidecode::writeBytes(file, bytes);
  return file;
}

// The results sg_logs reads from the page ([n] after "self-test result:"), judged as the drive does.
TEST(DiskDiagnosisSelfTests, JudgedAsSgLogsDecodesTheResults) {
  if (!dmidecode::installed("sg_logs")) GTEST_SKIP() << "sg3-utils";
  testsupport::TempDir dir;
  const std::vector<std::vector<std::uint8_t>> pages = {{0}, {1, 2}, {3}, {0, 7}, {8}, {0x0E, 6}, {0x0F, 4}, {2, 1, 0x0B}};
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const Bytes page = selfTestPage(pages[n]);
    const std::string out = dmidecode::runTool({"sg_logs", "--inhex=" + writeTemp(dir, "st" + std::to_string(n), page), "--raw"});
    std::vector<int> read;
    // The captured number is the one in the square brackets at the end of the tool's line. A dot
    // does not match a line break, so each match stays within one parameter's line.
    const std::regex result(R"(self-test result: .*\[(\d+)\])");
    for (std::sregex_iterator it(out.begin(), out.end(), result), end; it != end; ++it) read.push_back(std::stoi((*it)[1]));
    // The tool prints a result for filled slots and none for the empty ones among the twenty. If
    // the counts differ, the page is malformed or the expression no longer fits the output, and
    // the judgement below would mean nothing.
    ASSERT_EQ(read.size(), pages[n].size()) << out;
    // The expected outcome is worked out from the tool's numbers: 15 is skipped, 8 to 14 warn, 3
    // to 7 fail and end the scan. For the page {0Eh, 6} that is one warning and a failure.
    bool fails = false;
    std::size_t warnings = 0;
    for (int r : read) {
      if (r == 15) continue;
      if (r > 7) ++warnings;
      if (r >= 3 && r <= 7) {
        fails = true;
        break;
      }
    }
    const diskdiag::SelfTestFinding f = diskdiag::ScanSelfTests(page.data(), page.size());
    EXPECT_EQ(f.failed, fails) << out;
    EXPECT_EQ(f.warnings.size(), warnings) << out;
  }
}

// Bytes 8 and 9 of the informational-exceptions page as sg_logs names them.
TEST(DiskDiagnosisSmart, InformationalExceptionsAsSgLogsReadsThem) {
  if (!dmidecode::installed("sg_logs")) GTEST_SKIP() << "sg3-utils";
  testsupport::TempDir dir;
  struct Case {
    std::uint8_t asc, ascq;
    bool smartError;
  } cases[] = {{0, 0, false}, {0x5D, 0x10, true}, {0x5D, 0xFF, false}, {0x5D, 0x00, true}, {0x0B, 0x01, false}};
  for (const Case& c : cases) {
    const Bytes page = {0x2F, 0, 0, 8, 0, 0, 3, 4, c.asc, c.ascq, 30, 65};
    const std::string out = dmidecode::runTool(
        {"sg_logs", "--inhex=" + writeTemp(dir, "ie" + std::to_string(c.asc) + std::to_string(c.ascq), page), "--raw"});
    EXPECT_NE(out.find(formatString("IE asc = 0x%x, ascq = 0x%x", c.asc, c.ascq)), std::string::npos) << out;
    // The condition is written out here on the page bytes, so this ties the table to the byte
    // positions that the tool confirmed. The diagnosis itself meets 5Dh/10h in
    // DamagedAndRefusedLogs.
    EXPECT_EQ(page[8] == 0x5D && page[9] != 0xFF, c.smartError);
  }
}

// The ring after `runs` records, from a fresh parameter.
Bytes ringAfter(int runs) {
  // Page 0Fh with parameter code 000Ch at bytes 4 and 5 is the least that AddAclRecord takes as an
  // existing ring. Time stamps start at 1, so a written record differs from a slot that is still
  // zero.
  Bytes page(diskdiag::aclReadLength, 0);
  page[0] = 0x0F;
  page[5] = 0x0C;
  for (int i = 0; i < runs; ++i) {
    DiskDiagnosisFlags f;
    f.timeStamp = static_cast<std::uint32_t>(i + 1);
    diskdiag::AddAclRecord(page.data(), f);
  }
  return page;
}

TEST(DiskDiagnosisAcl, TheRingWrapsAndItsCountStops) {
  const Bytes first = ringAfter(1);
  // 0100h is the page length, the 4-byte parameter header plus 252 (FCh) bytes of data. The data
  // begins with record size 12, ring size 20, the next index and the count; records follow from
  // byte 12, and the eight bytes after the twentieth are spare.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), (Bytes{0x0F, 0, 0x01, 0x00, 0x00, 0x0C, 0x83, 0xFC, 12, 20, 1, 1}));
  EXPECT_EQ(platform::readLe32(first.data() + 12 + 4), 1u);
  const Bytes twenty = ringAfter(20);
  // The twentieth record fills the last slot, so the next index returns to 0 while the count goes
  // on to 20.
  EXPECT_EQ(twenty[10], 0);
  EXPECT_EQ(twenty[11], 20);
  const Bytes wrapped = ringAfter(21);
  EXPECT_EQ(wrapped[10], 1);
  EXPECT_EQ(platform::readLe32(wrapped.data() + 12 + 4), 21u);  // record 0 overwritten
  EXPECT_EQ(platform::readLe32(wrapped.data() + 24 + 4), 2u);
  // The count is one byte and stays at 255. If it wrapped, 300 runs would read as 44, as though
  // the drive had been diagnosed far less often.
  EXPECT_EQ(ringAfter(300)[11], 255);
  // A stored index of 20 or more starts again at record 0; another parameter is not taken as a ring.
  Bytes damaged = ringAfter(3);
  // Used as stored, index 200 would put the record at byte 12 + 200 * 12 = 2412, far outside the
  // 260-byte page. The index comes from the drive, so it has to be checked before each write.
  damaged[10] = 200;
  diskdiag::AddAclRecord(damaged.data(), DiskDiagnosisFlags());
  EXPECT_EQ(damaged[10], 1);
  // Filled with 55h, the page shows whether old contents survive. As its parameter is 000Dh, a new
  // ring has to be started: one record, index 1, count 1, and zero up to the last byte.
  Bytes other(diskdiag::aclReadLength, 0x55);
  other[0] = 0x0F;
  other[4] = 0;
  other[5] = 0x0D;
  diskdiag::AddAclRecord(other.data(), DiskDiagnosisFlags());
  EXPECT_EQ(Bytes(other.begin() + 8, other.begin() + 12), (Bytes{12, 20, 1, 1}));
  EXPECT_EQ(other[259], 0);
}

// sg_logs finds parameter 000Ch, 252 bytes after its header, holding the ring.
TEST(DiskDiagnosisAcl, SgLogsReadsTheRingAsParameter000C) {
  if (!dmidecode::installed("sg_logs")) GTEST_SKIP() << "sg3-utils";
  testsupport::TempDir dir;
  const Bytes page = ringAfter(2);
  const std::string out = dmidecode::runTool({"sg_logs", "--inhex=" + writeTemp(dir, "acl", page), "--raw", "--filter=0xc"});
  Bytes shown;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The line is cut before the text column of the hex dump, where two printable characters could
    // pass for a byte. Lines whose first word is not a hexadecimal offset are headings and are
    // skipped.
    std::istringstream words(line.substr(0, std::min<std::size_t>(line.size(), 56)));
    std::string offset, byte;
    if (!(words >> offset) || offset.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    while (words >> byte && byte.size() == 2) shown.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
  }
  // The tool shows the parameter with its own 4-byte header, so the comparison starts behind the
  // page header, at byte 4.
  EXPECT_EQ(shown, Bytes(page.begin() + 4, page.end())) << out;
  EXPECT_EQ(dmidecode::runTool({"sg_logs", "--inhex=" + dir.file("acl"), "--raw", "--filter=0xd"}), "Application client page  [0xf]");
}

// The part becomes a piece of a path, so separators are dropped and "../../etc/x" turns into
// "....etcx", which cannot leave the directory. A serial of dots alone counts as nothing and the
// device name takes its place, cut by the same rule, with "drive" as the last resort. A
// placeholder serial such as "Unavailable" is not used, since several drives may carry it and
// would share one file.
TEST(DiskDiagnosisFiles, SerialsInFileNames) {
  struct Case {
    const char* serial;
    bool hasSerial;
    const char* name;
    const char* part;
  } cases[] = {
      {"ABC123", true, "scsiDisk3", "ABC123"},
      {"../../etc/x", true, "scsiDisk3", "....etcx"},
      {"..", true, "scsiDisk3", "scsiDisk3"},
      {"A B/C\\D", true, "scsiDisk3", "ABCD"},
      {"Unavailable", false, "scsiDisk4", "scsiDisk4"},
      {"Not applicable", false, "sataDisk1", "sataDisk1"},
      {"", true, "Offline/Disk", "OfflineDisk"},
      {"", false, "..", "drive"},
  };
  for (const Case& c : cases) EXPECT_EQ(diskdiag::FileNamePart(c.serial, c.hasSerial, c.name), c.part) << c.serial;
}

// ---- runs on a volume of a controller that answers through the test ----

struct Member {
  // What the test's controller and drive answer for one member. The bus is an index from 0, while
  // the names of offline drives count buses from 1. An entry in pages makes that page supported,
  // because the page list is built from the keys; for 0Fh the entry's bytes are not used and acl
  // is sent instead. A command found in refused ends with its status and leaves the data buffer
  // untouched.
  std::uint8_t bus = 0, target = 0;
  std::string serial;
  bool sas = true;
  Bytes mnp = Bytes(laci::monitorPerformanceSize, 0);
  Bytes log = Bytes(diskdiag::errorLogSize, 0);
  std::map<std::uint8_t, Bytes> pages;
  Bytes acl = Bytes(252, 0);  // parameter 000Ch's data
  std::uint8_t failureReason = 0, smartFlags = 0;
  std::map<std::uint8_t, std::uint8_t> refused;  // LACI command -> completion status
  bool logSenseFails = false, logSelectFails = false;
};

// A drive's position is bus * perBus + target, so bus 1 target 4 is 11. The same number is the
// drive's bit in the assigned and failed maps, its block in drive commands and its byte in the
// blink page; a test that mixes up one of them addresses another drive.
struct VolumeFirmware {
  std::uint8_t perBus = 7;
  std::vector<Member> members;
  std::uint32_t assigned = 0, failedMap = 0;
  std::uint8_t status = 0;
  std::string controllerSerial = "PCQT0A1B2C3D";
  std::vector<Command> blinks;
  Bytes blinkPage = Bytes(laci::blinkRequestSize, 0);
  std::vector<Bytes> logSelects;

  // The result points into members and is null when no drive sits at the position. Adding members
  // later would invalidate it, so the list is complete before the port is used.
  Member* at(unsigned position) {
    for (Member& m : members)
      if (unsigned(m.bus) * perBus + m.target == position) return &m;
    return nullptr;
  }

  void install(LaciPort& port) {
    // The handlers keep this pointer, so the object must stay at its address and outlive the last
    // command on the port.
    port.command = [this](const Command& c, std::uint8_t* data) -> std::uint8_t {
      // The low seven bits of the block number give the drive position. The lookup is made for
      // volume commands too, where m has no meaning, and therefore a null m is an error just in
      // the cases that need a drive.
      Member* m = at(c.block & 0x7F);
      if (m && m->refused.count(c.code)) return m->refused.at(c.code);
      switch (c.code) {
        case laci::identifyLogicalDrive: platform::writeLe16(data, 512); platform::writeLe32(data + laci::volumeBlockCount, 1000); platform::writeLe32(data + laci::volumeId, 1); return 0;
        case laci::senseLogicalDriveParameters: platform::writeLe32(data + laci::parametersDriveMap, assigned); return 0;
        case laci::senseLogicalDriveStatus: data[0] = status; platform::writeLe32(data + laci::statusFailedMap, failedMap); return 0;
        case laci::identifyPhysicalDrive:
          if (!m) return 3;
          data[laci::physicalBus] = m->bus;
          data[laci::physicalTarget] = m->target;
          std::memcpy(data + laci::physicalSerialNumber, m->serial.data(), m->serial.size());
          data[laci::physicalLastFailureReason] = m->failureReason;
          data[laci::physicalSmartFlags] = m->smartFlags;
          data[laci::physicalDeviceType] = m->sas ? 2 : 1;
          return 0;
        case laci::senseMonitorPerformance: if (!m) return 3; std::memcpy(data, m->mnp.data(), m->mnp.size()); return 0;
        case laci::readDriveErrorLog: if (!m) return 3; std::memcpy(data, m->log.data(), m->log.size()); return 0;
        case laci::senseBlinkLeds: std::memcpy(data, blinkPage.data(), blinkPage.size()); return 0;
        // The request becomes the page that senseBlinkLeds returns next. A caller that reads the
        // page, changes one drive and writes it back thus keeps the other drives' state, which the
        // LED test relies on.
        case laci::blinkDriveLeds: blinks.push_back(c); std::memcpy(blinkPage.data(), c.data.data(), blinkPage.size()); return 0;
        default: return 0;
      }
    };
    // The request block also carries the reply: completion and status are fields in it and the
    // data lies behind its fixed part. What remains of size after that part is the room the caller
    // offers for data.
    port.passThrough = [this](std::uint8_t* r, std::uint32_t size) {
      Member* m = at(unsigned(r[laci::scsiBus]) * perBus + r[laci::scsiTarget]);
      const std::uint8_t* cdb = r + laci::scsiCdb;
      std::uint8_t* data = r + laci::scsiData;
      const std::uint32_t room = size - static_cast<std::uint32_t>(laci::scsiSize);
      auto fail = [r] {
        r[laci::scsiCompletion] = 1;
        r[laci::scsiStatus] = 2;
      };
      if (!m) return fail();
      if (cdb[0] == 0x4C) {
        if (m->logSelectFails) return fail();
        // What is recorded is limited to the room, but the ring update takes 252 bytes from offset
        // 8, behind the page and parameter headers. The caller must therefore send the complete
        // 260-byte page.
        logSelects.emplace_back(data, data + std::min<std::uint32_t>(room, 260));
        std::memcpy(m->acl.data(), data + 8, 252);
        return;
      }
      if (cdb[0] != 0x4D || m->logSenseFails) return fail();
      // The upper two bits of this byte select the kind of values wanted and are not part of the
      // page code. Left in, page 2Fh with those bits set would not be found in the map.
      const std::uint8_t page = cdb[2] & 0x3F;
      Bytes answer;
      // The list is a 4-byte header and one code for each supported page, in ascending order
      // because the map is sorted. A clean member answers 0Fh, 10h and 2Fh with a length of 3.
      if (page == 0) {
        answer = {0, 0, 0, 0};
        for (const auto& [code, bytes] : m->pages) answer.push_back(code);
        answer[3] = static_cast<std::uint8_t>(answer.size() - 4);
      } else if (page == 0x0F && m->pages.count(0x0F)) {
        answer = {0x0F, 0, 0x01, 0x00, 0x00, 0x0C, 0x83, 0xFC};
        answer.insert(answer.end(), m->acl.begin(), m->acl.end());
      } else if (m->pages.count(page)) {
        answer = m->pages[page];
      } else {
        return fail();
      }
      std::memcpy(data, answer.data(), std::min<std::size_t>(answer.size(), room));
    };
  }
};

// A drive that passes each check: many sectors and no errors, 12 months of power-on time, an error
// log with room for 50 entries and none logged, a clean SMART page and two self-tests passed.
// Tests change one thing in it, so the difference in the result comes from that change.
Member cleanMember(std::uint8_t bus, std::uint8_t target, const std::string& serial) {
  Member m;
  m.bus = bus;
  m.target = target;
  m.serial = serial;
  writeLe64(m.mnp.data() + laci::mnpSectorsRead, 1000000000000ull);
  platform::writeLe32(m.mnp.data() + laci::mnpReferenceTime, 43200 * 12);
  m.log[0] = 18;
  platform::writeLe16(m.log.data() + 1, 50);
  m.pages[0x2F] = {0x2F, 0, 0, 8, 0, 0, 3, 4, 0, 0, 30, 65};
  m.pages[0x10] = selfTestPage({0, 0});
  // An empty entry is enough to make the page list name 0Fh; without it the diagnosis finds no
  // application client page and writes no record.
  m.pages[0x0F] = {};
  return m;
}

// A controller in slot 5 with one volume over its members, and their drives in the volume's array.
struct Rig {
  // The members are destroyed in reverse order: disks first, then array, volume and controller,
  // with the firmware and the port last. Whatever is still sent during teardown thus finds its
  // handlers in place.
  LaciPort port;
  VolumeFirmware firmware;
  std::unique_ptr<LaciDevice> controller;
  std::unique_ptr<LogicalVolume> volume;
  std::unique_ptr<RaidArray> array;
  std::vector<std::unique_ptr<RaidDisk>> disks;

  explicit Rig(std::vector<Member> members, std::uint32_t failedMap = 0) {
    firmware.members = std::move(members);
    firmware.failedMap = failedMap;
    // The 7 here has to agree with perBus and with the drivesPerScsiBus value set below, or the
    // maps and the diagnosis would mean different drives. Bus 1 target 4 sets bit 11.
    for (const Member& m : firmware.members) firmware.assigned |= 1u << (m.bus * 7 + m.target);
    if (failedMap) firmware.status = 3;
    // Installed before the controller and the volume are constructed, so that commands sent while
    // they are being built are already answered.
    firmware.install(port);
    controller = std::make_unique<LaciDevice>(lacitest::port, "LACI0", nullptr, 0, 0, 0, nullptr);
    controller->IdControllerData()[laci::drivesPerScsiBus] = 7;
    controller->SetPciSlot(5);
    controller->SetModel("Quenta 640");
    controller->SetRevision("2.84");
    std::memcpy(controller->SubsystemInfoData() + laci::subsystemControllerSerialNumber, firmware.controllerSerial.data(),
                firmware.controllerSerial.size());
    volume = std::make_unique<LogicalVolume>("LACI0v1", controller.get(), 1, nullptr, false);
    array = std::make_unique<RaidArray>(controller.get(), "LACI0-ARRAY1", nullptr, 0);
    volume->SetArray(array.get());
    // Disk numbers start at 3 and count just the disks made here, so the first working member is
    // scsiDisk3 whatever its bus and target are.
    int n = 3;
    for (const Member& m : firmware.members) {
      // A failed member gets no disk in the array. It is known to the firmware alone, and the
      // diagnosis must find it through the failed map and make a drive for it.
      if (failedMap >> (m.bus * 7 + m.target) & 1) continue;
      Bytes reply(laci::physicalDriveSize, 0);
      reply[laci::physicalBus] = m.bus;
      reply[laci::physicalTarget] = m.target;
      std::memcpy(reply.data() + laci::physicalSerialNumber, m.serial.data(), m.serial.size());
      reply[laci::physicalDeviceType] = m.sas ? 2 : 1;
      auto disk = std::make_unique<RaidDisk>((m.sas ? "scsiDisk" : "sataDisk") + std::to_string(n), controller.get(),
                                             reply.data(), false);
      disk->SetCaption(formatString("Physical Hard Drive %d, Controller Slot 5", n++));
      // The literal starts with eight zero bytes, so its length has to be given: 8 bytes, 17
      // characters of vendor and product, and the closing zero make 26.
      if (!m.sas) disk->SetInquiryData(reinterpret_cast<const std::uint8_t*>("\0\0\0\0\0\0\0\0ATA     SATA DISK"), 26);
      array->AddPhysicalDrive(disk.get());
      disks.push_back(std::move(disk));
    }
  }
  XmlObject run(DiskDiagnosis& diagnosis) {
    // Sets up the command and the result element as the caller of DoRun would. DoRun must return
    // true even when a drive is judged failed; the outcome is in the result's attributes.
    XmlObject command("<runDiagnosis component=\"libdiskbench.so\" device=\"LACI0v1\"/>");
    XmlObject result;
    result.setName("diagnosisResult");
    result.setStringAttribute("component", "libdiskbench.so");
    result.setStringAttribute("device", "LACI0v1");
    result.setStringAttribute("Diagnosis", "DiskDiagnosis");
    EXPECT_TRUE(diagnosis.DoRun(command, result));
    return result;
  }
};

// Collects, in document order, the caption of each child of one kind. For formattedTextFile the
// file name is the telling attribute, so that one is returned.
std::vector<std::string> captionsOf(const XmlObject& element, const std::string& kind) {
  std::vector<std::string> list;
  for (const XmlObject& child : element.getChildren())
    if (child.getName() == kind) list.push_back(child.getAttribute(kind == "formattedTextFile" ? "filename" : "caption"));
  return list;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DiskDiagnosisRun, MembersThenTheFailedDriveEachJudged) {
  Member worn = cleanMember(0, 3, "RUNWORN1");
  // 40 months are past the 39-month limit for a SAS drive, so the warranty state is 0. Four
  // aborted commands are added because they are reported as an error without failing the drive.
  platform::writeLe32(worn.mnp.data() + laci::mnpReferenceTime, 43200 * 40);
  platform::writeLe16(worn.mnp.data() + laci::mnpAbortedCommandFailures, 4);
  worn.log = errorLog(18, 50, 1, 1);
  // The fields of the first entry, which starts at byte 8: sense key 0Bh with code 47h is a parity
  // error, and 64h is the time shown as 100 in the warning.
  worn.log[8 + 4] = 0x0B;
  worn.log[8 + 6] = 0x47;
  worn.log[8 + 12] = 0x64;
  Member failedSelfTest = cleanMember(0, 2, "RUNSELF2");
  failedSelfTest.pages[0x10] = selfTestPage({0, 4});
  Member offline = cleanMember(1, 4, "RUNOFF14");
  // A reason that is not critical, so the offline drive still passes, with the amber page. One of
  // the critical reasons would make it "unavailable".
  offline.failureReason = 0x0D;
  // The mask has bit 11 set, which is bus 1 target 4. The drives are passed out of bus order to
  // show that the result follows the array's order, with the failed drive at the end.
  Rig rig({failedSelfTest, worn, offline}, 1u << (7 + 4));
  DiskDiagnosis diagnosis("DiskDiagnosis", rig.volume.get());
  const XmlObject result = rig.run(diagnosis);
  // One failed drive among three is enough to make the state of the whole result "failed".
  EXPECT_EQ(result.getAttribute("currentState"), "failed");
  EXPECT_EQ(result.getAttribute("caption"), "Quenta 640. Firmware Revision: 2.84. Logical Volume 1");
  ASSERT_EQ(result.childCount(), 3u) << result.toString();
  const XmlObject& self = result.getChildren()[0];
  const XmlObject& wornOut = result.getChildren()[1];
  const XmlObject& amber = result.getChildren()[2];
  EXPECT_EQ(self.getAttribute("device"), "scsiDisk3");
  EXPECT_EQ(self.getAttribute("caption"),
            "Physical Hard Drive 3, Serial Number: RUNSELF2, Controller Serial Number: PCQT0A1B2C3D");
  EXPECT_EQ(self.getAttribute("currentState"), "failed");
  EXPECT_EQ(captionsOf(self, "formattedTextFile"),
            (std::vector<std::string>{"diskbench.hddfail.htm", "diskbench.hddidentifydrive.htm"}));
  // The result pages come after the findings and actions, so the last child has to be one of them.
  EXPECT_EQ(self.getChildren().back().getName(), "formattedTextFile");
  // Past its warranty with aborted commands: the count is an error, the warranty note follows, the
  // parity entry warns; the verdict stands.
  EXPECT_EQ(wornOut.getAttribute("SerialNumber"), "RUNWORN1");
  EXPECT_EQ(wornOut.getAttribute("currentState"), "passed");
  EXPECT_EQ(captionsOf(wornOut, "info"), (std::vector<std::string>{"Accumulated power-on time for this hard drive: 40.0 months"}));
  EXPECT_EQ(captionsOf(wornOut, "error"), (std::vector<std::string>{"Aborted Command Failure Count: 4"}));
  const std::vector<std::string> warnings = captionsOf(wornOut, "warning");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "SCSI Error Logs: Parity Error. Error Time: 100");
  EXPECT_EQ(warnings[1].rfind("The warranty period for this hard drive may have expired", 0), 0u);
  // No support address is configured in this test, so the sentence must close without an empty
  // pair of parentheses.
  EXPECT_EQ(warnings[1].find("()"), std::string::npos) << warnings[1];
  EXPECT_EQ(captionsOf(wornOut, "deviceAction"), (std::vector<std::string>{"Start Drive Identity LED", "Stop Drive Identity LED"}));
  for (const XmlObject& child : wornOut.getChildren())
    if (child.getName() == "deviceAction") {
      // The action names the volume as its device and the drive as subDevice, because it is the
      // volume that receives the action and passes it to the diagnosis.
      EXPECT_EQ(child.getAttribute("device"), "LACI0v1");
      EXPECT_EQ(child.getAttribute("subDevice"), "scsiDisk4");
    }
  EXPECT_NE(wornOut.getAttribute("DiskDiagnosisFlags").find("mnpAbortedCommandFailuresPass: 0,"), std::string::npos);
  // The failed drive, after the members: named by bus number, its commands at its bus index.
  EXPECT_EQ(amber.getAttribute("device"), "OfflinePhysicalDisk0204");
  EXPECT_EQ(amber.getAttribute("caption"),
            "Offline Physical Hard Drive, Serial Number: Unavailable, Controller Serial Number: PCQT0A1B2C3D");
  EXPECT_EQ(amber.getAttribute("currentState"), "passed");
  EXPECT_EQ(captionsOf(amber, "formattedTextFile"),
            (std::vector<std::string>{"diskbench.hddpassamber.htm", "diskbench.hddidentifydrive.htm"}));
  EXPECT_NE(amber.getAttribute("DiskDiagnosisFlags").find("amberLightOn: 1,"), std::string::npos);
  std::vector<std::string> offlineCaptions;
  for (Device* drive : diagnosis.GetDrives())
    if (drive->GetName() == "OfflinePhysicalDisk0204") offlineCaptions.push_back(drive->GetCaption());
  EXPECT_EQ(offlineCaptions, (std::vector<std::string>{"Offline Physical Hard Drive, Controller Slot 5 (SCSI Bus 2 SCSI ID 4)"}));
  // The files, in the write directory.
  const std::string dir = GetWriteDirectory();
  XmlObject last;
  // The name carries no serial number: one file holds the complete result of a run, with all three
  // drives, and it is read here before another run can write it. The logs of single drives have
  // the serial in their names instead.
  ASSERT_TRUE(last.loadFromFile(platform::joinPath(dir, "ddlast.xml")));
  EXPECT_EQ(last.childCount(), 3u);
  XmlObject errors;
  ASSERT_TRUE(errors.loadFromFile(platform::joinPath(dir, "scsierrorlast.RUNWORN1.xml")));
  EXPECT_EQ(errors.getName(), "scsiErrorLogs");
  EXPECT_EQ(errors.findAttribute("currentState"), nullptr);
  EXPECT_EQ(errors.getAttribute("SerialNumber"), "RUNWORN1");
  ASSERT_EQ(errors.childCount(), 1u);
  std::string entry = errors.getChildren()[0].toString();
  // Whitespace from the formatting of toString is cut away at both ends, so the comparison covers
  // the element itself and not its indentation.
  entry.erase(0, entry.find('<'));
  entry.erase(entry.find_last_not_of(" \n") + 1);
  EXPECT_EQ(entry,
            "<errorLogEntry SCSIStat=\"00\" CAMStat=\"00\" SenseKey=\"0b\" SenseCode=\"47\" Qual=\"00\" "
            "Block-Vl=\"00000000(00)\" Time=\"00000064\" Op=\"00\" Info=\"0000\"/>");
  // The ring record went to each drive's page and file.
  ASSERT_EQ(rig.firmware.logSelects.size(), 3u);
  const std::string acl = readWhole(platform::joinPath(dir, "ddacllog.RUNWORN1.bin"));
  // The file has 256 bytes: the 252 bytes of parameter data without the 8 header bytes, then four
  // zero bytes. It must match what the drive now stores, so it has to be written from the updated
  // ring.
  ASSERT_EQ(acl.size(), 256u);
  EXPECT_EQ(Bytes(acl.begin(), acl.begin() + 252), rig.firmware.members[1].acl);
  EXPECT_EQ(acl.substr(252), std::string(4, '\0'));
  EXPECT_EQ(Bytes(rig.firmware.logSelects[1].begin(), rig.firmware.logSelects[1].begin() + 8),
            (Bytes{0x0F, 0, 0x01, 0x00, 0x00, 0x0C, 0x83, 0xFC}));
}

TEST(DiskDiagnosisRun, ASecondRunListsEachDriveOnce) {
  Rig rig({cleanMember(0, 0, "TWICE00"), cleanMember(0, 1, "TWICE01"), cleanMember(1, 2, "TWICE12")}, 1u << 9);
  DiskDiagnosis diagnosis("DiskDiagnosis", rig.volume.get());
  const XmlObject first = rig.run(diagnosis);
  const XmlObject second = rig.run(diagnosis);
  std::vector<std::string> devices;
  for (const XmlObject& child : second.getChildren()) devices.push_back(child.getAttribute("device"));
  EXPECT_EQ(devices, (std::vector<std::string>{"scsiDisk3", "scsiDisk4", "OfflinePhysicalDisk0202"}));
  // Each run writes one more record to the ring; the flags text shows the one before.
  EXPECT_EQ(rig.firmware.members[0].acl[3], 2);
  // The flags text shows the record before: nothing before the first, the last written ever after.
  auto aclShown = [](const XmlObject& drive) {
    const std::string text = drive.getAttribute("DiskDiagnosisFlags");
    const std::size_t at = text.find("aclLogsAvailable: ");
    return at == std::string::npos ? std::string("?") : text.substr(at + 18, 1);
  };
  // The text is made before the record is written, and the flag survives the clearing between
  // drives. The first drive of the first run therefore shows 0, and the next shows 1 on account of
  // the first drive's record.
  EXPECT_EQ(aclShown(first.getChildren()[0]), "0");
  EXPECT_EQ(aclShown(first.getChildren()[1]), "1");
  EXPECT_EQ(aclShown(second.getChildren()[0]), "1");
  EXPECT_EQ(aclShown(second.getChildren()[1]), "1");
  // A copy and a restored one own their own offline drive.
  {
    // The drives of the array are shared between the copies, so the first pointers are equal. The
    // offline drive was made by the diagnosis and has to be a second object; otherwise both
    // destructors would delete the same one.
    DiskDiagnosis copy(diagnosis);
    std::list<Device*> mine = diagnosis.GetDrives(), theirs = copy.GetDrives();
    EXPECT_EQ(mine.front(), theirs.front());
    EXPECT_NE(mine.back(), theirs.back());
    EXPECT_EQ(theirs.back()->GetName(), "OfflinePhysicalDisk0202");
  }
  // Read after the copy is gone: the original's offline drive must still exist.
  EXPECT_EQ(diagnosis.GetDrives().back()->GetName(), "OfflinePhysicalDisk0202");
}

TEST(DiskDiagnosisRun, EveryDriveStartsFromClearFlags) {
  // The first drive passes everything; the second's counters cannot be read and its page list fails:
  // nothing of the first drive may make it pass.
  Member good = cleanMember(0, 0, "CLEAR00");
  Member unread = cleanMember(0, 1, "CLEAR01");
  // With LOG SENSE failing, the page list cannot be read, so the drive counts as supporting none
  // of the pages. That gives the "does not support" texts, while the two refused controller
  // commands give "Unable to retrieve".
  unread.logSenseFails = true;
  unread.refused[laci::senseMonitorPerformance] = 4;
  unread.refused[laci::readDriveErrorLog] = 4;
  Rig rig({good, unread});
  DiskDiagnosis diagnosis("DiskDiagnosis", rig.volume.get());
  const XmlObject result = rig.run(diagnosis);
  ASSERT_EQ(result.childCount(), 2u);
  const XmlObject& first = result.getChildren()[0];
  const XmlObject& second = result.getChildren()[1];
  EXPECT_EQ(first.getAttribute("currentState"), "passed");
  EXPECT_EQ(captionsOf(first, "formattedTextFile").front(), "diskbench.hddpass.htm");
  // Logs that cannot be read do not fail a drive. The page is the one for a drive without a
  // self-test log, and the infos follow the order of the checks: SMART, self-test, counters, error
  // log.
  EXPECT_EQ(second.getAttribute("currentState"), "passed");
  EXPECT_EQ(captionsOf(second, "formattedTextFile").front(), "diskbench.hddpasslog.htm");
  EXPECT_EQ(captionsOf(second, "info"),
            (std::vector<std::string>{"Drive does not support retrieving SMART Logs",
                                      "Drive does not support a DST log on this configuration", "Unable to retrieve M&P logs",
                                      "Unable to retrieve SCSI Error logs"}));
  const std::string flags = second.getAttribute("DiskDiagnosisFlags");
  for (const char* cleared : {"smartLogsAvailable: 0,", "dstLogsAvailable: 0,", "mnpLogsAvailable: 0,", "errorLogsAvailable: 0,"})
    EXPECT_NE(flags.find(cleared), std::string::npos) << cleared;
  // Just the first drive received a record. The second does not list page 0Fh, so no LOG SELECT
  // may be tried on it.
  EXPECT_EQ(rig.firmware.logSelects.size(), 1u);
}

TEST(DiskDiagnosisRun, DamagedAndRefusedLogs) {
  // Each row damages one thing in a clean drive. An entry size below the 18 bytes of an entry's
  // fields makes the whole error log unavailable, and 17 is the nearest such value. With 255
  // entries of 255 bytes the 8 that fit are read and an info tells of the rest. An unreadable log
  // or a refused write leaves the drive passed; a SMART error, a trip seen by the controller or
  // sense key 04h fails it.
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*edit)(Member&);
    std::vector<std::string> infos;
    const char* state;
  } cases[] = {
      {"entry size 0", [](Member& m) { m.log = errorLog(0, 50, 3, 3); },
       {"Accumulated power-on time for this hard drive: 12.0 months", "Unable to retrieve SCSI Error logs"}, "passed"},
      {"entry size 17", [](Member& m) { m.log = errorLog(17, 50, 3, 3); },
       {"Accumulated power-on time for this hard drive: 12.0 months", "Unable to retrieve SCSI Error logs"}, "passed"},
      {"255 entries of 255 bytes",
       [](Member& m) {
         m.log = errorLog(255, 255, 0, 255);
         m.log[8 + 4] = 0x01;
       },
       {"Accumulated power-on time for this hard drive: 12.0 months",
        "The SCSI Error Log runs past its end: the entries beyond it were not read"},
       "passed"},
      {"short SMART page", [](Member& m) { m.pages[0x2F] = {0x2F, 0, 0, 2, 0, 0}; },
       {"Unable to retrieve SMART logs", "Accumulated power-on time for this hard drive: 12.0 months"}, "passed"},
      {"SMART error",
       [](Member& m) {
         m.pages[0x2F][8] = 0x5D;
         m.pages[0x2F][9] = 0x10;
       },
       {"Accumulated power-on time for this hard drive: 12.0 months"}, "failed"},
      {"controller SMART trip", [](Member& m) { m.smartFlags = 0x03; },
       {"Accumulated power-on time for this hard drive: 12.0 months"}, "failed"},
      {"critical error-log entry",
       [](Member& m) {
         m.log = errorLog(18, 50, 2, 2);
         m.log[8 + 4] = 0x04;
       },
       {"Accumulated power-on time for this hard drive: 12.0 months"}, "failed"},
      {"LOG SELECT refused", [](Member& m) { m.logSelectFails = true; },
       {"Accumulated power-on time for this hard drive: 12.0 months", "Unable to read/write the Application Client Log"},
       "passed"},
  };
  for (const Case& c : cases) {
    // The rows share one serial number, but each gets its own Rig and so starts with an empty ring
    // and untouched pages.
    Member m = cleanMember(0, 5, "DAMAGED05");
    c.edit(m);
    Rig rig({m});
    DiskDiagnosis diagnosis("DiskDiagnosis", rig.volume.get());
    const XmlObject result = rig.run(diagnosis);
    ASSERT_EQ(result.childCount(), 1u) << c.what;
    EXPECT_EQ(captionsOf(result.getChildren()[0], "info"), c.infos) << c.what;
    EXPECT_EQ(result.getChildren()[0].getAttribute("currentState"), c.state) << c.what;
  }
}

// A controller whose monitor-and-performance and identify commands end with a target status.
class TargetStatusController : public LaciDevice {
 public:
  using LaciDevice::LaciDevice;
  // Runs the command first, so the buffer is filled, and then throws as if the drive had added a
  // target status. The diagnosis has to keep the data in this case; treating the exception as a
  // plain failure would lose the power-on time and the failure reason.
  int SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block, std::uint16_t count,
               std::uint8_t unit, int direction) override {
    if (code == laci::identifyPhysicalDrive || code == laci::senseMonitorPerformance) {
      LaciDevice::SendLaci(code, buffer, length, block, count, unit, direction);
      throw ZunError("QACI driver reported problem", GetName() + ": Target Status\nCheck Condition", "");
    }
    return LaciDevice::SendLaci(code, buffer, length, block, count, unit, direction);
  }
};

TEST(DiskDiagnosisRun, ATargetStatusStillGivesItsData) {
  Member m = cleanMember(0, 0, "TARGET00");
  m.failureReason = 0x07;
  Rig rig({m});
  // A second controller on the same port replaces the Rig's own one. The volume is made on it and
  // the disk's adapter is changed to it, so that the drive's commands go through the throwing
  // SendLaci; the number of drives per bus has to be set again for the positions to come out
  // right.
  TargetStatusController controller(lacitest::port, "LACI1", nullptr, 0, 0, 0, nullptr);
  controller.IdControllerData()[laci::drivesPerScsiBus] = 7;
  LogicalVolume volume("LACI1v1", &controller, 1, nullptr, false);
  volume.SetArray(rig.array.get());
  rig.disks[0]->SetAdapter(&controller);
  DiskDiagnosis diagnosis("DiskDiagnosis", &volume);
  const XmlObject result = rig.run(diagnosis);
  ASSERT_EQ(result.childCount(), 1u);
  const XmlObject& drive = result.getChildren()[0];
  EXPECT_EQ(captionsOf(drive, "info").front(), "Accumulated power-on time for this hard drive: 12.0 months");
  EXPECT_NE(drive.getAttribute("DiskDiagnosisFlags").find("physicalConfigAvailable: 1,"), std::string::npos);
  EXPECT_NE(drive.getAttribute("DiskDiagnosisFlags").find("lastFailureReason: 0x07,"), std::string::npos);
  // The controller's serial number reads empty.
  EXPECT_NE(drive.getAttribute("caption").find("Controller Serial Number: Unavailable"), std::string::npos);
}

TEST(DiskDiagnosisRun, TheLedActionsBlinkTheNamedDriveOnly) {
  Rig rig({cleanMember(0, 2, "LED02"), cleanMember(1, 3, "LED13")}, 1u << 10);
  rig.volume->AddDiagnosis(new DiskDiagnosis("DiskDiagnosis", rig.volume.get()));
  auto act = [&](const std::string& key, const std::string& drive) {
    XmlObject command("<deviceAction component=\"libdiskbench.so\" device=\"LACI0v1\" subDevice=\"" + drive + "\"><" + key +
                      "/></deviceAction>");
    rig.volume->DeviceAction(command);
  };
  act("LED_Start", "scsiDisk3");
  ASSERT_EQ(rig.firmware.blinks.size(), 1u);
  // The byte index is the drive's position: bus 0 target 2 is 2, and the offline drive at bus 1
  // target 3 is 10.
  EXPECT_EQ(rig.firmware.blinkPage[laci::blinkDrives + 2], 1);
  // No diagnosis has been run on this volume, so the action must collect the drives itself before
  // it can find the offline one by name.
  act("LED_Start", "OfflinePhysicalDisk0203");
  EXPECT_EQ(rig.firmware.blinkPage[laci::blinkDrives + 10], 1);
  act("LED_Stop", "scsiDisk3");
  EXPECT_EQ(rig.firmware.blinkPage[laci::blinkDrives + 2], 0);
  // Stopping one drive must leave the other blinking, which holds only if the current page is read
  // and changed rather than written from scratch.
  EXPECT_EQ(rig.firmware.blinkPage[laci::blinkDrives + 10], 1);
  const std::size_t sent = rig.firmware.blinks.size();
  // An unknown drive and an unknown action are both ignored: no exception and no request, so the
  // number of requests stays the same.
  act("LED_Start", "scsiDisk9");
  act("LED_Blink", "scsiDisk3");
  EXPECT_EQ(rig.firmware.blinks.size(), sent);
}

// Another job's run holds the controller (a slot or controller LED test, asking its operator what the
// LEDs show): an LED action then sent its blink request, setting a drive blinking or dark under that
// question. It is refused in use and sends nothing; once the hold is gone it blinks the drive.
TEST(DiskDiagnosisRun, AnLedActionOnAControllerHeldElsewhereIsRefusedInUse) {
  Rig rig({cleanMember(0, 2, "LED02"), cleanMember(1, 3, "LED13")}, 1u << 10);
  rig.volume->AddDiagnosis(new DiskDiagnosis("DiskDiagnosis", rig.volume.get()));
  auto act = [&](const std::string& key) {
    XmlObject command("<deviceAction component=\"libdiskbench.so\" device=\"LACI0v1\" subDevice=\"scsiDisk3\"><" + key +
                      "/></deviceAction>");
    rig.volume->DeviceAction(command);
  };
  for (const char* key : {"LED_Start", "LED_Stop"}) {
    SCOPED_TRACE(key);
    // The hold ends with each pass of the loop, so both actions meet a fresh one and the LED_Start
    // after the loop finds the controller free.
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, rig.controller.get()));
    try {
      act(key);
      ADD_FAILURE() << "not refused";
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "Device in use");
      // The hold is on the controller, but the message names the volume, the device the action was
      // addressed to. The process number after it varies, so only the beginning is compared.
      EXPECT_EQ(error.text.rfind("LACI0v1: device in use by process ", 0), 0u) << error.text;
    }
    // Checked after each refusal: the hold has to be tested before the blink page is sent, not
    // afterwards.
    EXPECT_TRUE(rig.firmware.blinks.empty());
  }
  act("LED_Start");
  ASSERT_EQ(rig.firmware.blinks.size(), 1u);
  EXPECT_EQ(rig.firmware.blinkPage[laci::blinkDrives + 2], 1);
}

// The board list's entry decides whether the hardware, format and predictive counts count, for a
// plain LACI controller too, and it is asked when the diagnosis runs.
TEST(DiskDiagnosisRun, TheBoardListDecidesTheCountRules) {
  testsupport::TempDir utils;
  // Created before the variable is changed, so the earlier value comes back at the end of the
  // test; being declared after the directory, it does so before the directory goes away.
  testsupport::EnvVarGuard keep("OSTRELUTILSDIR");
  platform::setEnvironmentVariable("OSTRELUTILSDIR", utils.path);
  // The stream is a temporary, closed at the end of this statement, so the list is complete on
  // disk before a controller asks for it.
  std::ofstream(utils.file("pciboards.xml"))
      << "<SSBoardList><PCI><dev id=\"32463245\"><HardwareErrorsSupport>1</HardwareErrorsSupport>"
         "<FormatErrorsSupport>0</FormatErrorsSupport></dev><dev id=\"32473245\"><HardwareErrorsSupport>2"
         "</HardwareErrorsSupport><FormatErrorsSupport>1</FormatErrorsSupport></dev></PCI></SSBoardList>";
  struct Case {
    // Both counts are present on the drive in each row. The first board supports hardware errors
    // and that rule is reported; the second has the value 2 there, which does not count as
    // support, so the format rule is next; the third is not in the list and neither count matters.
    std::uint32_t board;
    std::vector<std::string> errors;
  } cases[] = {
      {0x32463245, {"The drive returned a bad hardware status"}},
      {0x32473245, {"The drive returned a Format (Remapping defects) status"}},
      {0x12345678, {}},
  };
  for (const Case& c : cases) {
    Member m = cleanMember(0, 0, "BOARD00");
    platform::writeLe16(m.mnp.data() + laci::mnpHardwareErrors, 3);
    platform::writeLe16(m.mnp.data() + laci::mnpFormatErrors, 1);
    Rig rig({m});
    // Written after the Rig has constructed the controller, so an answer kept from construction
    // would belong to another board and fail the row. The number's hexadecimal digits are the id
    // looked up in the list.
    platform::writeLe32(rig.controller->IdControllerData() + laci::boardId, c.board);
    DiskDiagnosis diagnosis("DiskDiagnosis", rig.volume.get());
    const XmlObject result = rig.run(diagnosis);
    ASSERT_EQ(result.childCount(), 1u);
    EXPECT_EQ(captionsOf(result.getChildren()[0], "error"), c.errors) << std::hex << c.board;
  }
}

TEST(DiskDiagnosisSettings, TheWarrantySentenceClosesAroundTheAddressOrEndsWithoutIt) {
  const std::string lead = "To verify it, contact the nearest VK support provider (";
  EXPECT_EQ(diskdiag::WarrantyText(lead, "https://support.example/"),
            "To verify it, contact the nearest VK support provider (https://support.example/).");
  // Without an address the opening parenthesis goes, and the blank before it as well, so that the
  // full stop follows the last word directly.
  EXPECT_EQ(diskdiag::WarrantyText(lead, ""), "To verify it, contact the nearest VK support provider.");
}

TEST(DiskDiagnosisSettings, TheSupportAddressIsASettingEmptyByDefault) {
  namedfiletest::Places places;
  // A configuration file that does not exist is a normal state and gives an empty address without
  // an exception; just a file that is there but cannot be used is reported.
  EXPECT_EQ(DiskDiagnosis::SupportAddress("none.xml"), "");
  std::ofstream("diagconfig.xml")
      << "<diagConfig><tc name=\"libdiskbench.so\" load=\"1\"><diskDiagnosis supportAddress=\"https://support.example/\"/>"
         "</tc></diagConfig>";
  EXPECT_EQ(DiskDiagnosis::SupportAddress(), "https://support.example/");
  // The valid file is removed first, so that the cases below start without one and a leftover
  // address cannot be taken for their result.
  std::filesystem::remove("diagconfig.xml");
  // A configuration there but unusable is named for what it is.
  namedfiletest::expectEachCaseNamed(
      places, "diagconfig.xml",
      [] {
        // Success and failure are both turned into text, and the prefix "read: " marks a file that
        // was accepted. An unusable file that was silently taken as empty would show up by that
        // prefix.
        try {
          return "read: " + DiskDiagnosis::SupportAddress();
        } catch (const ZunError& error) {
          return error.caption + ": " + error.text;
        }
      },
      "Improper XML file", "read: ");
}

}  // namespace
