#include "vm/health/healthdriverfacade.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debugcapture.h"
#include "platform/machine/machine.h"
#include "platform/sysman/machine_health.h"
#include "vm/health/healthhelpers.h"
#include "vm/health/healthrequests.h"
#include "vm/health/healthsimmachine.h"
#include "vm/health/healthstructures.h"
#include "vm/iml/propertydata.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// Entries numbered from 5: a caution, an informational one, a failed one and a corrected memory error.
std::string logMachine(const std::string& attributes = "", const std::string& tables = "") {
  return "<machine><healthDriver version='3.4.1' " + attributes + ">" + tables +
         "<iml number='5' class='2' code='1' severity='9' time='2026-11-30 08:15' text='Fan failed'/>"
         "<iml class='3' code='2' severity='2' time='2026-11-30 08:20' text='Supply inserted'/>"
         "<iml class='9' code='77' severity='15' time='2026-11-30 08:25' text='Something else'/>"
         "<iml class='33' code='2' severity='9' time='2026-11-30 08:30' text='A note'/>"
         "</healthDriver></machine>";
}

HealthDriverFacadeImpl& facade() { return *static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade()); }

// The raw entry of that number (the first numbered at least that), its length field at 12.
std::vector<std::uint8_t> entry(int number) {
  std::vector<std::uint8_t> block(331, 0);
  block[12] = 0;
  block[13] = 1;
  OsDevice* device = facade().openDevice(0);
  EXPECT_TRUE(ReadImlEntry(&facade(), device, block.data(), number)) << number;
  facade().closeDevice(device);
  return block;
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

std::string numbersOfLoad() {
  facade().loadIMLRecords();
  std::string text;
  for (std::uint64_t i = 0; i < facade().imlRecordCount(); ++i)
    text += std::to_string(facade().getIMLRecord(static_cast<int>(i))->GetNumber()) + " ";
  return text;
}

TEST(HealthFacadeLog, AppendsKeepATextOfUpTo193Characters) {
  healthtest::Machine machine{logMachine()};
  struct Case {
    std::size_t length;
    std::size_t kept;
  } cases[] = {{193, 193}, {194, 192}, {0, 0}, {10, 10}};
  int number = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'n');
    for (std::size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
    LogImlMessage(text);
    const std::vector<std::uint8_t> e = entry(number);
    EXPECT_EQ(u32(e, 14), static_cast<std::uint32_t>(number));
    EXPECT_EQ(e[12] | e[13] << 8, static_cast<int>(c.kept + 30));
    EXPECT_EQ(e[19], 2);
    EXPECT_EQ(e[20] | e[21] << 8, 33);
    EXPECT_EQ(e[22] | e[23] << 8, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 24, e.begin() + 30), std::vector<std::uint8_t>(e.begin() + 30, e.begin() + 36));
    EXPECT_EQ(e[24] * 100 + e[25] >= 2026, true);
    EXPECT_EQ(u32(e, 36), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[40])), text.substr(0, c.kept));
    ++number;
  }
  // The failed event of the diagnostics class, and an informational one.
  LogImlDiagsEvent(4, "Disk test failed", 1);
  LogImlDiagsEvent(5, "Disk test passed", 0);
  EXPECT_EQ(entry(number)[19], 15);
  EXPECT_EQ(entry(number + 1)[19], 2);
  EXPECT_EQ(entry(number)[20], 15);
}

// A note cut at the limit keeps whole characters: a UTF-8 character the cut would split is left out
// rather than kept as a lead byte, which the log would show as a character nobody wrote.
TEST(HealthFacadeLog, ANoteCutAtTheLimitEndsOnAWholeCharacter) {
  healthtest::Machine machine{logMachine()};
  auto repeated = [](const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t kept;
  } cases[] = {
      {"two-byte characters split by the cut", "a" + repeated("\xC3\xA9", 150), 191},
      {"two-byte characters ending at the cut", repeated("\xC3\xA9", 150), 192},
      {"three-byte characters split after their lead", "aa" + repeated("\xE2\x82\xAC", 100), 191},
      {"three-byte characters split after two bytes", "a" + repeated("\xE2\x82\xAC", 100), 190},
      {"bytes that are no UTF-8", repeated("\xA9", 200), 192},
  };
  int number = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogImlMessage(c.text);
    const std::vector<std::uint8_t> e = entry(number++);
    EXPECT_EQ(e[12] | e[13] << 8, static_cast<int>(c.kept + 30));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[40])), c.text.substr(0, c.kept));
  }
}

