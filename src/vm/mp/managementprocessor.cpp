/*
 * Turns the managementProcessor section of the machine description into the record the simulated
 * management processor answers from, and installs that record once. loadManagementProcessor walks
 * the section in a fixed order and hands its elements to small readers, which leave a field as it
 * was when its text does not read and note the trouble in the record's descriptionErrors. The
 * identity EEPROM goes in ahead of the listed devices, because their reader compares a new device
 * with those already stored. installManagementProcessor publishes the result, or a record without
 * the library when reading throws.
 */
#include "vm/mp/managementprocessor.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <sstream>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "vm/hardware/machinehardware.h"
#include "vm/memory/machinememory.h"

namespace vm {
namespace {

using Description = platform::ManagementProcessorDescription;

// Base 0 lets the text choose its notation: "16" and "0x10" both give 16. The whole text must be
// consumed, so "12x" fails although value then holds 12; callers may use value only after a true
// result.
bool number(const std::string& text, std::uint64_t& value) {
  // strtoull would accept "-1" and wrap it to the largest 64-bit value, so a leading minus is
  // refused beforehand.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // make a good number fail.
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0';
}

// An element of the section as its errors name it: its name, bus and address.
std::string placeOf(const xml::XmlElement& e) {
  std::string place = e.getName();
  // The attributes are quoted as written, not as parsed, so a mistyped one can be found again: a
  // device may be named "i2cDevice bus 2 address 0xZZ".
  for (const char* name : {"bus", "address"})
    if (e.hasAttribute(name)) place += std::string(" ") + name + " " + e.getAttribute(name);
  return place;
}

// A value of the element that does not read, named to the identification that shows the processor (none
// given: the caller names it itself); the field keeps what it held.
void noteUnread(std::vector<std::string>* errors, const xml::XmlElement& e, const char* name, const std::string& text) {
  if (errors)
    noteDescriptionError(*errors, "the management processor's " + placeOf(e) + ": its " + name + "=\"" + text +
                                      "\" does not read; it is left as if absent");
  else
    debugPrint("machine: managementProcessor: ignoring %s=\"%s\"\n", name, text.c_str());
}

// False, the field kept, when the attribute is there but does not read as a number the field holds.
template <typename T>
bool readNumber(const xml::XmlElement& e, const char* name, T& field, std::vector<std::string>* errors) {
  std::string text = e.getAttribute(name);
  std::uint64_t value = 0;
  // Empty text counts as success with the field untouched, which is how defaults survive; a true
  // result therefore does not prove that a value was given.
  if (text.empty()) return true;
  // The limit comes from the field's own type. For eight bits ~T{0} is promoted to int and the
  // cast back gives 255, so "256" is refused instead of being stored as 0.
  if (number(text, value) && value <= static_cast<std::uint64_t>(static_cast<T>(~T{0}))) {
    field = static_cast<T>(value);
    return true;
  }
  noteUnread(errors, e, name, text);
  return false;
}

bool flag(const xml::XmlElement& e, const char* name, bool defaultValue) {
  std::string text = e.getAttribute(name);
  // The default applies to empty text alone. Text other than the three accepted words means false,
  // even where the default is true.
  return text.empty() ? defaultValue : text == "1" || text == "true" || text == "yes";
}

// Bytes from a blob of the description (`fileAttribute`, at most `maxBytes`) or from blank-separated
// hexadecimal digits. A named blob that cannot be read gives none, and `errors` names it with its element.
std::vector<std::uint8_t> bytesOf(const MachineDescription& description, const xml::XmlElement& e,
                                  const char* fileAttribute, const char* hexAttribute, std::size_t maxBytes,
                                  std::vector<std::string>& errors) {
  std::vector<std::uint8_t> bytes;
  std::string file = e.getAttribute(fileAttribute);
  // A named file takes precedence: the hexadecimal attribute is not consulted, not even as a
  // substitute when the file cannot be read.
  if (!file.empty()) {
    std::string content, error;
    if (readBlob(description.directory(), file, maxBytes, content, error)) {
      bytes.assign(content.begin(), content.end());
    } else {
      errors.push_back(file + ": the management processor's " + placeOf(e) + ": " + error + "; it answers none");
      debugPrint("machine: %s\n", errors.back().c_str());
    }
    return bytes;
  }
  // Blanks are dropped before the digits are paired, so "A0 A1" and "A0A1" give the same two
  // bytes, while "A0 1" leaves three digits and is refused below. An empty attribute gives no
  // bytes and no error.
  std::string digits;
  bool good = true;
  for (char c : e.getAttribute(hexAttribute))
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    else if (!std::isspace(static_cast<unsigned char>(c))) good = false;
  // "0x01 ..." or an odd digit would give the device other bytes, or none, without a word.
  if (!good || digits.size() % 2) {
    errors.push_back("the management processor's " + placeOf(e) + ": its attribute " + hexAttribute +
                     " does not read as hexadecimal bytes; it answers none");
    debugPrint("machine: %s\n", errors.back().c_str());
    return {};
  }
  // The digit count is even here, so each step takes a full pair: "0AFF" gives 10 and then 255.
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

std::vector<std::uint32_t> numberList(const std::string& text) {
  std::vector<std::uint32_t> values;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    std::uint64_t value = 0;
    // A word that does not read, or exceeds 32 bits, is dropped without a note and later words
    // move up: "3 x 5" gives two values. Callers needing a fixed number of values check the size.
    if (number(word, value) && value <= 0xFFFFFFFFull) values.push_back(static_cast<std::uint32_t>(value));
  }
  return values;
}

// A date "YYYY-MM-DDTHH:MM:SS" (or a number) as a packed word, years from the base.
void readPackedDate(const xml::XmlElement& e, const char* name, std::uint32_t& field, unsigned base,
                    std::vector<std::string>* errors) {
  std::string text = e.getAttribute(name);
  if (text.empty()) return;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char end = 0;
  // The trailing %c is there to catch text after the seconds: "2009-03-05T12:30:00Z" converts
  // seven items and so fails the test for six. A date alone converts three and leaves the time at
  // midnight.
  const int parts = std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute,
                                &second, &end);
  // The year has six bits in the packed word, hence the window of 64 years from the base: with
  // base 1990 it runs from 1990 to 2053.
  if ((parts == 6 || parts == 3) && year >= base && year < base + 64 && month >= 1 && month <= 12 && day >= 1 &&
      day <= 31 && hour < 24 && minute < 60 && second < 60) {
    // From the top: six bits of year, four of month, five of day, five of hour, six of minute and
    // six of second. With base 1990, 2009-03-05T12:30:00 packs 19, 3, 5, 12, 30 and 0 into
    // 4CCAC780h.
    field = (year - base) << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
    return;
  }
  // Text that is no valid date gets a second chance as an already packed number. A date with month
  // 13 stops at its first dash there, so it is reported and the field keeps its value.
  readNumber(e, name, field, errors);
}

// Dotted decimal "192.0.2.10" or colon/dash-separated hexadecimal "02:1a:4b:0c:0d:fe".
template <std::size_t N>
void readBytes(const xml::XmlElement& e, const char* name, std::uint8_t (&field)[N], std::vector<std::string>* errors) {
  std::string text = e.getAttribute(name);
  if (text.empty()) return;
  // The array length picks the notation, not the separators: six bytes are read as hexadecimal,
  // other lengths as decimal. "10" is thus 16 in a six-byte field and 10 in a four-byte one.
  const bool hex = N == 6;
  // Parts are gathered here first, so text that goes wrong halfway leaves the caller's field whole
  // rather than half replaced.
  std::uint8_t bytes[N] = {};
  std::size_t count = 0;
  std::string part;
  bool good = true;
  auto take = [&] {
    char* end = nullptr;
    unsigned long value = std::strtoul(part.c_str(), &end, hex ? 16 : 10);
    // An empty part, as between two adjacent separators, is an error and not a zero. The count
    // test comes before the store, so surplus parts cannot run past the array.
    if (part.empty() || *end || value > 255 || count >= N) good = false;
    else bytes[count++] = static_cast<std::uint8_t>(value);
    part.clear();
  };
  for (char c : text)
    if (c == '.' || c == ':' || c == '-') take();
    else part += c;
  take();
  if (good && count == N)
    std::copy(bytes, bytes + N, field);
  else
    noteUnread(errors, e, name, text);
}

}  // namespace

