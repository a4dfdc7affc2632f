#include "vm/health/healthhelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

// The survey builders over a machine whose controller answers the firmware variables through the health
// driver's IPMI pass-through.
class HealthInfoBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registerStandInModule(
        hardwareSummaryLibrary, {{"GetPCISummary", reinterpret_cast<void*>(&bmctest::standInPciSummary)},
                                 {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)}});
    bmctest::pciSummaryText() = "<pciSummary>" + bmctest::xmcIpmiFunction() + "</pciSummary>";
  }
  void TearDown() override {
    machine_.reset();
    platform::setMachineBmc(nullptr);
    vm::detail::resetIpmiForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  // The health driver's resilient-memory record and the controller's variables.
  void install(const std::string& resilientMemory, const std::string& variables) {
    machine_.reset();
    machine_ = std::make_unique<healthtest::Machine>("<machine><healthDriver version='3.4.2'><table code='1700' bytes='" +
                                                     resilientMemory + "'/></healthDriver><bmc>" + variables +
                                                     "</bmc></machine>");
    platform::setMachineBmc(vm::loadMachineBmc(machine_->path));
    vm::detail::resetIpmiForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  static std::map<std::string, std::string> valuesOf(const std::string& text) {
    std::map<std::string, std::string> values;
    const XmlObject element(text);
    for (const XmlObject& p : element.getChildren()) values[p.getAttribute("name")] = p.getAttribute("value");
    return values;
  }
  std::unique_ptr<healthtest::Machine> machine_;
};

TEST_F(HealthInfoBuilders, ResilientMemoryCountsStandAsNumbersAndFlagsAsYesOrNo) {
  // Modules 8, cartridges 2, hotplug 1, raid 0, ... "Configured RIV rate" 100000, the last one FFFFFFFFh.
  std::string record = "08 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00";
  for (int i = 4; i < 18; ++i) record += " 00 00 00 00";
  record += " A0 86 01 00";
  for (int i = 19; i < 24; ++i) record += " 00 00 00 00";
  record += " FF FF FF FF";
  install(record, "");
  const XmlObject element(dvmGetResilientMemoryInfoXml());
  EXPECT_EQ(element.getAttribute("name"), "resilientMemoryInfo");
  EXPECT_EQ(element.getAttribute("techDetail"), "1");
  EXPECT_EQ(element.childCount(), 25u);
  const auto values = valuesOf(element.toString());
  EXPECT_EQ(values.at("numberOfModules"), "8");
  EXPECT_EQ(values.at("numberOfCartridges"), "2");
  EXPECT_EQ(values.at("supportsHotplug"), "Yes");
  EXPECT_EQ(values.at("supportsRaid"), "No");
  EXPECT_EQ(values.at("supportsHotAdd"), "No");
  EXPECT_EQ(values.at("configuredRIVRate"), "Yes");
  EXPECT_EQ(values.at("configuredForDualBoardMirrored"), "Yes");  // any value but 0
}

TEST_F(HealthInfoBuilders, AsrRowsThatReadAreShownTheTimeoutAsASignedByte) {
  const struct {
    const char* what;
    std::string variables;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"only the timeout", "<variable name='JXHCPR' bytes='00 00 0A'/>", {{"automaticSystemRecoveryTimeout", "10"}}},
      {"a timeout past 127", "<variable name='JXHCPR' bytes='00 00 F6'/>", {{"automaticSystemRecoveryTimeout", "-10"}}},
      {"texts, up to their NUL", "<variable name='JXHSTS' text='Enabled'/><variable name='JXHDON' bytes='35 35 00 31'/>",
       {{"automaticSystemRecoveryStatus", "Enabled"}, {"dialOutNumber", "55"}}},
      {"none", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install("08 00 00 00", c.variables);
    const std::string text = dvmGetAsrInfoXml();
    EXPECT_EQ(XmlObject(text).getAttribute("name"), "aSRInfo");
    EXPECT_EQ(valuesOf(text), c.expected);
  }
}

TEST_F(HealthInfoBuilders, ApicModeIsBitsTwoAndThreeOfTheBootVariable) {
  const struct {
    const char* byte1;
    const char* mode;  // null: no property
  } cases[] = {{"00", "Undefined"}, {"04", "Mapped"}, {"08", "Full Table"}, {"0C", "Disabled"},
               {"F3", "Undefined"}, {"FF", "Disabled"}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte1 ? c.byte1 : "no variable");
    install("08 00 00 00", c.byte1 ? std::string("<variable name='JXSBKT' bytes='00 ") + c.byte1 + " 00 00'/>" : "");
    const XmlObject element(dvmGetApicInfoXml());
    EXPECT_EQ(element.getAttribute("name"), "aPICInfo");
    if (!c.mode) {
      EXPECT_EQ(element.childCount(), 0u);
      continue;
    }
    ASSERT_EQ(element.childCount(), 1u);
    EXPECT_EQ(element.getChildren()[0].getAttribute("name"), "aPICMode");
    EXPECT_EQ(element.getChildren()[0].getAttribute("value"), c.mode);
  }
}

}  // namespace

namespace {

int requestsReachingTheDriver(healthtest::Counts& counts) {
  std::lock_guard<std::mutex> guard(counts.mutex);
  int total = 0;
  for (const auto& entry : counts.byCode) total += entry.second;
  return total;
}

TEST(HealthRequest3, TheOperatingSystemDeviceAnswersFalseAndSendsNothing) {
  healthtest::Machine machine{"<machine><healthDriver version='3.4.0'/></machine>"};
  ASSERT_TRUE(dvmIsHealthAvailable());
  const int before = requestsReachingTheDriver(machine.counts);
  EXPECT_FALSE(healthRequest3Off());
  EXPECT_FALSE(healthRequest3On(1));
  EXPECT_EQ(requestsReachingTheDriver(machine.counts), before);
  healthtest::Machine absent{"<machine><healthDriver present='no'/></machine>"};
  EXPECT_FALSE(healthRequest3Off());
  EXPECT_FALSE(healthRequest3On(0));
}

}  // namespace
