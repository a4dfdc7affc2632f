// Which kind of management controller the server has: the three sources in their order, each asked only
// when the ones before it told nothing.
#include "tc/thermal/devices/bmcdeviceoperations.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/firmware/smbios_firmware.h"
#include "tc/thermal/devices/devicestestsupport.h"
#include "tc/thermal/xmc/xmctestsupport.h"
#include "vm/smbios/smbiosfirmware.h"

namespace {

using devicestest::keys;

// The server system identifier the test sets; a throw when told to.
class GivenSmbios : public SMBIOS_TableOperations {
 public:
  std::string getMachineId() override {
    ++asked;
    if (fails) throw std::runtime_error("no table");
    return id;
  }
  std::string id;
  bool fails = false;
  int asked = 0;
};

}  // namespace

TEST(BmcDeviceOperationsTest, TheFirstSourceThatTellsNamesTheController) {
  struct Case {
    const char* name;
    bool ipmiSetUp;
    bool nubo;
    const char* systemId;
    Xmc::Xmc_Version version;
    const char* expected;
    std::vector<std::uint64_t> events;
    bool smbiosAsked, xmcAsked;
  };
  const Case cases[] = {
      {"product 2101h", true, true, "", Xmc::Xmc3, "Nubo", {}, false, false},
      {"no server system id", true, false, "", Xmc::Xmc3, "ZQL", {}, true, false},
      {"ipmi not set up, no id", false, true, "", Xmc::Xmc3, "ZQL", {}, true, false},
      {"generation 1", true, false, "70", Xmc::Xmc1, "Xmc", {}, true, true},
      {"generation 2", true, false, "70", Xmc::Xmc2, "Xmc2", {}, true, true},
      {"ipmi not set up, generation 3", false, true, "70", Xmc::Xmc3, "Xmc3", {}, true, true},
      {"generation 4", true, false, "70", Xmc::Xmc4, "Xmc4", {}, true, true},
      {"no generation", true, false, "70", Xmc::XmcUnknown, "Not available", {356}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ipmi = boost::make_shared<devicestest::FakeIpmiFactory>();
    auto xmc = boost::make_shared<devicestest::FakeXmcFactory>();
    auto smbios = boost::make_shared<GivenSmbios>();
    if (!c.ipmiSetUp) ipmi->operations->setup = {EventStatus(302, failureCategory)};
    ipmi->operations->nubo = c.nubo;
    smbios->id = c.systemId;
    xmc->operations->version = c.version;
    thermalbench::BMC_DeviceOperations bmc(ipmi, xmc, smbios);
    std::string name = "untouched";
    const auto events = bmc.getBMC_Name(name);
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(keys(events), c.events);
    for (const EventStatus& e : events) EXPECT_EQ(e.getCategory(), failureCategory);
    EXPECT_EQ(smbios->asked, c.smbiosAsked ? 1 : 0);
    EXPECT_EQ(xmc->operations->calls["getXmc_Type"], c.xmcAsked ? 1 : 0);
    // A path that never set itself up is not asked.
    EXPECT_EQ(ipmi->operations->calls["isNubo"], c.ipmiSetUp ? 1 : 0);
  }
}

TEST(BmcDeviceOperationsTest, AFailingSourceIsTheOperationsEventNotAThrow) {
  auto ipmi = boost::make_shared<devicestest::FakeIpmiFactory>();
  auto xmc = boost::make_shared<devicestest::FakeXmcFactory>();
  auto smbios = boost::make_shared<GivenSmbios>();
  // A failed product request only leaves the answer false.
  ipmi->operations->answer = {EventStatus(278, failureCategory)};
  smbios->fails = true;
  thermalbench::BMC_DeviceOperations bmc(ipmi, xmc, smbios);
  EXPECT_FALSE(bmc.is_Nubo());
  std::string name;
  const auto events = bmc.getBMC_Name(name);
  EXPECT_EQ(keys(events), std::vector<std::uint64_t>{62});
  EXPECT_EQ(name, "Not available");
  // Each call asks again.
  smbios->fails = false;
  EXPECT_TRUE(bmc.getBMC_Name(name).empty());
  EXPECT_EQ(name, "ZQL");
  EXPECT_EQ(smbios->asked, 2);
}

// The default machine through the real facades: its controller has no product 2101h and its SMBIOS table
// names the server, so the management processor's generation (application 4) names it; the same
// machine with a controller of product 2101h is "Nubo".
TEST(BmcDeviceOperationsTest, TheDefaultMachineIsNamedThroughItsFacades) {
  struct Case {
    const char* name;
    std::string from, to;
    const char* expected;
  };
  const Case cases[] = {
      {"default", "<bmc ", "<bmc ", "Xmc4"},
      {"product 2101h", "<bmc ", "<bmc product=\"0x2101\" ", "Nubo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devicestest::ChangedDefault changed(c.from, c.to);
    xmctest::DefaultProcessor processor(changed.dir.path);
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(std::string(OSTREL_BIN_DIR) + "/machine"));
    auto xmc = boost::make_shared<Xmc::Xmc_OperationsFactory>(xmctest::noWaits(), std::make_shared<PCI_OperationsFactory>(),
                                                            std::make_shared<xmctest::NoWaits>());
    thermalbench::BMC_DeviceOperations bmc(boost::make_shared<IPMI::IPMI_OperationsFactory>(), xmc,
                                           boost::make_shared<SMBIOS_TableOperations>());
    std::string name;
    EXPECT_TRUE(bmc.getBMC_Name(name).empty());
    EXPECT_EQ(name, c.expected);
    platform::setSmbiosFirmware(nullptr);
  }
}
