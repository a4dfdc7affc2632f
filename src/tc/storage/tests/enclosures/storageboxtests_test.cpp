#include "tc/storage/tests/enclosures/storageboxtests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/machine.h"
#include "platform/storage/machine_storage.h"
#include "sleeplog.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/arrays/qaci/qacisimfixture.h"
#include "tc/storage/tests/arrays/firmwarefixture.h"
#include "tc/storage/tests/enclosures/fantests.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

using firmwaretest::Bytes;

using Box = firmwaretest::Firmware;

XmlObject run(::Test& test, const std::string& attributes = "") { return storagetest::runTestWith(test, attributes); }
std::string firstError(const XmlObject& r) { return storagetest::firstErrorOf(r); }

Bytes versionBlock(const std::string& versions, const std::string& wwn1, const std::string& wwn2) {
  Bytes block(48, 0);
  std::copy(versions.begin(), versions.end(), block.begin());
  std::copy(wwn1.begin(), wwn1.end(), block.begin() + 16);
  std::copy(wwn2.begin(), wwn2.end(), block.begin() + 32);
  return block;
}

}  // namespace

TEST(JbodVersions, EachVersionIsHeldToItsParameterAndAFailedReadFails) {
  struct Case {
    const char* parameters;
    bool refused;
    const char* error;  // null: passes
  } cases[] = {
      {"", false, nullptr},
      {"SEPPSoCVer='1.02' FANPSoCVer='F001' LEDPSoC1Ver='L1.0' LEDPSoC2Ver='L2.0'", false, nullptr},
      {"SEPPSoCVer='1.03'", false, "SEP PSoC version mismatch: SEP PSoC version: Expected = 1.03, Actual = 1.02"},
      {"SEPPSoCVer='1.03' LEDPSoC2Ver='L2.1'", false, "SEP PSoC version mismatch"},
      // Only the second LED set: a different SEP version is not looked at.
      {"LEDPSoC2Ver='L2.1'", false, "LED PSoC(2) version mismatch: LED PSoC(2) version: Expected = L2.1, Actual = L2.0"},
      {"FANPSoCVer='F002'", false, "Fan PSoC version mismatch"},
      {"", true, "The JBOD versions could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    Box box;
    box.vendor[0xDF] = versionBlock("1.02F001L1.0L2.0", "", "");
    if (c.refused) box.refused = 0xDF;
    SASJBODPSoCTest test(box.controller());
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
}

TEST(JbodVersions, TheExpanderNamesDifferOnlyPastTheirFirstSixBytes) {
  struct Case {
    const char *wwn1, *wwn2, *error;
  } cases[] = {
      {"500605B0000272A0", "500605B0000272A4", nullptr},
      {"500605B0000272A0", "500605B0000273A0", nullptr},
      {"500605B0000272A0", "500605B0010272A0", "Data Mismatch: First 6 bytes of both the WWNs should match, WWN1 = "
                                               "500605B00002, WWN2 = 500605B00102"},
      {"500605B0000272A0", "500605B0000272A0", "Invalid WWN"},
      // A refused read would give two empty, equal names.
      {"", "", "Invalid WWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wwn2);
    Box box;
    // Each name fills its 16-byte field: the first does not run into the second.
    box.vendor[0xDF] = versionBlock("1.02F001L1.0L2.0", c.wwn1, c.wwn2);
    SASJBODWWNTest test(box.controller());
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
  Box box;
  box.refused = 0xDF;
  SASJBODWWNTest test(box.controller());
  EXPECT_EQ(firstError(run(test)).rfind("The JBOD versions could not be read", 0), 0u);
}

TEST(PowerRevisions, BothSuppliesAreHeldToTheirValuesAndAMissingRecordFails) {
  // The record after a firmware descriptor: 10h, -, 06h, -, supply 1's four digits, -, supply 2's.
  auto buffer = [](Bytes supply1, Bytes supply2, std::uint8_t first = 0xD0) {
    Bytes b = {first, 0, 0, 20, 0x11, 0, 0x05, 0, 0, 0, 0, 0};
    Bytes record = {0x10, 0, 0x06, 0};
    record.insert(record.end(), supply1.begin(), supply1.end());
    record.insert(record.end(), 4, 0);
    record.insert(record.end(), supply2.begin(), supply2.end());
    b.insert(b.end(), record.begin(), record.end());
    return b;
  };
  const Bytes r1025 = {'1', '0', '2', '5'}, r2000 = {'2', '0', '0', '0'}, absent = {0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes data;
    const char* parameters;
    const char* error;
  } cases[] = {
      {"one supply", buffer(r1025, absent), "expectedValue1='1025'", nullptr},
      {"two supplies", buffer(r1025, r2000), "expectedValue1='1025' expectedValue2='2000'", nullptr},
      {"four characters compared", buffer(r1025, absent), "expectedValue1='10250'", nullptr},
      {"no expected value", buffer(r1025, absent), "", "Power supply 1 revision level mismatch"},
      {"absent supply 1", buffer(absent, absent), "expectedValue1='0000'", nullptr},
      {"supply 2 differs first", buffer(r1025, r2000), "expectedValue1='1024' expectedValue2='3000'",
       "Power supply 2 revision level mismatch: Power supply 2 mismatch -- expected=3000 , actual=2000"},
      {"supply 1", buffer(r1025, r2000), "expectedValue1='1125' expectedValue2='2000'",
       "Power supply 1 revision level mismatch: Power supply 1 mismatch -- expected=1125 , actual=1025"},
      {"not a D0h buffer", buffer(r1025, absent, 0xD1), "expectedValue1='1025'", "No power supply revision record"},
      {"no record", Bytes{0xD0, 0, 0, 4, 0x11, 0, 0x05, 0}, "expectedValue1='0000'", "No power supply revision record"},
      {"refused", Bytes{}, "expectedValue1='0000'", "The power supply revisions could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    if (!c.data.empty()) box.e.devices[0].buffers[0xD0] = c.data;
    if (c.data.empty()) box.e.failing[ses::buffer] = true;
    SESPowerRevisionLevelTest test(box.controller());
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
}

TEST(LoadCurrent, TheBatteryStatusAndCurrentAreHeldToTheirLimits) {
  struct Case {
    std::uint8_t status, current;
    bool refused;
    const char* state;
  } cases[] = {{0x00, 0x4F, false, "passed"}, {0x00, 0x50, false, "failed"}, {0x20, 0x10, false, "failed"},
               {0xDF, 0x00, false, "passed"}, {0x00, 0x00, true, "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.status} << " " << int{c.current});
    Box box;
    Bytes reply(16, 0);
    reply[2] = c.status;
    reply[5] = c.current;
    box.i2c[0xC3] = reply;
    if (c.refused) box.refused = 0xD4;
    LoadCurrentTest test(box.controller(), "LoadCurrentTest2", "Load current battery test 2", "d", 0xC3);
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.state);
    if (c.refused) {
      EXPECT_EQ(firstError(r).rfind("The battery could not be read", 0), 0u) << firstError(r);
    }
  }
  LoadCurrentTest none(nullptr, "LoadCurrentTest1", "c", "d", 0xC1);
  XmlObject command("<runTest/>");
  EXPECT_THROW(none.DoRun(command), ZunError);
}

// ---- fans: the waits run on a fast clock ----

namespace {

// Fans whose reported speed follows a control's code (the `stuck` one keeps its own).
struct Fans {
  Box box;
  std::vector<std::uint8_t> speeds;
  int stuck = -1;
  std::vector<Bytes> controls;
  explicit Fans(std::vector<std::uint8_t> start) : speeds(std::move(start)) {
    sestest::Device& d = box.e.devices[0];
    d.counts[ses::typeCooling] = static_cast<std::uint16_t>(speeds.size());
    refresh();
    box.e.onControl = [this](sestest::Device&, const sestest::Tunnel& t) {
      if (t.a != ses::typeCooling) return;
      controls.push_back(t.data);
      for (std::size_t i = 0; i < speeds.size() && i * 4 + 4 <= t.data.size(); ++i)
        if ((t.data[i * 4] & ses::select) && static_cast<int>(i) != stuck) speeds[i] = t.data[i * 4 + 3] & 7;
      refresh();
    };
  }
  void refresh() {
    Bytes status;
    for (std::uint8_t s : speeds) status.insert(status.end(), {0x01, 0, 0, static_cast<std::uint8_t>(0x20 | s)});
    box.e.devices[0].elements[ses::typeCooling] = status;
  }
};

}  // namespace

TEST(FanSpeeds, TheFansGoToFullSpeedAndBack) { storagetest::runOnFastClock("FanSpeedsChild.DISABLED_FullSpeed"); }

TEST(FanSpeedsChild, DISABLED_FullSpeed) {
  {
    // 3, 5, 5: all asked for 7, then all set to the first fan's 3.
    Fans fans({3, 5, 5});
    SESFanSpeedTest test(fans.box.controller());
    EXPECT_EQ(run(test).getAttribute("currentState"), "passed");
    ASSERT_EQ(fans.controls.size(), 2u);
    // Each speed with RQST ON: a speed code alone would ask the fans off as well.
    EXPECT_EQ(fans.controls[0], (Bytes{0x80, 0, 0, 0x27, 0x80, 0, 0, 0x27, 0x80, 0, 0, 0x27}));
    EXPECT_EQ(fans.controls[1], (Bytes{0x80, 0, 0, 0x23, 0x80, 0, 0, 0x23, 0x80, 0, 0, 0x23}));
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 3, 3}));
  }
  {
    // A stuck fan fails the test, and the fans are set back first.
    Fans fans({3, 5, 6});
    fans.stuck = 2;
    SESFanSpeedTest test(fans.box.controller());
    const XmlObject r = run(test);
    EXPECT_EQ(firstError(r), "Data Mismatch: actual speed=06, expected speed = 07");
    ASSERT_EQ(fans.controls.size(), 2u);
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 3, 6}));
  }
  {
    // A cancel while the fans run at full speed sets them back without waiting out the 5 seconds or
    // checking them, and ends the run canceled: the host kills a canceled run within seconds, which the
    // wait would outlast.
    Fans fans({3, 5, 5});
    SESFanSpeedTest test(fans.box.controller());
    testsupport::SleepLog sleeps;
    std::vector<std::size_t> sleptBefore;  // at each control write
    const auto write = fans.box.e.onControl;
    fans.box.e.onControl = [&](sestest::Device& d, const sestest::Tunnel& t) {
      write(d, t);
      sleptBefore.push_back(sleeps.count());
      if (fans.controls.size() == 1) test.Cancel();
    };
    EXPECT_EQ(run(test).getAttribute("currentState"), "canceled");
    ASSERT_EQ(fans.controls.size(), 2u);
    EXPECT_EQ(sleptBefore[1], sleptBefore[0]) << "nothing slept at full speed";
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 3, 3}));
  }
  {
    // No cooling element: a clear failure and nothing written.
    Fans fans({});
    fans.box.e.devices[0].counts.erase(ses::typeCooling);
    SESFanSpeedTest test(fans.box.controller());
    EXPECT_EQ(firstError(run(test)).rfind("No fan modules detected", 0), 0u);
    EXPECT_TRUE(fans.controls.empty());
  }
}

