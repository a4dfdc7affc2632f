#include "legacytestframework.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text/debugoutput.h"
#include "debugcapture.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/memory/algorithms/addressalgorithm.h"
#include "tc/memory/algorithms/marchalgorithm.h"
#include "tc/memory/inventory/memdevice.h"
#include "memoryerror.h"
#include "platform/files/fs.h"
#include "platform/memory/physical_pages.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "tc/memory/algorithms/memorytestsupport.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "testsupport.h"
#include "platform/sysman/machine_bmc.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/pciaccess.h"
#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/machinebmc.h"
#include "vm/memory/machinememory.h"

namespace {

// The run's prescribed pause, shrunk; before any static object asks the clock (tests do at start-up).
__attribute__((constructor(101))) void shrinkTheClock() { ::setenv("OSTRELTIMESCALE", "0.01", 0); }

// Hands out `chunks` chunks of `chunkBytes` from position 0 and writes down every call.
class RecordingAllocator : public Allocator {
 public:
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "RecordingAllocator"; }
  Persistent* Clone() const override { return new RecordingAllocator(); }
  void Open(std::uint64_t& start, std::uint64_t& end, std::uint64_t& chunkSize, std::uint64_t& chunkCount) override {
    askedEnd = end;
    askedChunkSize = chunkSize;
    calls += "open ";
    if (!openFailure.empty()) throw ZunError(openFailure, "", "");
    start = 0;
    chunkSize = chunkBytes;
    end = chunks * chunkBytes;
    chunkCount = chunks;
  }
  void* AllocateChunk(std::uint64_t position, std::uint64_t length) override {
    calls += formatString("chunk@%llu ", static_cast<unsigned long long>(position));
    message = formatString("[AllocateChunk] current = 0x%X", static_cast<unsigned>(position));
    if (position / chunkBytes == nullFrom) return nullptr;
    buffer.assign(length, 0);
    return buffer.data();
  }
  void ReleaseChunk() override { calls += "release "; }
  void Close() override { calls += "close "; }
  void DumpState() override {
    std::ofstream(memoryDetailsLogName, std::ios::app) << " Dump of pfn table:\n";
  }

  std::uint64_t chunks = 5;
  std::uint64_t chunkBytes = 64;
  std::uint64_t nullFrom = ~0ull;
  std::uint64_t askedEnd = 0, askedChunkSize = 0;
  std::string openFailure;  // a caption Open throws, the text empty
  std::string calls;
  std::vector<std::uint8_t> buffer;
};

// Passes every chunk, except that it fails (a compare mismatch) or cancels the test at a given chunk.
class ScriptedAlgorithm : public TestAlgorithm {
 public:
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "ScriptedAlgorithm"; }
  Persistent* Clone() const override { return new ScriptedAlgorithm(); }
  std::uint64_t Run(void* block, std::uint64_t) override {
    ++runs;
    // The first chunk lasts into the next second of the SEL clock.
    if (runs == 1 && intoNextSecond)
      for (const std::int64_t second = platform::secondsSinceEpoch(); platform::secondsSinceEpoch() == second;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (runs == failAt) ThrowCompareMismatch("error from March Algorithm\n", block, 1, 0);
    if (runs == cancelAt && test) test->Cancel();
    return 0;
  }
  int runs = 0;
  int failAt = -1;
  int cancelAt = -1;
  bool intoNextSecond = false;
  Test* test = nullptr;
};

std::vector<std::string> reports;

char* recordReport(const char* text) {
  reports.push_back(text);
  return nullptr;
}

// The percentages of the progress reports sent so far.
std::string percentages() {
  std::string list;
  for (const std::string& report : reports) {
    XmlObject element(report);
    if (element.getName() == "diagUpdate") list += element.getAttribute("percentComplete") + " ";
  }
  return list;
}

// The memory component as the current one, its device with 16 GB, the kernel driver but no health
// driver, a working directory of the test's own.
class LegacyFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chipset's ECC registers are read through the kernel driver after every clean run.
    drivertest::runKernelDriver();
    reports.clear();
    component.SetCallback(recordReport);
    currentTestComponent = &component;
    device.SizeK = "16777216";
    device.largestCacheSize = 4096;
  }
  void TearDown() override {
    currentTestComponent = nullptr;
    setDebugOutputEnabled(false);
  }

  // A framework over the recording allocator and scripted algorithm, its parameters set by `command`.
  std::unique_ptr<LegacyTestFramework> framework(const std::string& command = "<test/>") {
    auto made = std::make_unique<LegacyTestFramework>("marchTest", "March test", "text", &device, allocator, algorithm);
    algorithm->test = made.get();
    made->ResetParameters();
    ParameterList(made->GetParameters()).SetValues(XmlObject(command));
    return made;
  }
  // Runs it: the error's caption and text ("passed" for none), the debug output in `log`.
  std::string run(LegacyTestFramework& test, std::string* log = nullptr) {
    XmlObject command("<test/>");
    std::string outcome = "passed";
    const std::string output = testsupport::debugOutputOf([&] {
      try {
        EXPECT_TRUE(test.DoRun(command));
      } catch (const ZunError& error) {
        outcome = error.caption + ": " + error.text;
      }
    });
    if (log) *log = output;
    return outcome;
  }

  healthtest::Machine machine{"<machine><healthDriver present='no'/></machine>"};
  InTempDirectory cwd;
  MemoryTestComponent component;
  TotalMemoryDevice device{"memory"};
  std::shared_ptr<RecordingAllocator> allocator = std::make_shared<RecordingAllocator>();
  std::shared_ptr<ScriptedAlgorithm> algorithm = std::make_shared<ScriptedAlgorithm>();
};

