/*
 * Turns the texts of a device information set into PCI records, string lists and device handles.
 * The PCI walk reads two properties per device, cuts them at NULs, matches them against three
 * patterns and filters the finished records last. The interface lookups first find a path's
 * position in the interface list, then use that number as a device index, so they need a set that
 * lists both in the same order. The parent and node-property lookups ask the Configuration Manager
 * directly and do not use the set.
 */
#include "tc/thermal/os/devicebrowser.h"

#include <cctype>
#include <regex>
#include <stdexcept>

#include "tc/thermal/base/utility.h"
#include "tc/thermal/debug/debugstreams.h"

namespace {

constexpr std::uint32_t hardwareIdProperty = 1;
constexpr std::uint32_t locationProperty = 13;
constexpr std::size_t devNodeBufferSize = 2048;
// The path text in the interface detail bytes starts after the first 4 bytes.
constexpr std::size_t detailPathOffset = 4;

// Groups: 1 vendor, 2 device, 3 subsystem, 4 subsystem vendor, 5 revision. SUBSYS_56781234
// therefore gives subsystem 5678 and subsystem vendor 1234. The expression is compiled once, on
// the first call.
const std::regex& fullId() {
  static const std::regex expression(R"(^PCI\\VEN_(\w{4})&DEV_(\w{4})&SUBSYS_(\w{4})(\w{4})&REV_(\w{2})(.*)$)");
  return expression;
}
// Groups 3, 4 and 5 are base class, subclass and programming interface. All six digits are
// required: CC_0C0500 matches, the shorter CC_0C05 does not.
const std::regex& classCodeId() {
  static const std::regex expression(R"(^PCI\\VEN_(\w{4})&DEV_(\w{4})&CC_(\w{2})(\w{2})(\w{2})(.*)$)");
  return expression;
}
// A slotted function's location names its slot first and the place in parentheses.
const std::regex& location() {
  // The last group takes whatever follows the function number, such as the closing parenthesis of
  // a slotted location. Up to three digits pass here, so 256 to 999 are caught later by the
  // conversion to a byte.
  static const std::regex expression(
      R"(^(?:PCI Slot \d+ \()?PCI bus (\d{1,3}), device (\d{1,3}), function (\d{1,3})(.*)$)");
  return expression;
}

// The leading hexadecimal digits as a stream reads them; 0 when there are none.
std::uint16_t hexValue(const std::string& text) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    // Cutting to 16 bits at each step keeps the 32-bit value from overflowing; of more than four
    // digits the last four remain, so 12345 gives 0x2345.
    value = (value << 4 | static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                         ? c - '0'
                                                         : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10)) &
            0xFFFF;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint8_t low8(const std::string& text) { return static_cast<std::uint8_t>(hexValue(text) & 0xFF); }

// Stops at the first NUL or at the end of the bytes, so an unterminated text is read whole and an
// offset past the end gives an empty string.
std::string textAt(const std::vector<std::uint8_t>& detail, std::size_t offset) {
  std::string text;
  for (std::size_t i = offset; i < detail.size() && detail[i] != 0; ++i) text += static_cast<char>(detail[i]);
  return text;
}

}  // namespace

WindowsBrowserImpl::WindowsBrowserImpl(std::shared_ptr<SetupDi> deviceSet) : set_(std::move(deviceSet)) {}

std::vector<std::string> WindowsBrowserImpl::splitStrings(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> strings;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) {
      // Two NULs in a row give an empty string here, so a list's closing NUL counts as one more
      // entry. getPCI_Headers relies on that in its count.
      strings.emplace_back(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(i));
      start = i + 1;
    }
  return strings;
}

std::vector<PCI::PCI_Header> WindowsBrowserImpl::getPCI_Headers(const Filter& filter) {
  // Checked before the walk; otherwise an empty filter would fail only on a machine where some
  // device yields a record.
  if (!filter) throw std::invalid_argument("WindowsBrowserImpl::getPCI_Headers(): the filter holds no function");
  std::vector<PCI::PCI_Header> headers;
  platform::DeviceInfoData device;
  for (std::uint32_t index = 0; set_->enumDeviceInfo(index, device); ++index) {
    // Both texts of this one device, so a device lacking one never shifts the others' pairing.
    std::vector<std::string> ids, places;
    try {
      std::vector<std::uint8_t> bytes;
      set_->getDeviceRegistryProperty(device, hardwareIdProperty, bytes);
      ids = splitStrings(bytes);
      set_->getDeviceRegistryProperty(device, locationProperty, bytes);
      places = splitStrings(bytes);
    } catch (const std::runtime_error& missing) {
      dbg::traceStream() << "WindowsBrowserImpl::getPCI_Headers: device " << index << " left out: " << missing.what()
                         << std::endl;
      continue;
    }
    // The count includes the empty string from the list's closing NUL: four ids give 5 strings
    // with the class code at index 2, six ids give 7 with it at index 4.
    const std::size_t n = ids.size();
    if ((n != 5 && n != 7) || places.empty()) continue;
    const std::string& full = ids[0];
    const std::string& classCode = ids[n == 5 ? 2 : 4];
    const std::string& place = places.back();
    if (full.empty() || classCode.empty() || place.empty()) continue;
    // The matches point into the strings of ids and places, so they may be used only while both
    // are in scope and unchanged.
    std::smatch a, b, c;
    if (!std::regex_match(full, a, fullId()) || !std::regex_match(classCode, b, classCodeId()) ||
        !std::regex_match(place, c, location()))
      continue;
    // Location numbers are decimal, id fields hexadecimal. The subsystem vendor a[4] goes before
    // the subsystem a[3], because the constructor takes them in that order. This conversion stands
    // outside the try block, so a number too large for a byte ends the whole call instead of
    // leaving one device out.
    headers.emplace_back(Utility::our_lexical_cast<unsigned char>(c[1]), Utility::our_lexical_cast<unsigned char>(c[2]),
                         Utility::our_lexical_cast<unsigned char>(c[3]), hexValue(b[1]), hexValue(b[2]), hexValue(a[4]),
                         hexValue(a[3]), low8(a[5]), low8(b[3]), low8(b[4]), low8(b[5]));
  }
  std::vector<PCI::PCI_Header> chosen;
  // The filter first runs once the walk is complete, so it sees finished records and is not called
  // at all when the walk throws.
  for (const PCI::PCI_Header& header : headers)
    if (filter(header)) chosen.push_back(header);
  return chosen;
}

