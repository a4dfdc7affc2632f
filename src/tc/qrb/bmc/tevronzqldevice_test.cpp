// The entry-level controller's identification and operations against a controller of the test's own that
// answers each request from a table.
#include "tc/qrb/bmc/tevronzqldevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <regex>
#include <memory>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "platform/process/command_runner.h"
#include "tc/qrb/qrbtestsupport.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbtevron");

using Bytes = std::vector<std::uint8_t>;

// Answers (netfn, command, first data byte) with a completion code and data; records every request.
class TableController : public IpmiController {
 public:
  struct Answer {
    std::uint8_t code = 0;
    Bytes data;
  };
  using Key = std::tuple<std::uint8_t, std::uint8_t, int>;  // -1: any first byte
  std::map<Key, std::vector<Answer>> answers;                // used in order; the last one stays
  std::vector<Bytes> requests;

  void on(std::uint8_t netFn, std::uint8_t command, int first, std::vector<Answer> replies) {
    answers[{netFn, command, first}] = std::move(replies);
  }
  bool SendRequest(const IpmiRequest& request, IpmiReply& reply) override {
    Bytes sent = {request.netFn, request.command};
    if (request.data) sent.insert(sent.end(), request.data, request.data + request.dataLength);
    requests.push_back(sent);
    auto found = answers.find({request.netFn, request.command, request.dataLength ? request.data[0] : -1});
    if (found == answers.end()) found = answers.find({request.netFn, request.command, -1});
    if (found == answers.end() || found->second.empty()) return false;
    const Answer answer = found->second.front();
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    reply.completionCode = answer.code;
    std::copy(answer.data.begin(), answer.data.end(), reply.data);
    reply.dataLength = static_cast<std::int32_t>(answer.data.size());
    return true;
  }
  int count(std::uint8_t netFn, std::uint8_t command) const {
    int n = 0;
    for (const Bytes& r : requests) n += r[0] == netFn && r[1] == command;
    return n;
  }
};

struct Fixture {
  InBinDirectory cwd;
  std::shared_ptr<TableController> bmc = std::make_shared<TableController>();
  TevronZQLDevice device{"TevronDevice", false};
  Fixture() { device.SetController(bmc); }
};

// A SEL entry's 18 bytes: next id, record id, type 2, time, generator, revision, sensor type and number,
// direction/type, event data 1-3.
Bytes selEntry(std::uint16_t next, std::uint8_t sensorType, std::uint8_t direction, std::uint8_t data1,
               std::uint8_t data2, std::uint8_t data3) {
  return {static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8), 1, 0, 2, 0, 0, 0, 0, 0x20, 0, 4,
          sensorType, 1, direction, data1, data2, data3};
}

// The classification, and what ipmiutil's decoder reads in the same records: the fixtures are the
// events they claim to be.
TEST(TevronZql, CheckForErrorsClassifiesTheRecords) {
  struct Case {
    const char* what;
    Bytes block;
    int expected;
    const char* decoded;  // ievents' sensor type and event
  };
  const Case cases[] = {
      {"fan failure", selEntry(0, 0x04, 0x01, 0x09, 0xFF, 0xFE), 1, "Fan #01  Hi Crit thresh"},
      {"fan record with offset 7", selEntry(0, 0x04, 0x01, 0x07, 0xFF, 0xFE), 0, "Fan #01  Hi Noncrit thresh"},
      {"fan failure deasserted", selEntry(0, 0x04, 0x81, 0x09, 0xFF, 0xFE), 0, "Fan #01  HiC thresh OK now"},
      {"POST error 5", selEntry(0, 0x0F, 0x6F, 0x00, 0x05, 0x00), 6, "System Firmware #01  Unrecovered Diskette"},
      {"POST error 0", selEntry(0, 0x0F, 0x6F, 0x00, 0x00, 0x00), 0, "System Firmware #01  Unspecified"},
      {"POST error 14", selEntry(0, 0x0F, 0x6F, 0x00, 0x0E, 0x00), 0, "System Firmware #01  Reserved"},
      {"memory", selEntry(0, 0x0C, 0x6F, 0x00, 0x05, 0x00), 0, "Memory #01  Correctable ECC"},
  };
  testsupport::TempDir dir("tevronsel");
  {
    std::ofstream sel(dir.file("fixtures.sel"), std::ios::binary);
    // The 16 record bytes after the next-record id.
    for (const Case& c : cases) sel.write(reinterpret_cast<const char*>(c.block.data() + 2), 16);
  }
  platform::CommandRequest request;
  request.argv = {"ievents", "-b", dir.file("fixtures.sel")};
  request.stdoutPath = dir.file("ievents.txt");
  ASSERT_EQ(platform::runCommand(request), 0);
  std::istringstream lines(testsupport::readTextFile(dir.file("ievents.txt")));
  // "0001 05/10/26 03:48:16 MAJ BMC  Fan #01  Hi Crit thresh act=ff thr=fe": from the sensor type on.
  static const std::regex record(R"(^[0-9a-f]{4} \S+ \S+ \S+ \S+\s+(.*)$)");
  std::vector<std::string> decoded;
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, record)) decoded.push_back(m[1].str());
  ASSERT_EQ(decoded.size(), std::size(cases)) << testsupport::readTextFile(dir.file("ievents.txt"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(TevronZQLDevice::CheckForErrors(c.block.data()), c.expected) << c.what;
    EXPECT_EQ(decoded[i].rfind(c.decoded, 0), 0u) << c.what << ": " << decoded[i];
  }
}

