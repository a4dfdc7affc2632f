// The entry-level controller on a small machine of the test's own: the simulated controller's LAN
// channel, SEL sizes and NIC loopback, read through the IPMI driver's road.
#include <gtest/gtest.h>

#include <string>

#include "common/xmlobject.h"
#include "platform/machine.h"
#include "tc/qrb/bmc/tevronzqldevice.h"
#include "tc/qrb/qrbtestsupport.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

using qrbtest::rowValue;

class TevronOnItsMachine : public bmctest::BmcMachine {
 protected:
  // Three SEL records and the LAN element given; the card is present.
  void describe(const std::string& lan) {
    writeSel({bmctest::selRecord(1, 0x04, 0x30, 0x01, 0x09), bmctest::selRecord(2, 0x07, 0x31, 0x6F, 0x00),
              bmctest::selRecord(3, 0x0C, 0x32, 0x6F, 0x01)});
    install("imb='yes'", "<sel file='sel.bin'/>" + lan);
    // The hardware summary's sensor that says the card is there.
    bmctest::ipmiSummaryText() = "<ipmiSummary><property name='sensor' value='ZQL Present' reading='2'/></ipmiSummary>";
    device.Initialize();
    ASSERT_TRUE(device.HasController());
  }
  // The other tests of the program run on the default machine: it is installed again.
  void TearDown() override {
    bmctest::BmcMachine::TearDown();
    const std::string machine = qrbtest::binDirectory() + "/machine";
    platform::setMachineHardware(vm::loadMachineHardware(machine));
    platform::setMachineBmc(vm::loadMachineBmc(machine));
    platform::setMachineMemory(vm::loadMachineMemory(machine));
  }
  XmlObject identified() {
    XmlObject element;
    element.setName("device");
    device.IdentifyDevice(element, false);
    return element;
  }

  TevronZQLDevice device{"TevronDevice", false};
};

TEST_F(TevronOnItsMachine, TheDescribedChannelGivesTheNetworkPage) {
  describe("<lan channel='3' ip='192.0.2.20' mask='255.255.255.0' gateway='192.0.2.1' mac='02:1a:4b:00:00:2a'"
           " source='dhcp' servicesOff='2'/>");
  const XmlObject element = identified();
  EXPECT_EQ(device.GetLanChannel(), 3);
  const std::pair<const char*, const char*> rows[] = {
      {"ZQLCardPresent", "Yes"},         {"MacAddress", "02:1A:4B:00:00:2A"},   {"IPAddress", "192.0.2.20"},
      {"SubNetMask", "255.255.255.0"},   {"GatewayIP", "192.0.2.1"},            {"ipAddressConfiguration", "DHCP"},
      {"PingStatus", "Enabled"},         {"TelnetStatus", "Disabled"},          {"HttpStatus", "Enabled"},
  };
  for (auto [name, value] : rows) EXPECT_EQ(rowValue(element, name), value) << name << element.toString();
}

TEST_F(TevronOnItsMachine, WithoutAChannelOrWithAnUnreadableOneThePageIsUnknown) {
  for (const char* lan : {"", "<lan channel='12'/>", "<lan ip='192.0.2.300'/>", "<lan mac='02:1a:4b:00:00'/>",
                          "<lan source='bootp'/>"}) {
    describe(lan);
    const XmlObject element = identified();
    EXPECT_EQ(device.GetLanChannel(), 0) << lan;
    EXPECT_EQ(rowValue(element, "IPAddress"), "Unknown") << lan;
    EXPECT_EQ(rowValue(element, "PingStatus"), "(none)") << lan;
  }
}

TEST_F(TevronOnItsMachine, TheSelSizesFollowTheLog) {
  describe("");
  EXPECT_EQ(device.GetSelInformation(1), 3);
  EXPECT_EQ(device.GetSelInformation(2), (1024 - 3) * 16);
  EXPECT_EQ(device.GetSelInformation(3), 16);
  ASSERT_TRUE(device.ClearLog());
  EXPECT_EQ(device.GetSelInformation(1), 0);
  EXPECT_EQ(device.GetSelInformation(2), 1024 * 16);
}

TEST_F(TevronOnItsMachine, TheLoopbackPassesAsDescribedAndItsCountIsKept) {
  describe("<lan/>");
  EXPECT_TRUE(device.RunNicLoopback(1000));
  EXPECT_TRUE(device.StartNicLoopback());
  std::string state;
  ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "bmc-loopback", state));
  EXPECT_EQ(state, "count 65535\n");
  EXPECT_TRUE(device.StopNicLoopback());
  ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "bmc-loopback", state));
  EXPECT_EQ(state, "count 0\n");

  describe("<lan loopback='fail'/>");
  EXPECT_FALSE(device.RunNicLoopback(1000));
  EXPECT_FALSE(device.NicLoopback());
}

}  // namespace