TEST(LegacyTestFrameworkText, BlockSizesAreWrittenInTheirLargestWholeUnit) {
  const struct {
    std::uint64_t size;
    const char* text;
  } cases[] = {{0, "0"},
               {0xFFFFF, "1048575"},
               {0x100000, "1M"},
               {0x200000, "2M"},
               {0x2000000, "32M"},
               {0x3FFFFFFF, "1023M"},
               {0x40000000, "1G"},
               {0x100000000ull, "4G"},
               {0x17FFFFFFFull, "5G"},
               {0xFFFFFFFFFFull, "1023G"},
               {0x10000000000ull, "1T"},
               {0x3FFFFFFFFFFFFull, "1023T"},
               {0x4000000000000ull, "1P"},
               {~0ull, "16383P"}};
  for (const auto& c : cases) EXPECT_EQ(LegacyTestFramework::formatBlockSize(c.size), c.text) << std::hex << c.size;
}

TEST_F(LegacyFramework, TheCatalogEntryOffersCoverageAndChunkSizeWithTheFlagsOfItsName) {
  auto test = framework();
  XmlObject entry(test->ToXml());
  EXPECT_EQ(entry.getAttribute("quick"), "1");
  EXPECT_EQ(entry.getAttribute("complete"), "1");
  EXPECT_EQ(entry.getAttribute("singleThread"), "1");
  EXPECT_EQ(entry.getAttribute("fieldtest"), "1");
  EXPECT_EQ(entry.getAttribute("destructive"), "0");
  const XmlObject* coverage = entry.selectNode("parameter", "@name='PctTestCoverage'");
  ASSERT_NE(coverage, nullptr);
  EXPECT_EQ(coverage->getAttribute("type") + " " + coverage->getAttribute("defaultValue") + " " +
                coverage->getAttribute("min") + " " + coverage->getAttribute("max"),
            "int 90 1 90");
  const XmlObject* chunk = entry.selectNode("parameter", "@name='chunkSize'");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->getAttribute("type") + " " + chunk->getAttribute("defaultValue") + " " + chunk->getAttribute("min") +
                " " + chunk->getAttribute("max"),
            "int 32M 2097152 4294967296");
  EXPECT_EQ(chunk->getAttribute("description"), "Size of each block to test.  Must be a multiple of the page size (4K)");
  EXPECT_EQ(test->GetTotalMemory(), 16777216ull * 1024);

  LegacyTestFramework random("randomAddressTest", "", "", &device, allocator, algorithm);
  EXPECT_FALSE(random.IsQuick());
  EXPECT_TRUE(LegacyTestFramework().IsQuick());
}

TEST_F(LegacyFramework, CommandValuesOutsideTheRangesAreRefusedBeforeTheRun) {
  const struct {
    const char* command;
    bool accepted;
    std::uint64_t chunkSize;
  } cases[] = {{"<test PctTestCoverage='95'/>", false, 0}, {"<test chunkSize='1M'/>", false, 0},
               {"<test PctTestCoverage='0'/>", false, 0},  {"<test chunkSize='64M'/>", true, 64ull << 20},
               {"<test chunkSize='MAX'/>", true, 4ull << 30}, {"<test/>", true, 32ull << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    bool accepted = true;
    try {
      auto test = framework(c.command);
      run(*test);
    } catch (const FrontendError& error) {
      accepted = false;
      EXPECT_EQ(error.caption, parameterRangeCaption);
    }
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(allocator->askedChunkSize, c.chunkSize);
    }
  }
}

TEST_F(LegacyFramework, ARunCoversTheShareOfMemoryChunkByChunkAndReportsProgress) {
  auto test = framework();
  std::string log;
  setDebugOutputEnabled(true);
  EXPECT_EQ(run(*test, &log), "passed");
  // 16 GB at 90 %: 15,099,494 KB.
  EXPECT_EQ(allocator->askedEnd, 15099494ull * 1024);
  EXPECT_EQ(allocator->calls,
            "open chunk@0 release chunk@64 release chunk@128 release chunk@192 release chunk@256 release close ");
  EXPECT_EQ(algorithm->runs, 5);
  // Five chunks: step 0, a report after every second chunk.
  EXPECT_EQ(percentages(), "1 2 ");
  EXPECT_NE(log.find("LegacyTestFramework::DoRun - Start \n"), std::string::npos);
  EXPECT_NE(log.find(" loop 4: pretend address = "), std::string::npos);
  EXPECT_NE(log.find("number of chunks = 5l\n"), std::string::npos);

  // 460 chunks: step 4, a report after chunks 6, 12, 18 ..., 76 after the last.
  allocator->chunks = 460;
  allocator->calls.clear();
  reports.clear();
  EXPECT_EQ(run(*test), "passed");
  EXPECT_EQ(test->GetPercentDone(), 76);
  EXPECT_EQ(reports.size(), 76u);
}

