// The resource writes and the part programming on enclosure parts that keep what is written (unless a
// test drops the writes), behind test controllers of the current component; the operator is a script.
#include "tc/storage/tests/enclosures/nvramwritetests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "common/process/devicehold.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/enclosures/sesfixture.h"
#include "tc/storage/tests/parameterrun.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::Bytes;

// A 256-byte part: the start record, the chassis serial number (tag 14, 10 bytes), the product id (tag
// 16, 8 bytes), the zoning flag (3), the checksum making the bytes sum to 0, the end.
Bytes resourcePart(const std::string& serial = "2M2604A1B7", bool withProduct = true) {
  // The zoning search sizes every record by the small rule: its flag comes before the large records.
  Bytes image = {0x0A, 0x00, 0x00, 0x6A, 0x1E, 0x03, 0x8E, static_cast<std::uint8_t>(serial.size()), 0x00};
  image.insert(image.end(), serial.begin(), serial.end());
  if (withProduct) {
    const std::string product = "PRODUCT1";
    image.insert(image.end(), {0x90, 0x08, 0x00});
    image.insert(image.end(), product.begin(), product.end());
  }
  image.insert(image.end(), {0x6A, 0x3E, 0x00, 0x78});
  image.resize(256, 0);
  VKNvramParser parser(image.data(), 256);
  parser.UpdateChecksum();
  return Bytes(parser.GetImage(), parser.GetImage() + 256);
}

std::string record(const Bytes& part, std::uint8_t large, std::uint8_t tag, std::uint8_t subtag = 0) {
  VKNvramParser parser(part.data(), static_cast<int>(part.size()));
  std::uint8_t data[64] = {};
  std::uint16_t length = sizeof data;
  const bool found = tag == 13 ? parser.GetZoningTagData(large, tag, subtag, data, length, 0)
                               : parser.GetTagData(large, tag, subtag, data, length, 0);
  if (!found) return "(none)";
  if (tag == 13) return std::to_string(data[0]);
  return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
}

unsigned byteSum(const Bytes& b) {
  unsigned sum = 0;
  for (std::uint8_t x : b) sum += x;
  return sum % 256;
}

// One enclosure with a midplane (10h) and a backplane (01h) part, behind a controller of the current
// component; more controllers reach the same enclosure.
struct Station {
  sestest::Enclosures e;
  operatorfixture::Operator op;
  Station(int controllers = 1) {
    e.keepWrites = true;
    e.devices = {{ses::kindEnclosure, 0x10, {}, {{0x10, resourcePart()}, {0x01, resourcePart("BP00000001")}}, {}, {}}};
    currentTestComponent->AddDevice(e.controller.release());
    for (int i = 1; i < controllers; ++i)
      currentTestComponent->AddDevice(new QaciDevice(qacitest::port, "QACI" + std::to_string(i)));
  }
  Bytes& part(std::uint16_t id) { return e.devices[0].buffers[id]; }
  int writes() const {
    int n = 0;
    for (const auto& t : e.sent) n += t.write && t.code == ses::buffer;
    return n;
  }
};

std::string run(Test& test, const std::map<std::string, std::string>& values) {
  test.SetParameters();
  return parameterrun::Run(test, values);
}

using Writer = WriteNvramResourceTest;
using Map = std::map<std::string, std::string>;

Map one(Map values) {
  values.emplace("numberOfControllers", "oneController");
  return values;
}