TEST(TevronZql, ReadLogStopsAtTheFirstErrorRecord) {
  Fixture f;
  f.bmc->on(0x0A, 0x40, -1, {{0, {0x51, 5, 0, 0, 0x10}}});
  f.bmc->on(0x0A, 0x41, -1, {{0, {}}});
  f.bmc->on(0x0A, 0x43, -1,
            {{0, selEntry(2, 0x07, 0x6F, 0, 0, 0)}, {0, selEntry(3, 0x0F, 0x6F, 0x00, 0x05, 0x00)},
             {0, selEntry(0xFFFF, 0x0C, 0x6F, 0, 0, 0)}});
  EXPECT_EQ(f.device.ReadLog(true), 6);
  EXPECT_EQ(f.bmc->count(0x0A, 0x43), 2);
}

TEST(TevronZql, ARefusedRequestIsNotData) {
  Fixture f;
  // Get SEL Info refused: no entries; Get Device ID refused: no firmware record.
  f.bmc->on(0x0A, 0x40, -1, {{0xC1, {0x51, 5, 0}}});
  f.bmc->on(0x0A, 0x41, -1, {{0, {0, 0, 16, 0}}});
  f.bmc->on(0x06, 0x01, -1, {{0xD5, {0x20, 0x01, 0x02, 0x15}}});
  EXPECT_EQ(f.device.GetSelInformation(1), 0);
  EXPECT_EQ(f.device.GetSelInformation(3), 16);
  EXPECT_EQ(f.device.GetSelInformation(4), 0);
  TevronFirmwareRecord record{0x1234, 7};
  EXPECT_FALSE(f.device.GetFirmwareVersion(record));
  EXPECT_EQ(record.revision, 0x1234);
}

TEST(TevronZql, ClearLogIsTrueOnlyWhenTheEraseCompleted) {
  {
    Fixture f;
    f.bmc->on(0x0A, 0x42, -1, {{0, {0x34, 0x12}}});
    f.bmc->on(0x0A, 0x47, -1, {{0, {0x01}}});
    EXPECT_TRUE(f.device.ClearLog());
    EXPECT_EQ(f.bmc->count(0x0A, 0x47), 1);
    EXPECT_EQ(f.bmc->requests.back(), (Bytes{0x0A, 0x47, 0x34, 0x12, 0x43, 0x4C, 0x52, 0xAA}));
  }
  {
    // Still in progress after every poll: not cleared.
    Fixture f;
    f.bmc->on(0x0A, 0x42, -1, {{0, {0x34, 0x12}}});
    f.bmc->on(0x0A, 0x47, -1, {{0, {0x00}}});
    EXPECT_FALSE(f.device.ClearLog());
    EXPECT_EQ(f.bmc->count(0x0A, 0x47), 11);
    EXPECT_EQ(f.bmc->requests.back().back(), 0x00);
  }
}

TEST(TevronZql, TheUidWalkEndsOnARepeatingChain) {
  Fixture f;
  f.bmc->on(0x0A, 0x22, -1, {{0, {0x01, 0x00}}});
  // Record 0 points at 5, record 5 back at 0.
  Bytes first(40, 0), second(40, 0);
  first[0] = 5;
  f.bmc->on(0x0A, 0x23, -1, {{0, first}, {0, second}});
  EXPECT_TRUE(f.device.GetUidInformation());
  EXPECT_EQ(f.bmc->count(0x0A, 0x23), 2);
}