// A run beside another job's run on the controller is refused in use and sets no speed: it took the
// other run's full speed for the fans' own and set them back to it, leaving them at full speed.
TEST(FanSpeeds, ARunFindingItsControllerHeldElsewhereSetsNoSpeed) {
  Fans fans({3, 5, 5});
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, fans.box.controller()));
  SESFanSpeedTest test(fans.box.controller());
  const XmlObject r = run(test);
  EXPECT_EQ(r.getAttribute("currentState"), "failed");
  EXPECT_EQ(firstError(r).rfind("Device in use", 0), 0u) << firstError(r);
  EXPECT_TRUE(fans.controls.empty());
  EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 5, 5}));
}

namespace {

// The write directory's kept fan speeds, by file name.
std::map<std::string, std::string> keptFanSpeeds() {
  std::map<std::string, std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(platform::currentWriteDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("diskbench.fanspeed.", 0) != 0) continue;
    std::ifstream in(entry.path());
    kept[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return kept;
}

}  // namespace

TEST(FanSpeeds, TheNextRunPutsBackTheSpeedAKilledHostLeftAtFull) {
  storagetest::runOnFastClock("FanSpeedsChild.DISABLED_KilledHost");
}

// A host killed while the fans run at full speed leaves them there: the speed the run found waits in the
// write directory meanwhile, and the next run sets the fans back to it rather than to the full speed it
// reads, which left them at full speed for good.
TEST(FanSpeedsChild, DISABLED_KilledHost) {
  std::map<std::string, std::string> atFullSpeed;
  {
    Fans fans({3, 5, 5});
    SESFanSpeedTest test(fans.box.controller());
    const auto write = fans.box.e.onControl;
    fans.box.e.onControl = [&](sestest::Device& d, const sestest::Tunnel& t) {
      write(d, t);
      if (fans.controls.size() == 1) atFullSpeed = keptFanSpeeds();
    };
    EXPECT_EQ(run(test).getAttribute("currentState"), "passed");
    EXPECT_TRUE(keptFanSpeeds().empty());
  }
  ASSERT_EQ(atFullSpeed.size(), 1u);
  EXPECT_EQ(atFullSpeed.begin()->second, "3\n");
  // What a host killed at that moment leaves: the fans at full speed, and the speed it found.
  const std::string kept = platform::currentWriteDirectory() + "/" + atFullSpeed.begin()->first;
  for (const char* left : {"3\n", "9\n"}) {
    SCOPED_TRACE(left);
    std::ofstream(kept) << left;
    Fans fans({7, 7, 7});
    SESFanSpeedTest test(fans.box.controller());
    EXPECT_EQ(run(test).getAttribute("currentState"), "passed");
    // A kept speed no code can be is passed over: the fans' own read is all there is.
    const std::uint8_t back = left[0] == '3' ? 3 : 7;
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{back, back, back}));
    EXPECT_TRUE(keptFanSpeeds().empty());
  }
}