// Fills in over what info already holds, so attributes left out keep the caller's values. When an
// element is repeated, its later attributes replace earlier ones, whereas events accumulate in
// document order.
void readManagementProcessorInformation(const xml::XmlElement& section, Description::Information& info,
                                        unsigned base, std::vector<std::string>* errors) {
  for (const xml::XmlElement* s : childElementsNamed(section, "status")) {
    readNumber(*s, "flags", info.flags, errors);
    readNumber(*s, "maxUsers", info.maxUsers, errors);
    readPackedDate(*s, "firmwareDate", info.firmwareDate, base, errors);
    readNumber(*s, "postResult", info.postResult, errors);
    readNumber(*s, "postMask", info.postMask, errors);
    readPackedDate(*s, "clock", info.clock, base, errors);
    // Texts are tested by presence and not by content, so serial="" blanks the value; for the
    // numbers an empty attribute means keep.
    if (s->hasAttribute("serial")) info.serial = s->getAttribute("serial");
    if (s->hasAttribute("firmwarePass")) info.firmwarePass = s->getAttribute("firmwarePass");
    readNumber(*s, "cpld", info.cpld, errors);
  }
  for (const xml::XmlElement* e : childElementsNamed(section, "event")) {
    Description::Information::Event event;
    readPackedDate(*e, "time", event.time, base, errors);
    event.text = e->getAttribute("text");
    // An event whose time does not read is still added, with the initial time of the Event type,
    // so its text is not lost.
    info.events.push_back(event);
  }
  for (const xml::XmlElement* n : childElementsNamed(section, "network")) {
    readNumber(*n, "options", info.networkOptions, errors);
    readNumber(*n, "condition", info.nicCondition, errors);
    readNumber(*n, "mtu", info.mtu, errors);
    readBytes(*n, "mac", info.mac, errors);
    readBytes(*n, "ip", info.ip, errors);
    readBytes(*n, "mask", info.mask, errors);
    readBytes(*n, "gateway", info.gateway, errors);
    readBytes(*n, "dnsServer", info.dnsServer, errors);
    if (n->hasAttribute("dnsName")) info.dnsName = n->getAttribute("dnsName");
    if (n->hasAttribute("productName")) info.productName = n->getAttribute("productName");
    readNumber(*n, "httpPort", info.httpPort, errors);
    readNumber(*n, "telnetPort", info.telnetPort, errors);
    readNumber(*n, "httpsPort", info.httpsPort, errors);
    readNumber(*n, "telnetStatus", info.telnetStatus, errors);
    // The present setting is passed as the default, so a missing attribute changes nothing. Only
    // "1" switches it on here; the other words flag accepts, such as "yes", switch it off.
    info.dhcp = n->getAttribute("dhcp", info.dhcp ? "1" : "0") == "1";
    if (n->hasAttribute("domain")) info.domainSuffix = n->getAttribute("domain");
  }
  for (const xml::XmlElement* s : childElementsNamed(section, "security")) {
    readNumber(*s, "options", info.securityOptions, errors);
    readNumber(*s, "sessionTimeout", info.sessionTimeout, errors);
    readNumber(*s, "passwordLength", info.passwordLength, errors);
    readNumber(*s, "loginThreshold", info.loginThreshold, errors);
    readNumber(*s, "anonymousLevel", info.anonymousLevel, errors);
    readNumber(*s, "jumper", info.jumper, errors);
  }
  for (const xml::XmlElement* r : childElementsNamed(section, "remoteManagement")) {
    readNumber(*r, "postErrors", info.postErrors, errors);
    readNumber(*r, "options", info.remoteOptions, errors);
    if (r->hasAttribute("serverName")) info.serverName = r->getAttribute("serverName");
    if (r->hasAttribute("serverId")) info.serverId = r->getAttribute("serverId");
    readNumber(*r, "usb", info.usb, errors);
  }
  for (const xml::XmlElement* f : childElementsNamed(section, "fmp")) {
    readNumber(*f, "platform", info.platformId, errors);
    readNumber(*f, "fmpUpper", info.fmpUpper, errors);
    readNumber(*f, "fmpLower", info.fmpLower, errors);
    readNumber(*f, "fpgaUpper", info.fpgaUpper, errors);
    readNumber(*f, "fpgaLower", info.fpgaLower, errors);
  }
  for (const xml::XmlElement* f : childElementsNamed(section, "flash")) {
    readNumber(*f, "generation", info.flashGeneration, errors);
    if (f->hasAttribute("text")) info.flashText = f->getAttribute("text");
  }
}