TEST(TevronZql, LoopbackPassesOnTwoAndOne) {
  for (const auto& [complete, success, passes] : std::vector<std::tuple<int, int, bool>>{{2, 1, true}, {2, 0, false}}) {
    Fixture f;
    f.bmc->on(0x30, 0x12, -1, {{0, {}}});
    f.bmc->on(0x30, 0x13, -1, {{0, {static_cast<std::uint8_t>(complete), static_cast<std::uint8_t>(success)}}});
    EXPECT_EQ(f.device.NicLoopback(), passes);
    // The count 1000 goes out whole, least significant byte first.
    EXPECT_EQ(f.bmc->requests.front(), (Bytes{0x30, 0x12, 0x02, 0xE8, 0x03, 0x00, 0x00}));
  }
}

TEST(TevronZql, IdentificationWritesTheFirmwareRowAndTheLanPage) {
  Fixture f;
  f.bmc->on(0x06, 0x01, -1, {{0, {0x20, 0x01, 0x81, 0x07}}});
  f.bmc->on(0x06, 0x42, 2, {{0, {0x02, 0x84}}});
  f.bmc->on(0x06, 0x42, 1, {{0, {0x01, 0x05}}});
  f.bmc->on(0x0C, 0x02, 2, {{0, {0x11, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}}, {0, {0x11, 192, 168, 1, 20}},
                            {0, {0x11, 255, 255, 255, 0}}, {0, {0x11, 192, 168, 1, 1}}, {0, {0x11, 0x02}},
                            {0, {0x11, 0x05}}});
  XmlObject element;
  element.setName("device");
  f.device.IdentifyDevice(element, false);
  EXPECT_EQ(f.device.GetLanChannel(), 2);
  // Channels after the LAN channel are not asked.
  EXPECT_EQ(f.bmc->count(0x06, 0x42), 2);
  EXPECT_EQ(rowValue(element, "FirmwareVersion"), "129.07");
  EXPECT_EQ(rowValue(element, "MacAddress"), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(rowValue(element, "IPAddress"), "192.168.1.20");
  EXPECT_EQ(rowValue(element, "ipAddressConfiguration"), "DHCP");
  EXPECT_EQ(rowValue(element, "PingStatus"), "Disabled");
  EXPECT_EQ(rowValue(element, "TelnetStatus"), "Enabled");
  EXPECT_EQ(rowValue(element, "HttpStatus"), "Disabled");
  // The copy shares the controller and the channel, not the texts.
  TevronZQLDevice copy(f.device);
  EXPECT_EQ(copy.GetLanChannel(), 2);
  EXPECT_TRUE(copy.GetMacAddress().empty());
}

// A device and its copy share their controller, so a state file stores it once and names it again for
// the copy. Read back, each device owns a controller of its own: deleting both deletes each once.
TEST(TevronZql, DevicesSharingAControllerEachOwnTheirsThroughTheState) {
  TevronZQLDevice device{"TevronDevice", false};
  device.SetController(std::make_shared<IpmiController>());
  TevronZQLDevice copy(device);
  optstream out;
  out.writeObjectPointer(&device);
  out.writeObjectPointer(&copy);
  iptstream in(out.buffer(), iptstream::memory);
  TevronZQLDevice* first = nullptr;
  TevronZQLDevice* second = nullptr;
  in.readObjectPointer(first);
  std::unique_ptr<TevronZQLDevice> ownedFirst(first);
  in.readObjectPointer(second);
  std::unique_ptr<TevronZQLDevice> ownedSecond(second);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->HasController());
  EXPECT_TRUE(second->HasController());
}

TEST(TevronZql, TheDescriptionFollowsTheKind) {
  Fixture f;
  XmlObject element;
  element.setName("device");
  f.device.DoID(element, true);
  EXPECT_EQ(element.getAttribute("description"), "Integrated Tevron, ZQLi, or Remote Pellix Board");
  EXPECT_EQ(element.getAttribute("caption"), "Tevron System Management Device");
  EXPECT_EQ(element.getAttribute("category"), "Asset Control");
}

}  // namespace
