#include "tc/memory/tests/partnumberwritetest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/config/fileutils.h"
#include "common/streams/persistent.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/memory/algorithms/memorytestsupport.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "testsupport.h"
#include "vm/memory/dimmspdtestsupport.h"
#include "vm/memory/spdclear.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

const char* const partNumbers =
    "<memoryPartNumbers><device name='a'><dimm sparePartNum='SP-1' assemblyPartNum='AB1234-567'/></device>"
    "<device name='b'><dimm sparePartNum='SP-2' assemblyPartNum='CD-5678-90X'/>"
    "<dimm sparePartNum='SP-SHORT' assemblyPartNum='EF-12'/></device></memoryPartNumbers>";

std::string dimmData(int card, int dimm, int index, const std::string& spare) {
  return "<spdDIMMdata Card='" + std::to_string(card) + "' DIMM='" + std::to_string(dimm) + "' dimmIndex='" +
         std::to_string(index) + "'" + (spare.empty() ? "" : " spdPartNumber='" + spare + "'") +
         " sourceOfDiscovery='ipmi' dimmType='DDR4'/>";
}

// The write directory is read once per process, as its neighbours' tests have it: one for the program,
// read here before a fixture's own temporary write directory (InTempDirectory) could be the one kept.
const testsupport::ProcessWriteDir writeDir("partnumberwrite");
[[maybe_unused]] const std::string keptWriteDir = getWriteDirectory();

// The simulated modules (indexes 0 and 2 hold images), spdinfo.xml and memoryPartNumber.xml in a
// directory of the test's own.
class PartNumberWrite : public dimmspdtest::SimulatedDimms {
 protected:
  void SetUp() override {
    SimulatedDimms::SetUp();
    memory.sockets[2] = dimmspdtest::socket(2, 2, 1, dimmspdtest::image(512, 9));
    installMemory();
  }
  void inventory(const std::string& dimms) { testsupport::writeTextFile(memoryFilePath(spdInfoFileName), "<spdinfo>" + dimms + "</spdinfo>"); }
  // "passed", "failed" or the caption and text of the error.
  std::string run(PartNumberWriteTest& test, const std::string& command = "<test/>") {
    test.ResetParameters();
    ParameterList(test.GetParameters()).SetValues(XmlObject(command));
    XmlObject run("<test/>");
    try {
      return test.DoRun(run) ? "passed" : "failed";
    } catch (const ZunError& error) {
      return error.caption + " |" + error.text;
    }
  }
  std::string spdText(std::uint32_t index, std::uint32_t from, std::uint32_t count) {
    std::string text;
    for (std::uint32_t a = from; a < from + count; ++a) {
      std::uint8_t value = 0;
      EXPECT_TRUE(ReadSpdByteThroughDwek(index, a, value));
      text += (value >= 0x20 && value < 0x7F) ? static_cast<char>(value) : '.';
    }
    return text;
  }
  std::string originOf(std::uint32_t index) {
    std::uint8_t value = 0;
    EXPECT_TRUE(ReadSpdByteThroughDwek(index, PartNumberWriteTest::originOffset, value));
    return std::to_string(value);
  }

  InTempDirectory cwd;
  TotalMemoryDevice device{"memory"};
};

TEST_F(PartNumberWrite, EachDimmGetsItsAssemblyNumberWithoutDashesAndTheOriginCode) {
  testsupport::writeTextFile("memoryPartNumber.xml", partNumbers);
  inventory(dimmData(1, 1, 0, "SP-1") + dimmData(2, 1, 2, "SP-2"));
  const struct {
    const char* command;
    std::string outcome, first, second, origin;
  } cases[] = {
      {"<test/>", "passed", "AB1234567", "CD567890X", "2"},
      {"<test dimmOrigin='service'/>", "passed", "AB1234567", "CD567890X", "0"},
      {"<test dimmOrigin='options'/>", "passed", "AB1234567", "CD567890X", "1"},
  };
  for (const auto& c : cases) {
    PartNumberWriteTest test(&device);
    EXPECT_EQ(run(test, c.command), c.outcome) << c.command;
    EXPECT_EQ(spdText(0, 402, 9), c.first);
    EXPECT_EQ(spdText(2, 402, 9), c.second);
    EXPECT_EQ(originOf(0) + originOf(2), c.origin + c.origin) << c.command;
  }
}

