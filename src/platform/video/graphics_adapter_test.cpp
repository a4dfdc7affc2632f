/*
 * Installs one made-up video tree and reads it back through the views built on it: WMI objects,
 * registry keys, loadable libraries and the saved display mode. twoAdapters builds the tree and
 * Installed keeps it in place for a scope, which matters because the installed tree is shared by
 * the whole process. The registry tests follow keys as a reader would: the device map's data gives
 * the driver key, and a listed instance name gives the path below it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/process/library.h"
#include "platform/video/graphics_layout.h"
#include "platform/video/machine_video.h"
#include "platform/windows/wmi.h"
#include "testsupport.h"

namespace {

// An adapter with a monitor whose EDID names manufacturer CE2Eh ("SQN") and product 0110h, a second
// one whose driver key has no memory size, and an add-on card's model key.
std::shared_ptr<platform::MachineVideo> twoAdapters(int d3d) {
  auto video = std::make_shared<platform::MachineVideo>();
  platform::GraphicsAdapter a;
  a.bus = 5;
  a.description = "VGA one";
  a.compatibility = "Maker";
  a.adapterRam = 0;
  a.registryMemory = 0x1000000;
  a.biosText = "BIOS 1.0\r\nsecond line";
  a.pnpDeviceId = "PCI\\VEN_1B7F&DEV_0533&SUBSYS_3381103D&REV_01\\3&2411E6FE&0&00";
  a.modes = {{640, 480, 8, 60}};
  a.d3d = d3d;
  platform::VideoOutput out;
  out.hasMonitor = true;
  out.monitor.edid.assign(128, 0);
  // The big-endian word CE2Eh holds 10011b, 10001b and 01110b below its top bit: 19, 17 and 14, so
  // S, Q and N. The product bytes 10h 01h are little-endian and give 0110h.
  out.monitor.edid[8] = 0xCE;
  out.monitor.edid[9] = 0x2E;
  out.monitor.edid[10] = 0x10;
  out.monitor.edid[11] = 0x01;
  a.outputs.push_back(out);
  // The copy is taken once a is complete, so b keeps its d3d, modes and plug-and-play id; only the
  // fields reset below tell the two apart.
  platform::GraphicsAdapter b = a;
  b.description = "VGA two";
  b.registryMemory = -1;
  b.biosText.clear();
  b.outputs.clear();
  video->adapters = {a, b};
  video->aimModels.push_back({"SI-164", "1&2&0&0", true});
  return video;
}

// A failing ASSERT returns from the test early; the destructor still uninstalls the tree then, so
// no later test sees it.
struct Installed {
  explicit Installed(int d3d) { platform::setMachineVideo(twoAdapters(d3d)); }
  ~Installed() { platform::setMachineVideo(nullptr); }
};

// Null when the name is absent. The pointer goes into the caller's vector and is valid only until
// that vector changes.
const platform::VideoRegistryValue* valueNamed(const std::vector<platform::VideoRegistryValue>& values,
                                               const std::string& name) {
  for (const auto& v : values)
    if (v.name == name) return &v;
  return nullptr;
}

TEST(GraphicsAdapter, WmiListsEachAdapterInOrderWithItsIdentity) {
  Installed machine(9);
  std::vector<platform::WmiObject> objects;
  ASSERT_EQ(platform::wmiQuery("\\\\.\\root\\cimv2", "select * from Win32_VideoController", objects), 0u);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].find("Description")->text, "VGA one");
  EXPECT_EQ(objects[1].find("Description")->text, "VGA two");
  EXPECT_EQ(objects[0].find("AdapterRAM")->integer, 0);
  EXPECT_EQ(objects[0].find("AdapterCompatibility")->text, "Maker");
  EXPECT_EQ(objects[0].find("PNPDeviceID")->text.substr(0, 21), "PCI\\VEN_1B7F&DEV_0533");
}

TEST(GraphicsAdapter, DeviceMapLeadsToDriverKeysWithBinaryMemoryAndUtf16Texts) {
  Installed machine(9);
  std::vector<platform::VideoRegistryValue> map;
  ASSERT_TRUE(platform::videoRegistryValues(graphics::deviceMapKey, map));
  const auto* first = valueNamed(map, "\\Device\\Video0");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->data.compare(0, graphics::registryRootPrefixLength, graphics::registryRootPrefix), 0);
  ASSERT_NE(valueNamed(map, "VgaCompatible"), nullptr);
  // The map's data begins with the 18 characters of \Registry\Machine\, which are swapped here for
  // the root name that the view functions take.
  const std::string driverKey = "HKEY_LOCAL_MACHINE\\" + first->data.substr(graphics::registryRootPrefixLength);
  std::vector<platform::VideoRegistryValue> driver;
  // Key names compare without regard to case, as the registry's do.
  std::string upper = driverKey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(platform::videoRegistryValues(upper, driver));
  const auto* memory = valueNamed(driver, "HardwareInformation.MemorySize");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->type, graphics::regBinary);
  // 0x1000000 as four little-endian bytes is 00 00 00 01. The explicit length keeps the zeros, at
  // which a plain literal would end.
  EXPECT_EQ(memory->data, std::string("\x00\x00\x00\x01", 4));
  const auto* bios = valueNamed(driver, "HardwareInformation.BiosString");
  ASSERT_NE(bios, nullptr);
  EXPECT_EQ(bios->type, graphics::regBinary);
  EXPECT_EQ(bios->data.substr(0, 8), std::string("B\0I\0O\0S\0", 8));
  EXPECT_EQ(valueNamed(driver, "Device Description")->data, "VGA one");

  // The second adapter's key has no size and no BIOS text.
  const std::string second = "HKEY_LOCAL_MACHINE\\" + valueNamed(map, "\\Device\\Video1")->data.substr(18);
  // driver still holds the first adapter's values here, so the null checks below also show that
  // the call replaces the vector's content instead of adding to it.
  ASSERT_TRUE(platform::videoRegistryValues(second, driver));
  EXPECT_EQ(valueNamed(driver, "HardwareInformation.MemorySize"), nullptr);
  EXPECT_EQ(valueNamed(driver, "HardwareInformation.BiosString"), nullptr);
}

TEST(GraphicsAdapter, DisplayEnumerationHasTheMonitorModelWithItsEdidAndTheCardModel) {
  Installed machine(9);
  std::vector<std::string> models;
  ASSERT_TRUE(platform::videoRegistrySubkeys(graphics::displayEnumKey, models));
  // The second adapter has no outputs, so there is one monitor model, and the add-on card's key
  // comes after it.
  EXPECT_EQ(models, (std::vector<std::string>{"SQN0110", "SI-164"}));
  std::vector<std::string> instances, below;
  const std::string model = std::string(graphics::displayEnumKey) + "\\SQN0110";
  ASSERT_TRUE(platform::videoRegistrySubkeys(model, instances));
  ASSERT_EQ(instances.size(), 1u);
  ASSERT_TRUE(platform::videoRegistrySubkeys(model + "\\" + instances[0], below));
  EXPECT_EQ(below, (std::vector<std::string>{"Control", "Device Parameters", "LogConf"}));
  std::vector<platform::VideoRegistryValue> parameters;
  ASSERT_TRUE(platform::videoRegistryValues(model + "\\" + instances[0] + "\\Device Parameters", parameters));
  ASSERT_NE(valueNamed(parameters, "EDID"), nullptr);
  EXPECT_EQ(valueNamed(parameters, "EDID")->data.size(), 128u);
}

TEST(GraphicsAdapter, MonitorModelNeedsThreeLettersAndAProductCode) {
  EXPECT_EQ(platform::monitorModelOf({0, 0, 0, 0, 0, 0, 0, 0, 0xCE, 0x2E, 0x10, 0x01}), "SQN0110");
  // Letter 0 and letters past 26 are no letters; a short EDID carries no model.
  EXPECT_EQ(platform::monitorModelOf({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x21, 0x10, 0x01}), "");
  // 7FFFh unpacks to 31, 31 and 31. The case before it, 0021h, unpacks to 0, 1 and 1, and the case
  // after it ends at byte 10, before the product code's high byte.
  EXPECT_EQ(platform::monitorModelOf({0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0x10, 0x01}), "");
  EXPECT_EQ(platform::monitorModelOf({0, 0, 0, 0, 0, 0, 0, 0, 0xCE, 0x2E, 0x10}), "");
}

TEST(GraphicsAdapter, TheDirect3DProbeLoadsOnlyWhenAnAdapterOffersIt) {
  for (int d3d : {0, 9}) {
    // Built inside the loop, so each round's tree is gone before the next is installed and none is
    // left for the checks after the loop.
    Installed machine(d3d);
    platform::LibraryHandle handle = platform::openLibrary(graphics::d3d9Library);
    EXPECT_EQ(handle != nullptr, d3d == 9) << d3d;
    if (handle) platform::closeLibrary(handle);
  }
  // No video section: no views and no Direct3D; DirectDraw is one of the machine's own libraries.
  EXPECT_FALSE(platform::videoRegistryKeyExists(graphics::deviceMapKey));
  EXPECT_EQ(platform::openLibrary(graphics::d3d9Library), nullptr);
  platform::LibraryHandle handle = platform::openLibrary(graphics::directDrawLibrary);
  EXPECT_NE(handle, nullptr);
  if (handle) platform::closeLibrary(handle);
}

TEST(GraphicsAdapter, RestoringTheRegistryModeDropsOnlyTheModesSet) {
  testsupport::TempWriteDir dir{"videostate"};
  Installed machine(9);
  // With no mode recorded yet there is nothing to drop, and that counts as success.
  EXPECT_TRUE(platform::restoreRegistryDisplayMode());
  ASSERT_TRUE(platform::updateMachineState(platform::currentWriteDirectory(), platform::videoStateItem,
                                           [](std::string& content, bool) {
                                             // The power line sits between the mode lines of two
                                             // adapters, so lines have to be dropped by their kind
                                             // and not by position or adapter.
                                             content = "mode 0 800x600x16@60\npower 0 standby\nmode 1 640x480x8@60\n";
                                             return true;
                                           }));
  EXPECT_TRUE(platform::restoreRegistryDisplayMode());
  EXPECT_EQ(platform::machineStateLines(platform::videoStateItem), std::vector<std::string>{"power 0 standby"});
  // Nothing changes a host's display.
  auto host = std::make_shared<platform::MachineVideo>();
  host->host = true;
  platform::setMachineVideo(host);
  EXPECT_FALSE(platform::restoreRegistryDisplayMode());
}

}  // namespace
