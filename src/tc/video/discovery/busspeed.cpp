/*
 * Finds the bus speeds of the present display devices by reading their PCI capability structures.
 * GetAGPSpeed lists the devices into the shared table dd, ParseDisplayLocations turns the location
 * texts into bus, device and function numbers and zeroes the speeds, and ReadDisplayBusSpeeds
 * reads the configuration space at those places. The steps must run in that order over the same
 * count. The table is global and rebuilt in place, so its entries hold only until the next scan.
 */
#include "tc/video/discovery/busspeed.h"

#include <cstring>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/pciaccess.h"

DisplayDevice dd[displayDeviceCount];

namespace {

constexpr const char* displayClass = "{4D36E968-E325-11CE-BFC1-08002BE10318}";
constexpr std::size_t fieldBytes = 280;
constexpr int walkLimit = 100;

bool property(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data, std::uint32_t code,
              std::string& text) {
  // The call is told of 1023 bytes, so the last zero stays as a terminator for text that comes
  // without one. The caller gets at most 279 characters.
  std::uint8_t buffer[1024] = {};
  std::uint32_t type = 0;
  if (!platform::setupDiGetDeviceRegistryProperty(set, data, code, &type, buffer, sizeof buffer - 1, nullptr))
    return false;
  text.assign(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), sizeof buffer));
  if (text.size() >= fieldBytes) text.resize(fieldBytes - 1);
  return true;
}

// The decimal number after `at` up to the next comma or the end.
std::uint8_t numberAfter(const std::string& text, std::size_t at, std::string& digits) {
  std::size_t end = text.find(',', at);
  digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  unsigned value = 0;
  for (char c : digits) {
    // Stops at the first character that is no digit, so "0)" out of "function 0)" gives 0. The
    // digits string still holds the whole piece, which ParseDisplayLocations tests for being
    // empty.
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) break;
  }
  return static_cast<std::uint8_t>(value);
}

std::uint8_t configByte(const DisplayDevice& e, unsigned offset) {
  return dvmGetPciConfigBYTE(e.Bus, e.Device, e.Function, static_cast<std::uint8_t>(offset));
}

std::uint32_t linkWidthAt(const DisplayDevice& e, unsigned o) {
  // The link status word of a PCI Express capability lies at offset 12h, low byte first. Bytes 41h
  // and 00h make 0041h, and shifting out the four speed bits leaves a width of 4.
  const unsigned low = configByte(e, o + 0x12), high = configByte(e, o + 0x13);
  const unsigned status = high << 8 | low;
  debugPrint("CapPtr=%d\n", o);
  debugPrint("Data0 = 0x%x, temp1=0x%x, temp2=0x%x\n", status, low, high);
  debugPrint("short version Data0 = 0x%x\n", (status >> 4) & 0x1F);
  debugPrint("Found PCI Express Speed\n");
  return (status >> 4) & 0x1F;
}

}  // namespace

// Status bit 3 marks AGP 3.0 mode, which changes the meaning of the rate field: 2 is 8x with the
// bit and 2x without it. A field value not named here gives 4 with the bit and 1 without.
std::uint32_t AgpRate(std::uint8_t status, std::uint8_t command) {
  const unsigned rate = command & 0x0F;
  if (status & 0x08) return rate == 2 ? 8 : rate == 3 ? 12 : 4;
  return rate == 2 ? 2 : rate == 4 ? 4 : 1;
}

bool GetAGPSpeed() {
  // An entry skipped further down would otherwise keep the location of the previous scan and be
  // read at that old place.
  for (DisplayDevice& e : dd) {
    e.Description.clear();
    e.Location.clear();
  }
  debugPrint(" In function GetAGPSpeed()\n");
  platform::DeviceInfoSet* set = platform::setupDiGetClassDevs(displayClass, platform::digcfPresent);
  if (!set) return false;
  std::size_t count = 0;
  platform::DeviceInfoData data;
  for (std::uint32_t j = 0; platform::setupDiEnumDeviceInfo(set, j, data); ++j) {
    // The table has room for eight: later devices are named in the debug output and not kept.
    if (j >= displayDeviceCount) {
      debugPrint("display device %u beyond the table's %u entries: not scanned\n", j,
                 static_cast<unsigned>(displayDeviceCount));
      continue;
    }
    // Counted before the class check, so a skipped device keeps its slot and dd[j] stays in step
    // with the setup service's index.
    count = j + 1;
    std::string className, text;
    if (!property(set, data, platform::spdrpClass, className) || className != "Display") continue;
    if (!property(set, data, platform::spdrpDeviceDesc, text)) continue;
    dd[j].Index = static_cast<std::int32_t>(j);
    dd[j].Description = text;
    debugPrint("dd[%d].Description=%s\n", j, text.c_str());
    if (property(set, data, platform::spdrpLocationInformation, text)) {
      dd[j].Location = text;
      debugPrint("dd[%d].Location=%s\n", j, text.c_str());
    }
  }
  platform::setupDiDestroyDeviceInfoList(set);
  debugPrint("Before Parsing the Address Information\n");
  ParseDisplayLocations(count);
  debugPrint("Before read through the PCI configuration space\n");
  return ReadDisplayBusSpeeds(count);
}

