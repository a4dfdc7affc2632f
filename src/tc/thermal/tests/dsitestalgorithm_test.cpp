// The discovery service interface test against an EEPROM behind a fake 1-Wire bridge and reference images
// written to a temporary directory: which calls reach the bridge, and what the run hands the facade.
#include "tc/thermal/tests/dsitestalgorithm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "platform/files/fs.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/tests/operatorscript.h"
#include "testsupport.h"

namespace {

using thermalbench::Status;

constexpr std::uint64_t callFailure = 9001;

std::vector<std::uint8_t> counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t n = 0; n < length; ++n) bytes[n] = static_cast<std::uint8_t>(0x30 + n);
  return bytes;
}

// Two upper-case digits a byte, one blank between bytes.
std::string hexText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += (text.empty() ? "" : " ") + std::string(digits);
  }
  return text;
}

// The bridge's EEPROM behind the 1-Wire calls: each fetch takes the next byte, the read pointer call hands
// it out. Every call is logged with its bus and address; a call named in `failing` reports a failure, and
// the fetches of `silentFetches` (counted from 1) deliver nothing.
class FakeBridge : public thermalbench::DeviceOperations {
 public:
  Status getI2C_Address(std::string& text) override {
    text = address;
    return note("getI2C_Address");
  }
  Status getI2C_Bus(std::string& text) override {
    text = bus;
    return note("getI2C_Bus");
  }
  Status oneWireReset(unsigned char b, unsigned char a) override { return note("reset", b, a); }
  Status oneWireSkipROM(unsigned char b, unsigned char a) override { return note("skipROM", b, a); }
  Status oneWireReadMemory(unsigned char b, unsigned char a) override { return note("readMemory", b, a); }
  Status oneWireSetTargetAddress(unsigned char b, unsigned char a, unsigned char target) override {
    return note("setTargetAddress " + std::to_string(target), b, a);
  }
  Status oneWireReadByte(unsigned char b, unsigned char a) override {
    ++fetches;
    if (fetches == cancelAtFetch) thermaltest::ScriptedHost::canceled = true;
    if (!silentFetches.count(fetches)) fetched = eeprom.at(next++);
    return note("readByte", b, a);
  }
  Status oneWireSetReadPointer(unsigned char b, unsigned char a, unsigned char& byte) override {
    byte = fetched;
    return note("setReadPointer", b, a);
  }

  std::string address = "0x36", bus = "2";
  std::vector<std::uint8_t> eeprom = counting(68);
  std::set<std::string> failing;
  std::set<int> silentFetches;
  // The operator cancels during this fetch (counted from 1; 0 never).
  int cancelAtFetch = 0;
  std::vector<std::string> calls;

 private:
  Status note(const std::string& call, unsigned char b, unsigned char a) {
    return note(call, " bus " + std::to_string(b) + " address " + std::to_string(a));
  }
  Status note(const std::string& call, const std::string& where = "") {
    calls.push_back(call + where);
    return failing.count(call) ? Status{EventStatus(callFailure, failureCategory)} : Status{};
  }
  int fetches = 0;
  std::size_t next = 0;
  unsigned char fetched = 0;
};