TEST(WriteNvramResource, EachResourceIsCheckedWrittenWithItsChecksumAndReadBack) {
  const std::string serial = "2M2604A1B7";
  const struct {
    const char* what;
    Map values;
    const char* typed;
    const char* outcome;
    const char* serialAfter, *productAfter, *zoningAfter;
  } cases[] = {
      {"serial with a listed config code", one({{"resType", "SerialNumber"}, {"expectedValue", "ABC,XYZ"}, {"expectedLength", "10"}}),
       "XYZ1234567", "passed", "XYZ1234567", "PRODUCT1", "3"},
      {"config code not listed", one({{"resType", "SerialNumber"}, {"expectedValue", "ABC,XYZ"}, {"expectedLength", "10"}}),
       "ABD1234567", "Failed to verify chassis serial number: Config code mismatch -- actual=ABD, expected=ABC,XYZ",
       "2M2604A1B7", "PRODUCT1", "3"},
      {"lower case refused when case sensitive", one({{"resType", "SerialNumber"}, {"CaseSensitive", "1"}, {"expectedLength", "10"}}),
       "abc1234567", "Failed to verify chassis serial number: Serial Number contains lower case letters: expected=abc1234567",
       "2M2604A1B7", "PRODUCT1", "3"},
      {"lower case written as typed otherwise", one({{"resType", "SerialNumber"}, {"expectedLength", "10"}}), "abc1234567",
       "passed", "abc1234567", "PRODUCT1", "3"},
      {"the default type is the chassis serial", one({{"expectedLength", "10"}}), "ABD1234567", "passed", "ABD1234567",
       "PRODUCT1", "3"},
      {"a length other than the expected one", one({{"resType", "SerialNumber"}}), "XYZ1234567",
       "Failed to verify chassis serial number: value must be 0 bytes length:\n", "2M2604A1B7", "PRODUCT1", "3"},
      {"a shorter value is padded with zeros", one({{"expectedLength", "4"}}), "SHRT", "passed", "SHRT", "PRODUCT1", "3"},
      {"product id", one({{"resType", "productID"}, {"expectedValue", "PRODUCT2"}, {"expectedLength", "8"}}), "PRODUCT2",
       "passed", "2M2604A1B7", "PRODUCT2", "3"},
      {"product id not the expected one", one({{"resType", "productID"}, {"expectedValue", "PRODUCT2"}, {"expectedLength", "8"}}),
       "PRODUCT9", "Product id verification error: ProductID mismatch -- expected=PRODUCT2 , actual=PRODUCT9",
       "2M2604A1B7", "PRODUCT1", "3"},
      {"zoning flag from the expected value, no question", one({{"resType", "ZoningFlag"}, {"expectedValue", "7"}, {"expectedLength", "1"}}),
       nullptr, "passed", "2M2604A1B7", "PRODUCT1", "7"},
      {"zoning flag typed", one({{"resType", "ZoningFlag"}, {"expectedLength", "1"}}), "5", "passed", "2M2604A1B7",
       "PRODUCT1", "5"},
      {"zoning flag 0 with no length", one({{"resType", "ZoningFlag"}}), "0", "passed", "2M2604A1B7", "PRODUCT1", "0"},
      {"zoning flag not a digit", one({{"resType", "ZoningFlag"}, {"expectedValue", "A"}}), nullptr,
       "Zoning Flag verification error: Zoning Flag must be between (0 and 9) -- expected=A , actual=A", "2M2604A1B7",
       "PRODUCT1", "3"},
      {"verify only, the same value", one({{"chassisSerNumOptions", "Verify"}}), "2M2604A1B7", "passed", "2M2604A1B7",
       "PRODUCT1", "3"},
      {"verify only, another value", one({{"chassisSerNumOptions", "Verify"}}), "XYZ1234567",
       "Failed to verify chassis serial number: Expected value=XYZ1234567, actual value=2M2604A1B7", "2M2604A1B7",
       "PRODUCT1", "3"},
      {"erase", one({{"chassisSerNumOptions", "erase"}, {"expectedLength", "10"}}), nullptr, "passed", "0000000000",
       "PRODUCT1", "3"},
      {"no prompt: only the record's presence", one({{"chassisSerNumOptions", "NoPrompt"}, {"resType", "productID"}}), nullptr,
       "passed", "2M2604A1B7", "PRODUCT1", "3"},
      {"no controller asked for: the value only", {{"expectedLength", "10"}}, "XYZ1234567", "passed", "2M2604A1B7",
       "PRODUCT1", "3"},
      {"more controllers than found", {{"numberOfControllers", "twoControllers"}}, nullptr,
       "Not enough array controllers: 2 requested, 1 found", "2M2604A1B7", "PRODUCT1", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station station;
    if (c.typed) station.op.texts = {c.typed};
    Writer test("writeNvramResourceTest", "c", "d", nullptr, 0x10);
    test.SetEnclosureIndex(0);
    EXPECT_EQ(run(test, c.values), c.outcome);
    EXPECT_EQ(station.op.questions.size(), c.typed ? 1u : 0u);
    const Bytes& midplane = station.part(0x10);
    EXPECT_EQ(record(midplane, 1, 14), c.serialAfter);
    EXPECT_EQ(record(midplane, 1, 16), c.productAfter);
    EXPECT_EQ(record(midplane, 0, 13, 30), c.zoningAfter);
    EXPECT_EQ(byteSum(midplane), 0u);
    // The backplane part is not this type's.
    EXPECT_EQ(station.part(0x01), resourcePart("BP00000001"));
    // Written once where it changed, never otherwise.
    EXPECT_EQ(station.writes(), midplane != resourcePart() ? 1 : 0);
  }
}

// The host ends the question open when the run is canceled with an empty answer; a zoning flag
// without a length would take it as 0.
TEST(WriteNvramResource, ARunCanceledAtTheValueQuestionWritesNothing) {
  Station station;
  Writer test("writeNvramResourceTest", "c", "d", nullptr, 0x10);
  test.SetEnclosureIndex(0);
  station.op.type({""});
  station.op.onQuestion = [&] { test.Cancel(); };
  EXPECT_EQ(run(test, one({{"resType", "ZoningFlag"}})), "false");
  EXPECT_EQ(station.op.questions.size(), 1u);
  EXPECT_EQ(record(station.part(0x10), 0, 13, 30), "3");
  EXPECT_EQ(station.writes(), 0);
}

// A zoning record that holds its subtag and no data byte: the flag would land on the header of the
// serial number's record after it, and a flag 0 would read back as written.
TEST(WriteNvramResource, AZoningRecordWithoutItsDataByteIsNotWrittenPast) {
  for (const char* flag : {"0", "5"}) {
    SCOPED_TRACE(flag);
    Station station;
    Bytes& midplane = station.part(0x10);
    midplane.erase(midplane.begin() + 5);
    midplane[3] = 0x69;
    midplane.push_back(0);
    const Bytes before = midplane;
    Writer test("w", "c", "d", nullptr, 0x10);
    test.SetEnclosureIndex(0);
    EXPECT_EQ(run(test, one({{"resType", "ZoningFlag"}, {"expectedValue", flag}, {"expectedLength", flag[0] == '0' ? "" : "1"}})),
              "Software error: could not set resource value");
    EXPECT_EQ(station.writes(), 0);
    EXPECT_EQ(midplane, before);
    EXPECT_EQ(record(midplane, 1, 14), "2M2604A1B7");
  }
}

TEST(WriteNvramResource, PartsAndControllersAreTakenInTurnAndTheValueIsAskedOnce) {
  const struct {
    const char* type;
    const char* count;
    int controllers;
    const char* midplane, *backplane;
    int writes;
  } cases[] = {
      {"Backplane_NVRAM", "oneController", 1, "2M2604A1B7", "NEW0000001", 1},
      {"MP_BP_NVRAM", "oneController", 1, "NEW0000001", "NEW0000001", 2},
      {"Midplane_NVRAM", "twoControllers", 2, "NEW0000001", "BP00000001", 2},
      {"MP_BP_NVRAM", "twoControllers", 3, "NEW0000001", "NEW0000001", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.count);
    Station station(c.controllers);
    station.op.texts = {"NEW0000001"};
    Writer test("w", "c", "d", nullptr, 0x10);
    test.SetEnclosureIndex(0);
    EXPECT_EQ(run(test, {{"nvramType", c.type}, {"numberOfControllers", c.count}, {"expectedLength", "10"}}), "passed");
    EXPECT_EQ(station.op.questions, std::vector<std::string>{"Please Enter Chassis Serial Number"});
    EXPECT_EQ(record(station.part(0x10), 1, 14), c.midplane);
    EXPECT_EQ(record(station.part(0x01), 1, 14), c.backplane);
    EXPECT_EQ(station.writes(), c.writes);
  }
}

// The controllers taken in turn are where the parts are reached, not what the run is of: its result
// names the backplane it was run on, whatever controller the run ended on.
TEST(WriteNvramResource, TheResultNamesTheDeviceTheRunWasOfAfterTheControllersInTurn) {
  for (const char* count : {"oneController", "twoControllers"}) {
    SCOPED_TRACE(count);
    Station station(2);
    station.op.texts = {"NEW0000001"};
    QaciBackPlane backplane("qaciBackPlane0", nullptr, 0, 0, 0, nullptr);
    Writer test("writeNvramResourceTest", "c", "d", nullptr, 0x10);
    test.SetDevice(&backplane);
    test.SetEnclosureIndex(0);
    test.SetParameters();
    XmlObject command(std::string("<runTest retries='0' numberOfControllers='") + count + "' expectedLength='10'/>");
    XmlObject result(test.Run(command));
    EXPECT_EQ(result.getAttribute("currentState"), "passed") << result.toString();
    EXPECT_EQ(result.getAttribute("device"), backplane.GetName());
    EXPECT_EQ(test.GetDevice(), &backplane);
    EXPECT_EQ(record(station.part(0x10), 1, 14), "NEW0000001");
  }
}

// The parts behind a second controller are that controller's enclosure's too: a run writing through it
// holds that enclosure's device as well, so the enclosure's own NVRAM writers (its wellness writes, its
// resource writes) in another job are not run beside it, each writing back what it read before the other.
TEST(WriteNvramResource, TheEnclosureOfEachControllerWrittenThroughIsHeldForTheRun) {
  for (const char* count : {"oneController", "twoControllers"}) {
    SCOPED_TRACE(count);
    Station station(2);
    station.op.texts = {"NEW0000001"};
    std::vector<QaciDevice*> controllers;
    for (Device* d : currentTestComponent->GetDevices())
      if (auto* q = dynamic_cast<QaciDevice*>(d)) controllers.push_back(q);
    ASSERT_EQ(controllers.size(), 2u);
    std::vector<QaciBackPlane*> backplanes;
    for (QaciDevice* controller : controllers) {
      auto* backplane = new QaciBackPlane("qaciBackPlane", controller, 0, 0, 0, nullptr);
      backplane->SetEnclosureIndex(0);
      currentTestComponent->AddDevice(backplane);
      backplanes.push_back(backplane);
    }
    DeviceHold elsewhere;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(elsewhere, backplanes[1]));
    Writer test("writeNvramResourceTest", "c", "d", controllers[0], 0x10);
    test.SetDevice(backplanes[0]);
    test.SetEnclosureIndex(0);
    test.SetParameters();
    const XmlObject result =
        storagetest::runTestWith(test, std::string("numberOfControllers='") + count + "' expectedLength='10'");
    const bool both = std::string(count) == "twoControllers";
    EXPECT_EQ(result.getAttribute("currentState"), both ? "failed" : "passed") << result.toString();
    EXPECT_EQ(storagetest::firstErrorOf(result).rfind("Device in use", 0) == 0, both) << result.toString();
    EXPECT_EQ(station.writes(), both ? 0 : 1);
  }
}