// The log's schema is built once per facade: a second load finds the same class objects, and its records'
// types belong to them.
TEST(HealthFacadeLog, TheSchemaIsBuiltOnceOverTwoLoads) {
  healthtest::Machine machine{logMachine()};
  auto classCount = [] {
    Enumeration<IMLClass*> all;
    facade().getIMLClasses(all);
    std::size_t n = 0;
    while (all.HasMoreElements()) all.NextElement(), ++n;
    return n;
  };
  facade().loadIMLRecords();
  IMLClass* fans = facade().getIMLClass(2);
  ASSERT_NE(fans, nullptr);
  const std::size_t classes = classCount();
  facade().loadIMLRecords();
  EXPECT_EQ(facade().getIMLClass(2), fans);
  EXPECT_EQ(classCount(), classes);
  ASSERT_GT(facade().imlRecordCount(), 0u);
  IMLRecordType* first = facade().getIMLRecord(0)->GetRecordType();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetClass(), fans);  // entry 5 is of class 2
}

TEST(HealthFacadeLog, SeverityAndCountByIndexFromTheFirstNumber) {
  healthtest::Machine machine{logMachine()};
  // Index 2 from first number 5 is entry 7 (failed): repaired, with a new last-update time.
  const std::vector<std::uint8_t> before = entry(7);
  EXPECT_TRUE(dvmImlChangeSeverity(2, 6));
  const std::vector<std::uint8_t> after = entry(7);
  EXPECT_EQ(after[19], 6);
  EXPECT_NE(std::vector<std::uint8_t>(before.begin() + 30, before.begin() + 36),
            std::vector<std::uint8_t>(after.begin() + 30, after.begin() + 36));
  // Index 1 is entry 6, informational: it stays.
  dvmImlChangeSeverity(1, 6);
  EXPECT_EQ(entry(6)[19], 2);
  // Past the end: nothing is written anywhere.
  dvmImlChangeSeverity(40, 6);
  EXPECT_EQ(numbersOfLoad(), "5 6 7 8 ");

  // The count names entries the same way: index 3 is entry 8, and index 2 the entry just repaired.
  EXPECT_TRUE(dvmImlIncrementCount(3));
  dvmImlIncrementCount(3);
  EXPECT_EQ(u32(entry(8), 36), 3u);
  dvmImlIncrementCount(2);
  EXPECT_EQ(u32(entry(7), 36), 2u);
  EXPECT_EQ(u32(entry(5), 36), 1u);
  dvmImlIncrementCount(40);
  EXPECT_EQ(numbersOfLoad(), "5 6 7 8 ");
}

// Severity and count of the entries of those numbers, as "severity/count" each.
std::string severitiesAndCounts(std::initializer_list<int> numbers) {
  std::string text;
  for (int number : numbers) {
    const std::vector<std::uint8_t> e = entry(number);
    text += std::to_string(e[19]) + "/" + std::to_string(u32(e, 36)) + " ";
  }
  return text;
}

