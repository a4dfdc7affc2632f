#include <gtest/gtest.h>

#include "vm/usb/usbhostcontroller.h"
#include "vm/usb/usbtestsupport.h"

namespace {

using Counter = std::uint8_t USBHostController::*;

struct NamingCase {
  const char* set;
  // The registry's description of the device: null for no driver key (the port reads "Device
  // Connected"), "" for an empty one (the table's name is written).
  const char* driverDesc;
  bool testflag;
  const char* name;
  Counter counter;  // null: no kind counter grows
  int classified;
  int mice;
};

// One device on port 1 of a USB 2.0 root hub, walked once in the case's mode.
struct Walked {
  usbtest::UsbTree usb;
  USBHostController controller;

  explicit Walked(const NamingCase& c, std::uint8_t preset = 0) {
    platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 2);
    hc.devices.push_back(usbtest::device(1, c.set, c.driverDesc));
    usb.install(hc);
    controller.InitUSBHostController(controller.GetUSBHostControllerHandle(0), 0);
    if (c.counter) controller.*c.counter = preset;
    controller.EnumerateDevices(c.testflag, false);
  }
};

const NamingCase namingCases[] = {
    {"mouse.bin", nullptr, false, "USB Mouse", &USBHostController::MouseCount, 1, 1},
    // A boot mouse takes its table name over the registry's.
    {"mouse.bin", "HID-compliant mouse", false, "USB Mouse", &USBHostController::MouseCount, 1, 1},
    {"keyboard.bin", nullptr, false, "USB Keyboard", &USBHostController::KeyboardCount, 1, 0},
    {"keyboard-mouse.bin", nullptr, false, "USB Keyboard & Mouse", &USBHostController::MouseCount, 2, 1},
    {"mouse-keyboard.bin", nullptr, false, "USB Mouse & Keyboard", &USBHostController::KeyboardCount, 2, 1},
    {"keyboard-keyboard.bin", nullptr, false, "USB Keyboard", &USBHostController::KeyboardCount, 2, 0},
    {"keyboard-zero-length.bin", nullptr, false, "USB Keyboard", &USBHostController::KeyboardCount, 1, 0},
    {"hub.bin", "", false, "", nullptr, 0, 0},
    {"floppy.bin", "", false, "USB Floppy", &USBHostController::FloppyCount, 1, 0},
    {"floppy-protocol.bin", "", false, "USB Floppy", &USBHostController::FloppyCount, 1, 0},
    {"cddvd.bin", "", false, "USB Mass Storage C/DVD Device", &USBHostController::CdDvdCount, 1, 0},
    {"tape.bin", "", false, "USB Mass Storage Tape Device", &USBHostController::TapeCount, 1, 0},
    {"drivekey.bin", "", false, "USB Drive Key", &USBHostController::MassStorageCount, 1, 0},
    // The registry's description wins, and the fallback text stays too; the device is counted either way.
    {"drivekey.bin", "USB Mass Storage Device", false, "USB Mass Storage Device", &USBHostController::MassStorageCount, 1, 0},
    {"drivekey.bin", nullptr, false, "Device Connected", &USBHostController::MassStorageCount, 1, 0},
    {"scsi.bin", "", false, "USB Mass Storage SCSI Device", &USBHostController::MassStorageCount, 1, 0},
    {"printer.bin", "", false, "USB Printer", &USBHostController::PrinterCount, 1, 0},
    {"stillimage.bin", "", false, "USB Still Image Capture Device", &USBHostController::StillImageCount, 1, 0},
    {"hidpower.bin", "", false, "USB HID Power Device", &USBHostController::HidPowerCount, 1, 0},
    {"audio.bin", "", false, "USB Audio Device", &USBHostController::AudioCount, 1, 0},
    {"audiocontrol.bin", "", false, "USB Audio Control Device", &USBHostController::AudioControlCount, 1, 0},
    {"audiostreaming.bin", "", false, "USB AudioStreaming Device", &USBHostController::AudioStreamingCount, 1, 0},
    {"midistreaming.bin", "", false, "USB MIDIStreaming Device", &USBHostController::MidiStreamingCount, 1, 0},
    {"smartcard.bin", "", false, "USB Chip/Smart Card", &USBHostController::SmartCardCount, 1, 0},
    // The class writes its name even over the registry's; the text alone keeps the registry's, case and all.
    {"smartcard.bin", "Reader", false, "USB Chip/Smart Card", &USBHostController::SmartCardCount, 1, 0},
    {"unknown.bin", "Vendor SMART Card Reader", false, "Vendor SMART Card Reader", &USBHostController::SmartCardCount, 1, 0},
    {"unknown.bin", "Vendor Reader", false, "Vendor Reader", nullptr, 0, 0},
    {"irda.bin", "", false, "USB IrDA Bridge Device", &USBHostController::IrdaBridgeCount, 1, 0},
    {"physical.bin", "", false, "USB Physical Device", &USBHostController::PhysicalDeviceCount, 1, 0},
    {"contentsecurity.bin", "", false, "USB Content Security Interface", &USBHostController::ContentSecurityCount, 1, 0},
    {"cdccontrol.bin", "", false, "USB Communication Device Class Control Interface", &USBHostController::CdcControlCount, 1, 0},
    {"cdcdata.bin", "", false, "USB Communication Device Class Data Interface", &USBHostController::CdcDataCount, 1, 0},
    {"flashreader.bin", "", false, "ACOM Flash Media Reader", &USBHostController::FlashReaderCount, 1, 0},
    {"testboard.bin", "", false, "KORVANE USB Test Board", &USBHostController::TestBoardCount, 1, 0},
    {"bluetooth.bin", "", false, "Bluetooth", &USBHostController::BluetoothCount, 1, 0},
    {"macprogrammer.bin", "", false, "MAC address programming driver", &USBHostController::MacProgrammerCount, 1, 0},
    {"unknown.bin", "", false, "", nullptr, 0, 0},
    // Test mode: keyboards and mice named, only the keyboard's own counter and the mouse tally grow.
    {"mouse.bin", nullptr, true, "USB Mouse", nullptr, 0, 1},
    {"keyboard.bin", nullptr, true, "USB Keyboard", &USBHostController::KeyboardCount, 0, 0},
    {"mouse-keyboard.bin", nullptr, true, "USB Mouse & Keyboard", nullptr, 0, 1},
    {"printer.bin", "", true, "", nullptr, 0, 0},
    {"drivekey.bin", "", true, "", nullptr, 0, 0},
    // Damaged sets: nothing is read past what the device sent, and nothing matches.
    {"truncated.bin", "", false, "", nullptr, 0, 0},
    {"short-total.bin", "", false, "", nullptr, 0, 0},
    {"long-total.bin", "", false, "USB Drive Key", &USBHostController::MassStorageCount, 1, 0},
    {"no-interface.bin", "", false, "", nullptr, 0, 0},
};