TEST_F(LegacyFramework, NothingTestedFailsAndARunCutShortPassesSayingHowFarItGot) {
  const struct {
    std::uint64_t chunks;
    std::uint64_t nullFrom;
    const char* outcome;
    const char* calls;
  } cases[] = {
      {5, 0, "Cannot allocate physical pages: ", "open chunk@0 close "},
      {0, ~0ull, "Cannot allocate physical pages: ", "open close "},
      {5, 2, "passed", "open chunk@0 release chunk@64 release chunk@128 close "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    allocator->chunks = c.chunks;
    allocator->nullFrom = c.nullFrom;
    allocator->calls.clear();
    auto test = framework();
    std::string log;
    setDebugOutputEnabled(true);
    EXPECT_EQ(run(*test, &log), c.outcome);
    EXPECT_EQ(allocator->calls, c.calls);
    if (c.nullFrom == 2) {
      EXPECT_NE(log.find(" We should be done now\n Tested 2 of 5 chunks\n"), std::string::npos) << log;
    }
  }
}

TEST_F(LegacyFramework, AMismatchInTheThirdChunkIsReportedAfterTheDumpAndTheLoopLines) {
  algorithm->failAt = 3;
  auto test = framework();
  EXPECT_EQ(run(*test).rfind("Memory compare mismatch: , Failed address 0x0, Expected 0x1, Actual 0x0,Seed: 0", 0), 0u);
  // Released and closed once, no further chunk.
  EXPECT_EQ(allocator->calls, "open chunk@0 release chunk@64 release chunk@128 release close ");
  std::ifstream file(memoryDetailsLogName);
  std::stringstream details;
  details << file.rdbuf();
  const std::string text = details.str();
  const std::size_t error = text.find("error from March Algorithm\n");
  const std::size_t dump = text.find(" Dump of pfn table:\n");
  const std::size_t lines = text.find(" allocator msg: \n [AllocateChunk] current = 0x80\n startAddr = ");
  const std::size_t loop = text.find("\nloop 2: pretend address(from allocator) = ");
  EXPECT_LT(error, dump);
  EXPECT_LT(dump, lines);
  EXPECT_LT(lines, loop);
  EXPECT_NE(loop, std::string::npos) << text;
  EXPECT_NE(text.find(", phyAddr = 0x80, readSize = 64\n\n"), std::string::npos) << text;
}

TEST_F(LegacyFramework, CancelIsNoticedAtTheNextReportAndLetsGoOfTheChunk) {
  allocator->chunks = 20;
  algorithm->cancelAt = 3;
  auto test = framework();
  EXPECT_EQ(run(*test), "Test canceled by user.: ");
  // Reports come after the second, fourth ... chunk: the fourth's sees the cancel.
  EXPECT_EQ(algorithm->runs, 4);
  EXPECT_EQ(allocator->calls,
            "open chunk@0 release chunk@64 release chunk@128 release chunk@192 release close ");
}

TEST_F(LegacyFramework, AnImlMemoryErrorAfterACleanLoopNamesBoardAndDimm) {
  healthtest::Machine withError{
      "<machine><healthDriver version='3.4.0'><iml class='3' code='1' severity='9' data='01 04'/>"
      "</healthDriver></machine>"};
  auto test = framework();
  EXPECT_EQ(run(*test), "Error correction code: Board 1 - DIMM 4");
  EXPECT_EQ(algorithm->runs, 5);
}

// A controller whose SEL is empty and that logs an uncorrectable ECC event for DIMM 12 once it has
// answered the first look at the SEL clock, stamped with that answer; the hardware summary lists its
// memory sensor, without which the log is not read; releaseEccEventController gives them up again.
void installEccEventController(const testsupport::TempDir& machine) {
  std::ofstream(machine.file("sel.bin"), std::ios::binary).flush();
  testsupport::writeTextFile(machine.file("machine.xml"),
                              "<machine><bmc imb='yes'><sel file='sel.bin'/><event afterSelTime='1' "
                              "bytes='01 00 02 00 00 00 00 20 00 04 0C 10 6F A1 FF 0C'/></bmc></machine>");
  platform::registerStandInModule(
      "legacyecc-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&bmctest::standInPciSummary)},
                                {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)},
                                {"GetIPMISummary", reinterpret_cast<void*>(&bmctest::standInIpmiSummary)},
                                {"FreeLastIPMISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)}});
  vm::detail::resetHardwareSummaryLibraryForTests("legacyecc-summary.dll");
  vm::detail::resetIpmiForTests();
  bmctest::ipmiSummaryText() = "<ipmiSummary><property name='sensor' sensortypecode='12' sensornumber='16' "
                               "value='Memory' analogsensor='0'/></ipmiSummary>";
  platform::setMachineBmc(vm::loadMachineBmc(machine.path));
}

void releaseEccEventController() {
  platform::setMachineBmc(nullptr);
  bmctest::ipmiSummaryText() = "<ipmiSummary/>";
  vm::detail::resetHardwareSummaryLibraryForTests();
  vm::detail::resetIpmiForTests();
}

constexpr const char* uncorrectableEccEvents =
    "The IPMI system event log contains records of uncorrectable ECC errors having occurred on one or more DIMMs "
    "since the last time the log was cleared.";

// The controller logs an uncorrectable ECC event for DIMM 12 after the run's first look at the SEL clock.
TEST_F(LegacyFramework, AnEccEventLoggedDuringTheRunFailsItNamingTheDimm) {
  testsupport::TempWriteDir writeDir("legacyecc");
  testsupport::TempDir bmcMachine("legacyeccbmc");
  installEccEventController(bmcMachine);
  auto test = framework();
  std::string log;
  EXPECT_EQ(run(*test, &log), std::string(uncorrectableEccEvents) + ": DIMM 12");
  EXPECT_EQ(algorithm->runs, 5);
  EXPECT_NE(log.find("[LegacyTestFramework::DoRun] Before eccErrorContext.checkContext()\n"), std::string::npos);
  platform::setMachineBmc(nullptr);
  // Without a controller the same run passes.
  vm::detail::resetIpmiForTests();
  EXPECT_EQ(run(*framework()), "passed");
  releaseEccEventController();
}

// After a clean loop the chipset is asked when the maintenance log names no DIMM: its ECC error names
// the record that holds the error address; a configuration space the driver cannot read fails the run
// with the driver's error, never a pass that checked nothing.
TEST_F(LegacyFramework, TheChipsetNamesTheDimmOfItsEccErrorAndARefusedReadFailsTheRun) {
  const std::string notChecked =
      "[LegacyTestFramework::checkEccErrors] Chipset ECC status not checked: PCI config space access via driver "
      "failed\n";
  const struct {
    const char* what;
    bool driver;
    std::uint32_t id;
    std::uint16_t status;
    const char* iml;
    const char* outcome;
    std::uint16_t statusAfter;
  } cases[] = {
      {"error in the second record's range", true, 0x25788086, 0x0080, "", "Error correction code: Board 0 - DIMM 2", 0},
      {"no error bits", true, 0x25788086, 0x7E7E, "", "passed", 0x7E7E},
      {"a chipset the checker does not know", true, 0x20001D8A, 0x0080, "", "passed", 0x0080},
      {"the maintenance log names a DIMM first", true, 0x25788086, 0x0080,
       "<iml class='3' code='1' severity='9' data='01 04'/>", "Error correction code: Board 1 - DIMM 4", 0x0080},
      {"no driver", false, 0x25788086, 0x0080, "",
       "PCI config space access via driver failed: Chipset ECC status not checked", 0},
  };
  const struct {
    std::int32_t board, dimm;
    std::uint64_t start, end;
  } records[] = {{0, 1, 0, 0x100000}, {0, 2, 0x100000, 0x200000}};
  component.ResizeArray(std::size(records));
  for (std::size_t i = 0; i < std::size(records); ++i) {
    auto* record = new MemDevice();
    record->boardNumber = records[i].board, record->dimmNumber = records[i].dimm;
    record->firstRangeStart = records[i].start, record->firstRangeEnd = records[i].end;
    component.pMemDevices[i] = record;
  }
  component.MemDeviceCount = static_cast<std::uint16_t>(std::size(records));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    healthtest::Machine chipset("<machine><healthDriver version='3.4.0'>" + std::string(c.iml) + "</healthDriver>" +
                                ramtest::pciSection({{0, 0, {{0, c.id}, {0x58, 0x100000u * 1024 + 0x123}},
                                                      {{0xC8, c.status}}, {}, "C8 C9"}}) +
                                "</machine>");
    if (c.driver) {
      drivertest::runKernelDriver();
    } else {
      platform::clearPreinstalledServices();
      vm::detail::resetPhysicalHardwareForTests();
    }
    auto test = framework();
    std::string log;
    setDebugOutputEnabled(true);
    EXPECT_EQ(run(*test, &log), c.outcome);
    EXPECT_EQ(log.find(notChecked) != std::string::npos, !c.driver) << log;
    if (c.driver) {
      EXPECT_EQ(dvmGetPciConfigWORD(0, 0, 0, 0xC8 / 2), c.statusAfter);
    }
  }
  platform::clearPreinstalledServices();
  vm::detail::resetPhysicalHardwareForTests();
}

// The test written to a state stream and read back, as a test run restores it.
std::unique_ptr<LegacyTestFramework> savedAndRestored(const LegacyTestFramework& test) {
  optstream out;
  out.writeObjectPointer(&test);
  iptstream in(out.buffer(), iptstream::memory);
  LegacyTestFramework* restored = nullptr;
  in.readPersistentPointer(restored);
  return std::unique_ptr<LegacyTestFramework>(restored);
}

// A test restored from the state file, as a test run gets it, checks the chipset after its run too.
TEST_F(LegacyFramework, ATestRestoredFromTheStateChecksTheChipsetToo) {
  auto* record = new MemDevice();
  record->boardNumber = 0, record->dimmNumber = 2, record->firstRangeStart = 0, record->firstRangeEnd = 0x200000;
  component.ResizeArray(1);
  component.pMemDevices[0] = record;
  component.MemDeviceCount = 1;
  healthtest::Machine chipset("<machine><healthDriver version='3.4.0'/>" +
                              ramtest::pciSection({{0, 0, {{0, 0x25788086}, {0x58, 0x100000u * 1024}}, {{0xC8, 0x80}},
                                                    {}, "C8 C9"}}) +
                              "</machine>");
  drivertest::runKernelDriver();
  LegacyTestFramework saved("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                            std::make_shared<MarchAlgorithm>());
  std::unique_ptr<LegacyTestFramework> owner = savedAndRestored(saved);
  LegacyTestFramework* restored = owner.get();
  ASSERT_NE(restored, nullptr);
  restored->SetDevice(&device);
  restored->ResetParameters();
  ParameterList(restored->GetParameters()).SetValues(XmlObject("<test chunkSize='2M'/>"));
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(2ull << 20));
  const std::string outcome = run(*restored);
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  EXPECT_EQ(outcome, "Error correction code: Board 0 - DIMM 2");
}

// Two tests made over one allocator and algorithm store each once and name them again; read back, each
// test owns objects of its own, so deleting both deletes each once.
TEST_F(LegacyFramework, TestsSharingTheirObjectsEachOwnTheirsThroughTheState) {
  const auto allocatorBoth = std::make_shared<WindowsUserSpaceAllocator>();
  const auto algorithmBoth = std::make_shared<MarchAlgorithm>();
  LegacyTestFramework first("marchTest", "March test", "text", &device, allocatorBoth, algorithmBoth);
  LegacyTestFramework second("marchTest", "March test", "text", &device, allocatorBoth, algorithmBoth);
  optstream out;
  out.writeObjectPointer(&first);
  out.writeObjectPointer(&second);
  iptstream in(out.buffer(), iptstream::memory);
  LegacyTestFramework* firstBack = nullptr;
  LegacyTestFramework* secondBack = nullptr;
  in.readPersistentPointer(firstBack);
  std::unique_ptr<LegacyTestFramework> ownedFirst(firstBack);
  in.readPersistentPointer(secondBack);
  std::unique_ptr<LegacyTestFramework> ownedSecond(secondBack);
  ASSERT_NE(firstBack, nullptr);
  ASSERT_NE(secondBack, nullptr);
  ASSERT_NE(firstBack->GetAllocator(), nullptr);
  ASSERT_NE(firstBack->GetAlgorithm(), nullptr);
  EXPECT_NE(secondBack->GetAllocator(), nullptr);
  EXPECT_NE(secondBack->GetAlgorithm(), nullptr);
  EXPECT_NE(secondBack->GetAllocator().get(), firstBack->GetAllocator().get());
  EXPECT_NE(secondBack->GetAlgorithm().get(), firstBack->GetAlgorithm().get());
}

TEST_F(LegacyFramework, WithoutAllocatorOrAlgorithmNothingIsTouched) {
  LegacyTestFramework empty;
  empty.SetDevice(&device);
  empty.ResetParameters();
  std::string log;
  setDebugOutputEnabled(true);
  EXPECT_EQ(run(empty, &log), "Internal Error, Test not created: ");
  EXPECT_NE(log.find("MemoryTestFramework::DoRun - allocator = NULL \nMemoryTestFramework::DoRun - testAlgorithm = NULL \n"),
            std::string::npos);
  // A foreign device: the parameters cannot be made.
  struct OtherDevice : Device {
    OtherDevice() : Device("other", false) {}
    void DoID(XmlObject&, bool) override {}
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "OtherDevice"; }
    Persistent* Clone() const override { return new OtherDevice(); }
  } other;
  LegacyTestFramework foreign("addressTest", "", "", &other, allocator, algorithm);
  try {
    foreign.ResetParameters();
    ADD_FAILURE() << "no error";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "Internal Error, Device not created");
  }
}

