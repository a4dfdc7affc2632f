/*
 * Checks the memory figures, the queries, the event search and the error report against fixed
 * inputs. The figures come from a FixedProc, which stands in for the host's memory information
 * while it is in scope, so the expected kilobytes do not depend on the machine running the tests.
 * Debug output is switched on just around the calls whose log is compared and switched off again
 * afterwards.
 */
#include "memoryusage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/memory/memory_status.h"
#include "tc/memory/component/rambenchtestsupport.h"

namespace {

TEST(MemoryUsage, TheFourFiguresInKilobytesAsTechnicalDetails) {
  ramtest::FixedProc proc;
  XmlObject element;
  element.setName("device");
  GetMemoryUsageInfo(element);
  std::string names;
  std::vector<unsigned long long> kilobytes;
  for (const XmlObject* property : element.selectNodes("property")) {
    names += property->getAttribute("name") + "|" + property->getAttribute("caption") + "|" +
             property->getAttribute("techDetail") + " ";
    const std::string value = property->getAttribute("value");
    // Everything from the first space on must be the unit, which also pins the single space;
    // stoull then reads the digits and stops at that space.
    EXPECT_EQ(value.substr(value.find(' ')), " Kbytes");
    kilobytes.push_back(std::stoull(value));
  }
  EXPECT_EQ(names,
            "totalRam|Total RAM accessible to OS|1 freeRam|Free RAM|1 totalVirtualRam|Total Virtual|1 "
            "freeVirtualRam|Free Virtual|1 ");
  ASSERT_EQ(kilobytes.size(), 4u);
  EXPECT_EQ(kilobytes[0], 8388608u);
  EXPECT_EQ(kilobytes[1], 6291456u);
  // The process's own size is taken from its address space.
  EXPECT_EQ(kilobytes[2] - kilobytes[3], 1048576u);
}

// A simulated machine's operating system has the described memory, less what this host's processes use
// (8 GB of which 6 are free: 2 in use).
TEST(MemoryUsage, ASimulatedMachinesFiguresAreItsDescribedMemory) {
  ramtest::FixedProc proc;
  constexpr std::uint64_t described = 272ull << 30;
  platform::setDescribedPhysicalMemory(described);
  // Clears the described size on every way out of the test, a thrown exception included, so that
  // it does not carry over into later tests in the process.
  struct Reset {
    ~Reset() { platform::setDescribedPhysicalMemory(std::nullopt); }
  } reset;
  XmlObject element;
  element.setName("device");
  GetMemoryUsageInfo(element);
  auto kilobytes = [&](const char* name) {
    const XmlObject* property = element.selectNode("property", std::string("@name='") + name + "'");
    return property ? std::stoull(property->getAttribute("value")) : 0ull;
  };
  EXPECT_EQ(kilobytes("totalRam"), described >> 10);
  // 272 GB is 285212672 KB; less the 2 GB in use, 2097152 KB, that leaves 283115520 KB free.
  EXPECT_EQ(kilobytes("freeRam"), (described >> 10) - 2097152u);
  EXPECT_EQ(FindTotalKMemory(), (described >> 10) - 2097152u);
  // Less described than the host uses: nothing is free.
  platform::setDescribedPhysicalMemory(1ull << 30);
  EXPECT_EQ(FindTotalKMemory(), 0u);
}

TEST(MemoryUsage, TheAvailableKilobytesKeepTheirHighBitsUpToTheCap) {
  // The two cases around the cap differ by 1 KB and must give the same answer: 4294967295 fits
  // exactly, 4294967296 is limited. Text without a MemAvailable line counts as 0.
  const struct {
    const char* meminfo;
    std::uint32_t kilobytes;
  } cases[] = {{"MemAvailable:   6291456 kB\n", 6291456},
               // 8 GB and 9 GB: the byte count's low 32 bits would give 0 and 1048576.
               {"MemAvailable:   8388608 kB\n", 8388608},
               {"MemAvailable:   9437184 kB\n", 9437184},
               {"MemAvailable:   4294967295 kB\n", 0xFFFFFFFFu},
               {"MemAvailable:   4294967296 kB\n", 0xFFFFFFFFu},
               {"MemTotal:   4 kB\n", 0}};
  for (const auto& c : cases) {
    ramtest::FixedProc proc(c.meminfo);
    EXPECT_EQ(FindTotalKMemory(), c.kilobytes) << c.meminfo;
  }
}

TEST(MemoryUsage, ResilientMemoryQueriesAnswerNothingAndLeaveTheirBuffersCleared) {
  // Filled with a non-zero pattern so that clearing shows. The longest query clears 116 bytes, and
  // byte 116 must keep 0xAA, which proves that nothing is written past the given length.
  std::vector<std::uint8_t> buffer(120, 0xAA);
  setDebugOutputEnabled(true);
  const std::string log = testsupport::debugOutputOf([&] {
    EXPECT_EQ(GetAMPResMemConfig(buffer.data(), 116), nullptr);
    EXPECT_EQ(GetAMPResMemStatus(buffer.data(), 24), nullptr);
    EXPECT_EQ(GetAMPResMemCartStatus(1, buffer.data(), 60), nullptr);
    EXPECT_EQ(GetAMPResMemDIMMStatus(3, 1, buffer.data(), 56), nullptr);
  });
  setDebugOutputEnabled(false);
  // Output was enabled during the queries, so an empty log means that a missing device is not
  // reported as an error.
  EXPECT_EQ(log, "");
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 116), std::vector<std::uint8_t>(116, 0));
  EXPECT_EQ(buffer[116], 0xAA);
  EXPECT_EQ(AmpDeviceIoControl(ampIoctlCode, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(TestDimmErrorInjectionCtrl(16, 1, 1, 0, 0x17FFFFFF), 0u);
  EXPECT_EQ(TestDimmErrorInjectionCtrl(0, 0, 0, 0, 0), 0u);
}

TEST(MemoryUsage, TheEventSearchFindsNothingAndMinutesCountFrom1980WithoutLeapDays) {
  // Starts at a value the search never gives, so the -1 below must have been written by the call.
  std::int32_t id = 7;
  EXPECT_FALSE(FindImlEvent(3, 1, 5, &id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(FindImlEvent(3, 1, -1, nullptr));
  std::uint8_t record[imlEventRecordSize];
  EXPECT_EQ(ReadNextImlEvent(record), 3);

  // 1 March 1980 is 31 + 28 days in, although 1980 was a leap year. 31 December is 334 + 30 = 364
  // days in. The year 6100 gives 4120 * 365 * 1440 = 2165472000 minutes, more than 31 bits hold.
  const struct {
    ImlCalendarTime time;
    std::int32_t minutes;
  } cases[] = {{{1980, 1, 1, 0, 0}, 0},
               {{1980, 3, 1, 0, 0}, 84960},
               {{1979, 12, 31, 0, 0}, -1},
               {{1980, 1, 1, 1, 1}, 61},
               {{1981, 1, 1, 0, 0}, 525600},
               // Outside 2 to 12 counts as January.
               {{1980, 13, 2, 0, 0}, 1440},
               {{1980, 0, 2, 0, 0}, 1440},
               {{1980, 12, 31, 23, 59}, 364 * 1440 + 23 * 60 + 59},
               // Past 2^31 minutes the count turns negative: -1.
               {{6100, 1, 1, 0, 0}, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(MinutesSince1980(c.time), c.minutes) << c.time.year << "-" << c.time.month << "-" << c.time.day;
}

TEST(MemoryUsage, TheLastErrorIsReportedWithItsMessage) {
  setDebugOutputEnabled(true);
  std::uint32_t code = 0;
  const std::string log = testsupport::debugOutputOf([&] {
    // Set right before the call, inside the capture, so that no other library call can change
    // errno in between.
    errno = ENOENT;
    code = OutputDebugLastError("GetAMPResMemConfig() failed");
  });
  setDebugOutputEnabled(false);
  EXPECT_EQ(code, static_cast<std::uint32_t>(ENOENT));
  // rfind from position 0 is a test for the prefix. The message after it is only required to be
  // non-empty, since its wording belongs to the platform.
  EXPECT_EQ(log.rfind("GetAMPResMemConfig() failed error:2 ", 0), 0u) << log;
  EXPECT_GT(log.size(), std::string("GetAMPResMemConfig() failed error:2 ").size());
}

}  // namespace
