#include "tc/video/discovery/videoinformation.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>
#include <string>

#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videomachine_fixture.h"

namespace {

using videotest::displayFunction;
using videotest::VideoMachine;

std::string summaryEntry(const char* vendor, const char* device, const char* bus, const char* slot = "",
                         const char* subVendor = "103D", const char* subsystem = "3381") {
  return formatString(
      "<structure name='pciDevice'><property name='bus' value='%s'/><property name='device' value='0'/>"
      "<property name='function' value='0'/><property name='vendorID' value='%s'/>"
      "<property name='deviceID' value='%s'/><property name='subVendorID' value='%s'/>"
      "<property name='subsystemID' value='%s'/><property name='slotNumber' value='%s'/></structure>",
      bus, vendor, device, subVendor, subsystem, slot);
}

std::string adapter(int bus, const std::string& attributes) {
  return "<adapter bus='" + std::to_string(bus) + "' device='0' function='0' " + attributes + "/>";
}

// The properties of a discovered device's element, by name (the first of a name).
std::map<std::string, std::string> propertiesOf(Device& device) {
  XmlObject element(device.Discover(false));
  std::map<std::string, std::string> out;
  for (const XmlObject& child : element.getChildren())
    if (child.getName() == "property") out.emplace(child.getAttribute("name"), child.getAttribute("value"));
  out["@caption"] = element.getAttribute("caption");
  out["@description"] = element.getAttribute("description");
  return out;
}

// Each expected property has its value; one expected "" is absent.
void expectProperties(std::map<std::string, std::string>& properties,
                      const std::map<std::string, std::string>& expected) {
  for (const auto& [name, value] : expected) {
    if (value.empty())
      EXPECT_EQ(properties.count(name), 0u) << name;
    else
      EXPECT_EQ(properties[name], value) << name;
  }
}

TEST(DiscoverDisplayControllers, EachWmiControllerBecomesAVideoDeviceWithItsIdentity) {
  struct Case {
    const char* name;
    std::string adapterAttributes;
    std::string summary;
    std::map<std::string, std::string> expected;  // "" for a property that must be absent
    std::uint32_t controller, subsystem;
  };
  const std::string pnp = "pnpId='PCI\\VEN_10DE&amp;DEV_0DD8&amp;SUBSYS_084A10DE&amp;REV_A1\\4&amp;1&amp;0&amp;0008'";
  const Case cases[] = {
      {"identity from the PnP id, summary matched by device id whatever its vendor",
       "description='VGA' compatibility='Maker' adapterRam='268435456' " + pnp,
       summaryEntry("8086", "0DD8", "10", "4", "10DE", "084A") + summaryEntry("10DE", "0DD8", "20", "5"),
       {{"Vendor", "Maker"}, {"Memory", "256MB"}, {"RevisionId", "A1h"}, {"vendorID", "10DE"}, {"deviceID", "0DD8"},
        {"subVendorID", "10DE"}, {"subsystemID", "084A"}, {"slotNumber", "4"}, {"BusInfo", "Bus 10, Device 0, Function 0"},
        {"@description", "VGA"}},
       0x10DE0DD8, 0x084A10DE},
      {"no summary structure: no slot or subsystem ids, bus 0",
       "description='VGA' adapterRam='1048575' " + pnp, summaryEntry("10DE", "1111", "3"),
       {{"Memory", "0MB"}, {"slotNumber", ""}, {"subVendorID", ""}, {"subsystemID", ""},
        {"BusInfo", "Bus 0, Device 0, Function 0"}},
       0x10DE0DD8, 0x084A10DE},
      {"a PnP id not of the PCI form reads zeros",
       "description='VGA' adapterRam='16777216' pnpId='ROOT\\BASICDISPLAY\\0000'", summaryEntry("10DE", "0", "3"),
       {{"RevisionId", "00h"}, {"vendorID", ""}, {"deviceID", ""}, {"Memory", "16MB"}}, 0, 0},
      {"a short PnP id keeps what it gives", "description='VGA' adapterRam='0' pnpId='PCI\\VEN_10DE&amp;DEV_0D'",
       "", {{"vendorID", "10DE"}, {"deviceID", "000D"}, {"RevisionId", "00h"}, {"Memory", "0MB"}}, 0x10DE000D, 0},
      {"AdapterRAM 0 takes the driver key's size", "description='VGA' adapterRam='0' memory='33554432' " + pnp, "",
       {{"Memory", "32MB"}}, 0x10DE0DD8, 0x084A10DE},
      {"a summary value that is no number reads 0 and the device is listed", "description='VGA' " + pnp,
       summaryEntry("10DE", "0DD8", "zz", "2", "10DE", "x1"),
       {{"BusInfo", "Bus 0, Device 0, Function 0"}, {"subsystemID", ""}, {"subVendorID", "10DE"}, {"slotNumber", "2"}},
       0x10DE0DD8, 0x084A10DE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoMachine machine("<machine><pci>" + displayFunction(5) + "</pci><video>" + adapter(5, c.adapterAttributes) +
                             "</video></machine>",
                         c.summary);
    DiscoverDisplayControllers(machine.component);
    ASSERT_EQ(machine.component.GetDevices().size(), 1u);
    auto* device = dynamic_cast<VideoDevice*>(machine.component.FindDevice("Video0"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetCaption(), "Graphics Controller 1");
    EXPECT_EQ(device->GetControllerIdentity(), c.controller);
    EXPECT_EQ(device->GetSubsystemIdentity(), c.subsystem);
    auto properties = propertiesOf(*device);
    expectProperties(properties, c.expected);
    // Outside the factory no firmware or bus speed is reported.
    EXPECT_EQ(properties.count("Firmware") + properties.count("PCIExpressSpeed") + properties.count("AGPSpeed"), 0u);
  }
}

// The monitor rows come from the EDID of the monitor on the controller's own function: maker KVN (bytes
// 8-9 2E CEh), product 0110h, 2024 week 12, analog with all three syncs, 34 x 27 cm, gamma 2.20.
TEST(DiscoverDisplayControllers, TheMonitorOnTheControllersFunctionGivesItsRows) {
  std::string edid(128, '\0');
  for (int i = 1; i < 7; ++i) edid[static_cast<std::size_t>(i)] = '\xFF';
  const std::uint8_t fields[][2] = {{8, 0x2E}, {9, 0xCE}, {10, 0x10}, {11, 0x01}, {12, 0x40}, {13, 0xE2}, {14, 0x01},
                                    {0x10, 12}, {0x11, 34}, {0x12, 1}, {0x13, 3}, {0x14, 0x0E}, {0x15, 34}, {0x16, 27},
                                    {0x17, 120}};
  for (const auto& [at, value] : fields) edid[at] = static_cast<char>(value);
  auto summed = [](std::string block) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum += static_cast<std::uint8_t>(block[i]);
    block[127] = static_cast<char>((256 - sum % 256) % 256);
    return block;
  };
  // The same monitor without a serial number: the field is zero and no descriptor names one.
  std::string unnumbered = edid;
  for (std::size_t at = 12; at < 16; ++at) unnumbered[at] = '\0';
  unnumbered = summed(unnumbered);
  edid = summed(edid);
  const struct {
    const char* what;
    std::string output;
    std::map<std::string, std::string> expected;  // "" for a property that must be absent
    std::string blob;
    int bus = 5;
  } cases[] = {
      {"a monitor with its EDID", "<output name='VGA'><monitor edidFile='m.edid'/></output>",
       {{"MonitorManufacturer", "KVN"}, {"MonitorID", "KVN0110"}, {"MonitorSerial", "123456"}, {"MonitorYear", "2024"},
        {"MonitorWeek", "12"}, {"MonitorSyncSignal", "Separate, Composite, Sync on green"},
        {"MonitorHorizontal", "34 cm"}, {"MonitorVertical", "27 cm"}, {"Gamma", "2.20"}},
       edid},
      {"a monitor without a serial number", "<output name='VGA'><monitor edidFile='m.edid'/></output>",
       {{"MonitorManufacturer", "KVN"}, {"MonitorID", "KVN0110"}, {"MonitorSerial", ""}},
       unnumbered},
      {"a monitor that never answers", "<output name='VGA'><monitor edidFile='m.edid' silent='1'/></output>",
       {{"MonitorManufacturer", ""}, {"MonitorID", ""}, {"Gamma", ""}}, edid},
      {"no monitor", "", {{"MonitorManufacturer", ""}, {"MonitorSerial", ""}}, edid},
      // The summary's bus "16" is decimal: the monitor lies at bus 16, whatever the device's numbers read.
      {"a monitor on a controller past bus 9", "<output name='VGA'><monitor edidFile='m.edid'/></output>",
       {{"MonitorManufacturer", "KVN"}, {"MonitorID", "KVN0110"}, {"MonitorSerial", "123456"}}, edid, 16},
      // The display enumeration keeps a monitor unplugged since (no Control subkey): it is not shown.
      {"an unplugged monitor", "<output name='VGA'><monitor edidFile='m.edid' active='0'/></output>",
       {{"MonitorManufacturer", ""}, {"MonitorSerial", ""}}, edid},
      // Of several outputs, the monitor shown is the first plugged one whose EDID reads.
      {"an unreadable EDID on the first output",
       "<output name='VGA'><monitor edidFile='z.edid'/></output><output name='DVI'><monitor edidFile='m.edid'/></output>",
       {{"MonitorManufacturer", "KVN"}, {"MonitorSerial", "123456"}}, edid},
      {"an unplugged monitor on the first output",
       "<output name='VGA'><monitor edidFile='u.edid' active='0'/></output>"
       "<output name='DVI'><monitor edidFile='m.edid'/></output>",
       {{"MonitorManufacturer", "KVN"}, {"MonitorSerial", "123456"}}, edid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bus = std::to_string(c.bus);
    VideoMachine machine("<machine><pci>" + displayFunction(c.bus) + "</pci><video><adapter bus='" + bus +
                             "' device='0' function='0' "
                             "description='VGA' pnpId='PCI\\VEN_1B7F&amp;DEV_0533&amp;SUBSYS_3381103D&amp;REV_01\\0'>" +
                             c.output + "</adapter></video></machine>",
                         summaryEntry("1B7F", "0533", bus.c_str()));
    machine.write("m.edid", c.blob);
    machine.write("u.edid", unnumbered);
    machine.write("z.edid", std::string(128, '\0'));
    platform::setMachineVideo(vm::loadMachineVideo(vm::MachineDescription(machine.path)));
    DiscoverDisplayControllers(machine.component);
    auto* device = dynamic_cast<VideoDevice*>(machine.component.FindDevice("Video0"));
    ASSERT_NE(device, nullptr);
    auto properties = propertiesOf(*device);
    expectProperties(properties, c.expected);
  }
}

TEST(DiscoverDisplayControllers, ControllersAreCountedInWmiOrderAndTheAddOnCardComesLast) {
  VideoMachine machine("<machine><pci>" + displayFunction(5) + displayFunction(6) + "</pci><video>" +
                           adapter(5, "description='one'") + adapter(6, "description='two'") +
                           "<aim model='SI-164'/></video></machine>",
                       "");
  DiscoverDisplayControllers(machine.component);
  ASSERT_EQ(machine.component.GetDevices().size(), 3u);
  EXPECT_EQ(machine.component.FindDevice("Video0")->GetCaption(), "Graphics Controller 1");
  EXPECT_EQ(machine.component.FindDevice("Video1")->GetCaption(), "Graphics Controller 2");
  EXPECT_EQ(machine.component.FindDevice("Video1")->GetDescription(), "two");
  EXPECT_EQ(machine.component.FindDevice("Video2")->GetCaption(), "AIM Card");
  EXPECT_EQ(machine.component.FindDevice("Video2")->GetDescription(), "Intel AIM 3.0 SI164 DVI card");
}

TEST(DetectAimCard, OnlyAnActiveExactlyNamedModelWithTheBridgeBitClearIsACard) {
  // A bridge whose byte C6h has bit 3 set hides the card.
  auto bridge = [](int c6) {
    std::string bytes;
    for (int i = 0x40; i < 0xC6; ++i) bytes += "00 ";
    return "<function bus='0' device='1' function='0' config='86 80 01 00 07 00 10 00 00 00 04 06 00 00 01 00 "
           "00 00 00 00 00 00 00 00 00 05 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " + bytes + formatString("%02x", c6) + "'/>";
  };
  struct Case {
    const char* aim;
    int c6;
    bool found;
    const char* model;
  };
  const Case cases[] = {
      {"<aim model='SI-164'/>", 0x00, true, "AIM 3.0 SI164"},
      {"<aim model='NA-389'/>", 0xF7, true, "AIM 3.0 NA-389"},
      {"<aim model='SI-164'/>", 0x08, false, ""},
      {"<aim model='si-164'/>", 0x00, false, ""},
      {"<aim model='SI-164' active='0'/>", 0x00, false, ""},
      {"", 0x00, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.aim) + formatString(" bridge %02x", c.c6));
    VideoMachine machine("<machine><pci>" + bridge(c.c6) + "</pci><video>" + c.aim + "</video></machine>", "");
    std::string model;
    EXPECT_EQ(DetectAimCard(model), c.found);
    if (c.found) {
      EXPECT_EQ(model, c.model);
    }
  }
}

TEST(GetAdapterRegistryInfo, TheFirstDriverKeyWhoseDescriptionHoldsThePatternGivesSizeAndBiosLine) {
  const std::string longBios(120, 'B');
  VideoMachine machine("<machine><video>" +
                           adapter(5, "description='Alpha VGA' memory='8388608' bios='Alpha BIOS 1.2&#13;&#10;(C)'") +
                           adapter(6, "description='Beta VGA' memory='4194304' bios='" + longBios + "'") +
                           adapter(7, "description='Gamma VGA'") + "</video></machine>",
                       "");
  std::string bios;
  EXPECT_EQ(GetAdapterRegistryInfo("Alpha", bios), 8388608u);
  EXPECT_EQ(bios, "Alpha BIOS 1.2");
  EXPECT_EQ(GetAdapterRegistryInfo("Beta VGA", bios), 4194304u);
  EXPECT_EQ(bios, longBios.substr(0, 79));
  // A key without size or BIOS text; no key at all.
  EXPECT_EQ(GetAdapterRegistryInfo("Gamma", bios), 0u);
  EXPECT_EQ(bios, "");
  EXPECT_EQ(GetAdapterRegistryInfo("Delta", bios), 0u);
}

TEST(GetAdapterRegistryInfo, TheMapsSkippedValuesAndOverlongDataEndTheLookup) {
  const std::string path = "\\Registry\\Machine\\SYSTEM\\Video\\A";
  using Values = std::vector<vm::RegistryValue>;
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    Values values;
    std::optional<Paths> paths;
  };
  const Case cases[] = {
      {"a plain entry", {{"\\Device\\Video0", 1, path}}, Paths{"SYSTEM\\Video\\A"}},
      {"a VgaCompatible name", {{"VgaCompatible", 1, path}}, Paths{}},
      {"a MaxObjectNumber name", {{"MaxObjectNumber", 4, path}}, Paths{}},
      {"VgaSave in the data", {{"\\Device\\Video0", 1, path + "\\VgaSave"}}, Paths{}},
      {"mnmdd in the data", {{"\\Device\\Video0", 1, path + "\\mnmdd"}}, Paths{}},
      {"a 5001-character value ends it", {{"a", 1, path}, {"b", 1, std::string(5001, 'x')}}, std::nullopt},
      {"a 5000-character value is no path to keep", {{"a", 1, std::string(5000, 'x')}, {"b", 1, path}},
       Paths{"SYSTEM\\Video\\A"}},
      {"data up to its NUL", {{"a", 1, path + std::string(1, '\0') + "junk"}}, Paths{"SYSTEM\\Video\\A"}},
      {"a name past 255 characters ends the enumeration", {{std::string(256, 'n'), 1, path}, {"b", 1, path}}, Paths{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VideoMapAdapterPaths(c.values), c.paths);
  }
  // Fifty paths at most.
  Values many(60, {"v", 1, path});
  EXPECT_EQ(VideoMapAdapterPaths(many)->size(), 50u);
}

}  // namespace

TEST(AddDirectXTests, TheDeviceCarriesItsTestsInOrderWithTheirCatalogEntries) {
  videotest::ControllerRun screen("<machine/>", "");
  XmlObject element("<device name='Video0'/>");
  // Made twice: each test replaces its namesake.
  AddDirectXTests(element, *screen.device, false);
  element = XmlObject("<device name='Video0'/>");
  AddDirectXTests(element, *screen.device, true);
  std::vector<std::string> tests, entries;
  for (const ::Test* t : screen.device->GetTests()) tests.push_back(t->GetClassName());
  for (const XmlObject* t : element.selectNodes("test")) entries.push_back(t->getAttribute("name"));
  EXPECT_EQ(tests, (std::vector<std::string>{"MonSNTest", "PwrMTest", "DModeTest", "DBltTest", "DLineTest", "DPalTest",
                                             "ATITest"}));
  EXPECT_EQ(entries, (std::vector<std::string>{"MonitorIdentificationTest", "PowerManagementTest", "DModeTest",
                                               "DBLTTest", "DLineTest", "DPalTest", "ATITest"}));
}