// The numbers jump (5, 6, 20, 21): a place counts entries, not numbers, as the log document does, so a
// change lands on the entry at that place, and past the last place on none; a list walks the log once.
TEST(HealthFacadeLog, PlacesCountTheEntriesOfALogWhoseNumbersJump) {
  healthtest::Machine machine{
      "<machine><healthDriver version='3.4.1'>"
      "<iml number='5' class='2' code='1' severity='9' time='2026-11-30 08:15' text='Fan failed'/>"
      "<iml class='3' code='2' severity='9' time='2026-11-30 08:20' text='Supply inserted'/>"
      "<iml number='20' class='9' code='77' severity='15' time='2026-11-30 08:25' text='Something else'/>"
      "<iml class='33' code='2' severity='9' time='2026-11-30 08:30' text='A note'/>"
      "</healthDriver></machine>"};
  ASSERT_EQ(numbersOfLoad(), "5 6 20 21 ");
  EXPECT_TRUE(dvmImlChangeSeverity(2, 6));
  EXPECT_EQ(severitiesAndCounts({5, 6, 20, 21}), "9/1 9/1 6/1 9/1 ");
  EXPECT_TRUE(dvmImlIncrementCount(3));
  EXPECT_EQ(severitiesAndCounts({5, 6, 20, 21}), "9/1 9/1 6/1 9/2 ");

  EXPECT_EQ(dvmImlChangeSeverities({3, 1, 9}, 6), -1);
  EXPECT_EQ(dvmImlIncrementCounts({2, 2, 0, 4}), -1);
  EXPECT_EQ(severitiesAndCounts({5, 6, 20, 21}), "9/2 6/1 6/3 6/2 ");
  EXPECT_EQ(numbersOfLoad(), "5 6 20 21 ");

  // A driver failing the log fails the list at its first place.
  machine.describe([](platform::HealthDriverDescription& d) { d.imlRefused = true; });
  EXPECT_EQ(dvmImlIncrementCounts({1, 2}), 0);
  EXPECT_EQ(dvmImlChangeSeverities({0}, 6), 0);
}

// A count already at the largest the entry holds (one damaged, or edited) stays there when counted again,
// its last update stamped: it wrapped round to 0, as if the event had never occurred.
TEST(HealthFacadeLog, ACountAtItsLargestStaysThere) {
  healthtest::Machine machine{
      "<machine><healthDriver version='3.4.1'>"
      "<iml number='5' class='2' code='1' severity='9' time='2026-11-30 08:15' count='4294967295' text='Fan failed'/>"
      "<iml class='3' code='2' severity='9' time='2026-11-30 08:20' count='4294967294' text='Supply inserted'/>"
      "</healthDriver></machine>"};
  const std::vector<std::uint8_t> before = entry(5);
  EXPECT_TRUE(dvmImlIncrementCount(0));
  EXPECT_EQ(dvmImlIncrementCounts({1, 1}), -1);
  const std::vector<std::uint8_t> after = entry(5);
  EXPECT_EQ(u32(after, 36), 4294967295u);
  EXPECT_NE(std::vector<std::uint8_t>(before.begin() + 30, before.begin() + 36),
            std::vector<std::uint8_t>(after.begin() + 30, after.begin() + 36));
  EXPECT_EQ(u32(entry(6), 36), 4294967295u);
}

// A driver that answers the log's reads and refuses every rewrite of an entry.
struct RefusedRewrites {
  RefusedRewrites() {
    platform::registerDevice(healthdriver::deviceName, [](int& error) -> std::unique_ptr<platform::Device> {
      auto inner = platform::sim::openHealthDriver(error);
      if (!inner) return nullptr;
      return std::make_unique<Refusing>(std::move(inner));
    });
  }
  struct Refusing : platform::Device {
    explicit Refusing(std::unique_ptr<platform::Device> inner) : inner(std::move(inner)) {}
    int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                std::uint32_t* returned) override {
      healthdriver::EventLogInput request{};
      if (code == healthdriver::ioctlEventLog && inSize >= sizeof request) std::memcpy(&request, in, sizeof request);
      constexpr int generalFailure = 31;
      if (code == healthdriver::ioctlEventLog && request.command == healthdriver::imlUpdate) return generalFailure;
      return inner->control(code, in, inSize, out, outSize, returned);
    }
    std::unique_ptr<platform::Device> inner;
  };
};

