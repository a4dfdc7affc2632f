/*
 * Runs the chipset lookup against a hand-written PCI summary, a simulated machine with one PCI
 * function, and a table written into a temporary current directory. The summary and the machine
 * give different revisions for the same part, 05h and a1, so a result shows which source was read.
 * The fixture replaces process-wide hardware state before each test and drops it afterwards. The
 * cases cover matching, fallbacks, bad entries and tables that are missing, empty or unusable.
 */
#include "tc/inspect/private/chipsetrevisions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/machine/machine_hardware.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/inspect/inspecttestsupport.h"
#include "vm/hardware/driver.h"

namespace {

// A PCI summary of two functions, as the summary library writes it.
XmlObject summary() {
  // Only the first function has a revisionID; the second serves the case where the summary offers
  // none.
  return XmlObject(
      "<pciSummary><structure name='pciDevice'><property name='vendorID' value='1D8A'/>"
      "<property name='deviceID' value='20A1'/><property name='revisionID' value='05h'/></structure>"
      "<structure name='pciDevice'><property name='vendorID' value='1D8A'/>"
      "<property name='deviceID' value='2010'/></structure></pciSummary>");
}

class ChipsetRevisions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's machine first, so that it is not installed over the test's.
    vm::installMachineHardware();
    vm::detail::resetPhysicalHardwareForTests();
    InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
    std::filesystem::create_directories(machine_.path);
    // Configuration space is little-endian: 8a 1d is vendor 1D8A and a1 20 is device 20A1. The
    // ninth byte, a1, is at offset 8, where PCI keeps the revision ID.
    testsupport::writeTextFile(machine_.file("machine.xml"),
                               "<machine><pci><function bus='0' device='0' function='0' config='8a 1d a1 20 00 00 00 00 "
                               "a1'/></pci></machine>");
    platform::setMachineHardware(vm::loadMachineHardware(machine_.path));
  }
  void TearDown() override {
    // The hardware state belongs to the process, so it is cleared here to keep this machine from
    // reaching later tests.
    vm::detail::resetPhysicalHardwareForTests();
    platform::setMachineHardware(nullptr);
  }
  XmlObject lookup(const std::string& entries) {
    // The stream is a temporary, closed at the end of this statement, so the table is completely
    // written before the lookup opens it.
    std::ofstream(cwd_.file("pcichipsets.xml")) << "<chipsets>" << entries << "</chipsets>";
    XmlObject target;
    target.setName("idResult");
    AppendChipsetRevisions(target, summary());
    return target;
  }
  testsupport::TempWriteDir writeDir_{"chipsets"};
  testsupport::TempDir machine_{"chipsetmachine"};
  inspecttest::InDirectory cwd_;
};