TEST_F(PartNumberWrite, OnlyTheOriginIsWrittenWhenThePartNumberIsNotAskedFor) {
  // No part-number table and no spare part number: neither is needed.
  inventory(dimmData(1, 1, 0, ""));
  const std::string before = spdText(0, 402, 9);
  PartNumberWriteTest test(&device);
  EXPECT_EQ(run(test, "<test partNumberWrite='0' dimmOrigin='options'/>"), "passed");
  EXPECT_EQ(spdText(0, 402, 9), before);
  EXPECT_EQ(originOf(0), "1");
  PartNumberWriteTest nothing(&device);
  EXPECT_EQ(run(nothing, "<test partNumberWrite='0' dimmOriginWrite='0'/>"), "failed");
}

TEST_F(PartNumberWrite, FailuresStopAtTheDimmAndNameItsLocation) {
  const std::string writeFailed = "Failed to perform the DIMM SPD write operation. |";
  const struct {
    const char* what;
    bool table;
    std::string dimms, outcome;
    bool firstWritten;
  } cases[] = {
      {"no inventory", true, "", "Memory DIMM discovery failure |", false},
      {"no table", false, dimmData(1, 1, 0, "SP-1"), "Input file memoryPartNumber.xml file is missing |", false},
      {"second without spare", true, dimmData(1, 1, 0, "SP-1") + dimmData(1, 2, 2, "") + dimmData(2, 1, 1, "SP-1"),
       "Failed to retrieve the DIMM SPD spare part number | PROC: 1, DIMM: 2 and dimmIndex 2 ", true},
      {"unlisted spare", true, dimmData(1, 1, 0, "SP-9"), "DIMM Assembly PartNumber is either empty or missing |", false},
      // The module's text is a value of the lookup, never a part of its path.
      {"spare that would widen the lookup", true, dimmData(1, 1, 0, "SP-9&apos; or @sparePartNum=&apos;SP-1"),
       "DIMM Assembly PartNumber is either empty or missing |", false},
      {"empty socket", true, dimmData(1, 1, 0, "SP-1") + dimmData(1, 2, 1, "SP-1"),
       writeFailed + " PROC: 1, DIMM: 2 and dimmIndex 1 ", true},
      // One byte of index would program DIMM 44 instead: refused before anything is sent.
      {"index over 255", true, dimmData(1, 1, 0, "SP-1") + dimmData(3, 4, 300, "SP-1"),
       writeFailed + " PROC: 3, DIMM: 4 and dimmIndex 300 ", true},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    std::remove("memoryPartNumber.xml");
    std::remove(memoryFilePath(spdInfoFileName).c_str());
    if (c.table) testsupport::writeTextFile("memoryPartNumber.xml", partNumbers);
    if (!c.dimms.empty()) inventory(c.dimms);
    const std::string before = spdText(0, 402, 9);
    PartNumberWriteTest test(&device);
    EXPECT_EQ(run(test), c.outcome) << c.what;
    EXPECT_EQ(spdText(0, 402, 9), c.firstWritten ? "AB1234567" : before) << c.what;
  }
}

// The list is the identification's own file: a link in its place, whoever planted it, names no module
// to program, however sound the file it leads to.
TEST_F(PartNumberWrite, AnInventoryThatIsALinkIsRefusedAndNothingIsWritten) {
  testsupport::writeTextFile("memoryPartNumber.xml", partNumbers);
  const std::string elsewhere = std::filesystem::absolute("elsewhere.xml").string();
  testsupport::writeTextFile(elsewhere, "<spdinfo>" + dimmData(1, 1, 0, "SP-1") + "</spdinfo>");
  std::remove(memoryFilePath(spdInfoFileName).c_str());
  std::filesystem::create_symlink(elsewhere, memoryFilePath(spdInfoFileName));
  const std::string before = spdText(0, 402, 9);
  PartNumberWriteTest test(&device);
  EXPECT_EQ(run(test), "Memory DIMM discovery failure |");
  EXPECT_EQ(spdText(0, 402, 9), before);
  std::remove(memoryFilePath(spdInfoFileName).c_str());
}