// A change the driver fails (every log request answered 0x87, or the rewrite refused) is one, while an
// entry that is not there or is informational is nothing to change; the log stays as it was.
TEST(HealthFacadeLog, AChangeTheDriverFailsIsAFailureAndNoSuchEntryIsNone) {
  enum class Driver { Sound, FailingTheLog, RefusingRewrites };
  struct Case {
    const char* what;
    Driver driver;
    bool (*change)();
    bool answer;
  } cases[] = {
      {"repair past the end", Driver::Sound, [] { return dvmImlChangeSeverity(40, 6); }, true},
      {"repair an informational entry", Driver::Sound, [] { return dvmImlChangeSeverity(1, 6); }, true},
      {"count past the end", Driver::Sound, [] { return dvmImlIncrementCount(40); }, true},
      {"repair, the log failing", Driver::FailingTheLog, [] { return dvmImlChangeSeverity(2, 6); }, false},
      {"count, the log failing", Driver::FailingTheLog, [] { return dvmImlIncrementCount(3); }, false},
      {"repair, the rewrite refused", Driver::RefusingRewrites, [] { return dvmImlChangeSeverity(2, 6); }, false},
      {"count, the rewrite refused", Driver::RefusingRewrites, [] { return dvmImlIncrementCount(3); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    healthtest::Machine machine{logMachine()};
    const std::vector<std::uint8_t> before[] = {entry(6), entry(7), entry(8)};
    // Reads pass the refusing driver, so the log is read back through it.
    std::unique_ptr<RefusedRewrites> refusing;
    if (c.driver == Driver::RefusingRewrites) refusing = std::make_unique<RefusedRewrites>();
    if (c.driver == Driver::FailingTheLog) machine.describe([](platform::HealthDriverDescription& d) { d.imlRefused = true; });
    EXPECT_EQ(c.change(), c.answer);
    machine.describe([](platform::HealthDriverDescription& d) { d.imlRefused = false; });
    EXPECT_EQ(entry(6), before[0]);
    EXPECT_EQ(entry(7), before[1]);
    EXPECT_EQ(entry(8), before[2]);
    EXPECT_EQ(numbersOfLoad(), "5 6 7 8 ");
  }
}

TEST(HealthFacadeLog, ClearEmptiesTheLogAndSaysWhetherItHappened) {
  healthtest::Machine machine{logMachine()};
  EXPECT_EQ(numbersOfLoad(), "5 6 7 8 ");
  EXPECT_TRUE(dvmImlClear());
  EXPECT_EQ(numbersOfLoad(), "");
  machine.describe([](platform::HealthDriverDescription& d) { d.imlRefused = true; });
  EXPECT_FALSE(dvmImlClear());
}

// A driver whose log reads give the same entry whatever is asked, numbered 3 with the given length;
// `echo` numbers it as the entry asked for instead, so the numbers move on for ever.
struct StuckLog {
  explicit StuckLog(std::uint16_t length, bool echo = false) {
    platform::registerDevice(healthdriver::deviceName, [length, echo](int& error) -> std::unique_ptr<platform::Device> {
      auto inner = platform::sim::openHealthDriver(error);
      if (!inner) return nullptr;
      return std::make_unique<Stuck>(std::move(inner), length, echo);
    });
  }
  struct Stuck : platform::Device {
    Stuck(std::unique_ptr<platform::Device> inner, std::uint16_t length, bool echo)
        : inner(std::move(inner)), length(length), echo(echo) {}
    int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                std::uint32_t* returned) override {
      if (code != healthdriver::ioctlEventLog) return inner->control(code, in, inSize, out, outSize, returned);
      healthdriver::EventLogInput request{};
      std::memcpy(&request, in, std::min<std::size_t>(inSize, sizeof request));
      auto* o = static_cast<std::uint8_t*>(out);
      std::memset(o, 0, outSize);
      o[8] = 40;                                   // bytes returned
      o[32] = static_cast<std::uint8_t>(length);  // the entry's own length
      const std::uint32_t number = echo ? request.index : 3;
      std::memcpy(o + 34, &number, 4);             // its event number
      o[32 + 7] = 9;                               // severity
      return 0;
    }
    std::unique_ptr<platform::Device> inner;
    std::uint16_t length;
    bool echo;
  };
};

TEST(HealthFacadeLog, ALoadEndsOnAnEntryThatDoesNotMoveTheLogOn) {
  struct Case {
    std::uint16_t length;
    const char* numbers;
  } cases[] = {{0, "3 3 "}, {40, "3 3 "}};
  for (const Case& c : cases) {
    healthtest::Machine machine{logMachine()};
    StuckLog stuck(c.length);
    EXPECT_EQ(numbersOfLoad(), c.numbers) << c.length;
  }
  // Entries that all say 0 while their numbers move on: the load still ends, a byte of the log's size
  // (31500 bytes for a driver that does not tell it) taken for each.
  {
    healthtest::Machine machine{logMachine()};
    StuckLog echoing(0, true);
    facade().loadIMLRecords();
    EXPECT_EQ(facade().imlRecordCount(), 31500u);
  }
  // A sound driver: the whole log, and the schema built once.
  healthtest::Machine machine{logMachine()};
  EXPECT_EQ(numbersOfLoad(), "5 6 7 8 ");
  const std::size_t classes = facade().imlClassCount();
  EXPECT_EQ(numbersOfLoad(), "5 6 7 8 ");
  EXPECT_EQ(facade().imlClassCount(), classes);
  EXPECT_EQ(facade().getIMLClass(16), nullptr);
  EXPECT_EQ(facade().imlClassCount(), classes);
  EXPECT_EQ(facade().getIMLRecord(4), nullptr);
}

// The machine's log edited so that the first entry's length says 0 (an entry of the hand-written state:
// length, number, severity at 7, class at 8, code at 10, both times, the count, the event data). The
// entry is read and so is every one after it: the failed memory error behind it is still found, and
// the entry itself can be repaired and counted.
TEST(HealthFacadeLog, AnEntryWhoseLengthSaysNothingDoesNotEndTheLoad) {
  healthtest::Machine machine{"<machine><healthDriver version='3.4.1'/></machine>"};
  ASSERT_TRUE(platform::updateMachineState(machine.writeDir.path, platform::healthImlItem, [](std::string& content, bool) {
    content = "000001000000000902000200141a0b1e080f141a0b1e080f01000000010100030253797300\n"
              "210002000000000f03000100141a0b1e0814141a0b1e0814010000000203534e00\n";
    return true;
  }));
  EXPECT_EQ(numbersOfLoad(), "1 2 ");
  ImlMemoryErrorLocation location;
  EXPECT_TRUE(dvmFindMemoryErrorInIml(location));
  EXPECT_EQ(location.module, 3);
  EXPECT_EQ(location.slot, 2);
  // Repaired and counted, the entry keeps its class, code, first time and text, its length now told.
  const std::vector<std::uint8_t> before = entry(1);
  EXPECT_TRUE(dvmImlChangeSeverity(0, 6));
  EXPECT_TRUE(dvmImlIncrementCount(0));
  const std::vector<std::uint8_t> after = entry(1);
  EXPECT_EQ(after[12] | after[13] << 8, 37);
  EXPECT_EQ(after[19], 6);
  EXPECT_EQ(u32(after, 36), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 20, after.begin() + 30),
            std::vector<std::uint8_t>(before.begin() + 20, before.begin() + 30));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data()) + 45), "Sys");
  EXPECT_EQ(numbersOfLoad(), "1 2 ");
}

