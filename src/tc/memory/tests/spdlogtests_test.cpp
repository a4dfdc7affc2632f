#include "tc/memory/tests/spdlogtests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "common/streams/persistent.h"
#include "spdcountertests.h"
#include "dimmtemperaturetest.h"
#include "spdlogtestsupport.h"
#include "tc/memory/spd/spdtestsupport.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("spdlogtest");

using spdlogtest::Rig;
using spdtest::image;

TEST(BitErrorTest, DecodesEachMemoryTypesLog) {
  const struct {
    const char* what;
    spdlogtest::Image spd;
    bool found, correctable, uncorrectable;
    std::string detail;
  } cases[] = {
      {"unsupported fields", image(12, {{436, 3}, {437, 3}, {438, 0xFF}, {439, 0xFF}}), false, false, false, ""},
      {"correctable status and count", image(12, {{436, 1}, {438, 5}}), true, true, false,
       "Correctable error threshold exceeded, Correctable threshold Count:5"},
      {"status high bits ignored", image(12, {{437, 0xFE}}), true, false, true, "Uncorrectable error threshold exceeded"},
      {"both kinds", image(12, {{438, 2}, {439, 7}}), true, true, true,
       "Correctable threshold Count:2, Uncorrectable Error Count:7"},
      {"DDR3 on its own bytes", image(11, {{221, 4}, {439, 9}}), true, false, true, "Uncorrectable Error Count:4"},
      {"DDR2 on its own bytes", image(8, {{177, 2}, {218, 1}}), true, true, false, "Correctable error threshold exceeded"},
      {"DDR4 ignores the older sets", image(12, {{177, 1}, {221, 1}}), false, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string detail = "stale";
    bool correctable = false, uncorrectable = false;
    EXPECT_EQ(BitErrorTest::DecodeErrorLog(c.spd.data(), detail, correctable, uncorrectable), c.found) << c.what;
    EXPECT_EQ(detail, c.detail) << c.what;
    EXPECT_EQ(correctable, c.correctable) << c.what;
    EXPECT_EQ(uncorrectable, c.uncorrectable) << c.what;
  }
}

TEST(BitErrorTest, OneFailureCountsAndPlacesTheDimmsOfEachKind) {
  const spdlogtest::Image clean = image(12), correctable = image(12, {{438, 3}}), both = image(12, {{436, 1}, {439, 2}});
  const char* const health = spdlogtest::healthMachine;
  const struct {
    const char* what;
    const char* machine;
    std::vector<spdlogtest::Dimm> dimms;
    std::string outcome;
  } cases[] = {
      {"clean", health, {{1, 1, clean}, {1, 2, clean}}, "passed"},
      {"correctable only", health,
       {{2, 1, correctable}, {1, 2, correctable}},
       "Correctable Error Detected |2 DIMMs failed for Correctable Error, Correctable Error Info Card 1 Dimm 2, Error - "
       "Correctable threshold Count:3; Card 2 Dimm 1, Error - Correctable threshold Count:3;"},
      {"uncorrectable first, then the correctable information", health,
       {{1, 1, both}, {1, 3, correctable}},
       "Uncorrectable Error Detected |1 DIMMs failed for Uncorrectable Error, 2 DIMMs failed for Correctable Error, "
       "Uncorrectable Error Info Card 1 Dimm 1, Error - Correctable error threshold exceeded, Uncorrectable Error "
       "Count:2;Correctable Error Info Card 1 Dimm 1, Error - Correctable error threshold exceeded, Uncorrectable "
       "Error Count:2; Card 1 Dimm 3, Error - Correctable threshold Count:3;"},
      {"an unread DIMM beside a read one", spdlogtest::i2cMachine,
       {{1, 1, clean, 2, 0xA0}, {1, 2, correctable, 2, 0xA2, true}}, "passed"},
      // A log never read shows no error either: the run says so instead of passing.
      {"no DIMM read", spdlogtest::i2cMachine,
       {{1, 1, correctable, 2, 0xA0, true}, {1, 2, correctable, 2, 0xA2, true}},
       "Unable to read the DIMM SPD |2 DIMMs not read: Card 1 Dimm 1, Card 1 Dimm 2,"},
  };
  for (const auto& c : cases) {
    Rig rig(c.dimms, c.machine);
    BitErrorTest test(&rig.rig.device);
    EXPECT_EQ(Rig::run(test), c.outcome) << c.what;
  }
}

// The management processor of the fourth generation, whose memory-module command reaches every module.
struct ProcessorRig : Rig {
  explicit ProcessorRig(std::vector<spdlogtest::Dimm> dimms) : Rig(std::move(dimms), spdlogtest::healthMachine, 4) {
    rig.device.ddr4 = true;
  }
  std::string bytes(std::size_t socket, std::uint16_t from, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) text += formatString("%02X ", spdByte(socket, static_cast<std::uint16_t>(from + i)));
    return text;
  }
};