TEST_F(LegacyFramework, TheStateKeepsAllocatorAndAlgorithmAndACopyHasItsOwn) {
  LegacyTestFramework test("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                           std::make_shared<MarchAlgorithm>());
  std::unique_ptr<LegacyTestFramework> owner = savedAndRestored(test);
  LegacyTestFramework* restored = owner.get();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetName(), "marchTest");
  ASSERT_NE(restored->GetAllocator(), nullptr);
  EXPECT_STREQ(restored->GetAllocator()->GetClassName(), "WindowsUserSpaceAllocator");
  ASSERT_NE(restored->GetAlgorithm(), nullptr);
  EXPECT_STREQ(restored->GetAlgorithm()->GetClassName(), "MarchAlgorithm");
  EXPECT_TRUE(restored->GetParameters().Items().empty());

  std::unique_ptr<LegacyTestFramework> copy(static_cast<LegacyTestFramework*>(test.Clone()));
  EXPECT_NE(copy->GetAllocator(), test.GetAllocator());
  EXPECT_NE(copy->GetAlgorithm(), test.GetAlgorithm());
  EXPECT_STREQ(copy->GetAlgorithm()->GetClassName(), "MarchAlgorithm");
}

// March over locked pages whose frames are laid over simulated memory: the error names the DIMM that
// holds the failing word's frame.
class StuckBitMarch : public TestAlgorithm {
 public:
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "StuckBitMarch"; }
  Persistent* Clone() const override { return new StuckBitMarch(); }
  std::uint64_t Run(void* block, std::uint64_t length) override {
    FaultyMemoryAccess memory;
    if (++chunk == 2) {
      memory.kind = FaultyMemoryAccess::stuckAtZero;
      memory.victim = WordAt(block, length - 8);
      memory.bit = 3;
    }
    return MarchAlgorithm::Check(memory, block, length);
  }
  int chunk = 0;
};

