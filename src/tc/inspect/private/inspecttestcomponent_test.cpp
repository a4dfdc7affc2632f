#include "tc/inspect/private/inspecttestcomponent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/machine/machine_hardware.h"
#include "tc/inspect/inspecttestsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/health/healthhelpers.h"
#include "vm/osi/private/hwresio.h"
#include "vm/smbios/smbiosxml.h"
#include "wellformed.h"

// The framework's exports are linked into this program too: they create the component as the library does.
ZUN_DEFINE_TEST_COMPONENT(InspectTestComponent)

namespace {

// Each child of idResult by its name attribute, else its element name.
std::vector<std::string> sections(const std::string& text) {
  XmlObject root(text);
  std::vector<std::string> all;
  for (const XmlObject& child : root.getChildren()) {
    std::string name = child.getAttribute("name");
    all.push_back(name.empty() ? (child.getName().empty() ? "(empty)" : child.getName()) : name);
  }
  return all;
}

class Inventory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default machine, as a program that started with this test has it, whatever another test left.
    vm::installMachineHardware();
    platform::setMachineHardware(vm::loadMachineHardware(std::string(OSTREL_BIN_DIR) + "/machine"));
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
    std::ofstream(cwd_.file("pcichipsets.xml"))
        << "<c><Chipset VendorID='1D8A' DeviceID='2010'><Stepping RevisionID='04'>C0</Stepping></Chipset></c>";
  }
  void TearDown() override { vm::detail::resetHardwareSummaryLibraryForTests(); }
  testsupport::TempWriteDir writeDir_{"inventory"};
  inspecttest::InDirectory cwd_;
};

TEST_F(Inventory, TheRunEnvironmentChoosesTheSections) {
  const std::vector<std::string> common = {"systemSummary", "SMBIOS", "pciSummary"};
  struct Case {
    InventoryModes modes;
    std::vector<std::string> after;
  } cases[] = {
      // On the installed system, not in the factory: everything but the chipsets (the ATA disks publish
      // failure prediction).
      {{false, false, true}, {"cmosDump", "asrInfo", "osHWResources", "OsPerfInfo", "miscOSInfo"}},
      // Factory on the installed system: chipsets, the performance block, no miscellaneous OS block.
      {{false, true, true}, {"pciChipset0", "cmosDump", "asrInfo", "osHWResources", "OsPerfInfo"}},
      // The health driver there: no chipset lookup.
      {{true, true, true}, {"cmosDump", "asrInfo", "osHWResources", "OsPerfInfo"}},
      // Outside the installed system the inventory ends with the recovery settings.
      {{false, true, false}, {"pciChipset0", "cmosDump", "asrInfo"}},
      {{false, false, false}, {"cmosDump", "asrInfo"}},
  };
  for (const Case& c : cases) {
    std::string text = BuildInventory(c.modes);
    EXPECT_EQ(testsupport::wellFormedProblem(text), "");
    // The SMBIOS section is spliced in as text: read back and written again, the answer is unchanged.
    EXPECT_EQ(XmlObject(text).toString(), text);
    std::vector<std::string> got = sections(text);
    std::vector<std::string> want = common;
    // The recovery settings are empty text without the health driver, and an empty section leaves no
    // element in the text.
    bool asr = !dvmGetAsrInfoXml().empty();
    for (const std::string& name : c.after)
      if (name != "asrInfo" || asr) want.push_back(name);
    // The PCI summary and ASR elements are named by the libraries that make them.
    std::string listed;
    for (const std::string& name : got) listed += name + " ";
    ASSERT_EQ(got.size(), want.size()) << listed;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (want[i] != "pciSummary" && want[i] != "asrInfo") {
        EXPECT_EQ(got[i], want[i]) << i;
      }
  }
}

// The default machine's resources come from its device tree: its serial port and the PCI functions.
TEST_F(Inventory, TheResourceSummaryIsTheSameTextTheSecondTime) {
  InventoryModes online{false, false, true};
  XmlObject first(BuildInventory(online)), second(BuildInventory(online));
  const XmlObject* resources = first.selectNode("structure[@name='osHWResources']");
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(resources->toString(), second.selectNode("structure[@name='osHWResources']")->toString());
  const XmlObject* serial = resources->selectNode("structure[@caption='Communications Port (COM1)']");
  ASSERT_NE(serial, nullptr) << resources->toString();
  EXPECT_EQ(getPropertyValue(*serial, "IO03f8h03ffh"), "03f8h-03ffh");
  EXPECT_EQ(getPropertyValue(*serial, "IRQ4"), "4");
  const XmlObject* sata = resources->selectNode("structure[@caption='SATA AHCI controller']");
  ASSERT_NE(sata, nullptr);
  EXPECT_EQ(getPropertyValue(*sata, "IO2000h201fh"), "2000h-201fh");
}

// A controller of the simulated machine that does not read is named after the inventory's other
// elements, not just absent from the PCI summary of a machine that otherwise reads as sound.
TEST_F(Inventory, SimulatedEntriesThatDoNotReadAreNamed) {
  testsupport::TempDir machine("inventorymachine");
  std::ofstream(machine.file("machine.xml"))
      << "<machine><pci><function bus='0' device='6' description='Spare' config='zz'/></pci>"
         "<cmos bytes='0x'/></machine>";
  platform::setMachineHardware(vm::loadMachineHardware(machine.path));
  const XmlObject root(BuildInventory({false, false, false}));
  // The default machine again, for whatever runs next in this program.
  platform::setMachineHardware(vm::loadMachineHardware(std::string(OSTREL_BIN_DIR) + "/machine"));
  std::vector<std::string> named;
  for (const XmlObject& child : root.getChildren())
    if (child.getName() == "error") {
      EXPECT_EQ(child.getAttribute("caption"), "Damaged machine description") << child.toString();
      named.push_back(child.toString());
    }
  ASSERT_EQ(named.size(), 2u) << root.toString();
  EXPECT_NE(named[0].find("pci function 00:06.0 (Spare) cannot be read"), std::string::npos) << named[0];
  EXPECT_NE(named[1].find("cmos bytes do not read"), std::string::npos) << named[1];
}

TEST_F(Inventory, TheSmbiosSectionIsTheProcessElement) {
  const XmlObject root(BuildInventory({false, false, false}));
  const XmlObject* smbios = root.selectNode("structure[@name='SMBIOS']");
  ASSERT_NE(smbios, nullptr);
  XmlObject alone;
  alone.addChild(*smbios);
  XmlObject expected;
  expected.addChild(GetSmbiosXml());
  EXPECT_GT(expected.getChildren().front().getChildren().size(), 10u);
  EXPECT_EQ(alone.toString(), expected.toString());
}

TEST_F(Inventory, TheComponentHasAnEmptyCatalogAndPersistsOnlyWhatTheFrameworkKeeps) {
  InspectTestComponent component;
  EXPECT_EQ(component.Catalog(), "<catResult/>");
  EXPECT_STREQ(component.GetClassName(), "InspectTestComponent");
  std::unique_ptr<Persistent> copy(component.Clone());
  ASSERT_NE(dynamic_cast<InspectTestComponent*>(copy.get()), nullptr);
  component.Assign(*copy);
  component.Assign(component);
}

}  // namespace