// The fans a host killed at full speed left there go back to the speed the run found at the controller's
// next identification too, not only at the next run of the test; a note that is no speed is dropped, and
// one whose set-back the enclosure refuses stays for later.
TEST(FanSpeeds, TheIdentificationPutsBackTheSpeedAKilledHostLeftAtFull) {
  const struct {
    const char* left;
    bool refused;
    std::uint8_t speed;  // the fans' afterwards
    bool keptAfter;
  } cases[] = {{"3\n", false, 3, false}, {"9\n", false, 7, false}, {"3\n", true, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << (c.refused ? " refused" : ""));
    testsupport::TempWriteDir write;
    Fans fans({7, 7, 7});
    const std::string kept = keptStateFile("diskbench.fanspeed.", fans.box.controller()->GetName(), ".0");
    ASSERT_TRUE(keepState(kept, c.left));
    if (c.refused) fans.box.e.failing[ses::elementControl] = true;
    SESFanSpeedTest::PutBackLeftSpeeds(*fans.box.controller());
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>(3, c.speed)));
    EXPECT_EQ(platform::fileExists(kept), c.keptAfter);
  }
}

TEST(FanSpeeds, ASetBackTheEnclosureRefusesStaysKeptForTheNextRun) {
  storagetest::runOnFastClock("FanSpeedsChild.DISABLED_SetBackRefused");
}

