// The NVRAM verification test on a controller whose manufacturing, battery and FBWC areas live in
// memory: its checks, the wellness-log writes with their read-back, and the phy settings file.
#include "tc/storage/tests/enclosures/nvramtests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/storage/tests/parameterrun.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

using qacitest::Bytes;
using qacitest::Reply;
using qacitest::Request;

constexpr std::uint32_t familyB = 0x3245103D;

// One copy (128 bytes) of a manufacturing area: AutoRev 0A 1B 2C, assembly code "A289", 50 phy setting
// bytes 00-31h, the wellness log with the given statuses, the checksum; the area holds two copies.
Bytes mfgArea(char ict, char fbt, char sys) {
  Bytes copy = {0x0A, 0x00, 0x00, 0x73, 0x0A, 0x1B, 0x2C, 0x8D, 0x08, 0x00, 0x3D, 0x05, 0x00, 0x01, 'A', '2', '8', '9',
                0x8D, 0x35, 0x00, 0x3D, 0x32, 0x00};
  for (std::uint8_t i = 0; i < 50; ++i) copy.push_back(i);
  const std::string log = std::string("WL0100000000ICT") + ict + "FBT" + fbt + "SYS" + sys;
  copy.insert(copy.end(), {0x84, static_cast<std::uint8_t>(log.size()), 0x00});
  copy.insert(copy.end(), log.begin(), log.end());
  copy.insert(copy.end(), {0x6A, 0x3E, 0x00, 0x78});
  copy.resize(128, 0);
  unsigned sum = 0;
  for (std::uint8_t b : copy) sum += b;
  // The checksum byte lies right after the 6Ah 3Eh pair.
  const std::size_t at = 24 + 50 + 3 + log.size() + 2;
  copy[at] = static_cast<std::uint8_t>(0x100 - sum % 0x100);
  Bytes area = copy;
  area.insert(area.end(), copy.begin(), copy.end());
  return area;
}