std::string caseName(const NamingCase& c) {
  return std::string(c.set) + (c.testflag ? " in test mode" : "") +
         (c.driverDesc ? " described \"" + std::string(c.driverDesc) + "\"" : " without a driver key");
}

TEST(UsbConfigDescriptorTest, NamesAndCountsEachKindByItsFirstInterface) {
  for (const NamingCase& c : namingCases) {
    SCOPED_TRACE(caseName(c));
    Walked walked(c);
    const USBHostController& hc = walked.controller;
    ASSERT_EQ(hc.PortIndex, 3);
    EXPECT_EQ(hc.record(1).description(), c.name);
    // Every kind counter but the case's stays 0.
    const Counter all[] = {&USBHostController::KeyboardCount,        &USBHostController::MouseCount,
                           &USBHostController::FloppyCount,          &USBHostController::CdDvdCount,
                           &USBHostController::TapeCount,            &USBHostController::MassStorageCount,
                           &USBHostController::AudioCount,           &USBHostController::AudioStreamingCount,
                           &USBHostController::MidiStreamingCount,   &USBHostController::AudioControlCount,
                           &USBHostController::PrinterCount,         &USBHostController::StillImageCount,
                           &USBHostController::HidPowerCount,        &USBHostController::SmartCardCount,
                           &USBHostController::PhysicalDeviceCount,  &USBHostController::ContentSecurityCount,
                           &USBHostController::CdcControlCount,      &USBHostController::CdcDataCount,
                           &USBHostController::IrdaBridgeCount,      &USBHostController::FlashReaderCount,
                           &USBHostController::TestBoardCount,       &USBHostController::MacProgrammerCount,
                           &USBHostController::BluetoothCount};
    int grown = 0;
    for (Counter k : all)
      if (k != c.counter && k != &USBHostController::KeyboardCount && k != &USBHostController::MouseCount)
        grown += hc.*k;
    EXPECT_EQ(grown, 0);
    if (c.counter) {
      EXPECT_GE(hc.*c.counter, 1);
    }
    EXPECT_EQ(hc.ClassifiedDeviceCount, c.classified);
    EXPECT_EQ(hc.MouseTally, c.mice);
    // The port record keeps the configuration descriptor whenever the set arrived.
    const std::vector<std::uint8_t> set = usbtest::descriptorSet(c.set);
    if (std::string(c.set) != "short-total.bin") {
      EXPECT_EQ(std::vector<std::uint8_t>(hc.record(1).configDescriptor(), hc.record(1).configDescriptor() + 9),
                std::vector<std::uint8_t>(set.begin() + 18, set.begin() + 27));
    }
  }
}

