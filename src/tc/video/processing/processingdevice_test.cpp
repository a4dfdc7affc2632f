/*
 * Checks ProcessingDevice against simulated machines built from XML text. expressFunction writes
 * the configuration space of one PCI function and entry writes the matching PCI summary structure;
 * a VideoMachine takes both and has to exist before a device is constructed, because the
 * constructor identifies the function from them. Each machine case then adds the device to the
 * component, runs Discover and reads the resulting element with structuresOf, valueAt or a direct
 * path. The last case compares the link texts with what lspci decodes from the same bytes.
 */
#include "tc/video/processing/processingdevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "tc/video/discovery/videomachine_fixture.h"

namespace {

using videotest::VideoMachine;

// A function with PM at 40h and PCI Express at 50h: Link Capabilities 00000103h, Link Status 0041h.
std::string expressFunction(int bus, int device, const char* ids, std::uint8_t pointer = 0x40) {
  std::uint8_t space[0x60] = {};
  unsigned vendor = 0, id = 0;
  std::sscanf(ids, "%4x:%4x", &vendor, &id);
  // PCI stores the IDs low byte first, so "10de:1db4" becomes the bytes DE 10 B4 1D.
  space[0] = vendor & 0xFF, space[1] = vendor >> 8, space[2] = id & 0xFF, space[3] = id >> 8;
  // Bit 4 of the Status register (10h in byte 6) announces a capability list; without it the
  // pointer at 34h has no meaning. A caller passes a pointer below 40h, inside the standard
  // header, to get an invalid list.
  space[6] = 0x10, space[0x0B] = 0x03, space[0x34] = pointer;
  // The first capability has the ID 01h and points on to 50h; the second has the ID 10h and a next
  // pointer of 0, which ends the list.
  space[0x40] = 0x01, space[0x41] = 0x50, space[0x50] = 0x10, space[0x52] = 0x02;
  // Link Capabilities lies at 50h + 0Ch = 5Ch. The bytes 03 01 00 00 read as 103h: speed field 3
  // (8.0 GT/s) and width field 100h (x16).
  space[0x5C] = 0x03, space[0x5D] = 0x01;
  std::string text;
  for (std::uint8_t b : space) text += formatString("%02x ", b);
  // The array ends at 5Fh, so the four bytes appended here are 60h to 63h: Link Control 0, then
  // Link Status 41 00, which is speed 1 (2.5 GT/s) and width 40h (x4). Maximum and actual differ,
  // so mixing up the two registers would show.
  return formatString("<function bus='%d' device='%d' function='0' config='%s 00 00 41 00'/>", bus, device,
                      text.c_str());
}

// The three parent properties are what the walk towards the root follows. A parent place that no
// structure describes, such as 255:255, ends the chain.
std::string entry(int bus, int device, const char* vendor, const char* slot, int parentBus, int parentDevice) {
  return formatString(
      "<structure name='pciDevice'><property name='bus' value='%d'/><property name='device' value='%d'/>"
      "<property name='function' value='0'/><property name='vendorID' value='%s'/>"
      "<property name='deviceID' value='8747'/><property name='slotNumber' value='%s'/>"
      "<property name='revisionID' value='CA'/><property name='parentBusNumber' value='%d'/>"
      "<property name='parentDevNumber' value='%d'/><property name='parentFunNumber' value='0'/></structure>",
      bus, device, vendor, slot, parentBus, parentDevice);
}

// Takes direct children only, in document order, so the width and speed structures nested inside a
// link structure are not listed.
std::vector<std::string> structuresOf(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject& child : element.getChildren())
    if (child.getName() == "structure") names.push_back(child.getAttribute("name"));
  return names;
}

// The path is fixed to GpuLinkInfo, so the values read are the card's own and not those of a
// switch above it.
std::string valueAt(const XmlObject& element, const std::string& structure, const std::string& row) {
  return element.getValue("structure[@name='GpuLinkInfo']/structure[@name='" + structure + "']/property[@name='" +
                          row + "']/@value");
}

