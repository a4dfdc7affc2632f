#include "vm/memory/spdclear.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <set>
#include <tuple>

#include "debugcapture.h"
#include "vm/memory/dimmspdtestsupport.h"
#include "testsupport.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("spdcleartest");

using namespace dimmspdtest;

// The controller's and the driver's SPD bytes as the clear sees them, with their faults.
struct ByteSources {
  using Key = std::tuple<int, int, int>;  // card, DIMM, address as sent
  std::map<Key, std::uint8_t> bytes;
  std::set<Key> failingReads, failingWrites, stuck;
  bool ipmiPresent = true;
  std::vector<std::string> sent;  // "ipmi read B4" ...

  bool read(const char* via, int card, int dimm, int address, std::uint8_t& value) {
    sent.push_back(formatted(via, "read", address));
    Key k{card, dimm, address};
    if (failingReads.count(k)) return false;
    value = bytes[k];
    return true;
  }
  bool clear(const char* via, int card, int dimm, int address) {
    sent.push_back(formatted(via, "clear", address));
    Key k{card, dimm, address};
    if (failingWrites.count(k)) return false;
    if (!stuck.count(k)) bytes[k] = 0;
    return true;
  }
  static std::string formatted(const char* via, const char* what, int address) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %s %X", via, what, address);
    return text;
  }
  SpdByteAccess access() {
    SpdByteAccess a;
    a.ipmiRead = [this](std::uint8_t c, std::uint8_t d, std::uint16_t at, std::uint8_t& v) {
      return ipmiPresent && read("ipmi", c, d, at, v);
    };
    a.ipmiClear = [this](std::uint8_t c, std::uint8_t d, std::uint16_t at) { return ipmiPresent && clear("ipmi", c, d, at); };
    a.healthRead = [this](std::uint8_t* b) { return read("health", b[3], b[2], b[1], b[0]); };
    a.healthWrite = [this](std::uint8_t* b) { return b[0] == 0 && clear("health", b[3], b[2], b[1]); };
    return a;
  }
};

class SpdClear : public SimulatedDimms {
 protected:
  void SetUp() override {
    SimulatedDimms::SetUp();
    sources = ByteSources();
    setSpdByteAccess(sources.access());
  }
  void TearDown() override {
    setSpdByteAccess({});
    SimulatedDimms::TearDown();
  }
  ByteSources sources;
};