TEST_F(LegacyFramework, OnLockedPagesTheErrorNamesTheDimmOfTheSimulatedFrame) {
  const std::uint64_t page = platform::pageSize();
  vm::installPhysicalFrames();
  drivertest::runKernelDriver();
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(4ull << 20));
  // 4 MB of frames from 4 GB on; two DIMMs of 2 MB each (in KB).
  platform::setPhysicalFrameSource({{0x100000000ull, 4ull << 20}}, false);
  MemDevice first, second;
  first.firstRangeStart = 0x400000 - 1;
  first.firstRangeEnd = 0x400800;
  first.bankLabel = "BANK 0";
  first.dimmName = "DIMM 1";
  second.firstRangeStart = 0x400800 - 1;
  second.firstRangeEnd = 0x401000;
  second.bankLabel = "BANK 1";
  second.dimmName = "DIMM 2";
  component.pMemDevices = {&first, &second};
  component.MemDeviceCount = 2;
  device.SizeK = "8192";
  auto march = std::make_shared<StuckBitMarch>();
  LegacyTestFramework test("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                           march);
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject("<test chunkSize='2M'/>"));
  const std::string outcome = run(test);
  component.pMemDevices.clear();
  component.MemDeviceCount = 0;
  platform::setPhysicalFrameSource({}, false);
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  // The second chunk's last word: the 4 MB set's last frame, on the second DIMM.
  const std::uint64_t physical = 0x100000000ull + (4ull << 20) - 8;
  EXPECT_EQ(outcome, formatString("Memory compare mismatch: BANK 1 - DIMM 2, Failed address 0x%llx, Expected "
                                  "0xffffffff, Actual 0xfffffff7,Seed: 0",
                                  static_cast<unsigned long long>(physical)))
      << "page " << page;
  EXPECT_EQ(march->chunk, 2);
}

