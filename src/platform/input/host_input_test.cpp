/*
 * Checks how the host's input device list becomes an input description, using a list written to a
 * temporary directory in place of the real proc tree. The first test follows the data from the
 * text through readHostInput, then installs the result with setMachineInput and opens the
 * keyboard's class device to see that a host keyboard refuses to have its indicators set. The
 * second covers a list that is absent or malformed.
 */
#include "platform/input/keyboard_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine/device.h"
#include "testsupport.h"

namespace {

// A laptop's input core: the PS/2 keyboard, a power button (a keyboard handler without letters), a
// touchpad on the mouse handler, a USB keyboard and a USB mouse with three buttons.
const char* const devices =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "P: Phys=isa0060/serio0/input0\n"
    "S: Sysfs=/devices/platform/i8042/serio0/input/input0\n"
    "U: Uniq=\n"
    "H: Handlers=sysrq kbd event0 leds \n"
    "B: PROP=0\n"
    "B: EV=120013\n"
    "B: KEY=402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe\n"
    "B: LED=7\n"
    "\n"
    "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\n"
    "N: Name=\"Power Button\"\n"
    "S: Sysfs=/devices/LNXSYSTM:00/LNXPWRBN:00/input/input2\n"
    "H: Handlers=kbd event2 \n"
    "B: EV=3\n"
    "B: KEY=10000000000000 0\n"
    "\n"
    "I: Bus=0011 Vendor=0002 Product=0007 Version=01b1\n"
    "N: Name=\"SynPS/2 Synaptics TouchPad\"\n"
    "S: Sysfs=/devices/platform/i8042/serio1/input/input5\n"
    "H: Handlers=mouse0 event4 \n"
    "B: KEY=e520 30000 0 0 0 0\n"
    "\n"
    "I: Bus=0003 Vendor=046d Product=c31c Version=0110\n"
    "N: Name=\"Logitech USB Keyboard\"\n"
    "S: Sysfs=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/input/input7\n"
    "H: Handlers=sysrq kbd leds event5 \n"
    "B: KEY=1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe\n"
    "\n"
    "I: Bus=0003 Vendor=046d Product=c077 Version=0111\n"
    "N: Name=\"Logitech USB Optical Mouse\"\n"
    "S: Sysfs=/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/input/input8\n"
    "H: Handlers=mouse1 event6\n"
    "B: KEY=70000 0 0 0 0\n";

// The list has five blocks, but four devices are expected: the power button has the kbd handler,
// yet its lowest key word is 0, so the bit for the letter A is clear.
TEST(HostInput, KeyboardsAndPointingDevicesComeFromTheInputCoresListAndNoLightIsSet) {
  testsupport::TempDir proc("hostinput");
  std::filesystem::create_directories(proc.file("bus/input"));
  testsupport::writeTextFile(proc.file("bus/input/devices"), devices);
  const platform::InputDescription input = platform::readHostInput(proc.path);
  ASSERT_EQ(input.keyboards.size(), 2u);
  EXPECT_EQ(input.keyboards[0].description, "Standard PS/2 Keyboard");
  EXPECT_EQ(input.keyboards[0].name, "AT Translated Set 2 keyboard");
  EXPECT_EQ(input.keyboards[0].deviceId, "/devices/platform/i8042/serio0/input/input0");
  EXPECT_EQ(input.keyboards[1].description, "HID Keyboard Device");
  ASSERT_EQ(input.pointingDevices.size(), 2u);
  // The PS/2 text and interface 4 come from bus 0011; the list's own name for the touchpad goes to
  // `name`.
  EXPECT_EQ(input.pointingDevices[0].description, "PS/2 Compatible Mouse");
  EXPECT_EQ(input.pointingDevices[0].deviceInterface, 4u);
  // The fifth key word from the right is `30000`: bits 16 and 17, left and right, with no middle
  // button.
  EXPECT_EQ(input.pointingDevices[0].buttons, 2u);
  EXPECT_EQ(input.pointingDevices[1].description, "HID-compliant mouse");
  EXPECT_EQ(input.pointingDevices[1].deviceInterface, 162u);
  // `70000` has bits 16, 17 and 18 set, so all three buttons are counted.
  EXPECT_EQ(input.pointingDevices[1].buttons, 3u);
  EXPECT_FALSE(input.speedReadable);
  EXPECT_FALSE(input.delayReadable);

  // The host's keyboard answers its indicator query; a set is refused.
  testsupport::TempWriteDir write("hostinput");
  // The installed copy keeps `host` set, and that flag is what makes the device refuse the set
  // request below.
  platform::setMachineInput(std::make_shared<platform::InputDescription>(input));
  auto device = platform::openDevice(platform::keyboardClassDeviceName(0));
  ASSERT_TRUE(device);
  // Unit 0 with all three lock bits. The block is well formed and large enough, so the refusal
  // can't come from the size check.
  std::uint16_t block[2] = {0, 7};
  std::uint32_t returned = 0;
  EXPECT_NE(device->control(platform::IOCTL_KEYBOARD_SET_INDICATORS, block, sizeof block, nullptr, 0, &returned), 0);
  // The change count comes from the stored state, so 0 shows that the refusal happened before
  // anything was written.
  EXPECT_EQ(platform::sim::keyboardLeds(0).changes, 0u);
  // The description is process-wide; clearing it keeps this keyboard out of later tests.
  platform::setMachineInput(nullptr);
}

// The first read finds no list at all. In the damaged one, the first block has the kbd handler but
// `zz` is no key word, and the second has `mousepad`, where "mouse" is followed by a letter and
// not by a digit or space.
TEST(HostInput, AMissingOrDamagedListGivesNoDevice) {
  testsupport::TempDir proc("hostinput");
  EXPECT_TRUE(platform::readHostInput(proc.path).keyboards.empty());
  std::filesystem::create_directories(proc.file("bus/input"));
  testsupport::writeTextFile(proc.file("bus/input/devices"),
                             "H: Handlers=kbd\nB: KEY=zz\n\nN: Name=\"unterminated\nH: Handlers=mousepad js0\n");
  const platform::InputDescription input = platform::readHostInput(proc.path);
  EXPECT_TRUE(input.keyboards.empty());
  EXPECT_TRUE(input.pointingDevices.empty());
}

}  // namespace
