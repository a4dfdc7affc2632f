// The configuration of the device on a hub port, and the device named and counted by its first
// interface (and, for boot keyboards and mice, by the interface after it); the registry reader, the
// UTF-16 name conversion and the WQL escaping the controller code shares.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "platform/machine/byte_order.h"
#include "platform/usb/usb_layout.h"
#include "vm/osi/oswmi.h"
#include "vm/usb/usbhostcontroller.h"

namespace {

constexpr std::uint8_t bootSubClass = 1;
constexpr std::uint8_t keyboardProtocol = 1;
constexpr std::uint8_t mouseProtocol = 2;

// Whether the text holds "smart card" in any letter case.
bool mentionsSmartCard(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("smart card") != std::string::npos;
}

}  // namespace

std::string escapeBackslashes(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (c == '\\') escaped += '\\';
  }
  return escaped;
}

std::vector<std::uint8_t> USBHostController::GetConfigDescriptor(platform::Device& hub, std::uint32_t connectionIndex,
                                                                 std::uint8_t descriptorIndex, bool testflag) {
  debugPrint("USBHostController::GetConfigDescriptor()\n");
  const std::uint16_t wValue = static_cast<std::uint16_t>(usb::configurationDescriptorType << 8 | descriptorIndex);
  auto request = [&](std::vector<std::uint8_t>& block, std::uint16_t wLength) {
    platform::writeLe32(block.data() + usb::descriptorRequestConnectionIndex, connectionIndex);
    platform::writeLe16(block.data() + usb::descriptorRequestWValue, wValue);
    platform::writeLe16(block.data() + usb::descriptorRequestWLength, wLength);
    std::uint32_t returned = 0;
    const auto size = static_cast<std::uint32_t>(block.size());
    return hub.control(usb::ioctlGetDescriptorFromNodeConnection, block.data(), size, block.data(), size, &returned) == 0
               ? returned
               : 0u;
  };
  std::vector<std::uint8_t> head(usb::descriptorRequestData + usb::configurationDescriptorSize, 0);
  const std::uint32_t headReturned = request(head, usb::configurationDescriptorSize);
  if (headReturned == 0) return {};
  const std::uint16_t total =
      platform::readLe16(head.data() + usb::descriptorRequestData + usb::configurationTotalLength);
  if (total < usb::configurationDescriptorSize) return {};
  std::vector<std::uint8_t> block(usb::descriptorRequestData + total, 0);
  const std::uint32_t returned = request(block, total);
  if (returned == 0) return {};
  // Only what the device sent is looked at: a set shorter than its wTotalLength ends where it ends.
  const std::size_t sent =
      std::min<std::size_t>(total, returned > usb::descriptorRequestData ? returned - usb::descriptorRequestData : 0);
  classify(block.data() + usb::descriptorRequestData, sent, connectionIndex, testflag);
  return block;
}

void USBHostController::mouseSeen(std::uint32_t connectionIndex, bool testflag) {
  if (!testflag) {
    ++MouseCount;
    ++ClassifiedDeviceCount;
  }
  ++MouseTally;
  if (ExpectedControllerNumber == ControllerNumber + 1 && ExpectedMousePort == connectionIndex) MouseOnExpectedPort = true;
}