// Each chunk's pages are let go once it is tested: a bit the machine holds stuck in the last chunk is
// still found there, in a window of its own pages, after the chunks before it were let go.
TEST_F(LegacyFramework, AStuckBitInTheLastChunkIsFoundAfterTheChunksBeforeItWereLetGo) {
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(8ull << 20));
  platform::setPhysicalFrameSource({{0x100000000ull, 8ull << 20}}, false);
  platform::setStuckBit(platform::StuckBit{(6ull << 20) + 0x10a, 2, true, 0});
  device.SizeK = "16384";
  LegacyTestFramework test("addressTest", "Address test", "text", &device,
                           std::make_shared<WindowsUserSpaceAllocator>(), std::make_shared<AddressAlgorithm>());
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject("<test chunkSize='2M'/>"));
  std::string log;
  setDebugOutputEnabled(true);
  const std::string outcome = run(test, &log);
  platform::setStuckBit(std::nullopt);
  platform::setPhysicalFrameSource({}, false);
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  EXPECT_EQ(outcome.rfind("Memory compare mismatch: , Failed address 0x100600108, Expected 0x", 0), 0u) << outcome;
  EXPECT_NE(log.find(" loop 3: pretend address = "), std::string::npos) << log;
  EXPECT_EQ(log.find("MapUserPhysicalPages failed"), std::string::npos) << log;
}