namespace {

void readFirmware(const xml::XmlElement& e, Description& d) {
  std::string text = e.getAttribute("firmware");
  if (text.empty()) return;
  auto dot = text.find('.');
  std::uint64_t major = 0, minor = 0;
  // Both halves must read and fit a byte before either is stored, so the version is never half
  // replaced. The minor part is a whole number, not a decimal fraction: "1.30" gives 1 and 30,
  // "1.3" gives 1 and 3.
  if (dot != std::string::npos && number(text.substr(0, dot), major) && major <= 255 &&
      number(text.substr(dot + 1), minor) && minor <= 255) {
    d.firmwareMajor = static_cast<std::uint8_t>(major);
    d.firmwareMinor = static_cast<std::uint8_t>(minor);
  } else {
    noteUnread(&d.descriptionErrors, e, "firmware", text);
  }
}

// Named to the identification that shows the management processor, as well as in the debug output: a
// fault or a state meant to be there would be missing without a word.
void noteDamage(Description& d, const std::string& where, const std::string& what) {
  d.descriptionErrors.push_back("the management processor's " + where + ": " + what);
  debugPrint("machine: %s\n", d.descriptionErrors.back().c_str());
}

void readIoBits(const xml::XmlElement& e, std::size_t place, Description& d) {
  // Both must read: taken as 0, a mistyped index would overwrite index 0 and leave its own unknown.
  std::uint64_t index = 0, value = 0;
  // An absent attribute fails here too, since number refuses empty text: unlike most attributes of
  // the section, these two have no default.
  if (!number(e.getAttribute("index"), index) || index > 0xFFFFFFFFu || !number(e.getAttribute("value"), value) ||
      value > 0xFF) {
    noteDamage(d, "ioBits " + std::to_string(place), "its index or value does not read; it is left out");
    return;
  }
  std::string kind = e.getAttribute("kind", "bits");
  // Each kind has its own space, so index 5 as a port and index 5 as a led do not collide. Within
  // one space a later element replaces an earlier one with the same index.
  auto* space = kind == "bits"       ? &d.ioBits
                : kind == "port"     ? &d.ports
                : kind == "register" ? &d.registers
                : kind == "status"   ? &d.statusPorts
                : kind == "led"      ? &d.leds
                                     : nullptr;
  if (!space) {
    noteDamage(d, "ioBits " + std::to_string(place),
               "its kind \"" + kind + "\" is none of bits, port, register, status and led; it is left out");
    return;
  }
  (*space)[static_cast<std::uint32_t>(index)] = static_cast<std::uint8_t>(value);
  if (flag(e, "failing", false)) d.ioBitsFailing.push_back(static_cast<std::uint32_t>(index));
}

// The device is stored only at the very end. The early returns, for an unreadable place or an
// occupied address, therefore leave no partial device behind for later ones to be compared with.
void readI2cDevice(const MachineDescription& description, const xml::XmlElement& e, Description& d) {
  using Kind = Description::I2cDevice::Kind;
  Description::I2cDevice device;
  // Left at 0, a mistyped bus or address would put the device where another may answer, or none should.
  for (auto [name, field] : {std::pair{"bus", &device.bus}, std::pair{"address", &device.address}}) {
    // No error list is passed, because the general note would say the attribute is left as if
    // absent, while here the whole device is dropped. A missing attribute still passes, with the
    // device's initial value.
    if (readNumber(e, name, *field, nullptr)) continue;
    d.descriptionErrors.push_back("the management processor's " + placeOf(e) + ": its attribute " + name +
                                  " does not read as a number up to 255; it answers nothing");
    debugPrint("machine: %s\n", d.descriptionErrors.back().c_str());
    return;
  }
  readNumber(e, "segment", device.segment, &d.descriptionErrors);
  // Only one chip answers an address of a bus: a second there would be hidden by the first without a word.
  for (const auto& other : d.i2cDevices) {
    // A nonzero segment identifies the bus by itself, so there the bus number is ignored: two
    // devices at 50h on segment 2 clash even with different bus values. With segment 0 the bus
    // must match as well.
    if (other.address != device.address || other.segment != device.segment || (!device.segment && other.bus != device.bus))
      continue;
    const std::string bus = device.segment ? "segment " + std::to_string(device.segment) : "engine " + std::to_string(device.bus);
    d.descriptionErrors.push_back("the management processor's " + placeOf(e) + ": another device answers at " +
                                  formatString("%02Xh", unsigned{device.address}) + " of " + bus +
                                  " (one listed before it, or the identity EEPROM at engine 2, A0h); it is left out");
    debugPrint("machine: %s\n", d.descriptionErrors.back().c_str());
    return;
  }
  device.bridge = flag(e, "bridge", false);
  std::string kind = e.getAttribute("kind", "register");
  // FRU and EEPROM images are 64 KB at most.
  device.bytes = bytesOf(description, e, "file", "bytes", kind == "fru" || kind == "eeprom" ? 64u << 10 : maxBlobBytes,
                         d.descriptionErrors);
  // The kind is set only on a match, so an absent or unknown one keeps the initial kind of the
  // device type. An unknown kind costs a note but not the device.
  if (kind == "eeprom")
    device.kind = Kind::Eeprom;
  else if (kind == "powerPic")
    device.kind = Kind::PowerPic;
  else if (kind == "powerSupply")
    device.kind = Kind::PowerSupply;
  else if (kind == "fru")
    device.kind = Kind::Fru;
  else if (kind == "tempSensor")
    device.kind = Kind::TempSensor;
  else if (kind == "backplanePic")
    device.kind = Kind::BackplanePic;
  else if (kind != "register")
    noteDamage(d, placeOf(e), "its kind \"" + kind + "\" is no device kind; it answers as a register device");
  readNumber(e, "busyProbes", device.busyProbes, &d.descriptionErrors);
  readNumber(e, "badCheckReads", device.badCheckReads, &d.descriptionErrors);
  readNumber(e, "rejections", device.rejections, &d.descriptionErrors);
  readNumber(e, "runtimeMinutes", device.runtimeMinutes, &d.descriptionErrors);
  device.fru = bytesOf(description, e, "fruFile", "fruBytes", 256, d.descriptionErrors);
  device.statuses = numberList(e.getAttribute("statuses"));
  device.silent = flag(e, "silent", false);
  // Only "low" reverses the order; other text, like a missing attribute, means the high byte comes
  // first.
  device.offsetLowFirst = e.getAttribute("offsetOrder", "high") == "low";
  readNumber(e, "failAfterReads", device.failAfterReads, &d.descriptionErrors);
  device.picVersion = e.getAttribute("version");
  for (auto [name, field] : {std::pair{"lengthByte", &device.picLengthByte}, std::pair{"failingBlock", &device.picFailingBlock}}) {
    std::uint64_t value = 0;
    const std::string text = e.getAttribute(name);
    if (text.empty()) continue;
    // The limit of 255 is tested by hand because readNumber would take its limit from the field's
    // type, and these values are stored as signed 32-bit numbers.
    if (number(text, value) && value <= 0xFF)
      *field = static_cast<std::int32_t>(value);
    else
      noteUnread(&d.descriptionErrors, e, name, text);
  }
  device.writeProtected = flag(e, "writeProtected", false);
  const std::vector<std::uint32_t> protect = numberList(e.getAttribute("writeProtect"));
  // Index, bit and polarity are taken together or not at all: "18 3 1" means index 18, bit 3,
  // polarity 1. protectWired is set only here, so a list that is refused does not wire up a
  // protection from leftover values.
  if (protect.size() == 3 && protect[0] <= 0xFF && protect[1] <= 0xFF && protect[2] <= 0xFF) {
    device.protectWired = true;
    device.protectIndex = static_cast<std::uint8_t>(protect[0]);
    device.protectBit = static_cast<std::uint8_t>(protect[1]);
    device.protectPolarity = static_cast<std::uint8_t>(protect[2]);
  } else if (!protect.empty()) {
    noteUnread(&d.descriptionErrors, e, "writeProtect", e.getAttribute("writeProtect"));
  }
  // "local low high status": the temperature sensor's register numbers.
  const std::vector<std::uint32_t> sensor = numberList(e.getAttribute("sensorRegisters"));
  // All four numbers must be there and fit a byte, otherwise the device keeps its initial
  // registers. "0 8 7 2" makes 0 the local reading, 8 the low limit, 7 the high limit and 2 the
  // status.
  if (sensor.size() == 4 && sensor[0] <= 0xFF && sensor[1] <= 0xFF && sensor[2] <= 0xFF && sensor[3] <= 0xFF) {
    device.localRegister = static_cast<std::uint8_t>(sensor[0]);
    device.lowLimitRegister = static_cast<std::uint8_t>(sensor[1]);
    device.highLimitRegister = static_cast<std::uint8_t>(sensor[2]);
    device.statusRegister = static_cast<std::uint8_t>(sensor[3]);
  }
  // "command=value" pairs: what the PIC answers each command with.
  std::istringstream values(e.getAttribute("values"));
  for (std::string pair; values >> pair;) {
    // Pairs are split at blanks, so none may stand around the equals sign. "0x21=300" stores 300
    // under command 21h; a pair that does not read is noted by itself and the others still count.
    auto equals = pair.find('=');
    std::uint64_t command = 0, value = 0;
    if (equals != std::string::npos && number(pair.substr(0, equals), command) && command <= 0xFF &&
        number(pair.substr(equals + 1), value) && value <= 0xFFFF)
      device.picValues[static_cast<std::uint8_t>(command)] = static_cast<std::uint16_t>(value);
    else
      noteUnread(&d.descriptionErrors, e, "values", pair);
  }
  d.i2cDevices.push_back(device);
}

}  // namespace