TEST(WriteNvramResource, AMissingRecordAPartThatDropsWritesAndANoPromptRunKeepTheValueOfTheLastRun) {
  {
    Station station;
    station.part(0x10) = resourcePart("2M2604A1B7", false);
    station.op.texts = {"PRODUCT2"};
    Writer test("w", "c", "d", nullptr, 0x10);
    test.SetEnclosureIndex(0);
    EXPECT_EQ(run(test, one({{"resType", "productID"}, {"expectedLength", "8"}})),
              "Did not find resource tag:  [productID]");
    EXPECT_EQ(station.writes(), 0);
  }
  {
    Station station;
    station.e.keepWrites = false;
    station.op.texts = {"XYZ1234567"};
    Writer test("w", "c", "d", nullptr, 0x10);
    test.SetEnclosureIndex(0);
    EXPECT_EQ(run(test, one({{"expectedLength", "10"}})),
              "Failed to verify chassis serial number: Expected value=XYZ1234567, actual value=2M2604A1B7");
    EXPECT_EQ(station.writes(), 1);
    // A part that is not reached has no record.
    Writer unreadable("w", "c", "d", nullptr, 0x10);
    unreadable.SetEnclosureIndex(5);
    EXPECT_EQ(run(unreadable, one({{"chassisSerNumOptions", "Verify"}})), "Did not find resource tag:  [resType]");
  }
  {
    Station station;
    station.op.texts = {"ABC1234567"};
    Writer test("w", "c", "d", nullptr, 0x10);
    test.SetEnclosureIndex(0);
    EXPECT_EQ(run(test, one({{"chassisSerNumOptions", "Verify"}})),
              "Failed to verify chassis serial number: Expected value=ABC1234567, actual value=2M2604A1B7");
    EXPECT_EQ(test.GetEnteredValue(), "ABC1234567");
    // The kept value is checked against the expected config codes without a question.
    EXPECT_EQ(run(test, one({{"chassisSerNumOptions", "NoPrompt"}, {"resType", "SerialNumber"}, {"expectedValue", "XYZ"}})),
              "Failed to verify chassis serial number: Config code mismatch -- actual=ABC, expected=XYZ");
    EXPECT_EQ(station.op.questions.size(), 1u);
    EXPECT_EQ(station.writes(), 0);
  }
}

