/*
 * Checks discovery, the debug dump, the offering of the pointer test and the saving of a device,
 * against machines whose pointing devices each test describes itself. A MouseMachine puts the
 * described devices in place and undoes it at the end of its scope. The component's XML is then
 * flattened by devicesOf into one line per device, so that a whole document compares as a list of
 * strings. Since machine input, environment and current component are shared by the process, only
 * one MouseMachine should be alive at a time.
 */
#include "tc/mouse/device/mousedevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/input/keyboard_class.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "tc/mouse/component/mousetestcomponent.h"
#include "tc/mouse/mousetestsupport.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machineinput.h"

namespace {

// The component with pointing devices of the test's own, on the installed system or off it; the
// default machine's input comes back afterwards.
struct MouseMachine {
  // The hardware is installed before the machine's input is replaced by the test's own devices.
  // With offline set, the environment variable makes the component behave as it does off the
  // installed system, which is what lets ID offer the pointer test.
  explicit MouseMachine(std::vector<platform::PointingDeviceDescription> devices, bool offline = false) {
    vm::installMachineHardware();
    auto input = std::make_shared<platform::InputDescription>();
    input->pointingDevices = std::move(devices);
    platform::setMachineInput(input);
    if (offline) platform::setEnvironmentVariable("EMBERLIN", "1");
    // The callback answers everything with null, so no operator is needed.
    component.SetCallback([](const char*) -> char* { return nullptr; });
    currentTestComponent = &component;
  }
  // This body runs before the members are destroyed, so the temporary directory and the component
  // still exist while the shared settings are put back. The variable is unset even if the
  // constructor left it alone, which keeps an offline case from affecting the next one.
  ~MouseMachine() {
    currentTestComponent = nullptr;
    platform::unsetEnvironmentVariable("EMBERLIN");
    platform::setMachineInput(vm::loadMachineInput(vm::MachineDescription(platform::machineDirectory())));
  }
  testsupport::TempWriteDir write{"mousemachine"};
  MouseTestComponent component;
};

// Makes a description whose caption differs from its name, so a test can tell which of the two
// ended up in which place. The defaults of 0 for rate and resolution mean that neither property is
// expected.
platform::PointingDeviceDescription pointer(std::uint32_t deviceInterface, const std::string& name,
                                            std::uint32_t sampleRate = 0, std::uint32_t resolution = 0) {
  platform::PointingDeviceDescription p;
  p.caption = "Caption of " + name;
  p.name = name;
  p.deviceInterface = deviceInterface;
  p.sampleRate = sampleRate;
  p.resolution = resolution;
  return p;
}

// Name|caption|description, then the properties and the tests.
std::vector<std::string> devicesOf(const std::string& document) {
  std::vector<std::string> seen;
  const XmlObject root(document);
  for (const XmlObject* d : root.selectNodes("device", "")) {
    std::string s = d->getAttribute("name", "") + "|" + d->getAttribute("caption", "") + "|" +
                    d->getAttribute("description", "");
    // Properties are appended in the order they are selected, so the expected strings also pin the
    // order in which DoID writes them.
    for (const XmlObject* p : d->selectNodes("property", ""))
      s += " " + p->getAttribute("name", "") + "=" + p->getAttribute("value", "");
    for (const XmlObject* t : d->selectNodes("test", "")) s += " test:" + t->getAttribute("name", "");
    seen.push_back(s);
  }
  return seen;
}

TEST(MouseDevice, EachPointingDeviceByItsInterface) {
  struct Case {
    const char* what;
    std::vector<platform::PointingDeviceDescription> devices;
    std::vector<std::string> seen;
  };
  // The first case covers the interrupt, the replaced name and the dropped zeros: the PS/2 mouse
  // has rate 100 and resolution 0, the USB mouse the reverse. Codes 9 and 2 have no text of their
  // own and must come out as "unknown" instead of being skipped. The last case expects no device
  // at all when none is described.
  const Case cases[] = {
      {"two mice",
       {pointer(4, "PS/2 Compatible Mouse", 100, 0), pointer(162, "USB Human Interface Device", 0, 400)},
       {"mouse0|Caption of PS/2 Compatible Mouse|PS/2 Mouse irq=12 Mousetype=PS/2 Compatible Mouse device=mouse "
        "SampleRate=100",
        "mouse1|Caption of USB Human Interface Device|USB Mouse Mousetype=HID-compliant mouse device=mouse "
        "Resolution=400"}},
      {"the HID name in other letters stays",
       {pointer(162, "USB human interface device")},
       {"mouse0|Caption of USB human interface device|USB Mouse Mousetype=USB human interface device device=mouse"}},
      {"other interfaces",
       {pointer(3, "a"), pointer(7, "b"), pointer(8, "c"), pointer(9, "d"), pointer(2, "e")},
       {"mouse0|Caption of a|Serial Mouse Mousetype=a device=mouse",
        "mouse1|Caption of b|BusMouse Mousetype=b device=mouse",
        "mouse2|Caption of c|Apple Desktop Bus Mousetype=c device=mouse",
        "mouse3|Caption of d|unknown Mousetype=d device=mouse", "mouse4|Caption of e|unknown Mousetype=e device=mouse"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    // A new machine for each case starts with an empty component, so the numbering begins at
    // mouse0 again.
    MouseMachine machine(c.devices);
    EXPECT_EQ(devicesOf(machine.component.ID()), c.seen) << c.what;
  }
}

// The debug dump names each device's handedness and pointing type as Win32_PointingDevice does.
TEST(MouseDevice, TheDebugDumpNamesHandednessAndPointingType) {
  // The last two rows use pointing types 2 and 7, which the lookup does not list, to reach its
  // "Unknown" default.
  const struct {
    std::uint32_t handedness, pointingType;
    const char *handednessText, *pointingTypeText;
  } cases[] = {
      {1, 3, "Not Applicable", "Mouse"},      {2, 4, "Right Handed", "Track Ball"},
      {3, 5, "Left Handed", "Track Point"},   {2, 6, "Right Handed", "Glide Point"},
      {2, 8, "Right Handed", "Touch Screen"}, {2, 9, "Right Handed", "Mouse - Optical Sensor"},
      {2, 2, "Right Handed", "Unknown"},      {2, 7, "Right Handed", "Unknown"},
  };
  // The switch belongs to the whole process, so its earlier value is kept and put back after the
  // loop.
  const bool wasEnabled = isDebugOutputEnabled();
  setDebugOutputEnabled(true);
  for (const auto& c : cases) {
    platform::PointingDeviceDescription device = pointer(4, "m");
    device.handedness = c.handedness;
    device.pointingType = c.pointingType;
    MouseMachine machine({device});
    ::testing::internal::CaptureStderr();
    // Called for what it prints while stderr is captured; the returned document does not matter
    // here.
    machine.component.ID();
    const std::string dump = ::testing::internal::GetCapturedStderr();
    // The label and the line end are part of the text looked for, so "Mouse" is not satisfied by a
    // line that says "Mouse - Optical Sensor".
    EXPECT_NE(dump.find(std::string("    handedness       : ") + c.handednessText + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("    pointingType     : ") + c.pointingTypeText + "\n"), std::string::npos) << dump;
  }
  setDebugOutputEnabled(wasEnabled);
}

TEST(MouseDevice, ThePointerTestInTheCatalogAndOffTheInstalledSystem) {
  for (bool offline : {false, true}) {
    MouseMachine machine({pointer(4, "m")}, offline);
    const auto catalog = devicesOf(machine.component.Catalog());
    ASSERT_EQ(catalog.size(), 1u);
    // The bars on both sides make this match a whole field, here the prototype's caption.
    EXPECT_NE(catalog[0].find("|Mouse|"), std::string::npos) << catalog[0];
    EXPECT_NE(catalog[0].find(" test:pointerTest"), std::string::npos) << catalog[0];
    const auto id = devicesOf(machine.component.ID());
    ASSERT_EQ(id.size(), 1u);
    // Compares two truth values: the test must be there off the installed system and must be
    // absent on it.
    EXPECT_EQ(id[0].find("test:pointerTest") != std::string::npos, offline) << id[0];
  }
}

TEST(MouseDevice, SavedAndRestoredMemberForMember) {
  MouseMachine machine({});
  MouseDevice device("mouse");
  // Listed in the order Serialize writes them. Each member gets its own text, "text0" to "text9",
  // so two members exchanged on the way would show.
  std::string MouseDevice::*texts[] = {&MouseDevice::irq,        &MouseDevice::emulate3Buttons, &MouseDevice::deviceDriver,
                                       &MouseDevice::mouseType,  &MouseDevice::spareText,       &MouseDevice::protocol,
                                       &MouseDevice::baudRate,   &MouseDevice::sampleRate,      &MouseDevice::resolution,
                                       &MouseDevice::emulate3Timeout};
  int n = 0;
  for (auto member : texts) device.*member = "text" + std::to_string(n++);
  // A negative number shows that the sign survives the unsigned read.
  device.spareNumber = -5;
  optstream out;
  device.Serialize(out, true, 0);
  iptstream in(out.buffer(), iptstream::memory);
  MouseDevice restored;
  restored.Serialize(in, false, 0);
  // Nothing left over means that reading took exactly as much as writing produced.
  EXPECT_EQ(in.remaining(), 0u);
  for (auto member : texts) EXPECT_EQ(restored.*member, device.*member);
  EXPECT_EQ(restored.spareNumber, -5);
  // Every member shows where the device element has a place for it.
  const auto seen = devicesOf("<r>" + restored.Discover(false) + "</r>");
  ASSERT_EQ(seen.size(), 1u);
  // text4 is absent because DoID has no row for spareText, nor for spareNumber; the comparisons
  // above are what cover those two.
  EXPECT_EQ(seen[0], "mouse0|Device|Device irq=text0 XEMU3=text1 XMousetype=text5 Mousetype=text3 device=text2 BaudRate=text6 "
                     "SampleRate=text7 Resolution=text8 Emulate3Timeout=text9");
}

}  // namespace
