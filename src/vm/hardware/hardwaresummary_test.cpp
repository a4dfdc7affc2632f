#include "vm/hardware/hardwaresummary.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/xml/xmlobject.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "testsupport.h"

namespace {

// Counts release calls across the process, so a test that checks it sets it to zero first.
int frees = 0;
const char* summaryText() { return "<pciSummary><structure name='pciDevice'/></pciSummary>"; }
const char* nullText() { return nullptr; }
void countFree() { ++frees; }
int translator(const char* text) { return std::string(text) == "en" ? 1 : 0; }

class HardwareSummary : public ::testing::Test {
 protected:
  void TearDown() override { vm::detail::resetHardwareSummaryLibraryForTests(); }
  // A stand-in of the test's own, under a name no other test uses.
  void bind(const std::string& name, const platform::StandInSymbols& symbols) {
    // Registered before the reset, though nothing is loaded until the next call into the library.
    platform::registerStandInModule(name, symbols);
    vm::detail::resetHardwareSummaryLibraryForTests(name);
  }
};

TEST_F(HardwareSummary, TheTextIsCopiedAndFreedWhereTheLibraryCan) {
  // GetIPMISummary comes without its release function on purpose, to cover the optional release.
  bind("summary-with-free.dll", {{"GetPCISummary", reinterpret_cast<void*>(&summaryText)},
                                 {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&countFree)},
                                 {"GetIPMISummary", reinterpret_cast<void*>(&summaryText)}});
  frees = 0;
  EXPECT_EQ(dvmGetPCISummary(), summaryText());
  EXPECT_EQ(frees, 1);
  // No free function for this one: the text still comes back.
  EXPECT_EQ(dvmGetIPMISummary(), summaryText());
  // Still 1: the IPMI call must not fall back on the release function of the PCI summary.
  EXPECT_EQ(frees, 1);
}

TEST_F(HardwareSummary, AMissingFunctionOrANullTextGivesTheErrorText) {
  // The slot getter exists but returns null, while the other three are missing; all four must end
  // in the same kind of error text.
  bind("summary-partial.dll", {{"GetPCISlotSummary", reinterpret_cast<void*>(&nullText)}});
  struct Case {
    std::string (*call)();
    const char* text;
  } cases[] = {
      {&dvmGetPCISummary, "<error>Failed to load GetPCISummary function in dranex_dl.dll!!!</error>"},
      {&dvmGetPCISlotSummary, "<error>Failed to load GetPCISlotSummary function in dranex_dl.dll!!!</error>"},
      {&dvmGetCimLogicalDevices, "<error>Failed to load GetCimLogicalDevices function in dranex_dl.dll!!!</error>"},
      {&dvmGetIPMISummary, "<error>Failed to load GetIPMISummary function in dranex_dl.dll!!!</error>"},
  };
  for (const Case& c : cases) {
    std::string text = c.call();
    EXPECT_EQ(text, c.text);
    // The error text must itself be well-formed XML, as callers parse it like any summary.
    XmlObject parsed(text);
    EXPECT_EQ(parsed.getName(), "error");
    EXPECT_EQ(parsed.childCount(), 0u);
  }
  // The module is loaded but has no translator, so the answer is false and not an exception.
  EXPECT_FALSE(dvmInitializeLHWTranslator("en"));
}

TEST_F(HardwareSummary, TheTranslatorGetsTheText) {
  bind("summary-translator.dll", {{"InitializeLHWTranslator", reinterpret_cast<void*>(&translator)}});
  EXPECT_TRUE(dvmInitializeLHWTranslator("en"));
  EXPECT_FALSE(dvmInitializeLHWTranslator("fr"));
}

TEST_F(HardwareSummary, WithoutTheLibraryEveryCallRaisesTheLoaderError) {
  vm::detail::resetHardwareSummaryLibraryForTests("no-such-summary.dll");
  // The second round shows that a failed load is not remembered as a success: the handle stays
  // null, so each call tries the loader again and raises the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(testsupport::messageOf([] { dvmGetPCISummary(); }), "LoadLibrary no-such-summary.dll failed: rc=126");
    EXPECT_EQ(testsupport::messageOf([] { dvmInitializeLHWTranslator("en"); }),
              "LoadLibrary no-such-summary.dll failed: rc=126");
  }
}