TEST(HealthFacadeSlots, CountsFollowTheDriverVersion) {
  const std::string tables = "<table code='351' bytes='06 00 00 08'/><table code='151' bytes='02 00 00 00 04'/>"
                             "<table code='251' bytes='07 00 00'/><table code='159' param='1' bytes='00 01 00'/>"
                             "<table code='159' param='2' bytes='00 02 00'/>";
  struct Case {
    const char* version;
    int fans;
  } cases[] = {{"3.4.0", 8}, {"3.3.9", 6}, {"4.0.0", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    healthtest::Machine machine{"<machine><healthDriver version='" + std::string(c.version) + "'>" + tables +
                                "</healthDriver></machine>"};
    vm::detail::resetNewHealthDriverForTests();
    EXPECT_EQ(facade().fanSlotCount(), c.fans);
    EXPECT_EQ(facade().powerSlotCount(), 2);
    EXPECT_EQ(facade().tempSensorCount(), 7);
    EXPECT_TRUE(facade().powerSlotFlag(1));
    EXPECT_FALSE(facade().powerSlotFlag(2));
  }
  // A failing table gives 0 with its line.
  healthtest::Machine failing{"<machine><healthDriver version='3.4.0' failTables='351 151'>" + tables + "</healthDriver></machine>"};
  const std::string log = testsupport::debugOutputOf([] { EXPECT_EQ(facade().fanSlotCount(), 0); EXPECT_EQ(facade().powerSlotCount(), 0); });
  EXPECT_NE(log.find("IOCTL failed to retrieve the fan Slot Count"), std::string::npos) << log;
  EXPECT_NE(log.find("IOCTL failed to retrieve the power Slot Count"), std::string::npos) << log;
  // The process's slot list never shrinks (earlier tests may have filled it up to 8), and a failed count
  // adds none.
  EXPECT_EQ(facade().getFanSlot(8), nullptr);
}

TEST(HealthFacadeSlots, AnUninitialisedDriverHandsOutTheSlotUnrefreshed) {
  healthtest::Machine machine{"<machine><healthDriver version='3.4.0' initStatus='pending'><table code='351' bytes='02 00 00 02'/>"
                              "</healthDriver></machine>"};
  FanSlot* slot = nullptr;
  const std::string log = testsupport::debugOutputOf([&] { slot = facade().getFanSlot(1); });
  EXPECT_NE(slot, nullptr);
  EXPECT_NE(log.find("Health Driver is not yet initialized..Retrying.. \n"), std::string::npos);
  EXPECT_EQ(machine.counts.table(healthdriver::dtFanBasic), 0);
  EXPECT_EQ(facade().getFanSlot(2), nullptr);
}

TEST(HealthFacadeMemoryError, FindsACorrectedMemoryErrorOfCautionOrFailed) {
  struct Case {
    const char* entries;
    bool found;
    int module;
    int slot;
  } cases[] = {
      {"<iml class='3' code='1' severity='2' data='00'/>", false, 0, 0},
      {"<iml class='3' code='1' severity='9'/>", false, 0, 0},
      {"<iml class='4' code='1' severity='15'/>", false, 0, 0},
      {"<iml class='3' code='1' severity='9' data='00 02'/>", true, 2, 0},
      // Module 0 is no answer: the search goes on, and the last one seen stays in the result.
      {"<iml class='3' code='1' severity='15' data='03 00'/>", false, 0, 3},
      {"<iml class='3' code='1' severity='15' data='03 00'/><iml class='3' code='2' severity='15' data='01 04'/>"
       "<iml class='3' code='1' severity='9' data='01 04'/>", true, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    healthtest::Machine machine{std::string("<machine><healthDriver version='3.4.0'>") + c.entries + "</healthDriver></machine>"};
    ImlMemoryErrorLocation location;
    EXPECT_EQ(dvmFindMemoryErrorInIml(location), c.found);
    EXPECT_EQ(location.healthAvailable, 1);
    EXPECT_EQ(location.module, c.module);
    EXPECT_EQ(location.slot, c.slot);
  }
  healthtest::Machine absent{"<machine><healthDriver present='no'/></machine>"};
  ImlMemoryErrorLocation location;
  location.healthAvailable = 7;
  EXPECT_FALSE(dvmFindMemoryErrorInIml(location));
  EXPECT_EQ(location.healthAvailable, 0);
}

}  // namespace