// The width field stays in place, so its value is the lane count times 16: x12 is 12 * 16 = 0C0h.
// 030h would be three lanes, which has no text.
TEST(ProcessingDevice, LinkFieldTexts) {
  const struct {
    std::uint32_t width;
    const char* text;
  } widths[] = {{0x010, "x1"}, {0x040, "x4"}, {0x0C0, "x12"}, {0x100, "x16"}, {0x200, "x32"},
                {0x000, "Undefined"}, {0x030, "Undefined"}};
  for (const auto& w : widths) EXPECT_EQ(ProcessingDevice::LinkWidthText(w.width), w.text) << w.width;
  const struct {
    std::uint32_t speed;
    const char* text;
  } speeds[] = {{1, "2.5 GT/s"}, {2, "5.0 GT/s"}, {3, "8.0 GT/s"}, {0, "Undefined"}, {4, "Undefined"}};
  for (const auto& s : speeds) EXPECT_EQ(ProcessingDevice::LinkSpeedText(s.speed), s.text) << s.speed;
}

TEST(ProcessingDevice, TheCardAndTheSwitchesAboveItReportTheirLinks) {
  // The card 4:0.0 below a switch of the card (3:0.0, slot 4), a switch port 2:1.0 that adds nothing,
  // the server's switch 1:0.0 (slot 0), then a root port of another maker.
  VideoMachine machine("<machine><pci>" + expressFunction(4, 0, "10de:1db4") + expressFunction(3, 0, "10b5:8747") +
                           expressFunction(2, 1, "10b5:8747") + expressFunction(1, 0, "10b5:8747") +
                           expressFunction(0, 1, "8086:2030") + "</pci></machine>",
                       entry(4, 0, "10DE", "4", 3, 0) + entry(3, 0, "10B5", "4", 2, 1) +
                           entry(2, 1, "10B5", "4", 1, 0) + entry(1, 0, "10B5", "0", 0, 1) +
                           entry(0, 1, "8086", "0", 255, 255));
  auto* device = new ProcessingDevice(4, 0, 0, "ProcessingDevice");
  machine.component.AddDevice(device);
  EXPECT_EQ(device->GetSlotNumber(), "4");
  EXPECT_EQ(device->GetPciVendorId(), 0x10DE);
  EXPECT_EQ(device->GetRevisionId(), "CA");
  // The same caption is expected again after Discover below, so neither building it nor
  // discovering may advance the slot's count.
  EXPECT_EQ(device->BuildCaption(), "Processing Device 1, Slot 4");
  XmlObject element(device->Discover(false));
  // Order matters here: the card's own link first, then the switch in the card's slot, then the
  // one in slot 0.
  EXPECT_EQ(structuresOf(element), (std::vector<std::string>{"GpuLinkInfo", "GpuPlxLinkInfo", "ServerPlxLinkInfo"}));
  EXPECT_EQ(valueAt(element, "linkWidth", "Max"), "x16");
  EXPECT_EQ(valueAt(element, "linkSpeed", "Max"), "8.0 GT/s");
  EXPECT_EQ(valueAt(element, "linkWidth", "Actual"), "x4");
  EXPECT_EQ(valueAt(element, "linkSpeed", "Actual"), "2.5 GT/s");
  EXPECT_EQ(element.getValue("structure[@name='GpuLinkInfo']/property[@name='BusInfo']/@value"),
            "PCI BusID: 04:00.0, Slot: 4");
  EXPECT_EQ(element.getAttribute("caption"), "Processing Device 1, Slot 4");
}

