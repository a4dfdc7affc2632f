/*
 * Tests the IPMI transports and the controller's retries against a simulated machine. A test
 * describes the machine through install, wraps a simulated device in a CountingDevice where the
 * number or bytes of requests matter, then sends and compares reply, count and debug log. install
 * also clears the cached PCI test, so one test can run through several machines in a loop.
 */
#include "vm/ipmi/ipmi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "common/streams/persistent.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

// Prescribed pauses run on a scaled clock.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using bmctest::BmcMachine;
using bmctest::CountingDevice;

// A request without data, whose good answer is four bytes of time.
IpmiRequest getSelTime() { return makeIpmiRequest(bmc::netFnStorage, bmc::cmdGetSelTime); }

class Ipmi : public BmcMachine {};

// Checks that the availability functions and the road really taken agree, by counting the requests
// that reach either device.
TEST_F(Ipmi, PathFollowsTheManagementProcessorsFunctionTheHealthDriverAndTheImbDevice) {
  enum class Road { Health, Imb, None };
  struct Case {
    const char* name;
    std::string pci;
    bool healthDriver;
    bool imb;
    Road road;
  };
  // The revision row uses 05h with subsystem 3309h, a pair the table in ipmi.cpp lacks: there
  // 3309h goes with 04h on device 3307h.
  const Case cases[] = {
      {"the management processor's IPMI row and the health driver", bmctest::xmcIpmiFunction(), true, false,
       Road::Health},
      {"the row without the health driver goes to the IPMI driver", bmctest::xmcIpmiFunction(), false, true, Road::Imb},
      {"no row: the IPMI driver", "", true, true, Road::Imb},
      {"no row and no IPMI driver", "", true, false, Road::None},
      {"a row of another revision is no row", bmctest::xmcIpmiFunction("05h"), true, false, Road::None},
      {"a summary that does not parse has no row", "<structure", true, true, Road::Imb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.imb ? "imb='yes'" : "", "", c.healthDriver);
    // Must be set before the first availability question, because the answer is then cached until
    // the next install.
    bmctest::pciSummaryText() = "<pciSummary>" + c.pci + "</pciSummary>";
    // Only requests carrying an IPMI control code are counted, so opening the IMB device as a
    // probe leaves its count at 0. Both wrappers are unregistered at the end of the pass.
    CountingDevice health(healthdriver::deviceName, &platform::sim::openHealthDriver);
    CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
    EXPECT_EQ(IsIpmiAvailable(), c.road != Road::None);
    EXPECT_EQ(IsIpmiThroughHealthDriver(), c.road == Road::Health);
    IpmiReply reply;
    std::string log = debugOf([&] { EXPECT_EQ(SendIpmiRequest(getSelTime(), reply), c.road != Road::None); });
    EXPECT_EQ(health.count(), c.road == Road::Health ? 1u : 0u);
    EXPECT_EQ(imb.count(), c.road == Road::Imb ? 1u : 0u);
    if (c.road == Road::None) {
      EXPECT_NE(log.find("IPMI: This is an Xmc system without IPMI interface\n"), std::string::npos);
    } else {
      EXPECT_EQ(reply.completionCode, 0);
      // The completion code is held apart and not counted in the length.
      EXPECT_EQ(reply.dataLength, 4);
    }
  }
}

// Calls both transports directly, so no PCI entry is needed to choose a road.
TEST_F(Ipmi, BothRoadsGiveTheSameBytesAndAnEmptyRequestIsFourBytesToTheHealthDriver) {
  writeSel({bmctest::selRecord(0x0001, 0x01, 0x01, 0x01, 0x57), bmctest::selRecord(0x0002, 0x08, 0x20, 0x6F, 0x01)});
  install("imb='yes'", "<sel file='sel.bin'/>");
  // Record id 0 asks for the first record, offset 0 and FFh for the whole of it.
  const std::uint8_t data[6] = {0, 0, 0, 0, 0, 0xFF};
  const IpmiRequest request = makeIpmiRequest(bmc::netFnStorage, bmc::cmdGetSelEntry, data, sizeof data);
  IpmiReply viaHealth, viaImb;
  ASSERT_TRUE(SendIpmiThroughHealthDriver(request, viaHealth));
  ASSERT_TRUE(SendIpmiThroughImbDriver(request, viaImb));
  // Two bytes for the next record's id, then the 16-byte record.
  ASSERT_EQ(viaHealth.dataLength, 18);
  EXPECT_EQ(viaImb.dataLength, 18);
  EXPECT_EQ(std::memcmp(viaHealth.data, viaImb.data, 18), 0);
  EXPECT_EQ(viaHealth.data[0], 0x02);  // the next record's id
  // The low byte of the returned record's own id, 0001h.
  EXPECT_EQ(viaHealth.data[2], 0x01);

  // Wrapped only now, so the earlier request through the health driver is not in the count.
  CountingDevice health(healthdriver::deviceName, &platform::sim::openHealthDriver);
  IpmiReply reply;
  ASSERT_TRUE(SendIpmiThroughHealthDriver(getSelTime(), reply));
  ASSERT_EQ(health.count(), 1u);
  // A data length of 0 in two bytes, then netfn and command, with nothing after the header.
  EXPECT_EQ(health.requests()[0], (std::vector<std::uint8_t>{0, 0, bmc::netFnStorage, bmc::cmdGetSelTime}));
}