// The enclosure takes the full speed and refuses the set-back, on the passing way out and behind a stuck
// fan's failure: the fans stay at full speed, so the speed found stays kept, and the next run sets them
// back to it rather than to the full speed it reads.
TEST(FanSpeedsChild, DISABLED_SetBackRefused) {
  struct Case {
    int stuck;
    const char* state;
  } cases[] = {{-1, "passed"}, {2, "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuck);
    {
      Fans fans({3, 5, 5});
      fans.stuck = c.stuck;
      SESFanSpeedTest test(fans.box.controller());
      const auto write = fans.box.e.onControl;
      fans.box.e.onControl = [&](sestest::Device& d, const sestest::Tunnel& t) {
        write(d, t);
        fans.box.e.failing[ses::elementControl] = true;
      };
      EXPECT_EQ(run(test).getAttribute("currentState"), c.state);
      ASSERT_EQ(fans.controls.size(), 1u);
      EXPECT_EQ(fans.speeds[0], 7);
      const std::map<std::string, std::string> kept = keptFanSpeeds();
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept.begin()->second, "3\n");
    }
    Fans fans({7, 7, 7});
    SESFanSpeedTest test(fans.box.controller());
    EXPECT_EQ(run(test).getAttribute("currentState"), "passed");
    EXPECT_EQ(fans.speeds, (std::vector<std::uint8_t>{3, 3, 3}));
    EXPECT_TRUE(keptFanSpeeds().empty());
  }
}

TEST(FanSpeeds, TheDrawerSpeedsTheFansUpAndDown) { storagetest::runOnFastClock("FanSpeedsChild.DISABLED_Drawer"); }

// The operator's hands open and close the drawer at the prompts; a fan that does not follow fails.
TEST(FanSpeedsChild, DISABLED_Drawer) {
  struct Case {
    int rise;        // what the open drawer adds
    int fall;        // what closing takes off again
    const char* error;
  } cases[] = {{3, 3, nullptr}, {2, 2, "Fan did not accelerate.: Fan 0"}, {3, 2, "Fan did not decelerate.: Fan 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rise);
    Fans fans({2, 2});
    SESCheckFanSpeedTest test(fans.box.controller());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      auto& status = fans.box.e.devices[0].elements[ses::typeCooling];
      if (op.questions.size() == 2)
        for (std::size_t i = 0; i < fans.speeds.size(); ++i) status[i * 4 + 3] = static_cast<std::uint8_t>(0x20 | (2 + c.rise));
      if (op.questions.size() == 3)
        for (std::size_t i = 0; i < fans.speeds.size(); ++i)
          status[i * 4 + 3] = static_cast<std::uint8_t>(0x20 | (2 + c.rise - c.fall));
    };
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
    EXPECT_EQ(op.questions.size(), c.error && c.rise == 2 ? 2u : 3u);
  }
  // Canceled at a question, the run ends there unjudged: the empty answer read as OK, so the test went on
  // through its waits of nine seconds, past the host's patience, and blamed fans of an unmoved drawer.
  for (std::size_t at : {1u, 2u, 3u}) {
    SCOPED_TRACE(at);
    Fans fans({2, 2});
    SESCheckFanSpeedTest test(fans.box.controller());
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      // The drawer opened at the second question, so that a run not canceled comes to the third.
      if (op.questions.size() == 2)
        for (std::size_t i = 0; i < fans.speeds.size(); ++i)
          fans.box.e.devices[0].elements[ses::typeCooling][i * 4 + 3] = static_cast<std::uint8_t>(0x20 | 5);
      if (op.questions.size() == at) test.Cancel();
    };
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), "canceled") << firstError(r);
    EXPECT_EQ(op.questions.size(), at);
  }
  Fans fans({});
  fans.box.e.devices[0].counts.erase(ses::typeCooling);
  SESCheckFanSpeedTest test(fans.box.controller());
  operatorfixture::Operator op;
  EXPECT_EQ(firstError(run(test)).rfind("No fan modules detected", 0), 0u);
  EXPECT_TRUE(op.questions.empty());
}

// ---- storage-box regions ----