TEST_F(SpdClear, EachDimmGetsTheStatusOfItsBytes) {
  using Key = ByteSources::Key;
  struct Case {
    const char* name;
    int type;
    std::string source;
    std::map<Key, std::uint8_t> bytes;
    std::set<Key> failingReads, failingWrites, stuck;
    bool ipmi;
    int status;
    std::vector<std::string> sent;
  } cases[] = {
      {"no errors", 11, "ipmi", {}, {}, {}, {}, true, 0,
       {"ipmi read DA", "ipmi read DC", "ipmi read DB", "ipmi read DD"}},
      {"cleared", 11, "ipmi", {{{1, 2, 0xDC}, 0x40}}, {}, {}, {}, true, 1,
       {"ipmi read DA", "ipmi read DC", "ipmi clear DC", "ipmi read DC", "ipmi read DB", "ipmi read DD"}},
      {"outside the mask", 8, "ipmi", {{{1, 2, 0xB1}, 0x04}, {{1, 2, 0xB2}, 0xFC}}, {}, {}, {}, true, 0,
       {"ipmi read B1", "ipmi read B4", "ipmi read B2", "ipmi read B5"}},
      {"a failed read stays", 11, "ipmi", {{{1, 2, 0xDC}, 0x01}}, {{1, 2, 0xDA}}, {}, {}, true, 2,
       {"ipmi read DA", "ipmi read DC", "ipmi clear DC", "ipmi read DC", "ipmi read DB", "ipmi read DD"}},
      {"write failed", 8, "ipmi", {{{1, 2, 0xB5}, 0x80}}, {}, {{1, 2, 0xB5}}, {}, true, 3,
       {"ipmi read B1", "ipmi read B4", "ipmi read B2", "ipmi read B5", "ipmi clear B5"}},
      {"will not clear", 11, "ipmi", {{{1, 2, 0xDD}, 0x01}}, {}, {}, {{1, 2, 0xDD}}, true, 4,
       {"ipmi read DA", "ipmi read DC", "ipmi read DB", "ipmi read DD", "ipmi clear DD", "ipmi read DD"}},
      {"above 8 bits", 12, "ipmi", {{{1, 2, 0xB4}, 0x01}}, {}, {}, {}, true, 5, {}},
      {"health, checked through the driver", 9, "health", {{{1, 2, 0xDA}, 0x02}}, {}, {}, {}, true, 1,
       {"health read DA", "health clear DA", "health read DA", "health read DC", "health read DB", "health read DD"}},
      {"health without IPMI", 9, "health", {{{1, 2, 0xDA}, 0x02}}, {}, {}, {}, false, 1,
       {"health read DA", "health clear DA", "health read DA", "health read DC", "health read DB", "health read DD"}},
      {"health, a byte that will not clear", 9, "health", {{{1, 2, 0xDC}, 0x02}}, {}, {}, {{1, 2, 0xDC}}, false, 4,
       {"health read DA", "health read DC", "health clear DC", "health read DC", "health read DB", "health read DD"}},
      {"health above 8 bits", 13, "health", {}, {}, {}, {}, true, 5, {}},
      {"no source", 12, "", {{{1, 2, 0xB4}, 0x01}}, {}, {}, {}, true, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources.bytes = c.bytes;
    sources.failingReads = c.failingReads;
    sources.failingWrites = c.failingWrites;
    sources.stuck = c.stuck;
    sources.ipmiPresent = c.ipmi;
    sources.sent.clear();
    EXPECT_EQ(ClearDimmSpdErrors(1, 2, c.type, c.source, 0), c.status);
    EXPECT_EQ(sources.sent, c.sent);
    EXPECT_TRUE(sentModuleRequests.empty());
  }
  EXPECT_EQ(spdClearStatusMessage(4), "DIMM SPD error clear operation is failed.");
  EXPECT_EQ(spdClearStatusMessage(5), "error log out of this source's reach");
}

TEST_F(SpdClear, TheManagementProcessorSourceClearsTheFullAddresses) {
  struct Case {
    const char* name;
    std::map<std::uint16_t, std::uint8_t> bytes;
    const char* fault;
    std::uint16_t faultAt;
    int status;
    std::vector<std::uint32_t> written;
  } cases[] = {
      {"no errors", {{0x1B4, 0x04}, {0x1B6, 0xFC}}, "", 0, 0, {}},
      {"cleared", {{0x1B4, 0x01}, {0x1B5, 0x2A}, {0x1B7, 0x10}}, "", 0, 1, {0x1B4, 0x1B5, 0x1B7}},
      // The write's own read-back finds the byte unchanged, so the write is what failed.
      {"will not clear", {{0x1B5, 0x2A}, {0x1B7, 0x10}}, "stuck", 0x1B5, 3, {0x1B5, 0x1B7}},
      {"write fails", {{0x1B6, 0x01}}, "failWrite", 0x1B6, 3, {0x1B6}},
      {"read fails", {{0x1B6, 0x01}}, "failRead", 0x10, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    platform::DimmSocket& s = memory.sockets[0];
    s.spd = image(512, 1);
    for (std::uint16_t at = 0x1B4; at <= 0x1B7; ++at) s.spd[at] = 0;
    for (const auto& [at, value] : c.bytes) s.spd[at] = value;
    s.stuckBytes.clear(), s.failingWrites.clear(), s.failingReads.clear();
    if (std::string(c.fault) == "stuck") s.stuckBytes = {c.faultAt};
    if (std::string(c.fault) == "failWrite") s.failingWrites = {c.faultAt};
    if (std::string(c.fault) == "failRead") s.failingReads = {c.faultAt};
    installMemory();
    EXPECT_EQ(ClearDimmSpdErrors(1, 1, 12, "dwek", 0), c.status);
    std::vector<std::uint32_t> written;
    for (const Bytes& q : sentModuleRequests)
      if (dwek::get32(q.data(), mm::operationOffset) == mm::operationWriteSpd && q[mm::writeByteOffset] == 0 &&
          (written.empty() || written.back() != dwek::get32(q.data(), mm::addressOffset)))
        written.push_back(dwek::get32(q.data(), mm::addressOffset));
    EXPECT_EQ(written, c.written);
    std::vector<std::uint8_t> after = platform::sim::currentSpd(s);
    for (std::size_t i = 0; i < after.size(); ++i)
      if (i < 0x1B4 || i > 0x1B7) {
        ASSERT_EQ(after[i], s.spd[i]) << i;
      }
    sentModuleRequests.clear();
  }
}

class SpdClearLog : public SpdClear {
 protected:
  void SetUp() override {
    SpdClear::SetUp();
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    previous = here;
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    std::remove(memoryFilePath(spdInfoFileName).c_str());
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    SpdClear::TearDown();
  }
  std::string log() {
    std::ostringstream out;
    BuildSpdClearLog().write(out);
    return out.str();
  }
  testsupport::TempDir dir{"spdinfo"};
  std::string previous;
};

TEST_F(SpdClearLog, RecordsTheDimmsWithSomethingClearedOrFailed) {
  std::string empty;
  EXPECT_NE(testsupport::debugOutputOf([&] { empty = log(); }).find("spdinfo.xml does not exists\n"), std::string::npos);
  EXPECT_NE(empty.find("<spdClearLog/>"), std::string::npos) << empty;

  memory.sockets[0].spd[0x1B5] = 0x2A;
  installMemory();
  sources.bytes = {{{2, 4, 0xDA}, 0x01}, {{2, 5, 0xB1}, 0x03}};
  sources.failingReads = {{3, 1, 0xDA}};
  testsupport::writeTextFile(memoryFilePath(spdInfoFileName), R"(<spdDIMMinfo>
  <spdDIMMdata Card="1" DIMM="1" dimmIndex="0" sourceOfDiscovery="dwek" dimmType="12" spdPartNumber="KVN"/>
  <spdDIMMdata Card="2" DIMM="4" dimmIndex="9" sourceOfDiscovery="ipmi" dimmType="11"/>
  <spdDIMMdata Card="2" DIMM="5" dimmIndex="9" sourceOfDiscovery="health" dimmType="8"/>
  <spdDIMMdata Card="2" DIMM="6" dimmIndex="9" sourceOfDiscovery="ipmi" dimmType="11"/>
  <spdDIMMdata Card="3" DIMM="1" dimmIndex="9" sourceOfDiscovery="health" dimmType="9"/>
</spdDIMMinfo>)");
  const std::string expected =
      "<spdClearLog>"
      "<spdClearLogRecord Card=\"1\" DIMM=\"1\" status=\"1\" statusMsg=\"DIMM SPD error clear operation is successful.\"/>"
      "<spdClearLogRecord Card=\"2\" DIMM=\"4\" status=\"1\" statusMsg=\"DIMM SPD error clear operation is successful.\"/>"
      "<spdClearLogRecord Card=\"2\" DIMM=\"5\" status=\"1\" statusMsg=\"DIMM SPD error clear operation is successful.\"/>"
      "<spdClearLogRecord Card=\"3\" DIMM=\"1\" status=\"2\" statusMsg=\"DIMM SPD Read Failed\"/>"
      "</spdClearLog>";
  auto squeezed = [](std::string text) {
    std::string out;
    bool inTag = false;
    for (char ch : text) {
      if (ch == '<') inTag = true;
      if (ch == '>') inTag = false;
      if (inTag || (ch != '\n' && ch != ' ')) out += ch;
    }
    std::size_t decl = out.find("?>");
    return decl == std::string::npos ? out : out.substr(decl + 2);
  };
  EXPECT_EQ(squeezed(log()), squeezed(expected));
  // Cleared: only the failing DIMM answers again.
  EXPECT_EQ(squeezed(log()),
            squeezed("<spdClearLog><spdClearLogRecord Card=\"3\" DIMM=\"1\" status=\"2\" statusMsg=\"DIMM SPD Read "
                     "Failed\"/></spdClearLog>"));
}

TEST_F(SpdClearLog, DamagedFilesEndTheClearOrListNothing) {
  struct Case {
    const char* content;
    const char* error;  // how the message starts; empty: an empty log
  } cases[] = {
      {"<spdDIMMinfo><spdDIMMdata Card='' DIMM='1' dimmIndex='0' dimmType='12' sourceOfDiscovery='x'/></spdDIMMinfo>",
       "parselong string to parse has size 0"},
      {"<spdDIMMinfo><spdDIMMdata Card='1' DIMM='1x' dimmIndex='0' dimmType='12'/></spdDIMMinfo>",
       "parselong invalid argument 1x"},
      {"<spdDIMMinfo><spdDIMMdata Card='1' DIMM='1' dimmIndex='0'/></spdDIMMinfo>", "parselong string to parse has size 0"},
      {"<spdDIMMinfo><spdDIMMdata Card='1' DIMM='1' dimmIndex='0' dimmType='12' sourceOfDiscovery='dwek'",
       "XML Parsing Error"},
      {"<spdDIMMinfo><spdDIMMdata Card='1' DIMM='1' dimmIndex='0' dimmType='12' sourceOfDiscovery='dwek'/>",
       "XML Parsing Error"},
      {"<other/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    testsupport::writeTextFile(memoryFilePath(spdInfoFileName), c.content);
    if (*c.error) {
      try {
        BuildSpdClearLog();
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find(c.error), 0u) << e.what();
      }
    } else {
      EXPECT_EQ(BuildSpdClearLog().childElements().size(), 0u);
    }
  }
}

// The list is the identification's own file: a link in its place, to however sound a list, clears nothing.
TEST_F(SpdClearLog, AListThatIsALinkClearsNothing) {
  memory.sockets[0].spd[0x1B5] = 0x2A;
  installMemory();
  const std::string elsewhere = dir.path + "/elsewhere.xml";
  testsupport::writeTextFile(elsewhere, R"(<spdDIMMinfo>
  <spdDIMMdata Card="1" DIMM="1" dimmIndex="0" sourceOfDiscovery="dwek" dimmType="12"/>
</spdDIMMinfo>)");
  ASSERT_EQ(::symlink(elsewhere.c_str(), memoryFilePath(spdInfoFileName).c_str()), 0);
  std::string cleared;
  EXPECT_NE(testsupport::debugOutputOf([&] { cleared = log(); }).find("spdinfo.xml cannot be read\n"), std::string::npos);
  EXPECT_NE(cleared.find("<spdClearLog/>"), std::string::npos) << cleared;
  std::remove(memoryFilePath(spdInfoFileName).c_str());
  // The same list in the file itself is cleared.
  testsupport::writeTextFile(memoryFilePath(spdInfoFileName), testsupport::readTextFile(elsewhere));
  EXPECT_NE(log().find("status=\"1\""), std::string::npos);
}

}  // namespace