spdlogtest::Image signed4() { return image(12, {{0x18E, 0x24}, {0x18F, 0x0E}, {0x190, 0x11}}); }

TEST(SpdByteLoggingTest, ClearsTheSignatureOnceAndFailsOnTheNextRun) {
  ProcessorRig rig({{1, 1, signed4()}, {1, 2, {}}, {2, 1, signed4()}});
  SpdByteLoggingTest test(&rig.rig.device);
  EXPECT_EQ(Rig::run(test), "passed");
  EXPECT_EQ(rig.bytes(0, 0x18E, 3) + rig.bytes(2, 0x18E, 3), "00 00 00 00 00 00 ");
  EXPECT_EQ(Rig::run(test),
            "Invalid ROM Signature in DIMM SPD |ROM signature in the SPD: 0 0 0, DIMM Location: SMBIOS Handle: 1100, "
            "PROC: 1, DIMM: 1");
  SpdWriteTest write(&rig.rig.device);
  EXPECT_EQ(Rig::run(write), "passed");
  EXPECT_EQ(rig.bytes(0, 0x18E, 3) + rig.bytes(2, 0x18E, 3), "24 0E 11 24 0E 11 ");
  EXPECT_EQ(Rig::run(test), "passed");
}

// A canceled run writes no further module: each module's writes retry for seconds, and the walk went on
// past the seconds the host gives a canceled run. (The framework reports the false try as canceled.)
TEST(SpdByteLoggingTest, ACanceledRunOfEitherWriteTestWritesNoFurtherModule) {
  for (bool clearing : {true, false}) {
    SCOPED_TRACE(clearing ? "byte logging" : "write");
    ProcessorRig rig({{1, 1, signed4()}, {1, 2, {}}, {2, 1, signed4()}});
    std::unique_ptr<::Test> test;
    if (clearing)
      test = std::make_unique<SpdByteLoggingTest>(&rig.rig.device);
    else
      test = std::make_unique<SpdWriteTest>(&rig.rig.device);
    test->Cancel();
    EXPECT_EQ(Rig::run(*test, clearing ? "<test/>" : "<test writeByteValue='1 2 3'/>"), "failed");
    EXPECT_EQ(rig.bytes(0, 0x18E, 3) + rig.bytes(2, 0x18E, 3), "24 0E 11 24 0E 11 ");
  }
}