// The test that a module request cancels once sent (an operator's cancel amid the writes).
::Test* canceledBySend = nullptr;
std::uint32_t cancelingSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void* r) {
  const std::size_t before = dimmspdtest::sentModuleRequests.size();
  const std::uint32_t sent = dimmspdtest::recordSend(handle, packet, length, status, r);
  if (canceledBySend && dimmspdtest::sentModuleRequests.size() > before) canceledBySend->Cancel();
  return sent;
}

// A cancel amid the byte writes ends the run after the module in progress, canceled and unjudged: the
// walk went on to every module (and a module that refuses its writes was retried for ten seconds a
// byte, past the seconds the host gives a canceled run). The module being written is not left torn.
TEST_F(PartNumberWrite, ACancelAmidTheWritesEndsTheRetriesAndTheRunUnjudged) {
  testsupport::writeTextFile("memoryPartNumber.xml", partNumbers);
  // The cancel comes at the first module's first request; the module after it is never reached.
  inventory(dimmData(1, 2, 1, "SP-1") + dimmData(1, 1, 0, "SP-1"));
  const std::string before = spdText(0, 402, 9);
  auto symbols = dimmspdtest::simulated;
  symbols["KvnCiSend"] = reinterpret_cast<void*>(&cancelingSend);
  platform::registerStandInModule(dwek::channelLibraryName, symbols);
  vm::detail::resetChannelLibraryForTests();
  dimmspdtest::sentModuleRequests.clear();
  PartNumberWriteTest test(&device);
  canceledBySend = &test;
  XmlObject command("<runTest retries='0'/>");
  const XmlObject result(test.Run(command));
  canceledBySend = nullptr;
  EXPECT_EQ(result.getAttribute("currentState"), "canceled") << result.toString();
  EXPECT_EQ(result.selectNode("error"), nullptr) << result.toString();
  ASSERT_FALSE(dimmspdtest::sentModuleRequests.empty());
  for (const auto& request : dimmspdtest::sentModuleRequests)
    EXPECT_EQ(dwek::get32(request.data(), dwek::memoryModule::indexOffset), 1u) << "only the module in progress";
  EXPECT_EQ(spdText(0, 402, 9), before);
}

TEST_F(PartNumberWrite, AnUnusableTableIsNamedForWhatItIsAndNothingIsWritten) {
  inventory(dimmData(1, 1, 0, "SP-1"));
  const std::string before = spdText(0, 402, 9);
  namedfiletest::Places places(false);
  namedfiletest::expectEachCaseNamed(
      places, "memoryPartNumber.xml",
      [&] {
        PartNumberWriteTest test(&device);
        const std::string said = run(test);
        const std::size_t bar = said.find(" |");
        return bar == std::string::npos ? said : said.substr(0, bar) + ": " + said.substr(bar + 2);
      },
      "Improper XML file", "Input file memoryPartNumber.xml file is missing: ");
  EXPECT_EQ(spdText(0, 402, 9), before);
}

TEST_F(PartNumberWrite, AShortPartNumberIsPaddedWithBlanks) {
  testsupport::writeTextFile("memoryPartNumber.xml", partNumbers);
  inventory(dimmData(1, 1, 0, "SP-SHORT"));
  PartNumberWriteTest test(&device);
  EXPECT_EQ(run(test), "passed");
  EXPECT_EQ(spdText(0, 402, 10), "EF12     .");
}

}  // namespace

namespace {

// The state stream makes both tests again by their class names.
TEST(MemoryHardwareTests, TheRegistryMakesEachTestByItsClassName) {
  for (const char* name : {"MemSizeTest", "PartNumberWriteTest"}) {
    PersistentFactory factory = findPersistentClass(name);
    ASSERT_NE(factory, nullptr) << name;
    std::unique_ptr<Persistent> made(factory());
    EXPECT_STREQ(made->GetClassName(), name);
  }
}

}  // namespace