std::vector<std::string> WindowsBrowserImpl::getInterfaceDevicePaths(const ClassGuid& interfaceClass) {
  std::vector<std::string> paths;
  platform::DeviceInterfaceData data;
  for (std::uint32_t index = 0; set_->enumDeviceInterfaces(interfaceClass, index, data); ++index) {
    std::vector<std::uint8_t> detail;
    set_->getDeviceInterfaceDetail(data, detail);
    // Every index adds exactly one entry, so a path's place in the result is its index in the set;
    // positionOfPath depends on this.
    paths.push_back(textAt(detail, detailPathOffset));
  }
  return paths;
}

std::vector<std::vector<std::string>> WindowsBrowserImpl::getDeviceRegistryPropertyStrings(std::uint32_t property) {
  std::vector<std::vector<std::string>> all;
  platform::DeviceInfoData device;
  for (std::uint32_t index = 0; set_->enumDeviceInfo(index, device); ++index) {
    std::vector<std::uint8_t> bytes;
    set_->getDeviceRegistryProperty(device, property, bytes);
    // Devices with an empty value add no entry, so places in the result need not be device
    // indexes.
    if (!bytes.empty()) all.push_back(splitStrings(bytes));
  }
  return all;
}

bool WindowsBrowserImpl::systemParametersInfo(std::uint32_t, std::uint32_t, void*) { return false; }

long WindowsBrowserImpl::positionOfPath(const ClassGuid& interfaceClass, const std::string& devicePath) {
  // The list is read anew on each call and the paths are compared exactly, letter case included.
  const std::vector<std::string> paths = getInterfaceDevicePaths(interfaceClass);
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (paths[i] == devicePath) return static_cast<long>(i);
  return -1;
}

std::vector<std::string> WindowsBrowserImpl::getInterfaceDeviceProperty(const ClassGuid& interfaceClass,
                                                                        std::uint32_t property,
                                                                        const std::string& devicePath) {
  // The position in the interface list serves as the device index, which holds only when the nth
  // interface belongs to the nth device. An unknown path gives an empty list.
  const long position = positionOfPath(interfaceClass, devicePath);
  if (position < 0) return {};
  platform::DeviceInfoData device;
  set_->enumDeviceInfo(static_cast<std::uint32_t>(position), device);
  std::vector<std::uint8_t> bytes;
  set_->getDeviceRegistryProperty(device, property, bytes);
  return splitStrings(bytes);
}

bool WindowsBrowserImpl::getInterfaceDeviceInfo(const std::string& devicePath, platform::DeviceInfoData& device,
                                                const ClassGuid& interfaceClass) {
  const long position = positionOfPath(interfaceClass, devicePath);
  if (position < 0) return false;
  set_->enumDeviceInfo(static_cast<std::uint32_t>(position), device);
  return true;
}

bool WindowsBrowserImpl::getParentInstance(platform::DevInst device, platform::DevInst& parent) {
  if (platform::cmGetParent(parent, device) == platform::crSuccess) return true;
  dbg::traceStream() << " getParentInstance function is getting failed " << std::endl;
  return false;
}

// The text is assigned only on success, so the caller's value survives a failure. Code 0 is
// refused before the subtraction, which would wrap to the largest unsigned value.
bool WindowsBrowserImpl::getDevNodeRegistryProperty(platform::DevInst device, std::uint32_t property, std::string& text) {
  std::vector<std::uint8_t> buffer(devNodeBufferSize, 0);
  // Goes in as the buffer's capacity and is read back as the number of bytes to use.
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  // The Configuration Manager's codes are the installation service's plus one; 0 names nothing.
  if (property == 0 ||
      platform::cmGetDevNodeRegistryProperty(device, property - 1, nullptr, buffer.data(), size) != platform::crSuccess) {
    dbg::traceStream() << " getDevNodeRegistryProperty function is getting failed " << std::endl;
    return false;
  }
  // Reading ends at the first NUL, so a property holding several strings yields just the first.
  text = textAt(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), 0);
  dbg::traceStream() << "property = " << text << std::endl;
  return true;
}