TEST_F(LegacyFramework, AChunkSizeBetweenPagesIsTakenInWholePages) {
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(8ull << 20));
  device.SizeK = "16384";
  LegacyTestFramework test("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                           std::make_shared<MarchAlgorithm>());
  test.ResetParameters();
  // 2 MB and 1 byte: the byte past the last page would be outside the mapped window.
  ParameterList(test.GetParameters()).SetValues(XmlObject("<test chunkSize='2M+1'/>"));
  std::string log;
  setDebugOutputEnabled(true);
  const std::string outcome = run(test, &log);
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  EXPECT_EQ(outcome, "passed");
  EXPECT_NE(log.find("chunkSize = 0x00200000, number of chunks = 4l\n"), std::string::npos) << log;
}

// The state and the output of a whole run with its tries.
std::pair<std::string, std::string> runWhole(Test& test, const std::string& command) {
  XmlObject element(command);
  XmlObject result(test.Run(element));
  const XmlObject* output = result.selectNode("output");
  return {result.getAttribute("currentState"), output ? output->getText() : ""};
}

// A mismatch the first try found stays in the output of the try that passed, and every try says how
// much was asked for, granted, locked and tested, and that only a capped share was.
TEST_F(LegacyFramework, AnEarlierTrysMismatchAndWhatWasTestedAreInTheOutput) {
  algorithm->failAt = 1;
  auto test = framework();
  const auto [state, output] = runWhole(*test, "<runTest retries='1'/>");
  EXPECT_EQ(state, "passed");
  EXPECT_EQ(output,
            "Try 1: Memory compare mismatch: , Failed address 0x0, Expected 0x1, Actual 0x0,Seed: 0\n"
            "Memory asked for: 14G (15461881856 bytes), 90% of 16G (17179869184 bytes)\n"
            "Memory granted: 320 bytes, locked 0 bytes\n"
            "Chunk size lowered: 32M (33554432 bytes) -> 64 bytes\n"
            "Memory tested: 320 bytes, 5 chunks of 64 bytes\n"
            "Only a capped share of the memory was tested: 320 bytes of 14G (15461881856 bytes)\n");
  std::ifstream file(memoryDetailsLogName);
  std::stringstream details;
  details << file.rdbuf();
  EXPECT_NE(details.str().find("Try 1: Memory compare mismatch: , Failed address 0x0, Expected 0x1, Actual 0x0"),
            std::string::npos);
  // A new run starts with no earlier try.
  const auto [again, clean] = runWhole(*test, "<runTest retries='0'/>");
  EXPECT_EQ(again, "passed");
  EXPECT_EQ(clean.find("Try 1"), std::string::npos) << clean;
}

