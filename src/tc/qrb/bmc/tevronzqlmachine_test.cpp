// The entry-level controller and the Nubo variant on small machines of the test's own: the simulated
// controller's identity, LAN channel, SEL sizes, NIC loopback and the FRU image of the controller behind
// it on the IPMB, read through the IPMI driver's road.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/qrb/bmc/nubodevice.h"
#include "tc/qrb/bmc/tevronzqldevice.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/tests/selverifytest.h"
#include "testsupport.h"
#include "vm/hardware/sysconf.h"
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

// Without the presence sensor the card is asked about as this product's sysconf entry says; the product
// name may hold any character, and only the entry with exactly that key counts.
TEST_F(TevronOnItsMachine, WithoutThePresenceSensorOnlyTheProductsOwnEntryIsAsked) {
  describe("<lan/>");
  bmctest::ipmiSummaryText() = "<ipmiSummary/>";
  testsupport::TempDir dir("tevronsysconf");
  const std::string previous = platform::currentDirectory();
  ASSERT_TRUE(platform::changeDirectory(dir.path));
  struct Back {
    std::string directory;
    ~Back() {
      vm::detail::setSmbiosSourceForTests(nullptr);
      platform::changeDirectory(directory);
    }
  } back{previous};
  const struct {
    const char* product;
    const char* key;  // the entry's key, as sysconf.xml writes it
    bool asked;
  } cases[] = {
      {"Korvane O'Neil [2]/b", "Korvane O&apos;Neil [2]/b", true},
      {"Say \"hi\" & go", "Say &quot;hi&quot; &amp; go", true},
      {"Other' @x='", "Other", false},
      {"Other\" @x=\"", "Other", false},
      {"x']/../SYSTEM[@key='Other", "Other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    vm::detail::setSmbiosProductNameForTests(c.product);
    testsupport::writeTextFile(dir.file("sysconf.xml"),
                               std::string("<sysconf><SYSTEM key='") + c.key +
                                   "'><APPARATUS name='ZQLManagementPort' ipmiNetfn='6' ipmiCmd='1' ipmidata1='0'/>"
                                   "</SYSTEM></sysconf>");
    EXPECT_EQ(rowValue(identified(), "ZQLCardPresent") != "(none)", c.asked);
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

// A count of FFFFh is the controller's mark for the continuous run: a packet run of that many, passed
// or failed, does not leave the port looping after it.
TEST_F(TevronOnItsMachine, APacketRunOfTheContinuousCountLeavesNoLoopbackRunning) {
  for (const char* lan : {"<lan/>", "<lan loopback='fail'/>"}) {
    SCOPED_TRACE(lan);
    describe(lan);
    EXPECT_EQ(device.RunNicLoopback(0xFFFF), std::string(lan) == "<lan/>");
    std::string state;
    ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "bmc-loopback", state));
    EXPECT_EQ(state, "count 0\n");
    // Any other count is left to end by itself.
    EXPECT_EQ(device.RunNicLoopback(0x10000), std::string(lan) == "<lan/>");
    ASSERT_TRUE(platform::readMachineState(platform::currentWriteDirectory(), "bmc-loopback", state));
    EXPECT_EQ(state, "count 65536\n");
  }
}

// The SEL check reads the controller's log through the driver: a fan's and a processor's records are
// on the list, the memory record is named.
TEST_F(TevronOnItsMachine, TheSelCheckNamesTheRecordNoRuleCovers) {
  describe("");
  // The list lies in the write directory, one of the places a named file may lie in.
  const std::string rules = platform::joinPath(platform::currentWriteDirectory(), "rules.xml");
  testsupport::writeTextFile(rules,
                             "<selIgnore><SEL><property name='SensorType' value='04'/></SEL>"
                             "<SEL><property name='Assertion' value='0'/><property name='EventType' value='6F'/>"
                             "<property name='Offset' value='0'/><property name='SensorType' value='7'/></SEL></selIgnore>");
  tevron::SelVerifyTest test(&device, 3);
  test.SetParameters();
  XmlObject command("<runTest retries='0' ignoreFile='" + rules + "'/>");
  const XmlObject result(test.Run(command));
  EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
  EXPECT_NE(result.toString().find(" 1 remaining SEL entries found out of total 3"), std::string::npos)
      << result.toString();
  platform::removeFile(rules);
}

TEST_F(TevronOnItsMachine, GetDeviceIdTellsTheDescribedFirmware) {
  install("imb='yes' firmware='2.07' manufacturer='0x0B' product='0x2001'", "");
  device.Initialize();
  TevronFirmwareRecord record;
  ASSERT_TRUE(device.GetFirmwareVersion(record));
  EXPECT_EQ(record.revision, 0x0207);
  NuboDevice nubo("nuboDevice", false);
  EXPECT_FALSE(nubo.IsNuboDevice());
}

class NuboOnItsMachine : public TevronOnItsMachine {
 protected:
  // A FRU image whose internal-use area (offset 8) holds six MAC bytes, as the file `name`.
  void writeFru(const std::string& name, std::size_t size) {
    std::vector<std::uint8_t> fru(size, 0);
    const std::uint8_t start[] = {0x01, 0x01, 0, 0, 0, 0, 0, 0xFE, 0x01, 0x00, 6, 0x02, 0x1A, 0x4B, 0x0C, 0x0D, 0x10};
    std::copy(start, start + std::min(sizeof start, size), fru.begin());
    std::ofstream(machine_.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(fru.data()), static_cast<std::streamsize>(fru.size()));
  }
  std::string macText(const std::string& bmcAttributes, const std::string& section) {
    install("imb='yes' product='0x2100' " + bmcAttributes, section);
    EXPECT_TRUE(nubo.IsNuboDevice());
    std::string text = "(unread)";
    nubo.GetFruMacText(text);
    return text;
  }
  NuboDevice nubo{"nuboDevice", false};
};

TEST_F(NuboOnItsMachine, TheFruImageComesOverTheIpmbFromTheAddressThePicmgRequestGives) {
  writeFru("nubo.bin", 256);
  writeFru("short.bin", 100);
  const struct {
    const char* what;
    std::string attributes, section, expected;
  } cases[] = {
      {"the PICMG address", "picmgAddress='0x74'", "<ipmbController address='0x74' fru='nubo.bin'/>", "021A4B0C0D10"},
      {"the default address without PICMG", "", "<ipmbController address='0x72' fru='nubo.bin'/>", "021A4B0C0D10"},
      {"nobody at the address", "picmgAddress='0x74'", "<ipmbController address='0x72' fru='nubo.bin'/>", "(unread)"},
      {"an image shorter than four chunks", "", "<ipmbController address='0x72' fru='short.bin'/>", "(unread)"},
  };
  for (const auto& c : cases) EXPECT_EQ(macText(c.attributes, c.section), c.expected) << c.what;
  install("imb='yes' picmgAddress='0x74'", "");
  std::uint8_t address = 0;
  ASSERT_TRUE(nubo.GetIpmbAddress(address));
  EXPECT_EQ(address, 0x74);
}

}  // namespace