TEST(WriteNvramResource, ACopyAndAStreamedObjectKeepTheirFieldsButNotTheEntry) {
  Station station;
  station.op.texts = {"XYZ1234567"};
  Writer test("w", "c", "d", nullptr, 0x20);
  test.SetEnclosureIndex(2);
  run(test, {{"expectedLength", "10"}});
  WriteNvramResourceTest copy(test);
  EXPECT_EQ(copy.GetPartCode(), 0x20);
  EXPECT_EQ(copy.GetEnclosureIndex(), 2);
  EXPECT_EQ(copy.GetEnteredValue(), "");
  optstream out;
  copy.Serialize(out, true, copy.GetStreamVersion());
  iptstream in(out.buffer(), iptstream::memory);
  WriteNvramResourceTest back;
  back.Serialize(in, false, copy.GetStreamVersion());
  EXPECT_EQ(back.GetPartCode(), 0x20);
  EXPECT_EQ(back.GetEnclosureIndex(), 2);
  EXPECT_EQ(back.GetValueLength(), copy.GetValueLength());
}

// ---- the part programming ----

// A file of `count` cells "0xNN, " whose bytes count up from `first`.
std::string cells(std::size_t count, std::uint8_t first = 0) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += formatString("0x%02X, ", static_cast<std::uint8_t>(first + i));
  return text;
}