namespace {

// A controller whose storage-box regions (42h DEh, the region in byte 9) answer from `regions`; each
// write is kept, and a region in `refusedRegions` ends its command with CHECK CONDITION.
struct StorageBox {
  Box box;
  std::map<std::uint8_t, Bytes> regions;
  std::vector<std::pair<std::uint8_t, Bytes>> writes;
  std::set<std::uint8_t> refusedRegions;
  StorageBox() {
    auto firmware = box.e.port.answer;
    box.e.port.answer = [this, firmware](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      if (r.cdb.size() < 10 || r.cdb[6] != 0x42 || r.cdb[8] != 0xDE) return firmware(r, data, reply);
      const std::uint8_t region = r.cdb[9];
      if (refusedRegions.count(region)) {
        reply.scsiStatus = 2;
        return;
      }
      if (r.cdb[0] == 0x27) {
        writes.emplace_back(region, r.data);
        regions[region] = r.data;
        return;
      }
      std::memset(data, 0, r.data.size());
      const Bytes& bytes = regions[region];
      if (!bytes.empty()) std::memcpy(data, bytes.data(), std::min(bytes.size(), r.data.size()));
    };
  }
  SESNVRAMTest test(std::uint8_t region) { return SESNVRAMTest("t", "c", "d", box.controller(), region); }
};

// A 256-byte image: the copy's start, an auto-rev record, an assembly-code record (data byte 0, then
// the code), the end record, and the byte at 255 that makes the upper half add up to 00h.
Bytes nvramImage(const std::string& code, Bytes autoRev, std::uint8_t upperByte = 0x11) {
  Bytes image = {0x0A, 0, 0};
  if (!autoRev.empty()) image.push_back(static_cast<std::uint8_t>(0x70 | autoRev.size()));
  image.insert(image.end(), autoRev.begin(), autoRev.end());
  const Bytes head = {0x8D, static_cast<std::uint8_t>(code.size() + 4), 0, 0x3D, static_cast<std::uint8_t>(code.size() + 1),
                      0, 0x01};
  image.insert(image.end(), head.begin(), head.end());
  image.insert(image.end(), code.begin(), code.end());
  image.push_back(0x78);
  image.resize(256, 0);
  image[200] = upperByte;
  image[255] = static_cast<std::uint8_t>(0x100 - upperByte);
  return image;
}

// Of a file the test is about to write (0 while there is none).
std::size_t fileSize(const std::string& name) {
  std::ifstream in(joinPath(getWriteDirectory(), name), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

}  // namespace

TEST(StorageBoxRegions, TheElementStatusOfEachRegionPassesOnlyWhenOk) {
  struct Case {
    std::uint8_t region;
    Bytes status;
    const char* error;  // null: passes
  } cases[] = {
      {1, {0x01}, nullptr},
      {1, {0x12}, "Critical condition is detected: status byte 12"},
      // The fans are one entry: the second is not looked at.
      {1, {0x01, 0, 0, 0, 0x05}, nullptr},
      {0, {0x01, 0, 0, 0, 0x01}, nullptr},
      {0, {0x01, 0, 0, 0, 0x05}, "Element is not installed: ELEMENT 2, status byte 05"},
      {2, {0x03, 0, 0, 0, 0x01}, "Non critical condition is detected: ELEMENT 1, status byte 03"},
      {2, {0x01, 0, 0, 0, 0x07}, "Element installed, no know error, but element has not been turned on or set into "
                                 "operation: ELEMENT 2, status byte 07"},
      // Codes 8 to 15 are reserved.
      {2, {0x09, 0, 0, 0, 0x01}, "Reserved element status code: ELEMENT 1, status byte 09"},
      {1, {0x0F}, "Reserved element status code: status byte 0f"},
      // An empty region is code 0.
      {0, {}, "Status detection is not implemented: ELEMENT 1, status byte 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.region} << " " << (c.error ? c.error : "passes"));
    StorageBox s;
    s.regions[c.region] = c.status;
    SESNVRAMTest test = s.test(c.region);
    const XmlObject r = run(test);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed");
    if (c.error) {
      EXPECT_EQ(firstError(r), c.error);
    }
    EXPECT_TRUE(s.writes.empty());
  }
  StorageBox s;
  s.refusedRegions.insert(1);
  SESNVRAMTest test = s.test(1);
  EXPECT_EQ(firstError(run(test)).rfind("The storage box data could not be read", 0), 0u);
}

TEST(StorageBoxRegions, AnNvramImageIsCheckedForContentChecksumAssemblyCodeAndAutoRev) {
  const Bytes good = nvramImage("AB12", {0x01, 0x02, 0x0A});
  Bytes badSum(256, 0);
  badSum[0] = 0x55;
  badSum[130] = 0x01;
  struct Case {
    const char* what;
    Bytes image;
    const char* parameters;
    const char* error;
  } cases[] = {
      {"nothing asked", Bytes{0x42}, "", nullptr},
      {"all asked", good, "verChecksum='1' assemblyCode='AB12' autoRev='01020A'", nullptr},
      {"all zeros", Bytes(256, 0), "", "NVRAM has all zeros: "},
      {"zeros before the checksum", Bytes(256, 0), "verChecksum='1'", "NVRAM has all zeros: "},
      {"checksum", badSum, "verChecksum='1'", "Invalid checksum: Actual checksum 01, it should be 0x00"},
      {"checksum not asked", badSum, "", nullptr},
      {"assembly code", good, "assemblyCode='AB13'", "Assembly code mismatch: actual=AB12, expected=AB13"},
      {"no assembly code", badSum, "assemblyCode='AB12'", "No assembly code was found: "},
      {"auto rev", good, "autoRev='01020B'", "Auto rev mismatch: expected=01020B, actual=01020A"},
      {"auto rev in lower case", good, "autoRev='01020a'", "Auto rev mismatch: expected=01020a, actual=01020A"},
      {"no auto rev", nvramImage("AB12", {}), "autoRev='01020A'", "No autorev found: "},
      {"the code before the level", good, "assemblyCode='XXXX' autoRev='000000'", "Assembly code mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageBox s;
    s.regions[5] = c.image;
    SESNVRAMTest test = s.test(5);
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
}

TEST(StorageBoxRegions, TheDisplayDumpsTheImageToTheOperatorAndTheFileWithoutChecks) {
  StorageBox s;
  s.regions[3] = Bytes(256, 0);
  s.regions[3][1] = 0xAB;
  SESNVRAMTest test = s.test(3);
  const std::size_t before = fileSize("sesnvram.txt");
  operatorfixture::Operator op;
  const XmlObject r = run(test, "display='1' verChecksum='1' assemblyCode='AB12'");
  EXPECT_EQ(r.getAttribute("currentState"), "passed") << firstError(r);
  ASSERT_EQ(op.questions.size(), 1u);
  EXPECT_EQ(op.questions[0].rfind("00 AB 00 ", 0), 0u) << op.questions[0];
  EXPECT_EQ(op.buttons[0], std::vector<std::string>{"OK"});
  EXPECT_EQ(fileSize("sesnvram.txt"), before + 256 * 3 + 3);
}

TEST(StorageBoxRegions, TheExpanderPhyAttributesMatchTheirUpperCaseHex) {
  struct Case {
    const char* expected;
    bool passes;
  } cases[] = {{"", true},           {"0AFF10", true}, {"0AFF1000", true}, {"0aFF10", false},
               {"0AFF1", false},     {"0AFF11", false}, {"0A", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    StorageBox s;
    s.regions[11] = {0x0A, 0xFF, 0x10};
    SESNVRAMTest test = s.test(11);
    const XmlObject r = run(test, std::string("expPhyAttribute='") + c.expected + "'");
    EXPECT_EQ(r.getAttribute("currentState"), c.passes ? "passed" : "failed");
    if (!c.passes) {
      EXPECT_EQ(firstError(r), "Actual expander value did not match expected value specified: ");
    }
  }
  StorageBox s;
  SESNVRAMTest test = s.test(10);
  EXPECT_EQ(firstError(run(test, "expPhyAttribute='" + std::string(2050, '0') + "'")),
            "Specified expander PHY value is too big: ");
}

TEST(StorageBoxRegions, ConfigCodesComeOneEveryFourCharacters) {
  struct Case {
    const char *code, *list;
    bool matches;
  } cases[] = {{"ABC", "ABC,DEF", true}, {"DEF", "ABC,DEF", true}, {"BC,", "ABC,DEF", false},
               {"AB", "AB", false},      {"ABC", "AB", false},      {"GHI", "ABC DEF GHI", true},
               {"ABC", "", false},       {"", "ABC", false},        {"EF", "ABC,DEF", false}};
  for (const Case& c : cases) EXPECT_EQ(SESNVRAMTest::MatchesCodes(c.code, c.list), c.matches) << c.code << " " << c.list;
}

TEST(StorageBoxRegions, TheSerialNumberIsCheckedWrittenAndReadBack) {
  struct Case {
    const char* what;
    const char* parameters;
    const char* answer;
    Bytes stored;          // the region before the run
    bool written;
    bool onFile;
    const char* error;
  } cases[] = {
      {"write and verify", "configCode='ABC,DEF'", "DEF1234567", {}, true, true, nullptr},
      {"cancel", "", "cancel", {}, false, false, "Cancel: "},
      {"too short", "", "ABC12", {}, false, false, "Failed to verify chassis serial number: Invalid serial number"},
      {"more digits than asked", "", "ABC12345678", {}, false, false,
       "Invalid Serial Number: 10 Digit Serial Number Size Returned as : 11 bytes long"},
      {"twelve digits", "snDigits='12'", "ABC123456789", {}, true, true, nullptr},
      // The typed number of the right length is on file before its config code is judged.
      {"config code not in it", "configCode='ABC,DEF'", "XYZ1234567", {}, false, true,
       "Proper Assembly Code not found in Serial Number: Config code ABC,DEF was not found in Serial number XYZ1234567"},
      {"two-character code", "configCode='AB'", "AB12345678", {}, false, true,
       "Proper Assembly Code not found in Serial Number"},
      {"verify", "chassisSerNumOptions='Verify'", "ABC1234567", Bytes{'A', 'B', 'C', '1', '2', '3', '4', '5', '6', '7'},
       false, true, nullptr},
      {"verify differs", "chassisSerNumOptions='Verify'", "ABC1234567",
       Bytes{'A', 'B', 'C', '1', '2', '3', '4', '5', '6', '8'}, false, true, "Failed to verify chassis serial number: "},
      {"no prompt", "chassisSerNumOptions='NoPrompt' configCode='XYZ,ABC'", nullptr, Bytes{'A', 'B', 'C', '9'}, false,
       false, nullptr},
      {"no prompt mismatch", "chassisSerNumOptions='NoPrompt' configCode='XYZ'", nullptr, Bytes{'A', 'B', 'C', '9'}, false,
       false, "Failed to verify chassis serial number: Config code mismatch -- actual=ABC, expected=XYZ"},
      {"no prompt short code", "chassisSerNumOptions='NoPrompt' configCode='AB'", nullptr, Bytes{'A', 'B', 'C'}, false,
       false, "Failed to verify chassis serial number: Incorrect config code specified by user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageBox s;
    if (!c.stored.empty()) s.regions[8] = c.stored;
    SESNVRAMTest test = s.test(8);
    operatorfixture::Operator op;
    if (c.answer) op.texts = {c.answer};
    const std::size_t before = fileSize("SES_SN.txt");
    const std::size_t recordsBefore = fileSize("YBX.xml");
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
    EXPECT_EQ(op.questions.size(), c.answer ? 1u : 0u);
    ASSERT_EQ(s.writes.size(), c.written ? 1u : 0u);
    if (c.written) {
      // Only the serial number's own bytes go out.
      EXPECT_EQ(s.writes[0].first, 8);
      EXPECT_EQ(std::string(s.writes[0].second.begin(), s.writes[0].second.end()), c.answer);
    }
    EXPECT_EQ(fileSize("SES_SN.txt"), before + (c.onFile ? std::string("SN: \n").size() + std::strlen(c.answer) : 0));
    EXPECT_EQ(fileSize("YBX.xml") > recordsBefore, c.onFile);
  }
}

TEST(StorageBoxRegions, AWrittenSerialNumberThatReadsBackDifferentlyFails) {
  StorageBox s;
  auto storing = s.box.e.port.answer;
  // The region keeps only nine characters of what is written.
  s.box.e.port.answer = [&](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
    storing(r, data, reply);
    if (r.cdb.size() >= 10 && r.cdb[8] == 0xDE && r.cdb[0] == 0x27) s.regions[8].resize(9);
  };
  SESNVRAMTest test = s.test(8);
  operatorfixture::Operator op;
  op.texts = {"ABC1234567"};
  // The tenth byte reads back as zero: the text ends before it.
  EXPECT_EQ(firstError(run(test)), "Failed to verify chassis serial number: act= ABC123456, exp= ABC1234567");
}

TEST(StorageBoxRegions, AProductIdOfTenCharactersIsCheckedAndWritten) {
  struct Case {
    const char *answer, *parameters, *error;
  } cases[] = {
      {"ABC1234567", "productCode='567'", nullptr},
      {"ABC1234567", "productCode='123,567'", nullptr},
      {"ABC1234567", "", nullptr},
      {"ABC1234567", "productCode='566'",
       "An invalid product id was entered: Last 3 bytes of the product id did not match the parameter"},
      {"USP1234567", "", "An invalid product id was entered: USP1234567"},
      {"ABC123456", "", "An invalid product id was entered: ABC123456"},
      {"ABC12345678", "", "An invalid product id was entered: ABC12345678"},
      {"Cancel", "", "Cancel: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    StorageBox s;
    SESNVRAMTest test = s.test(12);
    operatorfixture::Operator op;
    op.texts = {c.answer};
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r), c.error);
    }
    ASSERT_EQ(s.writes.size(), c.error ? 0u : 1u);
    if (!c.error) {
      EXPECT_EQ(s.writes[0].first, 12);
      EXPECT_EQ(std::string(s.writes[0].second.begin(), s.writes[0].second.end()), c.answer);
    }
  }
  StorageBox s;
  s.refusedRegions.insert(12);
  SESNVRAMTest test = s.test(12);
  operatorfixture::Operator op;
  op.texts = {"ABC1234567"};
  EXPECT_EQ(firstError(run(test)).rfind("The storage box data could not be written", 0), 0u);
}

// Canceled at the serial-number or product-id question, the run ends there unjudged: the question's
// empty answer was logged as an invalid serial number or product id the operator never typed.
TEST(StorageBoxRegions, ACancelAtTheTypedQuestionEndsTheRunUnjudgedWithNothingWritten) {
  for (std::uint8_t region : {std::uint8_t{8}, std::uint8_t{12}}) {
    SCOPED_TRACE(int{region});
    StorageBox s;
    SESNVRAMTest test = s.test(region);
    operatorfixture::Operator op;
    op.type({""});
    op.onQuestion = [&] { test.Cancel(); };
    const std::size_t before = fileSize("SES_SN.txt");
    const XmlObject r = run(test, region == 8 ? "chassisSerNumOptions='WriteAndVerify'" : "");
    EXPECT_EQ(r.getAttribute("currentState"), "canceled") << firstError(r);
    EXPECT_EQ(op.questions.size(), 1u);
    EXPECT_TRUE(s.writes.empty());
    EXPECT_EQ(fileSize("SES_SN.txt"), before);
  }
}

TEST(StorageBoxRegions, EachRegionOffersItsParametersAndATestWithoutControllerSendsNothing) {
  struct Case {
    std::uint8_t region;
    std::vector<std::string> names;
  } cases[] = {{0, {}},
               {2, {}},
               {3, {"verChecksum", "assemblyCode", "autoRev", "display"}},
               {7, {"verChecksum", "assemblyCode", "autoRev", "display"}},
               {8, {"chassisSerNumOptions", "snDigits", "configCode"}},
               {11, {"expPhyAttribute"}},
               {12, {"productCode"}}};
  for (const Case& c : cases) {
    SESNVRAMTest test("t", "c", "d", nullptr, c.region);
    test.ResetParameters();
    const XmlObject xml{test.ToXml()};
    std::vector<std::string> names;
    for (const XmlObject* p : xml.selectNodes("parameter")) names.push_back(p->getAttribute("name"));
    names.erase(std::remove(names.begin(), names.end(), "retries"), names.end());
    EXPECT_EQ(names, c.names) << int{c.region};
    EXPECT_TRUE(test.IsInteractive());
  }
  SESNVRAMTest none("t", "c", "d", nullptr, 1);
  XmlObject command("<runTest/>");
  try {
    none.DoRun(command);
    ADD_FAILURE() << "ran without a controller";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.toXml()->getAttribute("caption"), "Backplane or Controller not supported");
  }
}

// The simulated controller keeps what a test writes to a region in its machine state: a serial number
// written by one run is what the next one verifies; a region it does not describe is refused.
TEST(StorageBoxRegions, TheSimulatedControllerKeepsTheWrittenRegionsAndAnswersTheVersionBlock) {
  qacitest::ArrayMachine m;
  platform::StorageQaci& q = m.array();
  q.storageBoxRegions[1] = {0x01, 0, 0, 0};
  q.storageBoxRegions[8] = Bytes{'2', 'M', '2', '6', '0', '4', 'A', '1', 'B', '7'};
  q.jbodVersions = versionBlock("0150F200L110L120", "50014380C1D2E3FF", "50014380C1D2E3FE");
  platform::setMachineStorage(m.tree);
  QaciDevice controller(6, "QACI0");
  struct Case {
    std::uint8_t region;
    const char* parameters;
    const char* answer;
    const char* error;
  } cases[] = {
      {1, "", nullptr, nullptr},
      // Not described: the controller's own error.
      {0, "", nullptr, "QACI driver reported problem: Invalid Command"},
      {8, "chassisSerNumOptions='Verify'", "2M2604A1B7", nullptr},
      {8, "configCode='2M2'", "2M2604A1B8", nullptr},
      {8, "chassisSerNumOptions='Verify'", "2M2604A1B7", "Failed to verify chassis serial number"},
      {8, "chassisSerNumOptions='Verify'", "2M2604A1B8", nullptr},
      {8, "chassisSerNumOptions='NoPrompt' configCode='XYZ,2M2'", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.region} << " " << c.parameters);
    SESNVRAMTest test("t", "c", "d", &controller, c.region);
    operatorfixture::Operator op;
    if (c.answer) op.texts = {c.answer};
    const XmlObject r = run(test, c.parameters);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_EQ(firstError(r).rfind(c.error, 0), 0u) << firstError(r);
    }
  }
  SASJBODPSoCTest versions(&controller);
  EXPECT_EQ(run(versions, "SEPPSoCVer='0150' LEDPSoC2Ver='L120'").getAttribute("currentState"), "passed");
  SASJBODWWNTest names(&controller);
  EXPECT_EQ(run(names).getAttribute("currentState"), "passed");
  q.jbodVersions.clear();
  EXPECT_EQ(firstError(run(names)).rfind("QACI driver reported problem: Invalid Command", 0), 0u);
}

// Four versions alone: the block names the first enclosure's two expanders by their world wide names, so
// the name test holds the expanders themselves.
TEST(StorageBoxRegions, TheSimulatedVersionBlockNamesTheEnclosuresExpanders) {
  struct Case {
    std::uint64_t second;
    const char* error;
  } cases[] = {{0x50014380C1D2E3FEull, nullptr},
               {0x50014380C2D2E3FEull, "First 6 bytes of both the WWNs should match, WWN1 = 50014380C1D2, WWN2 = 50014380C2D2"},
               {0x50014380C1D2E3FFull, "WWN1 = 50014380C1D2E3FF, WWN2 = 50014380C1D2E3FF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "names that differ at the end");
    qacitest::ArrayMachine m;
    platform::StorageQaci& q = m.array();
    const std::string versions = "0150F200L110L120";
    q.jbodVersions.assign(versions.begin(), versions.end());
    platform::StorageSesDevice enclosure, first, second;
    enclosure.kind = 0x0006;
    enclosure.handle = 0x0010;
    enclosure.expanders = {0x0020, 0x0021};
    first.kind = second.kind = 0x0005;
    first.handle = 0x0020;
    first.worldWideName = 0x50014380C1D2E3FFull;
    second.handle = 0x0021;
    second.worldWideName = c.second;
    q.sesDevices = {first, enclosure, second};
    platform::setMachineStorage(m.tree);
    QaciDevice controller(6, "QACI0");
    SASJBODWWNTest names(&controller);
    const XmlObject r = run(names);
    EXPECT_EQ(r.getAttribute("currentState"), c.error ? "failed" : "passed") << firstError(r);
    if (c.error) {
      EXPECT_NE(firstError(r).find(c.error), std::string::npos) << firstError(r);
    }
    SASJBODPSoCTest psoc(&controller);
    EXPECT_EQ(run(psoc, "SEPPSoCVer='0150' LEDPSoC2Ver='L120'").getAttribute("currentState"), "passed");
  }
}