// Bad values do not make this fail: they end up in descriptionErrors and the rest of the section
// is still read. The returned record is const, so it must be complete before it is handed out.
std::shared_ptr<const platform::ManagementProcessorDescription> loadManagementProcessor(
    const MachineDescription& description) {
  auto d = std::make_shared<Description>();
  const xml::XmlElement* section = description.section("managementProcessor");
  // Without the section there is no processor to simulate, and the record says so through
  // libraryPresent rather than through a null pointer; callers may dereference the result.
  if (!section) {
    d->libraryPresent = false;
    return d;
  }
  // Only the word "absent" removes the library. The rest of the section is read even then, so its
  // errors are still collected.
  d->libraryPresent = section->getAttribute("library", "present") != "absent";
  readNumber(*section, "hardware", d->hardwareVersion, &d->descriptionErrors);
  readNumber(*section, "application", d->application, &d->descriptionErrors);
  readFirmware(*section, *d);
  readNumber(*section, "boardClass", d->boardClass, &d->descriptionErrors);
  readNumber(*section, "status", d->firmwareStatus, &d->descriptionErrors);
  // The identity EEPROM: a 256-byte EEPROM device at engine 2, A0h (a short image padded with FFh).
  std::vector<std::uint8_t> identity =
      bytesOf(description, *section, "eepromFile", "eeprom", 64u << 10, d->descriptionErrors);
  if (!identity.empty()) {
    Description::I2cDevice device;
    device.bus = 2;
    device.address = 0xA0;
    device.kind = Description::I2cDevice::Kind::Eeprom;
    // resize cuts as well as pads: an image of 3 bytes gains 253 bytes of FFh, and one of 1024
    // keeps its first 256.
    identity.resize(256, 0xFF);
    device.bytes = std::move(identity);
    d->i2cDevices.push_back(std::move(device));
  }
  d->apmlTable = bytesOf(description, *section, "apmlFile", "apml", 1u << 20, d->descriptionErrors);
  readNumber(*section, "apmlEntriesPerReply", d->apmlEntriesPerReply, &d->descriptionErrors);
  d->powerBlockFault = section->getAttribute("powerBlockFault");
  d->zadu = flag(*section, "zadu", true);
  d->assetTag = section->getAttribute("assetTag");
  for (const xml::XmlElement* f : childElementsNamed(*section, "firmwareVersion"))
    d->firmwareVersions.push_back({f->getAttribute("name"), f->getAttribute("version"), f->getAttribute("family")});
  for (const xml::XmlElement* a : childElementsNamed(*section, "account")) {
    Description::Account account;
    account.user = a->getAttribute("user");
    account.credential = a->getAttribute("credential");
    readNumber(*a, "type", account.type, &d->descriptionErrors);
    readNumber(*a, "privileges", account.privileges, &d->descriptionErrors);
    account.factory = flag(*a, "factory", false);
    // An account is kept even if its type or privileges do not read; those fields then hold the
    // initial values of the Account type.
    d->accounts.push_back(account);
  }
  std::size_t place = 0;
  // The count starts at 1 and includes elements that are left out, so the number in an error is
  // the element's place in the document.
  for (const xml::XmlElement* b : childElementsNamed(*section, "ioBits")) readIoBits(*b, ++place, *d);
  for (const xml::XmlElement* uid : childElementsNamed(*section, "uidLight")) {
    Description::UidBits& bits = d->uidBits;
    bits.present = true;
    readNumber(*uid, "statusIndex", bits.statusIndex, &d->descriptionErrors);
    readNumber(*uid, "statusBit", bits.statusBit, &d->descriptionErrors);
    // The three invert flags are set anew by each uidLight element, while its numbers stay as they
    // were when left out; a second element must therefore repeat an inversion it wants to keep.
    bits.statusInvert = flag(*uid, "statusInvert", false);
    readNumber(*uid, "toggleIndex", bits.toggleIndex, &d->descriptionErrors);
    readNumber(*uid, "blinkSetBit", bits.blinkSetBit, &d->descriptionErrors);
    bits.blinkSetInvert = flag(*uid, "blinkSetInvert", false);
    readNumber(*uid, "blinkGetBit", bits.blinkGetBit, &d->descriptionErrors);
    bits.blinkGetInvert = flag(*uid, "blinkGetInvert", false);
  }
  for (const xml::XmlElement* g : childElementsNamed(*section, "gustbell")) {
    d->gustbell.present = true;
    readNumber(*g, "pollsToSettle", d->gustbell.pollsToSettle, &d->descriptionErrors);
    d->gustbell.fault = g->getAttribute("fault");
    for (const xml::XmlElement* r : childElementsNamed(*g, "record")) {
      std::uint32_t base = 0;
      readNumber(*r, "base", base, &d->descriptionErrors);
      const std::vector<std::uint8_t> bytes = bytesOf(description, *r, "file", "bytes", 4096, d->descriptionErrors);
      // Bytes go to consecutive addresses: base 100h with "0A 0B" fills 100h and 101h. Where
      // records overlap, the later one wins.
      for (std::size_t i = 0; i < bytes.size(); ++i) d->gustbell.memory[base + static_cast<std::uint32_t>(i)] = bytes[i];
    }
  }
  // Must follow the identity EEPROM above: the clash test looks only at devices already stored, so
  // a listed device at engine 2, A0h is the one that gives way.
  for (const xml::XmlElement* i : childElementsNamed(*section, "i2cDevice")) readI2cDevice(description, *i, *d);
  for (const xml::XmlElement* s : childElementsNamed(*section, "i2cSegment")) {
    Description::I2cSegment segment;
    readNumber(*s, "bus", segment.bus, &d->descriptionErrors);
    readNumber(*s, "engine", segment.engine, &d->descriptionErrors);
    readNumber(*s, "port", segment.port, &d->descriptionErrors);
    readNumber(*s, "mask", segment.mask, &d->descriptionErrors);
    readNumber(*s, "value", segment.value, &d->descriptionErrors);
    d->i2cSegments.push_back(segment);
  }
  place = 0;
  for (const xml::XmlElement* e : childElementsNamed(*section, "error")) {
    // Counted before the checks, so an element skipped by the continue below still takes up its
    // number.
    ++place;
    std::uint16_t command = 0;
    std::uint32_t code = 0;
    // A command that does not read would put the fault on command 0.
    const bool commandRead = readNumber(*e, "command", command, nullptr);
    std::string text = e->getAttribute("code");
    char* end = nullptr;
    // strtol is used instead of number because a code may be negative: "-5" passes through code as
    // FFFFFFFBh and is stored as -5.
    long value = std::strtol(text.c_str(), &end, 0);
    code = static_cast<std::uint32_t>(value);
    if (text.empty() || *end || !commandRead) {
      noteDamage(*d, "error " + std::to_string(place), "its command or code does not read; it is left out");
      continue;
    }
    d->errorCodes[command] = static_cast<std::int32_t>(code);
  }
  // The base of 1990 applies to the firmware date, the clock and the event times alike, so their
  // packed words can be compared with each other.
  readManagementProcessorInformation(*section, d->information, 1990, &d->descriptionErrors);
  for (const xml::XmlElement* l : childElementsNamed(*section, "loopbackPoint")) {
    Description::LoopbackPoint point;
    readNumber(*l, "mode", point.mode, &d->descriptionErrors);
    readNumber(*l, "received", point.received, &d->descriptionErrors);
    readNumber(*l, "bad", point.bad, &d->descriptionErrors);
    readNumber(*l, "discarded", point.discarded, &d->descriptionErrors);
    readNumber(*l, "failRuns", point.failRuns, &d->descriptionErrors);
    d->loopbackPoints.push_back(point);
  }
  for (const xml::XmlElement* dvc : childElementsNamed(*section, "dvc")) {
    // Both lists are replaced by each dvc element, so the last one decides, and an attribute it
    // leaves out gives an empty list.
    d->dvcStartResults = numberList(dvc->getAttribute("start"));
    d->dvcResults = numberList(dvc->getAttribute("results"));
  }
  for (const xml::XmlElement* p : childElementsNamed(*section, "power")) {
    auto& power = d->power;
    // The readings may be below zero, which number refuses. Base 10 is fixed here, so "-20" reads
    // while "0x10" stops at the x, is noted and leaves the field alone.
    const auto readSigned = [&](const char* name, std::int32_t& field) {
      const std::string text = p->getAttribute(name);
      char* end = nullptr;
      const long value = std::strtol(text.c_str(), &end, 10);
      // Where long has 64 bits, strtol accepts values an int32_t cannot hold, so the range is
      // tested before the cast.
      if (!text.empty() && end && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX)
        field = static_cast<std::int32_t>(value);
      else if (!text.empty())
        noteUnread(&d->descriptionErrors, *p, name, text);
    };
    readSigned("present", power.presentReading);
    readSigned("maximum", power.maximumReading);
    readSigned("minimum", power.minimumReading);
    readNumber(*p, "idleMax", power.idleMaxPower, &d->descriptionErrors);
    readNumber(*p, "minCap", power.minPowerCap, &d->descriptionErrors);
    // "OFF" is a valid way to say there is no cap, so it skips the number reader, which would
    // report it as unreadable.
    if (p->getAttribute("cap") != "OFF") readNumber(*p, "cap", power.powerCap, &d->descriptionErrors);
    power.capAvailable = flag(*p, "capAvailable", true);
    power.microVersion = p->getAttribute("microVersion");
    readNumber(*p, "powerSaver", power.powerSaver, &d->descriptionErrors);
    power.supplyCapacity = p->getAttribute("supplyCapacity");
    power.highEfficiencyMode = p->getAttribute("highEfficiencyMode");
  }
  for (const xml::XmlElement* f : childElementsNamed(*section, "fault")) {
    // The flags of a fault element can only switch a fault on, so several elements add up and a
    // later one without the flag does not undo an earlier one.
    if (flag(*f, "unterminatedTexts", false)) d->information.unterminatedTexts = true;
    readNumber(*f, "createFailures", d->createFailures, &d->descriptionErrors);
    readNumber(*f, "fifoEmpty", d->fifoEmpty, &d->descriptionErrors);
    readNumber(*f, "wrongSequence", d->wrongSequence, &d->descriptionErrors);
    readNumber(*f, "withoutReplyBit", d->withoutReplyBit, &d->descriptionErrors);
    readNumber(*f, "loopbackReceived", d->loopbackReceived, &d->descriptionErrors);
    readNumber(*f, "loopbackBad", d->loopbackBad, &d->descriptionErrors);
    readNumber(*f, "loopbackDiscarded", d->loopbackDiscarded, &d->descriptionErrors);
    readNumber(*f, "runningPolls", d->loopbackRunningPolls, &d->descriptionErrors);
    if (flag(*f, "neverStops", false)) d->loopbackNeverStops = true;
    std::string statuses = f->getAttribute("sendStatuses");
    // An element without the attribute must not wipe a list given by an earlier fault element,
    // hence the test before the assignment.
    if (!statuses.empty()) d->sendStatuses = numberList(statuses);
    std::string receives = f->getAttribute("receiveStatuses");
    if (!receives.empty()) d->receiveStatuses = numberList(receives);
    readNumber(*f, "silentAfterResetMs", d->silentAfterResetMs, &d->descriptionErrors);
    readNumber(*f, "scriptResends", d->scriptResends, &d->descriptionErrors);
    readNumber(*f, "scriptPartSize", d->scriptPartSize, &d->descriptionErrors);
    if (f->hasAttribute("scriptStatus")) d->scriptStatus = f->getAttribute("scriptStatus");
    if (flag(*f, "scriptEndless", false)) d->scriptEndless = true;
    if (flag(*f, "repeatingIndex", false)) d->apmlRepeatingIndex = true;
  }
  return d;
}

void installManagementProcessor() {
  // The processor's memory-module request answers from the machine's modules.
  installMachineMemory();
  static std::once_flag once;
  // Threads arriving together wait until the first has finished, so none goes on to load the
  // library before the processor is in place.
  std::call_once(once, [] {
    // A processor set beforehand wins, and the machine description is then not consulted for one.
    if (platform::managementProcessor()) return;
    std::shared_ptr<const Description> d;
    try {
      d = loadManagementProcessor(MachineDescription::current());
    } catch (const std::exception& error) {
      // An exception leaving call_once would leave the flag unset and the next call would start
      // over. Caught here, a description that cannot be loaded settles the matter: the library
      // counts as absent from then on.
      debugPrint("machine: %s; the management processor is absent\n", error.what());
      auto absent = std::make_shared<Description>();
      absent->libraryPresent = false;
      d = absent;
    }
    // The absence has to be known to the platform layer before anyone tries to load the library,
    // which is why KvnciBinding::load calls this function first.
    if (!d->libraryPresent) platform::setModuleAbsent(dwek::channelLibraryName, true);
    platform::setManagementProcessor(d);
  });
}

}  // namespace vm