using Flasher = FlashPart;

TEST(FlashPart, TheNamedPartTakesItsFilesImageAfterTheOperatorConfirms) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    std::ofstream("mps1.hex") << cells(256, 0x40);
    std::ofstream("io.hex") << "";
    std::ofstream("bp2.hex") << "0x4A, 4B,   ";
    const struct {
      const char* name;
      int answer;
      const char* outcome;
      int questions;
      bool written;
      // The question (from 1) at which the run is canceled, which the host then ends with an empty
      // answer: the run stops there unjudged, the part unwritten. 0: none.
      std::size_t canceledAt;
    } cases[] = {
        {"mpSlot1Nvram", 0, "passed", 2, true, 0},
        {"mpSlot1Nvram", 1, "Programming cancelled: The part was not programmed", 2, false, 0},
        {"mpSlot1Nvram", 0, "false", 2, false, 2},
        {"mpSlot1Nvram", 0, "false", 1, false, 1},
        {"", 0, "false", 0, false, 0},  // the default, no part
        {"ioNvram", 0, "false", 0, false, 0},  // empty
        {"mpNvram", 0, "false", 0, false, 0},  // no mp.hex
        {"bp2Nvram", 0, "exception", 0, false, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.answer));
      Station station;
      station.e.devices[0].buffers[0x11] = Bytes(256, 0xFF);
      station.op.answers = {0, c.answer};
      // The device is the current component's controller.
      QaciDevice* controller = dynamic_cast<QaciDevice*>(*currentTestComponent->GetDevices().begin());
      Flasher flash(controller);
      flash.SetEnclosureIndex(0);
      if (c.canceledAt) {
        station.op.type(c.canceledAt == 1 ? std::vector<std::string>{""} : std::vector<std::string>{"0", ""});
        station.op.onQuestion = [&] {
          if (station.op.questions.size() == c.canceledAt) flash.Cancel();
        };
      }
      std::string outcome;
      try {
        outcome = run(flash, *c.name ? Map{{"nvramName", c.name}} : Map{});
      } catch (const std::invalid_argument&) {
        outcome = "exception";
      }
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(station.op.questions.size(), static_cast<std::size_t>(c.questions));
      Bytes expected(256);
      for (std::size_t i = 0; i < 256; ++i) expected[i] = static_cast<std::uint8_t>(0x40 + i);
      EXPECT_EQ(station.part(0x11), c.written ? expected : Bytes(256, 0xFF));
      EXPECT_EQ(station.part(0x10), resourcePart());
      if (c.questions) {
        EXPECT_EQ(station.op.questions[0].substr(0, 12), "40 41 42 43 ");
        EXPECT_EQ(flash.GetPartCode(), 17);
      }
      if (c.questions > 1) {
        EXPECT_EQ(station.op.questions[1], "Are you sure you want to program this part?");
        EXPECT_EQ(station.op.buttons[1], (std::vector<std::string>{"OK", "Cancel"}));
      }
    }
    // Every shown image was also appended to the write directory's dump.
    std::ifstream file(joinPath(GetWriteDirectory(), "nvramdump.txt"));
    const std::string dump((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t shown = 0;
    for (const auto& c : cases) shown += c.questions != 0;
    EXPECT_EQ(dump.size(), shown * (256 * 3 + 3));
  });
}

