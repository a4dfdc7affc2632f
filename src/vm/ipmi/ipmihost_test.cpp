/*
 * Runs a machine whose management controller is declared with source='host' and checks which
 * requests get as far as the host transport. The first two tests put a recording function in the
 * transport's place, send requests through SendIpmiRequest or SendIpmbRequest, and compare what
 * the recorder saw with platform::hostIpmiRequestAllowed and the reply's completion code. The last
 * test installs no such function and expects the send itself to fail. The transport is set by a
 * free function and outlives a test body, so the fixture resets it each time.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/sysman/ipmi_host.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/ipmi/ipmisensorinfo.h"

namespace {

class HostBmc : public bmctest::BmcMachine {
 protected:
  // The functions the tests install hold references to locals of the test body. Those are gone
  // once the body ends, so the transport is dropped before anything else is torn down.
  void TearDown() override {
    platform::setHostIpmiTransport(nullptr);
    BmcMachine::TearDown();
  }
  testsupport::TempDir devices_{"hostipmidev"};
};

// The allow-list: what reads reaches the host's node, the rest is refused unsent.
TEST_F(HostBmc, OnlyRequestsThatReadReachTheHostsNode) {
  install("source='host' dev='" + devices_.path + "'", "");
  std::vector<std::pair<int, int>> sent;
  platform::setHostIpmiTransport([&](const std::string& dir, std::uint8_t netFn, std::uint8_t command,
                                     const std::vector<std::uint8_t>&, platform::HostIpmiReply& reply) {
    EXPECT_EQ(dir, devices_.path);
    sent.emplace_back(netFn, command);
    // Code 0 with a single data byte marks an answer that came through the recorder, which is what
    // the dataLength check below relies on.
    reply.completionCode = 0;
    reply.data = {0x5A};
    return true;
  });
  struct Case {
    std::uint8_t netFn, command;
    bool allowed;
    const char* what;
  };
  // Both halves of the pair count: command 0x01 is allowed under netFn 0x06 but refused under 0x0C
  // and 0x36.
  const Case cases[] = {
      {0x06, 0x01, true, "Get Device ID"},
      {0x06, 0x42, true, "Get Channel Info"},
      {0x0A, 0x20, true, "Get SDR Repository Info"},
      {0x0A, 0x22, true, "Reserve SDR Repository"},
      {0x0A, 0x23, true, "Get SDR"},
      {0x04, 0x20, true, "Get Device SDR Info"},
      {0x04, 0x21, true, "Get Device SDR"},
      {0x04, 0x2D, true, "Get Sensor Reading"},
      {0x04, 0x27, true, "Get Sensor Thresholds"},
      {0x0A, 0x40, true, "Get SEL Info"},
      {0x0A, 0x42, true, "Reserve SEL"},
      {0x0A, 0x43, true, "Get SEL Entry"},
      {0x0A, 0x48, true, "Get SEL Time"},
      {0x0C, 0x02, true, "Get LAN Configuration Parameters"},
      {0x2C, 0x01, true, "PICMG Get Address Info"},
      {0x00, 0x01, true, "Get Chassis Status"},
      {0x0A, 0x47, false, "Clear SEL"},
      {0x0A, 0x44, false, "Add SEL Entry"},
      {0x0A, 0x49, false, "Set SEL Time"},
      {0x0A, 0x24, false, "Add SDR"},
      {0x04, 0x26, false, "Set Sensor Thresholds"},
      {0x0C, 0x01, false, "Set LAN Configuration Parameters"},
      {0x00, 0x02, false, "Chassis Control"},
      {0x00, 0x04, false, "Chassis Identify"},
      {0x06, 0x52, false, "Master Write-Read"},
      {0x06, 0x02, false, "Cold Reset"},
      {0x36, 0x01, false, "the OEM LED request"},
      {0x36, 0x02, false, "the OEM firmware variable request"},
      {0x30, 0x12, false, "the NIC loopback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    IpmiReply reply;
    // The send succeeds for a refused request too. The refusal shows only in the completion code,
    // 0xD4, so a caller that looks at the return value alone would miss it.
    ASSERT_TRUE(SendIpmiRequest(makeIpmiRequest(c.netFn, c.command), reply));
    EXPECT_EQ(platform::hostIpmiRequestAllowed(c.netFn, c.command), c.allowed);
    EXPECT_EQ(reply.completionCode, c.allowed ? 0x00 : 0xD4);
    EXPECT_EQ(sent.size(), c.allowed ? 1u : 0u);
    if (c.allowed) {
      EXPECT_EQ(reply.dataLength, 1);
    }
  }
}

// A bridged request is judged by what it carries: only the FRU read goes out on the IPMB.
TEST_F(HostBmc, SendMessageReachesTheHostOnlyWithAFruRead) {
  install("source='host' dev='" + devices_.path + "'", "");
  int sent = 0;
  platform::setHostIpmiTransport([&](const std::string&, std::uint8_t, std::uint8_t, const std::vector<std::uint8_t>&,
                                     platform::HostIpmiReply& reply) {
    ++sent;
    // 0xC1 is neither success nor the refusal code 0xD4, so an answer from the transport can't be
    // mistaken for a refusal made before it.
    reply.completionCode = 0xC1;
    return true;
  });
  const std::uint8_t read[] = {0x00, 0x00, 0x00, 0x10};
  const struct {
    std::uint8_t netFn, command;
    bool allowed;
    const char* what;
  } cases[] = {
      {0x0A, 0x11, true, "Read FRU Data"},
      {0x0A, 0x12, false, "Write FRU Data"},
      {0x0A, 0x47, false, "Clear SEL"},
      {0x06, 0x52, false, "Master Write-Read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent = 0;
    IpmiReply reply;
    // Each case carries the same four data bytes and the same addresses, so only the inner netFn
    // and command can decide the outcome.
    ASSERT_TRUE(SendIpmbRequest(makeIpmiRequest(c.netFn, c.command, read, sizeof read), reply, 0x72, 0x20));
    EXPECT_EQ(sent, c.allowed ? 1 : 0);
    EXPECT_EQ(reply.completionCode, c.allowed ? 0xC1 : 0xD4);
  }
  // A Send Message too short to carry a request, or for another channel, is refused as well.
  const std::vector<std::uint8_t> otherChannel = {0x01, 0x72, 0x28, 0x66, 0x20, 0x00, 0x11, 0x00, 0x00, 0x00, 0x10, 0xBF};
  // Only the leading channel byte 0x01 stands in the way here. The message inside is a Read FRU
  // Data (0x28 is netFn 0x0A shifted left by two, command 0x11), and its checksums hold: 72h + 28h
  // + 66h = 100h, and 20h + 11h + 10h + BFh = 100h.
  EXPECT_FALSE(platform::hostIpmiRequestAllowed(0x06, 0x34, otherChannel));
  EXPECT_FALSE(platform::hostIpmiRequestAllowed(0x06, 0x34, {0x00, 0x72}));
  EXPECT_FALSE(platform::hostIpmiRequestAllowed(0x06, 0x34));
}

TEST_F(HostBmc, AHostWithoutTheNodeHasNoController) {
  install("source='host' dev='" + devices_.path + "'", "");
  IpmiReply reply;
  // Without a transport function and with no node in the directory, the send returns false; it
  // doesn't come back as a refusal with a completion code.
  EXPECT_FALSE(SendIpmiRequest(makeIpmiRequest(0x06, 0x01), reply));
  IpmiSensorInfo info;
  // The sensor query turns the missing controller into an empty result.
  EXPECT_TRUE(info.GetSensorInfo().isEmpty());
}

}  // namespace