void USBHostController::keyboardAndMouse(const std::uint8_t* data, std::size_t size, std::uint32_t connectionIndex,
                                         bool testflag) {
  const std::uint8_t firstProtocol = data[9 + usb::interfaceProtocol];
  const std::string keyboard = getLocalizedString("USB Keyboard");
  const std::string mouse = getLocalizedString("USB Mouse");
  std::string first;
  if (firstProtocol == keyboardProtocol) {
    ++KeyboardCount;
    if (!testflag) ++ClassifiedDeviceCount;
    first = keyboard;
  } else {
    mouseSeen(connectionIndex, testflag);
    first = mouse;
  }
  // The second interface: past the first one's class and endpoint descriptors, at most 11 steps, never
  // past the bytes the device sent.
  std::string second;
  const std::size_t start = 9 + 9;
  std::size_t offset = 0;
  for (int round = 0; round < 11; ++round) {
    const std::size_t at = start + offset;
    if (at + 2 > size) break;
    const std::uint8_t length = data[at];
    const std::uint8_t type = data[at + 1];
    if (type != usb::interfaceDescriptorType) {
      offset += length;
      continue;
    }
    // An interface straight after the first one is not looked at, and nothing moves past it.
    if (offset == 0) break;
    if (at + 9 > size) break;
    const std::uint8_t cls = data[at + usb::interfaceClass], sub = data[at + usb::interfaceSubClass],
                       protocol = data[at + usb::interfaceProtocol];
    if (cls == 3 && sub == bootSubClass && protocol == mouseProtocol) {
      mouseSeen(connectionIndex, testflag);
      second = mouse;
    } else if (cls == 3 && sub == bootSubClass && protocol == keyboardProtocol) {
      if (!testflag) {
        ++KeyboardCount;
        ++ClassifiedDeviceCount;
      }
      second = keyboard;
    }
    break;
  }
  std::string name = first;
  if (!second.empty() && second != first)
    name = getLocalizedString(firstProtocol == keyboardProtocol ? "USB Keyboard & Mouse" : "USB Mouse & Keyboard");
  currentRecord().setDescription(name);
}

void USBHostController::classify(const std::uint8_t* data, std::size_t size, std::uint32_t connectionIndex,
                                 bool testflag) {
  // The first interface descriptor follows the configuration descriptor; a set too short for it
  // matches no row (but the smart card's description test).
  const bool whole = size >= 9 + 8;
  const bool isInterface = whole && data[9 + 1] == usb::interfaceDescriptorType;
  const std::uint8_t cls = whole ? data[9 + usb::interfaceClass] : 0;
  const std::uint8_t sub = whole ? data[9 + usb::interfaceSubClass] : 0;
  const std::uint8_t protocol = whole ? data[9 + usb::interfaceProtocol] : 0;
  if (isInterface && cls == 3 && sub == bootSubClass && (protocol == keyboardProtocol || protocol == mouseProtocol)) {
    keyboardAndMouse(data, size, connectionIndex, testflag);
    return;
  }
  if (testflag) return;
  usbwalk::Record& record = currentRecord();
  // Rows that name a device only where the registry gave it no description.
  auto named = [&](std::uint8_t& counter, const char* name) {
    ++counter;
    ++ClassifiedDeviceCount;
    if (record.description().empty()) record.setDescription(getLocalizedString(name));
  };
  if (isInterface && cls == 8 && (sub == 4 || protocol == 5)) return named(FloppyCount, "USB Floppy");
  if (isInterface && cls == 8 && sub == 2) return named(CdDvdCount, "USB Mass Storage C/DVD Device");
  if (isInterface && cls == 8 && sub == 3) return named(TapeCount, "USB Mass Storage Tape Device");
  if (isInterface && cls == 8 && sub == 6) {
    debugPrint("Desc->bInterfaceProtocol = %d\n", protocol);
    return named(MassStorageCount, protocol == 0x50 ? "USB Drive Key" : "USB Mass Storage SCSI Device");
  }
  if (isInterface && cls == 7 && sub == 1) return named(PrinterCount, "USB Printer");
  if (isInterface && cls == 6 && sub == 1 && protocol == 1) return named(StillImageCount, "USB Still Image Capture Device");
  if (isInterface && cls == 3 && sub == 1 && protocol == 0) return named(HidPowerCount, "USB HID Power Device");
  if (isInterface && cls == 1 && sub == 0) return named(AudioCount, "USB Audio Device");
  if (isInterface && cls == 1 && sub == 3) return named(MidiStreamingCount, "USB MIDIStreaming Device");
  if (isInterface && cls == 1 && sub == 1) return named(AudioControlCount, "USB Audio Control Device");
  if (isInterface && cls == 1 && sub == 2) return named(AudioStreamingCount, "USB AudioStreaming Device");
  if (isInterface && cls == 0x0B && sub == 0 && protocol == 0) {
    ++SmartCardCount;
    ++ClassifiedDeviceCount;
    record.setDescription(getLocalizedString("USB Chip/Smart Card"));
    return;
  }
  if (const std::string text = record.description(); !text.empty() && mentionsSmartCard(text)) {
    ++SmartCardCount;
    ++ClassifiedDeviceCount;
    return;
  }
  if (isInterface && cls == 0xFE && sub == 2 && protocol == 0) return named(IrdaBridgeCount, "USB IrDA Bridge Device");
  if (isInterface && cls == 5) return named(PhysicalDeviceCount, "USB Physical Device");
  if (isInterface && cls == 0x0D) return named(ContentSecurityCount, "USB Content Security Interface");
  if (isInterface && cls == 2) return named(CdcControlCount, "USB Communication Device Class Control Interface");
  if (isInterface && cls == 0x0A) return named(CdcDataCount, "USB Communication Device Class Data Interface");
  if (isInterface && cls == 9) return;
  if (isInterface && cls == 0xFF && sub == 0) return named(FlashReaderCount, "ACOM Flash Media Reader");
  if (isInterface && cls == 0 && sub == 0) return named(TestBoardCount, "KORVANE USB Test Board");
  if (isInterface && cls == 0xE0 && sub == 1 && protocol == 1) return named(BluetoothCount, "Bluetooth");
  if (isInterface && cls == 0xFF && sub == 0xFF && protocol == 0xFF)
    return named(MacProgrammerCount, "MAC address programming driver");
}