TEST_F(Ipmi, BusyCodesAreRetriedFiveTimesOthersReturnAtOnce) {
  struct Case {
    const char* fault;
    bool result;
    std::size_t sends;
    std::size_t pauses;
    std::uint8_t code;
  };
  // Six busy answers use up all sends and fail; after five, the sixth send succeeds. In the third
  // row the two faults are expected to run down side by side, so the third send is already good.
  // C1h is not a busy code and comes back at once with a true result.
  const Case cases[] = {
      {"<fault code='0xC0' replies='6'/>", false, 6, 6, 0xC0},
      {"<fault code='0xC0' replies='5'/>", true, 6, 5, 0x00},
      {"<fault code='0xD2' replies='2'/><fault code='0xFF' replies='2'/>", true, 3, 2, 0x00},
      {"<fault code='0xC1'/>", true, 1, 0, 0xC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The PCI summary stays empty here, so the requests take the IMB road, where they are counted.
    install("imb='yes'", c.fault);
    CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
    IpmiController controller;
    IpmiReply reply;
    bool result = false;
    std::string log = debugOf([&] { result = controller.SendRequest(getSelTime(), reply); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(imb.count(), c.sends);
    // One log line is written per pause, so counting the lines counts the pauses.
    EXPECT_EQ(occurrences(log, " -- Retry\n"), c.pauses);
    if (c.result) {
      EXPECT_EQ(reply.completionCode, c.code);
    }
  }
}

// The fault makes the answer carry the request's own netfn instead of that plus one. The values
// 55h and 7 are set beforehand to show that a refused answer does not touch the reply.
TEST_F(Ipmi, AHealthDriverReplyForAnotherNetFnIsRefusedAndLeavesTheReply) {
  install("", "<fault replyNetFn='request'/>");
  IpmiReply reply;
  reply.completionCode = 0x55;
  reply.dataLength = 7;
  EXPECT_FALSE(SendIpmiThroughHealthDriver(getSelTime(), reply));
  EXPECT_EQ(reply.completionCode, 0x55);
  EXPECT_EQ(reply.dataLength, 7);
}

TEST_F(Ipmi, AnImbLibraryWithoutItsFunctionFails) {
  install("imb='yes'", "");
  // A library of that name that lacks the function.
  platform::registerStandInModule("imbapi.dll", {});
  IpmiReply reply;
  std::string log = debugOf([&] { EXPECT_FALSE(SendIpmiThroughImbDriver(getSelTime(), reply)); });
  EXPECT_NE(log.find("GetFnAddress Error for imbapi.dll\n"), std::string::npos);
  // The module table outlives the test and TearDown does not restore this entry, so the real
  // symbols are put back here. The library is loaded anew per request, so the next send already
  // finds them.
  platform::registerStandInModule("imbapi.dll", platform::sim::imbApiSymbols());
  EXPECT_TRUE(SendIpmiThroughImbDriver(getSelTime(), reply));
}

TEST(IpmiControllerClass, IsRegisteredByItsName) {
  PersistentFactory factory = findPersistentClass("IpmiController");
  ASSERT_NE(factory, nullptr);
  // The factory hands over a new object, which the test must delete.
  std::unique_ptr<Persistent> made(factory());
  EXPECT_STREQ(made->GetClassName(), "IpmiController");
  EXPECT_NE(dynamic_cast<IpmiController*>(made.get()), nullptr);
}

}  // namespace