// The dump of a shown image is the owner's alone, and a link planted at its name leads it nowhere.
TEST(FlashPart, TheImageDumpIsTheOwnersAloneAndNeverALinksTarget) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    std::ofstream("mps1.hex") << cells(256, 0x40);
    const std::string dump = joinPath(GetWriteDirectory(), "nvramdump.txt");
    testsupport::TempDir elsewhere("nvramdumpelsewhere");
    testsupport::writeTextFile(elsewhere.file("target"), "kept");
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dump.c_str()), 0);
    for (bool planted : {true, false}) {
      SCOPED_TRACE(planted ? "a link planted" : "a new file");
      if (!planted) std::filesystem::remove(dump);
      Station station;
      station.e.devices[0].buffers[0x11] = Bytes(256, 0xFF);
      station.op.answers = {0, 0};
      QaciDevice* controller = dynamic_cast<QaciDevice*>(*currentTestComponent->GetDevices().begin());
      Flasher flash(controller);
      flash.SetEnclosureIndex(0);
      EXPECT_EQ(run(flash, Map{{"nvramName", "mpSlot1Nvram"}}), "passed");
    }
    EXPECT_EQ(testsupport::readTextFile(elsewhere.file("target")), "kept");
    struct stat info {};
    ASSERT_EQ(::lstat(dump.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  });
}

TEST(FlashPart, APartThatDoesNotTakeTheImageOrAnImageTooLongForItFails) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    std::ofstream("mps1.hex") << cells(256);
    std::ofstream("mpem.hex") << cells(257);
    const struct {
      const char* name;
      bool keepWrites;
      const char* outcome;
    } cases[] = {
        {"mpSlot1Nvram", false, "Failed to program the part: 256 bytes were not written to part 17"},
        {"mpEnclNvram", true, "Failed to program the part: 257 bytes were not written to part 19"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Station station;
      station.e.keepWrites = c.keepWrites;
      station.e.devices[0].buffers[0x11] = Bytes(256, 0xFF);
      station.e.devices[0].buffers[0x13] = Bytes(256, 0xFF);
      Flasher flash(dynamic_cast<QaciDevice*>(*currentTestComponent->GetDevices().begin()));
      flash.SetEnclosureIndex(0);
      EXPECT_EQ(run(flash, {{"nvramName", c.name}}), c.outcome);
      EXPECT_EQ(station.part(0x11), Bytes(256, 0xFF));
      EXPECT_EQ(station.part(0x13), Bytes(256, 0xFF));
    }
  });
}

