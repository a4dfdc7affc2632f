// This host's keyboards and pointing devices, read only from the input core's device list
// (<proc>/bus/input/devices); no input device is opened and no LED is set.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/input/keyboard_class.h"

namespace platform {
namespace {

struct InputBlock {
  std::uint32_t bus = 0;
  std::string name, sysfs, handlers, keyBits;
};

// Finds `key=` in the line and returns its value without quotes. A quoted value runs to the
// closing quote, or to the end of the line when that quote is missing; an unquoted one ends at the
// first space, so "Bus" in `I: Bus=0011 Vendor=0001` gives "0011". An absent key gives "".
std::string valueAfter(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  std::string value = line.substr(at + key.size() + 1);
  if (!value.empty() && value.front() == '"') {
    const std::size_t close = value.find('"', 1);
    return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return value.substr(0, value.find(' '));
}

// Splits the list at its blank lines. `any` records whether the current block has had a line, so
// repeated blank lines add no empty blocks and a last block without a blank line after it is still
// kept.
std::vector<InputBlock> blocksOf(const std::string& content) {
  std::vector<InputBlock> blocks;
  InputBlock block;
  bool any = false;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      if (any) blocks.push_back(block);
      block = InputBlock();
      any = false;
      continue;
    }
    any = true;
    // The bus is hexadecimal; without a readable number strtoul gives 0, which matches neither bus
    // known below.
    if (line.rfind("I:", 0) == 0) block.bus = static_cast<std::uint32_t>(std::strtoul(valueAfter(line, "Bus").c_str(), nullptr, 16));
    else if (line.rfind("N:", 0) == 0) block.name = valueAfter(line, "Name");
    else if (line.rfind("S:", 0) == 0) block.sysfs = valueAfter(line, "Sysfs");
    else if (line.rfind("H:", 0) == 0) block.handlers = " " + line.substr(line.find('=') + 1) + " ";
    else if (line.rfind("B: KEY=", 0) == 0) block.keyBits = line.substr(7);
  }
  if (any) blocks.push_back(block);
  return blocks;
}

// Whether the key bitmap (hexadecimal words, the highest first, each as wide as a long) has key `code`.
bool hasKey(const std::string& bits, unsigned code) {
  std::vector<std::string> words;
  std::istringstream in(bits);
  for (std::string w; in >> w;) words.push_back(w);
  // For buttonLeft, 0x110 = 272 gives word 4, bit 16. In the bitmap `e520 30000 0 0 0 0` word 4
  // from the right is `30000`, whose bits 16 and 17 are set: the left and right buttons.
  const unsigned word = code / 64, bit = code % 64;
  if (word >= words.size()) return false;
  const std::string& text = words[words.size() - 1 - word];
  // More than 16 digits would not fit in 64 bits, and strtoull would quietly stop at a character
  // that is not hexadecimal; both count as key not present.
  if (text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  return (std::strtoull(text.c_str(), nullptr, 16) >> bit) & 1u;
}

constexpr std::uint32_t busUsb = 0x03, busI8042 = 0x11;
constexpr unsigned keyA = 30, buttonLeft = 0x110, buttonRight = 0x111, buttonMiddle = 0x112;

// Matches a whole handler name with an optional number after it: "mouse" matches `mouse0` but not
// `mousepad`. This relies on the spaces blocksOf puts at both ends of the handlers, which give the
// first name a space before it and the last one a character after it.
bool handles(const InputBlock& b, const std::string& handler) {
  for (std::size_t at = b.handlers.find(" " + handler); at != std::string::npos; at = b.handlers.find(" " + handler, at + 1)) {
    const char after = b.handlers[at + 1 + handler.size()];
    if (after == ' ' || (after >= '0' && after <= '9')) return true;
  }
  return false;
}

}  // namespace

// The host flag and the unreadable repeat settings are set before the list is read, so they hold
// even when the read fails and no device is returned.
InputDescription readHostInput(const std::string& proc) {
  InputDescription input;
  input.host = true;
  // The host's repeat settings are the console's, not a value this system reports.
  input.speedReadable = input.delayReadable = false;
  std::string content;
  ReadLimits limits;
  limits.maxBytes = 1 << 20;
  if (!readFile(joinPath(proc, "bus/input/devices"), content, limits)) return input;
  for (const InputBlock& b : blocksOf(content)) {
    // The letter A tells a real keyboard from buttons that also use the kbd handler. A device that
    // passes this test is listed as a keyboard only, even if it has a mouse handler too.
    if (handles(b, "kbd") && hasKey(b.keyBits, keyA)) {
      KeyboardDescription k;
      k.deviceId = b.sysfs;
      k.description = b.bus == busI8042 ? "Standard PS/2 Keyboard" : b.bus == busUsb ? "HID Keyboard Device" : b.name;
      k.caption = k.description;
      k.name = b.name;
      k.status = "OK";
      input.keyboards.push_back(k);
    } else if (handles(b, "mouse")) {
      PointingDeviceDescription p;
      p.deviceId = b.sysfs;
      p.description = b.bus == busI8042 ? "PS/2 Compatible Mouse" : b.bus == busUsb ? "HID-compliant mouse" : b.name;
      p.caption = p.description;
      p.name = b.name;
      p.status = "OK";
      p.deviceInterface = b.bus == busUsb ? 162 : b.bus == busI8042 ? 4 : 1;
      // Replaces the description's default of 2, so a device that reports none of the three
      // buttons counts 0.
      p.buttons = 0;
      for (unsigned button : {buttonLeft, buttonRight, buttonMiddle}) p.buttons += hasKey(b.keyBits, button) ? 1 : 0;
      input.pointingDevices.push_back(p);
    }
  }
  return input;
}

}  // namespace platform