// A family-B controller whose I2C areas answer from memory and keep what is written (unless dropped).
struct Controller {
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> device;
  std::map<std::uint8_t, Bytes> areas;
  bool dropWrites = false;
  int writes = 0;
  Controller() {
    port.answer = [this](const Request& r, std::uint8_t* data, Reply&) {
      if (r.cdb.size() == 10 && r.cdb[6] == 0x11) platform::writeLe32(data + laci::boardId, familyB);
      if (r.cdb.size() != 10 || r.cdb[6] != 0x42 || r.cdb[8] != 0xD4) return;
      Bytes& area = areas[r.cdb[9]];
      if (r.cdb[0] == 0x26) {
        for (std::size_t i = 0; i < r.data.size() && i < area.size(); ++i) data[i] = area[i];
      } else if (r.cdb[0] == 0x27) {
        ++writes;
        if (!dropWrites)
          for (std::size_t i = 0; i < r.data.size() && i < area.size(); ++i) area[i] = r.data[i];
      }
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI");
  }
};

class QuickNvramTest : public NVRAMTest {
 public:
  using NVRAMTest::NVRAMTest;
  std::string shown;
 protected:
  void Sleep(std::uint32_t) override {}
  void Show(const std::string& text) override { shown = text; }
};

std::string run(QuickNvramTest& test, const std::map<std::string, std::string>& values) {
  return parameterrun::Run(test, values);
}

TEST(NvramTest, ManufacturingChecks) {
  const struct {
    const char* what;
    std::map<std::string, std::string> values;
    const char* outcome;
  } cases[] = {
      {"no parameter", {}, "passed"},
      {"checksum", {{"verChecksum", "1"}}, "passed"},
      {"assembly code", {{"assemblyCode", "A289"}}, "passed"},
      {"assembly code, other case", {{"assemblyCode", "a289"}}, "Assembly code mismatch: actual=A289, expected=a289"},
      {"AutoRev", {{"autoRev", "0A1B2C"}}, "passed"},
      {"AutoRev lower case", {{"autoRev", "0a1b2c"}}, "Auto rev mismatch: expected=0a1b2c, actual=0A1B2C"},
      {"display with a failing check: only the display", {{"display", "1"}, {"autoRev", "X"}}, "passed"},
      {"first failure ends the run", {{"assemblyCode", "B000"}, {"autoRev", "X"}},
       "Assembly code mismatch: actual=A289, expected=B000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Controller controller;
    controller.areas[0x02] = mfgArea('P', 'S', 'S');
    QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
    EXPECT_EQ(run(test, c.values), c.outcome);
    EXPECT_EQ(controller.writes, 0);
  }
}

// The display's dump is the owner's alone, and a link planted at its name leads it nowhere.
TEST(NvramTest, TheDisplayDumpIsTheOwnersAloneAndNeverALinksTarget) {
  const std::string dump = joinPath(getWriteDirectory(), "sesnvram.txt");
  testsupport::TempDir elsewhere("sesnvramelsewhere");
  testsupport::writeTextFile(elsewhere.file("target"), "kept");
  std::filesystem::remove(dump);
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dump.c_str()), 0);
  for (bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "a link planted" : "a new file");
    if (!planted) std::filesystem::remove(dump);
    Controller controller;
    controller.areas[0x02] = mfgArea('P', 'S', 'S');
    QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
    EXPECT_EQ(run(test, {{"display", "1"}}), "passed");
    EXPECT_FALSE(test.shown.empty());
  }
  EXPECT_EQ(testsupport::readTextFile(elsewhere.file("target")), "kept");
  struct stat info {};
  ASSERT_EQ(::lstat(dump.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(NvramTest, DamagedAndMissingAreas) {
  Controller controller;
  controller.areas[0x02] = mfgArea('P', 'S', 'S');
  controller.areas[0x02][200] ^= 1;
  QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
  EXPECT_EQ(run(test, {{"verChecksum", "1"}}), "Invalid checksum: Actual checksum 01, it should be 0x00");
  controller.areas[0x02] = Bytes(256, 0);
  EXPECT_EQ(run(test, {{"verChecksum", "1"}}), "NVRAM has all zeros");
  EXPECT_EQ(run(test, {{"autoRev", "0A1B2C"}}), "No autorev found");
  EXPECT_EQ(run(test, {{"assemblyCode", "A289"}}), "No assembly code was found");
  EXPECT_EQ(run(test, {{"WriteFbtCode", "P"}}), "No Wellness Log found");
}

// The wellness writes: each rule, the checksum of the written half, the blob of the other half kept.
TEST(NvramTest, WellnessWrites) {
  const struct {
    const char* what;
    char ict, fbt, sys;
    std::map<std::string, std::string> values;
    bool dropWrites;
    const char* outcome;
    char fbtAfter, sysAfter;
  } cases[] = {
      {"FBT p", 'P', 'S', 'S', {{"WriteFbtCode", "p"}}, false, "passed", 'P', 'S'},
      {"FBT P over P", 'P', 'P', 'S', {{"WriteFbtCode", "P"}}, false, "Invalid FBT code", 'P', 'S'},
      {"FBT S over F", 'P', 'F', 'S', {{"WriteFbtCode", "S"}}, false, "passed", 'S', 'S'},
      {"FBT without ICT passed", 'F', 'S', 'S', {{"WriteFbtCode", "P"}}, false, "Invalid FBT code", 'S', 'S'},
      {"FBT X", 'P', 'S', 'S', {{"WriteFbtCode", "X"}}, false, "Invalid FBT code", 'S', 'S'},
      {"FBT then SYS in one run", 'P', 'S', 'S', {{"WriteFbtCode", "P"}, {"WriteSysCode", "P"}}, false, "passed", 'P', 'P'},
      {"SYS S when FBT failed", 'P', 'F', 'S', {{"WriteSysCode", "S"}}, false, "passed", 'F', 'S'},
      {"SYS P when FBT failed", 'P', 'F', 'S', {{"WriteSysCode", "P"}}, false, "Invalid SYS code", 'F', 'S'},
      {"a dropped write", 'P', 'S', 'S', {{"WriteFbtCode", "P"}}, true, "Write FBT Code: Writing was unsuccessful", 'S', 'S'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Controller controller;
    const Bytes before = mfgArea(c.ict, c.fbt, c.sys);
    controller.areas[0x02] = before;
    controller.dropWrites = c.dropWrites;
    QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
    EXPECT_EQ(run(test, c.values), c.outcome);
    const Bytes& after = controller.areas[0x02];
    const Bytes expected = mfgArea(c.ict, c.fbtAfter, c.sysAfter);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 128, after.begin()));
    // The first half sums to 0; the second half is untouched.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 128; ++i) sum += after[i];
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_TRUE(std::equal(before.begin() + 128, before.end(), after.begin() + 128));
  }
}

// A wellness write beside another job's run on the controller (an NVRAM resource write, or a second
// wellness write) is refused in use and writes nothing: its write of the half it read earlier would put
// back what the other wrote in between. The checks that only read still run beside it.
TEST(NvramTest, AWellnessWriteFindingItsControllerHeldElsewhereWritesNothing) {
  const struct {
    const char* attributes;
    const char* outcome;
  } cases[] = {
      {"WriteFbtCode='P'", "Device in use"},
      {"WriteSysCode='S'", "Device in use"},
      {"verChecksum='1' assemblyCode='A289'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    Controller controller;
    const Bytes before = mfgArea('P', 'S', 'S');
    controller.areas[0x02] = before;
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, controller.device.get()));
    QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
    const XmlObject r = storagetest::runTestWith(test, c.attributes);
    EXPECT_EQ(r.getAttribute("currentState"), *c.outcome ? "failed" : "passed") << r.toString();
    const XmlObject* error = r.selectNode("error");
    EXPECT_EQ(error ? error->getAttribute("caption") : "", c.outcome) << r.toString();
    EXPECT_EQ(controller.writes, 0);
    EXPECT_EQ(controller.areas[0x02], before);
  }
}