// The component runs in the agent directory, where the image is named from: the test runs in its own.
struct DSITest : ::testing::Test {
  DSITest() {
    dbg::setDestination(dbg::traceTier, &trace);
    platform::changeDirectory(directory.path);
  }
  ~DSITest() override {
    platform::changeDirectory(previous);
    dbg::setDestination(dbg::traceTier, nullptr);
  }
  std::string image(const std::vector<std::uint8_t>& bytes, const std::string& name = "DSmaster.bin") {
    std::ofstream(directory.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return name;
  }
  void run(const std::string& path) {
    TestParameters parameters;
    parameters.addParameter(testAlgorithmNameSpace, "path", boost::make_shared<TestParameterValue>(path));
    thermalbench::DiscoveryServiceInterfaceTestAlgorithm(bridge, files, parameters).run(facade);
  }
  // The calls of one whole EEPROM read on bus 2 at address 0x36.
  static std::vector<std::string> wholeRead() {
    const std::string at = " bus 2 address 54";
    std::vector<std::string> calls = {"getI2C_Address", "getI2C_Bus", "reset" + at, "skipROM" + at, "readMemory" + at,
                                      "setTargetAddress 0" + at, "setTargetAddress 0" + at};
    for (int round = 0; round < 68; ++round) {
      calls.push_back("readByte" + at);
      calls.push_back("setReadPointer" + at);
    }
    return calls;
  }

  std::string previous = platform::currentDirectory();
  testsupport::TempDir directory{"dsitest"};
  boost::shared_ptr<FakeBridge> bridge = boost::make_shared<FakeBridge>();
  CommonFileSystemOperations files{boost::make_shared<PosixFileSystemOperationsHelper>()};
  thermaltest::OperatorScript facade;
  std::ostringstream trace;
};

TEST_F(DSITest, AnEEPROMThatMatchesItsImagePasses) {
  run(image(counting(68)));
  EXPECT_TRUE(facade.events.empty());
  EXPECT_EQ(bridge->calls, wholeRead());
  EXPECT_NE(trace.str().find("EEPROM and bin file contents MATCH..."), std::string::npos) << trace.str();
  EXPECT_NE(trace.str().find("<fetchedEpromData length=\"68\">\n00000000:  30 31"), std::string::npos) << trace.str();
}

TEST_F(DSITest, ADifferenceIsReportedWithTheImagesNameAndTheEEPROMsBytes) {
  const struct {
    const char* name;
    int changedByte;  // of the EEPROM, or -1
    std::set<int> silentFetches;
    std::set<std::string> failing;
    std::vector<std::uint64_t> events;
  } cases[] = {
      {"one byte changed", 17, {}, {}, {254}},
      {"a fetch that delivers nothing repeats the byte before", -1, {5}, {}, {254}},
      {"a failed reset is kept and the comparison still made", -1, {}, {"reset"}, {callFailure}},
      {"a failed fetch, the bytes still equal", -1, {}, {"readByte"}, std::vector<std::uint64_t>(68, callFailure)},
  };
  for (const auto& c : cases) {
    bridge = boost::make_shared<FakeBridge>();
    facade.events.clear();
    if (c.changedByte >= 0) bridge->eeprom[c.changedByte] = 0xA5;
    bridge->silentFetches = c.silentFetches;
    bridge->failing = c.failing;
    std::vector<std::uint8_t> read = bridge->eeprom;
    for (const int silent : c.silentFetches) {
      read.insert(read.begin() + silent - 1, read[silent - 2]);
      read.pop_back();
    }
    run(image(counting(68)));
    EXPECT_EQ(facade.eventKeys(), c.events) << c.name;
    EXPECT_EQ(bridge->calls, wholeRead()) << c.name;
    if (c.events.back() != 254) continue;
    const std::vector<UserMessageArgument> texts = facade.events.back().getMessages().at(0).getArguments();
    EXPECT_EQ(facade.events.back().getMessages().at(0).getKey(), 9u) << c.name;
    ASSERT_EQ(texts.size(), 2u) << c.name;
    EXPECT_EQ(texts[0].asString(), "DSmaster.bin") << c.name;
    EXPECT_EQ(texts[1].asString(), hexText(read)) << c.name;
  }
}

// The 68 rounds take over a minute on the management processor's channel, far past the host's grace after
// a cancel: a cancel ends the read in the round it falls in, and the run hands on no verdict.
TEST_F(DSITest, ACancelDuringTheEEPROMReadEndsItInThatRound) {
  const std::string path = image(counting(68));
  for (const int fetch : {1, 30, 68}) {
    bridge = boost::make_shared<FakeBridge>();
    bridge->cancelAtFetch = fetch;
    thermaltest::ScriptedHost::canceled = false;
    facade.events.clear();
    EXPECT_THROW(run(path), Canceled) << fetch;
    std::vector<std::string> calls = wholeRead();
    calls.resize(7 + 2 * fetch);
    EXPECT_EQ(bridge->calls, calls) << fetch;
    EXPECT_TRUE(facade.events.empty()) << fetch;
  }
}

TEST_F(DSITest, AnImageThatIsNotSixtyEightBytesIsRefusedBeforeTheEEPROMIsRead) {
  for (const std::size_t length : {67u, 69u, 0u}) {
    bridge->calls.clear();
    facade.events.clear();
    const std::string path = image(counting(length));
    run(path);
    ASSERT_EQ(facade.eventKeys(), std::vector<std::uint64_t>{194}) << length;
    const UserMessage& message = facade.events[0].getMessages().at(0);
    EXPECT_EQ(message.getKey(), 347u);
    EXPECT_EQ(message.getArguments().at(0).asString(), path) << length;
    EXPECT_EQ(bridge->calls, (std::vector<std::string>{"getI2C_Address", "getI2C_Bus"})) << length;
  }
  // A file that is not there: the file's own open error.
  bridge->calls.clear();
  facade.events.clear();
  run(directory.file("missing.bin"));
  ASSERT_EQ(facade.eventKeys(), std::vector<std::uint64_t>{194});
  EXPECT_EQ(facade.events[0].getMessages().at(0).getKey(), 347u);
  EXPECT_EQ(bridge->calls, (std::vector<std::string>{"getI2C_Address", "getI2C_Bus"}));
}

TEST_F(DSITest, TheBusAndAddressAreReadAsHexadecimal) {
  const struct {
    const char* address;
    const char* bus;
    const char* reset;
  } cases[] = {{"0x36", "2", "reset bus 2 address 54"},
               {"36", "12", "reset bus 18 address 54"},
               {"0xA0", "0x1", "reset bus 1 address 160"},
               {"1FF", "0", "reset bus 0 address 255"}};
  const std::string path = image(counting(68));
  for (const auto& c : cases) {
    bridge = boost::make_shared<FakeBridge>();
    bridge->address = c.address;
    bridge->bus = c.bus;
    run(path);
    ASSERT_GT(bridge->calls.size(), 2u);
    EXPECT_EQ(bridge->calls[2], c.reset) << c.address << " " << c.bus;
  }
}

// The image is a file named from outside: only a plain file under the agent directory, by a relative
// name, within its limit, is read; each refusal says why, names the file as given, and never carries the
// file's bytes, and the EEPROM is not touched.
TEST_F(DSITest, AnImageNamedOutsideTheRuleIsRefusedForWhatItIsWithoutItsBytes) {
  const std::vector<std::uint8_t> secret(68, 'S');
  image(secret, "secret.bin");
  std::filesystem::create_directory(directory.file("sub"));
  std::filesystem::create_symlink(directory.file("secret.bin"), directory.file("link.bin"));
  ASSERT_EQ(::mkfifo(directory.file("fifo.bin").c_str(), 0600), 0);
  image(std::vector<std::uint8_t>(64 * 1024 + 1, 'S'), "large.bin");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {directory.file("secret.bin"), "an absolute path is not taken"},
      {"sub/../secret.bin", "a \"..\" step is not taken"},
      {"../secret.bin", "a \"..\" step is not taken"},
      {"link.bin", "a symbolic link, which is not followed"},
      {"fifo.bin", "a FIFO, not a regular file"},
      {"sub", "a directory, not a file"},
      {"large.bin", "larger than its size limit of 65536 bytes"},
      {"missing.bin", "not found"},
  };
  for (const auto& c : cases) {
    bridge->calls.clear();
    facade.events.clear();
    run(c.path);
    ASSERT_EQ(facade.eventKeys(), std::vector<std::uint64_t>{194}) << c.path;
    const std::vector<UserMessage>& messages = facade.events[0].getMessages();
    ASSERT_EQ(messages.size(), 2u) << c.path;
    EXPECT_EQ(messages[0].getArguments().at(0).asString(), c.path);
    const std::string reason = messages[1].getArguments().at(0).asString();
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
    EXPECT_EQ(reason.find("SSSS"), std::string::npos) << c.path << ": " << reason;
    EXPECT_EQ(bridge->calls, (std::vector<std::string>{"getI2C_Address", "getI2C_Bus"})) << c.path;
  }
}

}  // namespace
