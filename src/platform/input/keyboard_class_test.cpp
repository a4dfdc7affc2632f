/*
 * Exercises the keyboard class devices, the WMI objects and the repeat settings against a small
 * described machine. A fixture installs two keyboards and one pointing device for the length of a
 * scope and removes them at its end, so the tests can check the answers both with and without a
 * description. Indicator changes go through the device's control call and are read back through
 * sim::keyboardLeds.
 */
#include "platform/input/keyboard_class.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/machine/device.h"
#include "platform/windows/wmi.h"
#include "testsupport.h"

namespace {

// `write` is a member, so it is created before the constructor's body installs the description and
// destroyed after the destructor's body has removed it.
struct TwoKeyboards {
  TwoKeyboards() {
    platform::InputDescription d;
    // Different lights for each keyboard, so an answer from the wrong index shows up.
    for (std::uint32_t leds : {2u, 5u}) {
      platform::KeyboardDescription k;
      k.description = "PS/2";
      k.leds = leds;
      d.keyboards.push_back(k);
    }
    d.pointingDevices.push_back({});
    platform::setMachineInput(std::make_shared<platform::InputDescription>(d));
  }
  ~TwoKeyboards() { platform::setMachineInput(nullptr); }
  testsupport::TempWriteDir write{"keyboardclass"};
};

TEST(KeyboardClass, IndicatorRequestsAndTheirErrors) {
  TwoKeyboards machine;
  auto second = platform::openDevice(platform::keyboardClassDeviceName(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(platform::openDevice(platform::keyboardClassDeviceName(2)), nullptr);
  // Filled with 9s, so the checks on the unit and the lights prove that the query wrote both
  // halves.
  std::uint16_t block[2] = {9, 9};
  std::uint32_t returned = 0;
  ASSERT_EQ(second->control(platform::IOCTL_KEYBOARD_QUERY_INDICATORS, nullptr, 0, block, 4, &returned), 0);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(block[0], 1) << "the unit";
  EXPECT_EQ(block[1], 5) << "the described lights";
  // The low three bits of 0xFFFA are 010, so only bit value 2 is stored and the described 5 is
  // replaced, not combined.
  const std::uint16_t set[2] = {1, 0xFFFA};
  ASSERT_EQ(second->control(platform::IOCTL_KEYBOARD_SET_INDICATORS, set, 4, nullptr, 0, nullptr), 0);
  EXPECT_EQ(platform::sim::keyboardLeds(1).bits, 2u) << "only the three lock bits";
  EXPECT_EQ(platform::sim::keyboardLeds(1).changes, 1u);
  EXPECT_EQ(platform::sim::keyboardLeds(0).bits, 2u) << "the other keyboard untouched";
  // One byte short of the four-byte block; the set request below is two short and gets a different
  // error.
  EXPECT_EQ(second->control(platform::IOCTL_KEYBOARD_QUERY_INDICATORS, nullptr, 0, block, 3, nullptr),
            platform::deviceErrorInsufficientBuffer);
  EXPECT_EQ(second->control(platform::IOCTL_KEYBOARD_SET_INDICATORS, set, 2, nullptr, 0, nullptr),
            platform::deviceErrorInvalidParameter);
  EXPECT_EQ(second->control(0x000B0000, nullptr, 0, nullptr, 0, nullptr), platform::deviceErrorInvalidFunction);
}

TEST(KeyboardClass, WmiObjectsAndRepeatSettings) {
  {
    TwoKeyboards machine;
    std::vector<platform::WmiObject> objects;
    ASSERT_EQ(platform::wmiQuery("root\\cimv2", "select * from Win32_Keyboard", objects), 0u);
    EXPECT_EQ(objects.size(), 2u);
    // The same vector is used again; a size of 1 also shows that the two keyboards from the first
    // query are gone.
    ASSERT_EQ(platform::wmiQuery("root\\cimv2", "select * from Win32_PointingDevice", objects), 0u);
    EXPECT_EQ(objects.size(), 1u);
    std::uint32_t value = 99;
    EXPECT_EQ(platform::systemParametersInfoA(platform::SPI_GETKEYBOARDSPEED, 0, &value, 0), 1);
    EXPECT_EQ(value, 31u);
    EXPECT_EQ(platform::systemParametersInfoA(0x0059, 0, &value, 0), 0) << "an action this system has not";
    EXPECT_EQ(platform::lastInputError(), platform::ERROR_INVALID_PARAMETER);
  }
  // The fixture has gone out of scope: the query must fail and leave the caller's value alone, and
  // the device names must be withdrawn.
  std::uint32_t value = 99;
  EXPECT_EQ(platform::systemParametersInfoA(platform::SPI_GETKEYBOARDDELAY, 0, &value, 0), 0) << "no input";
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(platform::openDevice(platform::keyboardClassDeviceName(0)), nullptr) << "no keyboard left";
}

}  // namespace