// An image file's name taken by a FIFO or a directory is no image: the run ends as for a missing file,
// at once, without a question or a write, where it waited in the FIFO's open for ever.
TEST(NvramImageFile, ANameThatIsNoRegularFileIsRefusedAtOnce) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    ASSERT_EQ(::mkfifo("io.hex", 0600), 0);
    ASSERT_EQ(::mkfifo("nvramcontent.txt", 0600), 0);
    std::filesystem::create_directory("mp.hex");
    const struct {
      const char* what;
      std::function<std::string()> run;
    } cases[] = {{"a FIFO for the part", [] { Flasher flash(nullptr); return run(flash, {{"nvramName", "ioNvram"}}); }},
                 {"a directory for the part", [] { Flasher flash(nullptr); return run(flash, {{"nvramName", "mpNvram"}}); }},
                 {"a FIFO for the content", [] {
                    Writer test("w", "c", "d", nullptr, 0x10);
                    return run(test, one({{"chassisSerNumOptions", "NoPrompt"}, {"expectedValue", "flashpart"}}));
                  }}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Station station;
      const Bytes before = station.part(0x10);
      auto done = std::async(std::launch::async, c.run);
      if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: the run waits on it\n", c.what);
        std::_Exit(1);
      }
      EXPECT_EQ(done.get(), "false");
      EXPECT_TRUE(station.op.questions.empty());
      EXPECT_EQ(station.writes(), 0);
      EXPECT_EQ(station.part(0x10), before);
    }
  });
}

TEST(NvramImageFile, CellsGiveBytesAndALengthPastSixteenBitsIsRefused) {
  EXPECT_EQ(nvramimagefile::Parse("0x4A, 0x00, 0xff, ", 18), (Bytes{0x4A, 0x00, 0xFF}));
  // The size counts whole cells only.
  EXPECT_EQ(nvramimagefile::Parse("0x4A, 0x", 8), (Bytes{0x4A}));
  EXPECT_EQ(nvramimagefile::Parse(cells(100), 600).size(), 100u);
  EXPECT_THROW(nvramimagefile::Parse("4A, 4B, ", 8), std::invalid_argument);
  EXPECT_THROW(nvramimagefile::Parse("01FF, ", 6), ZunError);
  // 393,216 bytes are 65536 cells: their length would wrap to 0.
  const std::string big = cells(65536);
  try {
    nvramimagefile::Parse(big, big.size());
    ADD_FAILURE() << "a 65536-byte image was taken";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Image file too large");
  }
  EXPECT_EQ(nvramimagefile::Parse(cells(65535), 65535 * 6).size(), 65535u);
}

TEST(WriteNvramResource, TheProgrammingModeWritesTheContentFileToEachPart) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    const struct {
      const char* content;  // null: no file
      int answer;
      const char* outcome;
      bool written;
      // Canceled at the confirmation, answered empty: unjudged, nothing written, no part asked after.
      bool canceled = false;
    } cases[] = {{nullptr, 0, "false", false},
                 {"", 0, "passed", false},
                 {"image", 0, "passed", true},
                 {"image", 1, "Programming cancelled: The part was not programmed", false},
                 {"image", 0, "false", false, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.content ? c.content : "(none)") + " " + std::to_string(c.answer));
      std::remove("nvramcontent.txt");
      if (c.content) std::ofstream("nvramcontent.txt") << (std::string(c.content) == "image" ? cells(256, 1) : "");
      Station station;
      station.op.answers = {0, c.answer};
      Writer test("w", "c", "d", nullptr, 0x10);
      test.SetEnclosureIndex(0);
      if (c.canceled) {
        station.op.type({"0", ""});
        station.op.onQuestion = [&] {
          if (station.op.questions.size() == 2) test.Cancel();
        };
      }
      EXPECT_EQ(run(test, one({{"chassisSerNumOptions", "NoPrompt"}, {"expectedValue", "flashpart"}})), c.outcome);
      if (c.canceled) {
        EXPECT_EQ(station.op.questions.size(), 2u);
      }
      Bytes expected(256);
      for (std::size_t i = 0; i < 256; ++i) expected[i] = static_cast<std::uint8_t>(1 + i);
      EXPECT_EQ(station.part(0x10), c.written ? expected : resourcePart());
    }
  });
}

}  // namespace