TEST(UsbConfigDescriptorTest, CompositeDevicesCountBothInterfaces) {
  Walked km({"keyboard-mouse.bin", nullptr, false, "", nullptr, 0, 0});
  EXPECT_EQ(km.controller.KeyboardCount, 1);
  EXPECT_EQ(km.controller.MouseCount, 1);
  Walked kk({"keyboard-keyboard.bin", nullptr, false, "", nullptr, 0, 0});
  EXPECT_EQ(kk.controller.KeyboardCount, 2);
  EXPECT_EQ(kk.controller.MouseCount, 0);
  // In test mode a second keyboard counts nothing and no mouse is counted, only tallied.
  Walked mk({"mouse-keyboard.bin", nullptr, true, "", nullptr, 0, 0});
  EXPECT_EQ(mk.controller.KeyboardCount, 0);
  EXPECT_EQ(mk.controller.MouseCount, 0);
}

TEST(UsbConfigDescriptorTest, TheTwoHundredFiftySixthDeviceOfAKindWrapsItsCounter) {
  Walked walked({"drivekey.bin", "", false, "", &USBHostController::MassStorageCount, 1, 0}, 255);
  EXPECT_EQ(walked.controller.MassStorageCount, 0);
  EXPECT_EQ(walked.controller.ClassifiedDeviceCount, 1);
}

TEST(UsbConfigDescriptorTest, TheMouseOnTheExpectedControllerAndPortIsFound) {
  struct {
    std::uint8_t controller, port;
    bool found;
  } cases[] = {{1, 1, true}, {2, 1, false}, {1, 2, false}, {0, 0, false}};
  for (const auto& c : cases) {
    usbtest::UsbTree usb;
    platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 2);
    hc.devices.push_back(usbtest::device(1, "keyboard-mouse.bin"));
    usb.install(hc);
    USBHostController controller;
    controller.InitUSBHostController(controller.GetUSBHostControllerHandle(0), 0);
    controller.ExpectedControllerNumber = c.controller;
    controller.ExpectedMousePort = c.port;
    controller.EnumerateDevices(true, false);
    EXPECT_EQ(controller.MouseOnExpectedPort, c.found) << int(c.controller) << ":" << int(c.port);
  }
}

TEST(UsbConfigDescriptorTest, WideNamesConvertWithinTheirBytesAndCapacity) {
  const std::uint8_t name[] = {'H', 0, 'U', 0, 'B', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
  EXPECT_EQ(USBHostController::WideNameToUtf8(name, sizeof name, 256), "HUB\xC3\xA9\xF0\x9F\x98\x80");
  // No terminator within the bytes: the name ends with them.
  EXPECT_EQ(USBHostController::WideNameToUtf8(name, 6, 256), "HUB");
  // A character that does not fit whole is left out.
  EXPECT_EQ(USBHostController::WideNameToUtf8(name, sizeof name, 5), "HUB");
  const std::uint8_t lone[] = {'A', 0, 0x00, 0xDC, 0, 0};
  EXPECT_EQ(USBHostController::WideNameToUtf8(lone, sizeof lone, 256), "");
  EXPECT_EQ(escapeBackslashes("USB\\VID_1\\2"), "USB\\\\VID_1\\\\2");
}

}  // namespace