TEST(ProcessingDevice, ParentsThatLoopEndAndALowCapabilityPointerIsTheDevicesError) {
  VideoMachine machine("<machine><pci>" + expressFunction(4, 0, "10de:1db4") + expressFunction(3, 0, "10b5:8747") +
                           expressFunction(5, 0, "10de:1db4", 0x30) + "</pci></machine>",
                       entry(4, 0, "10DE", "2", 3, 0) + entry(3, 0, "10B5", "2", 4, 0) + entry(5, 0, "10DE", "3", 0, 0));
  auto* looped = new ProcessingDevice(4, 0, 0, "ProcessingDevice");
  machine.component.AddDevice(looped);
  XmlObject element(looped->Discover(false));
  // The switch is listed once, then the walk meets the card again and ends.
  EXPECT_EQ(structuresOf(element), (std::vector<std::string>{"GpuLinkInfo", "GpuPlxLinkInfo"}));
  auto* low = new ProcessingDevice(5, 0, 0, "ProcessingDevice");
  machine.component.AddDevice(low);
  XmlObject failed(low->Discover(false));
  // The failure has to arrive as an error element in the result, not as an exception leaving
  // Discover.
  EXPECT_EQ(failed.getValue("error/@caption"), "Failed to get the PCI-e link capability pointer") << failed.toString();
}

TEST(ProcessingDevice, TheCatalogKindHasNoPropertiesAndCardsInOneSlotCountOn) {
  ProcessingDevice kind("ProcessingDevice");
  XmlObject element(kind.Discover(true));
  EXPECT_EQ(element.childCount(), 0u) << element.toString();
  // These slot names occur in no other case here, so the expected counts do not depend on which
  // cases ran before.
  EXPECT_EQ(ProcessingDevice::NextGpuNumber("slot-under-test"), 1);
  EXPECT_EQ(ProcessingDevice::NextGpuNumber("slot-under-test"), 2);
  EXPECT_EQ(ProcessingDevice::NextGpuNumber("another-slot"), 1);
}

// lspci reads the same link registers as the card's link structure.
TEST(ProcessingDevice, LinkAgreesWithLspciOnTheSameDump) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  VideoMachine machine("<machine><pci>" + expressFunction(4, 0, "10de:1db4") + "</pci></machine>",
                       entry(4, 0, "10DE", "4", 255, 255));
  std::uint8_t space[256] = {};
  // The bytes come back through the simulated hardware, so lspci is given what the device itself
  // reads.
  ASSERT_TRUE(platform::machineHardware()->readPciConfig(4, 0, 0, space));
  testsupport::TempDir dir("processingdump");
  {
    std::ofstream dump(dir.file("dump.txt"));
    dump << "04:00.0 3D controller\n";
    // Writes the hex dump form that lspci -F accepts: 16 rows of 16 bytes, labelled 00: to f0:.
    for (int row = 0; row < 256; row += 16) {
      dump << formatString("%02x:", row);
      for (int i = row; i < row + 16; ++i) dump << formatString(" %02x", space[i]);
      dump << "\n";
    }
  }
  int status = -1;
  const std::string text = dmidecode::runTool({"lspci", "-vv", "-F", dir.file("dump.txt")}, &status);
  ASSERT_EQ(status, 0) << text;
  std::smatch cap, sta;
  ASSERT_TRUE(std::regex_search(text, cap, std::regex(R"(LnkCap:[^\n]*Speed ([0-9.]+)GT/s, Width (x\d+))"))) << text;
  // lspci may put a remark such as "(downgraded)" between speed and width, so this pattern allows
  // text there.
  ASSERT_TRUE(std::regex_search(text, sta, std::regex(R"(LnkSta:[^\n]*Speed ([0-9.]+)GT/s[^\n]*Width (x\d+))"))) << text;
  auto* device = new ProcessingDevice(4, 0, 0, "ProcessingDevice");
  machine.component.AddDevice(device);
  XmlObject element(device->Discover(false));
  // lspci prints whole speeds without a fraction: "8" becomes "8.0 GT/s", while "2.5" only gains
  // the unit.
  auto gts = [](std::string lspci) { return (lspci.find('.') == std::string::npos ? lspci + ".0" : lspci) + " GT/s"; };
  EXPECT_EQ(valueAt(element, "linkWidth", "Max"), cap[2].str());
  EXPECT_EQ(valueAt(element, "linkSpeed", "Max"), gts(cap[1]));
  EXPECT_EQ(valueAt(element, "linkWidth", "Actual"), sta[2].str());
  EXPECT_EQ(valueAt(element, "linkSpeed", "Actual"), gts(sta[1]));
}

}  // namespace