TEST_F(ChipsetRevisions, EachEntryReportsItsRevisionFromItsOwnSource) {
  // Five entries for three devices: "Other" is not a chipset element and vendor 9999 is not in the
  // summary. The last entry gives only PciBus, so it still takes its revision from the summary,
  // and its lower-case element name is accepted.
  XmlObject result = lookup(
      "<Chipset VendorID='1d8a' DeviceID='20a1'><FriendlyName>Bridge</FriendlyName>"
      "<Stepping RevisionID='05'>B0</Stepping></Chipset>"
      "<Chipset VendorID='1D8A' DeviceID='20A1' PciBus='0' PciDev='0' PciFun='0' Offset='8'>"
      "<FriendlyName>Bridge</FriendlyName><Stepping RevisionID='A1'>C1</Stepping></Chipset>"
      "<Other VendorID='1D8A' DeviceID='20A1'/>"
      "<Chipset VendorID='9999' DeviceID='0001'><FriendlyName>Absent</FriendlyName></Chipset>"
      "<chipset VendorID='1D8A' DeviceID='2010' PciBus='0'><Stepping RevisionID=''>none</Stepping></chipset>");
  ASSERT_EQ(result.childCount(), 3u);
  struct Row {
    const char* name;
    const char* caption;
    const char* stepping;
    const char* revisionName;
    const char* revision;
  } rows[] = {
      // From the summary: its own revisionID property, copied.
      {"pciChipset0", "Bridge", "B0", "revisionID", "05h"},
      // From configuration space: "%x" of the byte, matched without regard to case.
      {"pciChipset1", "Bridge", "C1", "revisionID", "a1"},
      // No revisionID in the summary: no revision property; the empty revision finds its stepping.
      {"pciChipset2", "", "none", nullptr, nullptr},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const XmlObject& device = result.getChildren()[i];
    const Row& row = rows[i];
    EXPECT_EQ(device.getName(), "device");
    EXPECT_EQ(device.getAttribute("class"), "pciChipset");
    EXPECT_EQ(device.getAttribute("name"), row.name);
    EXPECT_EQ(device.getAttribute("caption"), row.caption);
    EXPECT_EQ(device.getAttribute("techDetail"), "1");
    EXPECT_EQ(getPropertyValue(device, "stepping"), row.stepping) << row.name;
    if (row.revision) {
      // The stepping is added first and the revision second, which is why child 1 is checked
      // below.
      ASSERT_EQ(device.childCount(), 2u);
      EXPECT_EQ(device.getChildren()[1].getAttribute("name"), row.revisionName);
      EXPECT_EQ(device.getChildren()[1].getAttribute("value"), row.revision);
    } else {
      EXPECT_EQ(device.childCount(), 1u);
    }
  }
  // The caption exists only on the property built from configuration space; the one copied from
  // the summary has none in this test.
  EXPECT_EQ(result.getChildren()[1].getChildren()[1].getAttribute("caption"), "Revision ID");
}

TEST_F(ChipsetRevisions, AnUnknownRevisionAndABadLocationCostOnlyTheirEntry) {
  // The first entry fails on PciDev 'zz'. The second reads a1 but lists no Stepping, so it reports
  // "Unknown", and it is named pciChipset0 because the skipped entry took no number.
  XmlObject result = lookup(
      "<Chipset VendorID='1D8A' DeviceID='20A1' PciBus='0' PciDev='zz' PciFun='0' Offset='8'/>"
      "<Chipset VendorID='1D8A' DeviceID='20A1' PciBus='0' PciDev='0' PciFun='0' Offset='8'/>");
  ASSERT_EQ(result.childCount(), 1u);
  EXPECT_EQ(result.getChildren()[0].getAttribute("name"), "pciChipset0");
  EXPECT_EQ(getPropertyValue(result.getChildren()[0], "stepping"), "Unknown");
}

TEST_F(ChipsetRevisions, AMissingOrEmptyFileAddsNothing) {
  XmlObject target;
  // Nothing has written a table into this test's fresh directory yet, so this call meets a missing
  // file; lookup("") then writes one without entries.
  AppendChipsetRevisions(target, summary());
  EXPECT_EQ(target.childCount(), 0u);
  EXPECT_EQ(lookup("").childCount(), 0u);
}

}  // namespace

namespace {

// A table there but unusable adds nothing, as none does, and is named for the identification.
TEST_F(ChipsetRevisions, AnUnusableFileAddsNothingAndIsNamed) {
  namedfiletest::Places places(false);
  // Discards notes left by earlier lookups, since the cases below expect exactly one each.
  takeUnusableFileNotes();
  namedfiletest::expectEachCaseNamed(
      places, "pcichipsets.xml",
      [] {
        XmlObject target;
        target.setName("idResult");
        AppendChipsetRevisions(target, summary());
        const std::vector<ZunError> notes = takeUnusableFileNotes();
        // A case counts as named only with one note and no device; otherwise the counts are
        // returned, so a mismatch shows what happened.
        if (notes.size() != 1 || target.childCount() != 0)
          return std::to_string(target.childCount()) + " added, " + std::to_string(notes.size()) + " notes";
        return notes[0].caption + ": " + notes[0].text;
      },
      identificationFileCaption, "0 added, 0 notes");
}

}  // namespace