void ParseDisplayLocations(std::size_t count) {
  for (std::size_t i = 0; i < count && i < displayDeviceCount; ++i) {
    DisplayDevice& e = dd[i];
    const std::string& text = e.Location;
    std::uint8_t bus = 0, device = 0, function = 0;
    std::string digits;
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Word endings are matched: "ce " closes "device " and "on " closes "function ". "PCI Slot 3
      // (PCI bus 16, device 0, function 0)" gives 16, 0 and 0, while "on-board" matches nothing
      // because a hyphen follows.
      if (text.compare(at, 4, "bus ") == 0) {
        bus = numberAfter(text, at + 4, digits);
        debugPrint("bus=%d\n", bus);
      } else if (text.compare(at, 3, "ce ") == 0) {
        device = numberAfter(text, at + 3, digits);
      } else if (text.compare(at, 3, "on ") == 0) {
        function = numberAfter(text, at + 3, digits);
        if (!digits.empty()) break;
      }
    }
    e.Bus = bus;
    e.Device = device;
    e.Function = function;
    e.AGPSpeed = 0;
    e.PCIExpressSpeed = 0;
    debugPrint("Bus=%d, Device=%d, Function=%d, Index=%d\n", bus, device, function, e.Index);
  }
}

bool ReadDisplayBusSpeeds(std::size_t count) {
  bool anyFound = false;
  for (std::size_t i = 0; i < count && i < displayDeviceCount; ++i) {
    DisplayDevice& e = dd[i];
    if (configByte(e, 0x0B) != 3) continue;
    bool found = false;
    std::uint32_t width = 0;
    // The width search steps byte by byte from the first capability; a value of exactly 34h ends it.
    unsigned o = configByte(e, 0x34), v = configByte(e, o);
    // With the pointer at 40h and the bytes 01h 50h there, the walk passes 01h, takes 50h as an
    // address and finds the PCI Express id 10h at it. A zero byte or walkLimit steps also end the
    // walk.
    for (int n = 0; v < 0x34 && v != 0 && n < walkLimit; ++n) v = configByte(e, ++o);
    if (v > 0x34) {
      o = v;
      v = configByte(e, o);
      for (int n = 0; v < 0x34 && v != 0 && v != 0x10 && n < walkLimit; ++n) v = configByte(e, ++o);
      if (v == 0x10) {
        width = linkWidthAt(e, o);
        found = true;
      } else if (v > 0x34) {
        o = v;
        v = configByte(e, o);
        if (v == 0x10) {
          width = linkWidthAt(e, o);
          found = true;
        }
      }
    }
    e.PCIExpressSpeed = width;
    if (width == 0) {
      debugPrint("Did not find PCI express speed\n");
      o = configByte(e, 0x34);
      v = configByte(e, o);
      // This search follows the links themselves, id at o and next pointer at o + 1, until the AGP
      // id 2. The step limit ends a list that points back at itself.
      for (int n = 0; n < walkLimit; ++n) {
        if (v == 2) {
          e.AGPSpeed = AgpRate(configByte(e, o + 4), configByte(e, o + 8));
          debugPrint("Found AGPSpeed=%d, index=%d\n", e.AGPSpeed, static_cast<int>(i));
          found = true;
          break;
        }
        debugPrint("go to next link\n");
        o = configByte(e, o + 1);
        v = configByte(e, o);
      }
    }
    anyFound = anyFound || found;
  }
  debugPrint("SpeedFound=%d\n", anyFound ? 1 : 0);
  return anyFound;
}