int USBHostController::GetRegistryStringEx(const std::string& rootKey, const std::string& subkey,
                                           const std::string& valueName, char* destination, std::size_t capacity) {
  debugPrint("USBHostController::GetRegistryStringEx()\n");
  if (!destination || capacity == 0 || destination[0] != 0) return 0;
  std::vector<std::pair<std::string, std::string>> values;
  if (!vm::osRegistryValues(rootKey + "\\" + subkey, values) || values.empty()) return 0;
  for (const auto& [name, data] : values) {
    const std::string shortName = name.substr(0, 255);
    debugPrint("ValueName = %s\n", shortName.c_str());
    if (shortName.size() != valueName.size() || compareStringsNoCase(shortName, valueName, valueName.size()) != 0)
      continue;
    // The registry's texts are REG_SZ here: at most capacity - 1 bytes and the terminator.
    const std::string text = data.substr(0, wholeCharacterCut(data, std::min<std::size_t>(4096, capacity - 1)));
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = 0;
    return 1;
  }
  return 0;
}

std::string USBHostController::WideNameToUtf8(const std::uint8_t* wide, std::size_t bytes, std::size_t capacity) {
  std::string utf8;
  for (std::size_t at = 0; at + 2 <= bytes; at += 2) {
    std::uint32_t code = platform::readLe16(wide + at);
    if (code == 0) break;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at + 4 > bytes) return {};
      const std::uint32_t low = platform::readLe16(wide + at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return {};
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return {};
    }
    std::string encoded;
    if (code < 0x80) {
      encoded += static_cast<char>(code);
    } else if (code < 0x800) {
      encoded += static_cast<char>(0xC0 | code >> 6);
      encoded += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      encoded += static_cast<char>(0xE0 | code >> 12);
      encoded += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      encoded += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      encoded += static_cast<char>(0xF0 | code >> 18);
      encoded += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      encoded += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      encoded += static_cast<char>(0x80 | (code & 0x3F));
    }
    // A character that does not fit whole is left out with the rest.
    if (capacity == 0 || utf8.size() + encoded.size() > capacity - 1) break;
    utf8 += encoded;
  }
  return utf8;
}