// Only the first half is written: with the first copy blank the parser reads the second, whose
// entries lie past the half; with only its start record damaged the log read is still the second
// copy's, which the write never reaches. Neither is a pass.
TEST(NvramTest, AWellnessEntryOutsideTheValidFirstCopyFailsUnwritten) {
  for (const bool blank : {true, false}) {
    for (const char* parameter : {"WriteFbtCode", "WriteSysCode"}) {
      SCOPED_TRACE(std::string(parameter) + (blank ? " first copy blank" : " first copy's start damaged"));
      Controller controller;
      Bytes area = mfgArea('P', 'P', 'S');
      if (blank) std::fill(area.begin(), area.begin() + 128, 0);
      else area[0] = 0;
      controller.areas[0x02] = area;
      QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
      const std::string caption = std::string(parameter) == "WriteFbtCode" ? "Write FBT Code" : "Write SYS Code";
      EXPECT_EQ(run(test, {{parameter, "S"}}), caption + ": Writing was unsuccessful");
      EXPECT_EQ(controller.writes, 0);
      EXPECT_EQ(controller.areas[0x02], area);
    }
  }
}

TEST(NvramTest, BatteryCodesAndItsChecksumOverTheHalfRead) {
  Controller controller;
  Bytes area(256, 0);
  area[128 + 113] = 0x4B;
  area[128 + 114] = 0x12;
  area[128 + 115] = 0x01;
  unsigned sum = 0;
  for (std::size_t i = 128; i < 255; ++i) sum += area[i];
  area[255] = static_cast<std::uint8_t>(0x100 - sum % 0x100);
  controller.areas[0x04] = area;
  QuickNvramTest test("contrllerBattery1NvramTest", "c", "d", controller.device.get(), NvramPart::battery1Nvram);
  EXPECT_EQ(run(test, {{"FBTCode", "4B"}, {"PICCode", "12"}, {"TestStatus", "01"}, {"verChecksum", "1"}}), "passed");
  EXPECT_EQ(run(test, {{"PICCode", "13"}}), "PIC Code mismatch: expected=13, actual=12");
  controller.areas[0x04][200] ^= 2;
  EXPECT_EQ(run(test, {{"verChecksum", "1"}}), "Invalid checksum: Actual checksum 02, it should be 0x00");
}

TEST(NvramTest, FbwcConfigBitsMatchWholeBytesOnly) {
  const struct {
    const char* pattern;
    const char* outcome;
  } cases[] = {
      {"", "passed"},
      {"01 02", "passed"},
      {"01 02 ", "passed"},
      {"a0 ff", "passed"},
      {"1 0", "FBWC Config bits failure: Pattern not found in FBWC Config bits"},
      {"02 A", "FBWC Config bits failure: Pattern not found in FBWC Config bits"},
      {"03", "FBWC Config bits failure: Pattern not found in FBWC Config bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Controller controller;
    controller.areas[0x08] = {0x01, 0x02, 0xA0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QuickNvramTest test("FBWCConfigBits", "c", "d", controller.device.get(), NvramPart::fbwcNvram);
    EXPECT_EQ(run(test, {{"FBWCConfigBits", c.pattern}}), c.outcome);
  }
}

TEST(NvramTest, PhySettingsAgainstTheirFile) {
  testsupport::TempDir dir("phy");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::string good;
  for (int i = 0; i < 50; ++i) good += formatString("%02X", i);
  std::string other = good;
  other[59] = other[59] == '0' ? '1' : '0';
  std::ofstream("phy.txt") << good << "\n";
  std::ofstream("other.txt") << other << "\n";
  const struct {
    const char* file;
    std::string outcome;
  } cases[] = {
      {"phy.txt", "passed"},
      {"other.txt", "No Phy Setting was found: Mismatched location 29, Expected=" + other + ", Actual=" + good},
      {"missing.txt", "No Phy Setting was found: Mismatched location 0, Expected=, Actual="},
      {"../phy.txt", "No Phy Setting was found: Mismatched location 0, Expected=, Actual="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Controller controller;
    controller.areas[0x02] = mfgArea('P', 'S', 'S');
    QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
    EXPECT_EQ(run(test, {{"VerPhySetting", "1"}, {"VerPhySettingFn", c.file}}), c.outcome);
  }
  std::filesystem::current_path(previous);
}

// A FIFO named as the phy settings file is no file to read: the check fails at once as for a missing
// one, where it waited in the FIFO's open for ever.
TEST(NvramTest, APhySettingsNameThatIsAFifoIsNoFile) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    ASSERT_EQ(::mkfifo("phy.fifo", 0600), 0);
    Controller controller;
    controller.areas[0x02] = mfgArea('P', 'S', 'S');
    QuickNvramTest test("ctrlMFGNvramTest", "c", "d", controller.device.get(), NvramPart::mfgNvram);
    auto done = std::async(std::launch::async,
                           [&] { return run(test, {{"VerPhySetting", "1"}, {"VerPhySettingFn", "phy.fifo"}}); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the check waits on the FIFO\n");
      std::_Exit(1);
    }
    EXPECT_EQ(done.get(), "No Phy Setting was found: Mismatched location 0, Expected=, Actual=");
  });
}

}  // namespace