// The project's library, over a small machine of the test's own.
TEST_F(HardwareSummary, TheLibrarySummarisesTheMachine) {
  testsupport::TempDir machine("summarymachine");
  // Beside the controller, header types 0, 1, 2 and the reserved 7Fh on bus 0, with 01 E1 00 00 in
  // every dword from 10h to 27h.
  const char* const types[] = {"00", "01", "02", "7f"};
  std::string headers;
  // Makes devices 1 to 4 on bus 0, alike but for the header type at offset 0Eh. The first 16 bytes
  // are followed by six dwords that read 0000E101h in little-endian order; bit 0 is set, so each
  // would pass for an I/O range if it were read as a base address register.
  for (int i = 0; i < 4; ++i) {
    std::string config = "34 12 78 56 07 00 10 00 00 00 00 06 00 00 " + std::string(types[i]) + " 00";
    for (int dword = 0; dword < 6; ++dword) config += " 01 e1 00 00";
    headers += "<function bus='0' device='" + std::to_string(i + 1) + "' function='0' description='f' config='" +
               config + "'/>";
  }
  testsupport::writeTextFile(
      machine.file("machine.xml"),
      "<machine><pci>" + headers +
      // A bridge onto its own bus holds nothing: neither itself nor the controller beside it.
      "<function bus='3' device='1' function='0' description='Bridge' config='34 12 7a 56 07 00 00 00 00 00 04 06 "
      "00 00 01 00 00 00 00 00 00 00 00 00 03 03 03 00'/>"
      "<function bus='3' device='0' function='0' slot='1' description='Array controller' vendor='Orvid Storage' "
      "config='5f 1c 23 03 07 00 00 00 01 00 04 01 10 00 00 00 01 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00 3d 10 45 32'/>"
      // A 64-bit memory range at 3F0000000h (its upper half odd) before an I/O range at 5000h.
      "<function bus='4' device='0' function='0' description='Wide' config='34 12 7b 56 07 00 00 00 00 00 00 02 "
      "00 00 00 00 04 00 00 f0 03 00 00 00 01 50 00 00'/>"
      "</pci><bmc><sensor recordId='4' number='16' type='4' entityId='29' entityInstance='1' reading='41' "
      "analog='1' name='Fan 1'/></bmc></machine>");
  // The library takes its machine from the environment when it is loaded.
  testsupport::EnvVarGuard guard("OSTRELMACHINE");
  platform::setEnvironmentVariable("OSTRELMACHINE", machine.path);
  // The library is bound by its full path but loaded only by the first summary call below, when
  // the variable is already set.
  vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");

  XmlObject pci(dvmGetPCISummary());
  // Four header-type functions, the bridge, the array controller and the wide device make seven.
  ASSERT_EQ(pci.childCount(), 7u);
  ASSERT_NE(pci.selectNode("structure", "$bus='3'"), nullptr);
  // Bus 3 also holds the bridge, written first in the description, yet the node picked by bus
  // alone must be the controller at device 0.
  const XmlObject& device = *pci.selectNode("structure", "$bus='3'");
  EXPECT_EQ(device.getAttribute("name"), "pciDevice");
  EXPECT_EQ(device.getAttribute("description"), "Array controller");
  EXPECT_EQ(device.getAttribute("caption"), "Array controller");
  // The values follow from the little-endian configuration bytes: 5f 1c at offset 00h gives vendor
  // 1C5F, and 3d 10 45 32 at 2Ch gives subvendor 103D and subsystem 3245. BAR0 keeps the raw
  // 00004001, while the port base drops the I/O flag in the low bits and reads 4000. In osDeviceID
  // the SUBSYS part puts the subsystem before the subvendor.
  const std::pair<const char*, const char*> properties[] = {
      {"vendorID", "1C5F"}, {"deviceID", "0323"},     {"subVendorID", "103D"},      {"subsystemID", "3245"},
      {"bus", "3"},         {"device", "0"},          {"function", "0"},            {"slotNumber", "1"},
      {"revisionID", "01h"}, {"classCode", "01"}, {"subClassCode", "04"}, {"progInterface", "00"},
      {"vendorName", "Orvid Storage"}, {"BAR0", "00004001"},         {"ioPortBaseAddress0", "4000"},
      {"osDeviceID", "PCI\\VEN_1C5F&DEV_0323&SUBSYS_3245103D&REV_01\\3&2411E6FE&0&00"}};
  for (auto [name, value] : properties) EXPECT_EQ(getPropertyValue(device, name), value) << name;
  // The bridge's bytes at 18h are 03 03 03, so its primary and secondary bus are both 3. Taken at
  // its word, it would make bus 3 its own parent.
  for (const char* place : {"$bus='3' $device='0'", "$bus='3' $device='1'"})
    EXPECT_EQ(getPropertyValue(*pci.selectNode("structure", place), "parentBusNumber"), "") << place;
  EXPECT_NE(pci.selectNode("structure", "$bus='3' $device='0' $function='0'"), nullptr);
  // Each header type lists the base address registers it holds, nothing read past them.
  const int expected[] = {6, 2, 1, 0};
  for (int i = 0; i < 4; ++i) {
    const XmlObject* function = pci.selectNode("structure", "$bus='0' $device='" + std::to_string(i + 1) + "'");
    ASSERT_NE(function, nullptr) << types[i];
    int bars = 0, ports = 0;
    // Both counts must agree, because each register of these functions has the I/O bit set and so
    // also gives a port base.
    for (const XmlObject& p : function->getChildren()) {
      const std::string name = p.getAttribute("name");
      if (name.rfind("BAR", 0) == 0) ++bars;
      if (name.rfind("ioPortBaseAddress", 0) == 0) ++ports;
    }
    EXPECT_EQ(bars, expected[i]) << "header type " << types[i];
    EXPECT_EQ(ports, expected[i]) << "header type " << types[i];
  }

  // Only a register that holds an I/O range is named a port base, not the upper half of a memory one.
  const XmlObject* wide = pci.selectNode("structure", "$bus='4'");
  ASSERT_NE(wide, nullptr);
  // BAR0 ends in 4, which marks a 64-bit memory range, so BAR1 is its upper half and its odd value
  // 3 is no I/O flag. The port found in BAR2 is still named ioPortBaseAddress0: ports are numbered
  // by themselves and not by register.
  const std::pair<const char*, const char*> wideProperties[] = {
      {"BAR0", "F0000004"}, {"BAR1", "00000003"}, {"BAR2", "00005001"}, {"ioPortBaseAddress0", "5000"},
      {"ioPortBaseAddress1", ""}};
  for (auto [name, value] : wideProperties) EXPECT_EQ(getPropertyValue(*wide, name), value) << name;

  XmlObject ipmi(dvmGetIPMISummary());
  // The @ conditions match attributes of the node itself, where the $ conditions above match its
  // properties.
  const XmlObject* fan = ipmi.selectNode("property", "@sensortypecode='4' @entityid='29'");
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(fan->getAttribute("value"), "Fan 1");
  EXPECT_EQ(fan->getAttribute("sensornumber"), "16");
  // The description gives 41; the summary writes readings with two decimals.
  EXPECT_EQ(fan->getAttribute("reading"), "41.00");
  EXPECT_EQ(fan->getAttribute("recordId"), "4");

  XmlObject slots(dvmGetPCISlotSummary());
  // Only the array controller has a slot attribute, so one slot is listed out of seven functions.
  EXPECT_EQ(slots.childCount(), 1u);
  EXPECT_TRUE(dvmInitializeLHWTranslator("en"));
}

}  // namespace