// No size known (a host whose firmware tables list no memory) or a share under a kilobyte asks for
// nothing: the run fails saying so, in its error and its output, before any page is asked for.
TEST_F(LegacyFramework, NothingAskedFailsSayingSoWithoutOpeningTheAllocator) {
  const struct {
    const char* sizeK;
    const char* coverage;
    const char* asked;
  } cases[] = {
      {"0", "90", "Memory asked for: 0 bytes, 90% of 0 bytes"},
      {"50", "1", "Memory asked for: 0 bytes, 1% of 51200 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizeK);
    device.SizeK = c.sizeK;
    allocator->calls.clear();
    const std::string coverage = std::string("PctTestCoverage='") + c.coverage + "'";
    auto test = framework("<test " + coverage + "/>");
    EXPECT_EQ(run(*test), std::string("Cannot allocate physical pages: ") + c.asked);
    const auto [state, output] = runWhole(*test, "<runTest retries='0' " + coverage + "/>");
    EXPECT_EQ(state, "failed");
    EXPECT_EQ(output, std::string(c.asked) + "\n");
    EXPECT_EQ(allocator->calls, "");
  }
}

// An allocator that grants no page (no memory granted by OSTRELMEMORYLIMIT, no right to lock) fails the
// run saying what was asked for and that nothing was granted; its other errors pass as they are.
TEST_F(LegacyFramework, AnAllocatorGrantingNothingFailsSayingWhatWasAskedFor) {
  const std::string asked = "Memory asked for: 14G (15461881856 bytes), 90% of 16G (17179869184 bytes)";
  const struct {
    const char* failure;
    std::string error;
    std::string output;
  } cases[] = {
      {"Cannot allocate physical pages", "Cannot allocate physical pages: " + asked + "; Memory granted: 0 bytes",
       asked + "\nMemory granted: 0 bytes\n"},
      {"Internal Error, Failed to allocate on heap.", "Internal Error, Failed to allocate on heap.: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    allocator->openFailure = c.failure;
    auto test = framework();
    EXPECT_EQ(run(*test), c.error);
    const auto [state, output] = runWhole(*test, "<runTest retries='0'/>");
    EXPECT_EQ(state, "failed");
    EXPECT_EQ(output, c.output);
  }
}

// The output's plan names five chunks; a pass after two of them says so, rather than that all five were.
TEST_F(LegacyFramework, ARunCutShortSaysInItsOutputHowMuchItTested) {
  allocator->nullFrom = 2;
  auto test = framework();
  const auto [state, output] = runWhole(*test, "<runTest retries='0'/>");
  EXPECT_EQ(state, "passed");
  EXPECT_NE(output.find("Memory tested: 320 bytes, 5 chunks of 64 bytes\n"), std::string::npos) << output;
  EXPECT_NE(output.find("No further chunk could be mapped: tested 128 bytes, 2 of 5 chunks\n"), std::string::npos)
      << output;
}

// An ECC event logged during the first try fails it; the second try looks at the SEL clock after the
// event's stamp and passes, and its output, as the details log, still names the first try's event.
TEST_F(LegacyFramework, AnEarlierTrysEccEventStaysInTheOutputOfTheTryThatPassed) {
  testsupport::TempWriteDir writeDir("legacyeccretry");
  testsupport::TempDir bmcMachine("legacyeccretrybmc");
  installEccEventController(bmcMachine);
  algorithm->intoNextSecond = true;
  auto test = framework();
  const auto [state, output] = runWhole(*test, "<runTest retries='1'/>");
  releaseEccEventController();
  EXPECT_EQ(state, "passed");
  EXPECT_EQ(algorithm->runs, 10);
  const std::string noted = std::string("Try 1: ") + uncorrectableEccEvents + ": DIMM 12\n";
  EXPECT_EQ(output.rfind(noted + "Memory asked for: ", 0), 0u) << output;
  std::string details;
  ASSERT_TRUE(platform::readFile(MemoryLogPath(memoryDetailsLogName), details));
  EXPECT_NE(details.find(noted), std::string::npos) << details;
}

// A chunk larger than the pages granted is lowered to them, and the output says so, instead of no chunk
// at all failing every algorithm.
TEST_F(LegacyFramework, AChunkLargerThanTheGrantedPagesIsLoweredToThem) {
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(4ull << 20));
  device.SizeK = "16384";
  LegacyTestFramework test("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                           std::make_shared<MarchAlgorithm>());
  const auto [state, output] = runWhole(test, "<runTest retries='0' chunkSize='1G'/>");
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  EXPECT_EQ(state, "passed") << output;
  EXPECT_NE(output.find("Memory granted: 4M (4194304 bytes), locked "), std::string::npos) << output;
  EXPECT_NE(output.find("Chunk size lowered: 1G (1073741824 bytes) -> 4M (4194304 bytes)\n"
                        "Memory tested: 4M (4194304 bytes), 1 chunk of 4M (4194304 bytes)\n"
                        "Patterns: march elements of zeros and low-half ones, up and down\n"
                        "Only a capped share of the memory was tested: 4M (4194304 bytes) of 14M (15098880 bytes)\n"),
            std::string::npos)
      << output;
}

// A covered share that ends within a page: the granted memory is the whole pages the allocator took, as
// many as are locked and tested, not the range up to that end.
TEST_F(LegacyFramework, TheMemoryGrantedIsTheWholePagesTaken) {
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(4ull << 20));
  device.SizeK = "1003";  // 90%: 902 KB, which ends within a page
  LegacyTestFramework test("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                           std::make_shared<MarchAlgorithm>());
  const auto [state, output] = runWhole(test, "<runTest retries='0' chunkSize='2M'/>");
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  EXPECT_EQ(state, "passed") << output;
  const std::uint64_t page = platform::pageSize();
  const std::uint64_t pages = (902 * 1024 - platform::lowestApplicationAddress()) / page * page;
  const std::string granted = std::to_string(pages) + " bytes";
  EXPECT_NE(output.find("Memory granted: " + granted + ", locked "), std::string::npos) << output;
  EXPECT_NE(output.find("Memory tested: " + granted + ", 1 chunk of " + granted + "\n"), std::string::npos) << output;
}

TEST_F(LegacyFramework, ACancelOnLockedPagesLeavesNoWindowBehind) {
  struct CancellingAlgorithm : ScriptedAlgorithm {
    std::uint64_t Run(void* block, std::uint64_t length) override {
      last = block;
      wasMapped = windowMapped(block);
      return ScriptedAlgorithm::Run(block, length);
    }
    void* last = nullptr;
    bool wasMapped = false;
  };
  auto cancelling = std::make_shared<CancellingAlgorithm>();
  cancelling->cancelAt = 2;
  platform::setLockRightForTest(true);
  platform::setEnvironmentVariable("OSTRELMEMORYLIMIT", std::to_string(8ull << 20));
  device.SizeK = "16384";
  LegacyTestFramework test("marchTest", "March test", "text", &device, std::make_shared<WindowsUserSpaceAllocator>(),
                           cancelling);
  cancelling->test = &test;
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject("<test chunkSize='2M'/>"));
  const std::string outcome = run(test);
  platform::unsetEnvironmentVariable("OSTRELMEMORYLIMIT");
  platform::setLockRightForTest(std::nullopt);
  EXPECT_EQ(outcome, "Test canceled by user.: ");
  EXPECT_EQ(cancelling->runs, 2);
  EXPECT_TRUE(cancelling->wasMapped);
  EXPECT_FALSE(windowMapped(cancelling->last));
}

}  // namespace