TEST(SpdWriteTest, TakesOffsetCountAndValuesFromTheCommand) {
  const std::string badOffset = "Invalid Offset Value.\n |", tooFew = "Inavlid number of parameters.Check the input values given |";
  const struct {
    const char* what;
    std::string command, outcome;
    std::uint16_t at;
    std::string written;
  } cases[] = {
      {"defaults", "<test/>", "passed", 0x18E, "24 0E 11 00 "},
      {"two of three values", "<test numberofBytes='2'/>", "passed", 0x18E, "24 0E 00 00 "},
      {"low byte of a value", "<test offset='0x18F' numberofBytes='1' writeByteValue='0x124'/>", "passed", 0x18E,
       "00 24 00 00 "},
      {"the last byte", "<test offset='0x1FF' numberofBytes='1' writeByteValue='7'/>", "passed", 0x1FC,
       "00 00 00 07 "},
      {"no 0x prefix", "<test offset='18E'/>", badOffset, 0x18E, "00 00 00 00 "},
      {"past 1FF", "<test offset='0x200' numberofBytes='1'/>", badOffset, 0x1FC, "00 00 00 00 "},
      {"too few values", "<test numberofBytes='4'/>", tooFew, 0x18E, "00 00 00 00 "},
      {"no bytes", "<test numberofBytes='0'/>", tooFew, 0x18E, "00 00 00 00 "},
      // Refused before anything is written, where the write would otherwise stop midway.
      {"more than the catalog offers", "<test offset='0x0' numberofBytes='257'/>",
       tooFew + "numberofBytes=257, at most 256", 0, "00 00 0C 00 "},
      {"running past 1FF", "<test offset='0x1FC' numberofBytes='5' writeByteValue='1 2 3 4 5'/>",
       badOffset + "offset=0x1FC, numberofBytes=5: past 0x1FF", 0x1FC, "00 00 00 00 "},
      {"a value that is no number", "<test writeByteValue='0x24 zz 0x11'/>", "error: parselong invalid argument zz",
       0x18E, "00 00 00 00 "},
  };
  for (const auto& c : cases) {
    ProcessorRig rig({{1, 1, image(12)}});
    SpdWriteTest test(&rig.rig.device);
    EXPECT_EQ(Rig::run(test, c.command), c.outcome) << c.what;
    EXPECT_EQ(rig.bytes(0, c.at, 4), c.written) << c.what;
  }
}

TEST(SpdWriteTest, TheCatalogOffersTheDdr4OffsetOnceSuchASystemWasSeen) {
  TotalMemoryDevice device("memory");
  SpdWriteTest before(&device);
  XmlObject entry(before.ToXml());
  const XmlObject* offset = entry.selectNode("parameter", "@name='offset'");
  ASSERT_NE(offset, nullptr);
  // The text is process-wide: another test of this program may have set it already.
  const std::string first = offset->getAttribute("defaultValue");
  EXPECT_TRUE(first == "0xBE" || first == "0x18E") << first;
  EXPECT_EQ(offset->getAttribute("min") + " " + offset->getAttribute("max"), "00 1FF");
  const XmlObject* count = entry.selectNode("parameter", "@name='numberofBytes'");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->getAttribute("type") + count->getAttribute("min") + "-" + count->getAttribute("max") + "/" +
                count->getAttribute("defaultValue"),
            "int1-256/3");
  EXPECT_NE(entry.selectNode("parameter", "@name='retries'"), nullptr);
  device.ddr4 = true;
  SpdWriteTest ddr4(&device);
  EXPECT_EQ(XmlObject(before.ToXml()).selectNode("parameter", "@name='offset'")->getAttribute("defaultValue"), "0x18E");
  EXPECT_EQ(XmlObject(before.ToXml()).selectNode("parameter", "@name='writeByteValue'")->getAttribute("defaultValue"),
            "0x24 0x0E 0x11");
}

TEST(MemoryHardwareTests, IdentificationOffersTheSpdAndTemperatureTestsTheMachineCanRun) {
  const std::string layout = "<table code='1711' bytes='00 00 00 00 00 01'/>";
  const struct {
    const char* what;
    std::string machine;
    std::uint32_t processor;
    std::string systemEntries, tests;
  } cases[] = {
      {"health driver", spdlogtest::healthMachine, 3, "", "BitErrorTest SetdimmspdinfoTest "},
      {"fourth-generation processor", spdlogtest::healthMachine, 4, "", "BitErrorTest spdByteLoggingTest spdWriteTest "},
      {"resilient-memory layout", "<healthDriver version='3.4.12'>" + layout + "</healthDriver>", 3, "",
       "BitErrorTest SetdimmspdinfoTest DimmTemperatureTest "},
      {"layout, temperatures disabled", "<healthDriver version='3.4.12'>" + layout + "</healthDriver>", 3,
       "<APPARATUS name='DIMMTempSupport' disable='1'/>", "BitErrorTest SetdimmspdinfoTest "},
      {"IPMI only, temperatures enabled", spdlogtest::ipmiMachine, 3, "<APPARATUS name='SDRDIMMTEMPTEST' enable='1'/>",
       "DimmTemperatureTest "},
      {"IPMI only", spdlogtest::ipmiMachine, 3, "", ""},
  };
  const std::string words = "addressTest randomAddressTest readTest marchTest noiseTest walkTest ";
  for (const auto& c : cases) {
    Rig rig({{1, 1, image(12)}}, c.machine, c.processor, "", c.systemEntries);
    const XmlObject element = rig.rig.identify();
    std::string tests;
    for (const XmlObject* test : element.selectNodes("test")) tests += test->getAttribute("name") + " ";
    EXPECT_EQ(tests, words + c.tests) << c.what;
  }
}

TEST(MemoryHardwareTests, EachTestsCatalogEntryRegistryNameAndTries) {
  TotalMemoryDevice device("memory");
  const struct {
    const char* className;
    std::function<::Test*()> make;
    std::string name, caption, flags, parameters;
    int retries;  // after the command asked for 3
  } cases[] = {
      {"SetDimmSPDInfoTest", [&] { return new SetDimmSPDInfoTest(&device); }, "SetdimmspdinfoTest",
       "DIMM SPD Errors test", "010", "retries=1 SetDimmSpdSBE=0 SetDimmSpdMBE=0 VerifyDimmSpdValue=1 ", 0},
      {"SetDimmSPDInfoTestIpmi", [&] { return new SetDimmSPDInfoTestIpmi(&device); }, "SetdimmspdinfoTest",
       "DIMM SPD Errors test", "010", "retries=1 SetDimmSpdSBE=0 SetDimmSpdMBE=0 VerifyDimmSpdValue=1 ", 0},
      {"BitErrorTest", [&] { return new BitErrorTest(&device); }, "BitErrorTest", "SPD Verify Test.", "111",
       "retries=1 ", 3},
      {"SpdByteLoggingTest", [&] { return new SpdByteLoggingTest(&device); }, "spdByteLoggingTest",
       "SPD Byte Logging Test", "010", "retries=1 ", 3},
      {"SpdWriteTest", [&] { return new SpdWriteTest(&device); }, "spdWriteTest", "SPD Write Test", "010",
       "retries=1 offset=" + SpdWriteTest::DefaultOffset() + " numberofBytes=3 writeByteValue=0x24 0x0E 0x11 ", 3},
      {"DimmTemperatureTest", [&] { return new DimmTemperatureTest(&device); }, "DimmTemperatureTest",
       "DIMM Temperature Test", "011", "retries=1 VerifyDimmTempMin=20 VerifyDimmTempMax=90 ", 0},
  };
  for (const auto& c : cases) {
    PersistentFactory factory = findPersistentClass(c.className);
    ASSERT_NE(factory, nullptr) << c.className;
    std::unique_ptr<Persistent> made(factory());
    EXPECT_STREQ(made->GetClassName(), c.className);
    std::unique_ptr<::Test> test(c.make());
    test->SetRetries(3);
    test->ResetParameters();
    EXPECT_EQ(test->GetRetries(), c.retries) << c.className;
    XmlObject entry(test->ToXml());
    EXPECT_EQ(entry.getAttribute("name"), c.name);
    EXPECT_EQ(entry.getAttribute("caption"), c.caption) << c.className;
    EXPECT_EQ(entry.getAttribute("complete") + entry.getAttribute("singleThread") + entry.getAttribute("fieldtest") +
                  entry.getAttribute("quick") + entry.getAttribute("interactive"),
              c.flags + "00")
        << c.className;
    std::string parameters;
    for (const XmlObject* parameter : entry.selectNodes("parameter"))
      parameters += parameter->getAttribute("name") + "=" + parameter->getAttribute("defaultValue") + " ";
    EXPECT_EQ(parameters, c.parameters) << c.className;
    EXPECT_EQ(std::unique_ptr<Persistent>(test->Clone())->GetClassName(), std::string(c.className));
  }
}

}  // namespace
