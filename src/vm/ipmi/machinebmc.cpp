/*
 * Turns the "bmc" section of a machine description into the MachineBmc record that describes its
 * management controller. loadMachineBmc picks the section, then hands each child element to an add
 * or set helper that fills in the one shared record. Helpers check what they read before storing
 * it: most drop a damaged element whole, while those for the section's own attributes and the SEL
 * keep the defaults for what does not read. Damage does not stop the load; it is collected as text
 * in descriptionErrors. A section whose source is "host" skips all of that and carries little more
 * than a device directory.
 */
#include "vm/ipmi/machinebmc.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/sysman/bmc_layout.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// A byte-sized number attribute; false (with `value` untouched) when it is missing.
bool byteAttribute(const xml::XmlElement& e, const std::string& name, int& value, bool& bad) {
  // A false return covers both a missing attribute and one that does not read; only `bad` tells
  // them apart. `bad` is set and never cleared here, so a caller can pass one flag through several
  // calls and test it once at the end.
  std::string text = e.getAttribute(name);
  if (text.empty()) return false;
  std::uint64_t number = 0;
  if (!parseNumber(text, number) || number > 0xFF) {
    bad = true;
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

// Named to the identifications that show the controller, as well as in the debug output: a fault, an
// event or a device meant to be there would be missing without a word. `place` counts the elements of
// its name from 1 (0: the section's own attributes).
void noteDamage(platform::MachineBmc& bmc, const std::string& element, std::size_t place, const std::string& what) {
  // Builds the message piece by piece: element "led" at place 2 gives "machine.xml: bmc led 2:
  // ...", while an empty element with place 0 gives "machine.xml: bmc: ...".
  std::string text = "machine.xml: bmc";
  if (!element.empty()) text += " " + element;
  if (place) text += " " + std::to_string(place);
  text += ": " + what;
  noteDescriptionError(bmc.descriptionErrors, std::move(text));
}

constexpr const char* unreadable = "an attribute does not read; it is left out";

// As many records as a SEL can hold: every record id but the first and last markers.
constexpr std::size_t maxSelBytes = 0xFFFFu * bmc::selRecordSize;

// Unlike most other elements, a damaged SEL is not left out: each part that fails falls back by
// itself. Records of several "sel" elements are appended in order, while the single values of a
// later element replace those of an earlier one.
void addSel(const std::string& dir, const xml::XmlElement& sel, std::size_t place, platform::MachineBmc& bmc) {
  std::string content, error;
  std::string file = sel.getAttribute("file");
  if (!file.empty() && !readBlob(dir, file, maxSelBytes, content, error)) {
    debugPrint("machine: the bmc's SEL: %s; the SEL is empty\n", error.c_str());
    bmc.selDamage = error;
    // Drops whatever a failed read may have left behind, so that it is not taken for records
    // below.
    content.clear();
  }
  std::vector<std::uint8_t> bytes(content.begin(), content.end());
  // Keeps whole records only, since the records are stored end to end with nothing between them.
  // With 16-byte records a 40-byte file has 8 bytes over and is cut to 32.
  if (bytes.size() % bmc::selRecordSize) {
    noteDamage(bmc, "sel", place, "its file ends in a partial record; the partial record is left out");
    bytes.resize(bytes.size() - bytes.size() % bmc::selRecordSize);
  }
  bmc.selRecords.insert(bmc.selRecords.end(), bytes.begin(), bytes.end());
  std::uint64_t number = 0;
  std::string polls = sel.getAttribute("erasePolls");
  std::vector<std::string> unread;
  // The word is tested before the number because it would not parse as one; -1 stands for "never",
  // a value no accepted number can give. An empty attribute takes none of the branches and leaves
  // the default.
  if (polls == "never") bmc.erasePolls = -1;
  else if (!polls.empty() && parseNumber(polls, number) && number < 1000000) bmc.erasePolls = static_cast<int>(number);
  else if (!polls.empty()) unread.push_back("erasePolls");
  std::string next = sel.getAttribute("lastNext");
  if (!next.empty() && parseNumber(next, number) && number <= 0xFFFF)
    bmc.lastNextRecordId = static_cast<std::uint16_t>(number);
  else if (!next.empty()) unread.push_back("lastNext");
  // Pairs each attribute name with the field it fills, so both stamps go through the same 32-bit
  // range check. A missing stamp leaves its field as it was.
  for (auto [name, stamp] : {std::pair<const char*, std::uint32_t*>{"added", &bmc.selAdded}, {"erased", &bmc.selErased}}) {
    const std::string text = sel.getAttribute(name);
    if (text.empty()) continue;
    if (parseNumber(text, number) && number <= 0xFFFFFFFFu) *stamp = static_cast<std::uint32_t>(number);
    else unread.push_back(name);
  }
  bool bad = false;
  int support = 0;
  if (byteAttribute(sel, "support", support, bad)) bmc.selSupport = static_cast<std::uint8_t>(support);
  if (bad) unread.push_back("support");
  if (!unread.empty()) noteDamage(bmc, "sel", place, unreadValuesText(unread) + "; the defaults stand for them");
}

// "bytes" wins over "text" when both are present. Text is stored as its characters alone, with no
// terminating zero added; with neither attribute the value is empty and the variable is still
// kept, provided it has a name.
void addVariable(const xml::XmlElement& v, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcVariable variable;
  variable.name = v.getAttribute("name");
  bool ok = !variable.name.empty();
  if (v.hasAttribute("bytes")) ok = ok && parseHexBytes(v.getAttribute("bytes"), variable.value);
  else {
    std::string text = v.getAttribute("text");
    variable.value.assign(text.begin(), text.end());
  }
  if (!ok) {
    noteDamage(bmc, "variable", place, "it has no name or its bytes do not read; it is left out");
    return;
  }
  bmc.variables.push_back(std::move(variable));
}

// A private bus's device holds at most one page of the one-byte pointer.
constexpr std::size_t maxI2cDeviceBytes = 256;

void addI2cDevice(const std::string& dir, const xml::XmlElement& e, std::size_t place, platform::MachineBmc& bmc) {
  // -1 marks an attribute as not given. byteAttribute leaves it in place when the attribute is
  // missing, and the range check further down then rejects the device.
  int channel = -1, bus = -1, address = -1;
  bool bad = false;
  byteAttribute(e, "channel", channel, bad);
  byteAttribute(e, "bus", bus, bad);
  byteAttribute(e, "address", address, bad);
  platform::BmcI2cDevice device;
  std::string content, error;
  const std::string file = e.getAttribute("file");
  // A file takes precedence over inline bytes. Its failure is only flagged here, so that the one
  // message below can carry the read error too; with neither source the image stays empty.
  if (!file.empty()) {
    if (!readBlob(dir, file, maxI2cDeviceBytes, content, error)) bad = true;
    device.bytes.assign(content.begin(), content.end());
  } else if (e.hasAttribute("bytes") &&
             (!parseHexBytes(e.getAttribute("bytes"), device.bytes) || device.bytes.size() > maxI2cDeviceBytes)) {
    bad = true;
  }
  std::uint64_t failAfter = 0;
  const std::string failText = e.getAttribute("failAfter");
  // The limit makes the later narrowing to 32 bits lossless. Without the attribute failAfter stays
  // 0.
  if (!failText.empty() && (!parseNumber(failText, failAfter) || failAfter > 0xFFFFFFFFu)) bad = true;
  // No upper check is needed for the address, because byteAttribute has already refused anything
  // above 0xFF.
  if (bad || channel < 0 || channel > 0x0F || bus < 0 || bus > 7 || address < 0) {
    noteDamage(bmc, "i2cDevice", place,
               "it has no channel (0-15), bus (0-7) and address that read, or its image, failAfter or bytes do not "
               "read" + (error.empty() ? "" : " (" + error + ")") + "; it is left out");
    return;
  }
  device.channel = static_cast<std::uint8_t>(channel);
  device.bus = static_cast<std::uint8_t>(bus);
  device.address = static_cast<std::uint8_t>(address);
  device.silent = e.getAttribute("silent") == "1";
  device.fanControl = e.getAttribute("kind") == "fanControl";
  // A fan control's image is built from its register list and replaces any bytes loaded above.
  // Registers that are not listed read as 0xFF in both bytes.
  if (device.fanControl) {
    // "register=first second" pairs in hexadecimal, e.g. "4C=03 00 36=50 28".
    device.bytes.assign(maxI2cDeviceBytes, 0xFF);
    std::istringstream words(e.getAttribute("registers"));
    // Each pass takes two words: "4C=03" from the loop and "00" from inside the condition. The
    // "0x" put in front makes the bare digits parse as hexadecimal. The missing '=' must be tested
    // first, as the substr calls rely on its position.
    for (std::string word; words >> word;) {
      const std::size_t equals = word.find('=');
      std::string second;
      std::uint64_t reg = 0, first = 0, next = 0;
      if (equals == std::string::npos || !(words >> second) || !parseNumber("0x" + word.substr(0, equals), reg) ||
          !parseNumber("0x" + word.substr(equals + 1), first) || !parseNumber("0x" + second, next) || reg > 0x7F ||
          first > 0xFF || next > 0xFF) {
        noteDamage(bmc, "i2cDevice", place, "its registers do not read; it is left out");
        return;
      }
      // Each register takes two neighbouring bytes: 0x4C is 76, so "4C=03 00" puts 0x03 at index
      // 152 and 0x00 at 153. The 0x7F limit on the register keeps the highest index at 255, the
      // last byte of the image.
      device.bytes[reg * 2] = static_cast<std::uint8_t>(first);
      device.bytes[reg * 2 + 1] = static_cast<std::uint8_t>(next);
    }
    std::uint64_t reg = 0;
    if (e.hasAttribute("override") && (!parseNumber("0x" + e.getAttribute("override"), reg) || reg > 0x7F)) {
      noteDamage(bmc, "i2cDevice", place, "its override does not read; it is left out");
      return;
    }
    // Set only when the attribute is present, so that an absent one leaves the field's own default
    // and is not mistaken for register 0.
    if (e.hasAttribute("override")) device.overrideRegister = static_cast<int>(reg);
  }
  device.failAfter = static_cast<std::uint32_t>(failAfter);
  bmc.i2cDevices.push_back(std::move(device));
}

// The type is required, hence its start at -1; the state may be missing and is then 0. A state
// that is present but does not read still drops the LED.
void addLed(const xml::XmlElement& l, std::size_t place, platform::MachineBmc& bmc) {
  int type = -1, state = 0;
  bool bad = false;
  byteAttribute(l, "type", type, bad);
  byteAttribute(l, "state", state, bad);
  if (type < 0 || bad) {
    noteDamage(bmc, "led", place, "it has no type and state that read; it is left out");
    return;
  }
  platform::BmcLed led;
  led.type = static_cast<std::uint8_t>(type);
  led.state = static_cast<std::uint8_t>(state);
  led.stuck = l.getAttribute("stuck") == "yes";
  bmc.leds.push_back(led);
}

// The byte attributes are read straight into the fault's fields, so a missing one keeps the
// default of BmcFault. One unreadable attribute discards the whole fault rather than storing a
// half-described one.
void addFault(const xml::XmlElement& f, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcFault fault;
  bool bad = false;
  byteAttribute(f, "netFn", fault.netFn, bad);
  byteAttribute(f, "command", fault.command, bad);
  byteAttribute(f, "code", fault.completionCode, bad);
  std::uint64_t number = 0;
  std::string replies = f.getAttribute("replies"), length = f.getAttribute("length");
  if (!replies.empty()) {
    if (parseNumber(replies, number) && number < 1000000) fault.replies = static_cast<int>(number);
    else bad = true;
  }
  if (!length.empty()) {
    if (parseNumber(length, number) && number < 65536) fault.length = static_cast<int>(number);
    else bad = true;
  }
  fault.requestNetFn = f.getAttribute("replyNetFn") == "request";
  if (bad) {
    noteDamage(bmc, "fault", place, unreadable);
    return;
  }
  bmc.faults.push_back(fault);
}

void addEvent(const xml::XmlElement& e, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcEvent event;
  std::uint64_t number = 0;
  std::int64_t offset = 0;
  // The record is required and must be exactly one SEL record long. Every later check is joined
  // with `ok`, so one failure is enough and the values stored after it are thrown away with the
  // event.
  bool ok = parseHexBytes(e.getAttribute("bytes"), event.record) && event.record.size() == bmc::selRecordSize;
  std::string after = e.getAttribute("afterSelTime"), stamp = e.getAttribute("stampOffset");
  if (!after.empty()) {
    ok = ok && parseNumber(after, number) && number >= 1 && number < 1000000;
    event.afterSelTimes = static_cast<int>(number);
  }
  if (!stamp.empty()) {
    // Read with strtoll because the offset may be negative. `*end == 0` demands that the whole
    // text was used, so "-3600" is accepted and "60s" is not; the bounds are exclusive, from
    // -99999 to 99999.
    char* end = nullptr;
    offset = std::strtoll(stamp.c_str(), &end, 10);
    ok = ok && *end == 0 && offset > -100000 && offset < 100000;
    event.stampOffset = offset;
  }
  if (!ok) {
    noteDamage(bmc, "event", place, "it has no 16 record bytes or an attribute does not read; it is left out");
    return;
  }
  bmc.events.push_back(std::move(event));
}

// A signed number attribute within [low, high]; false (value untouched) when missing, `bad` when
// unreadable or out of range.
bool signedAttribute(const xml::XmlElement& e, const std::string& name, int low, int high, int& value, bool& bad) {
  const std::string text = e.getAttribute(name);
  if (text.empty()) return false;
  // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is octal, 8. Text
  // without digits stops strtol at its first character, so the test on `*end` catches it; a number
  // too large for long is clamped and then fails the range check.
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 0);
  if (*end != 0 || number < low || number > high) {
    bad = true;
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

// The base unit a sensor type reads in unless the description says otherwise.
std::uint8_t defaultUnit(std::uint8_t type) {
  switch (type) {
    case 1: return 1;   // degrees C
    case 2: return 4;   // Volts
    case 3: return 5;   // Amps
    case 4: return 18;  // RPM
    default: return 0;
  }
}

// The position in the list is the format code, which addSensor shifts into the top two bits of
// units1. An unknown word returns 0 as "unsigned" does, so the caller has to look at `bad`.
int dataFormat(const std::string& text, bool& bad) {
  static const char* const names[] = {"unsigned", "ones", "twos", "none"};
  for (int k = 0; k < 4; ++k)
    if (text == names[k]) return k;
  bad = true;
  return 0;
}

// A sensor whose reading does not read keeps its place, its reading unavailable, so a walk of the sensors
// by type still names the ones after it as before; any other value that does not read leaves it out.
// Either is named in `descriptionErrors`: `place` counts the section's records from 1.
void addSensor(const xml::XmlElement& e, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcSensor s;
  // The attributes that do not read, as the description writes them; those of the reading apart.
  std::vector<std::string> unread, unreadReading;
  auto check = [&](const char* name, bool bad, std::vector<std::string>& into) {
    if (bad) into.push_back(std::string(name) + "=\"" + e.getAttribute(name) + "\"");
  };
  // Starts with a fresh `bad` for each attribute, unlike the other helpers, so that the message
  // can name exactly the ones that failed.
  auto signedOne = [&](const char* name, int low, int high, int& value, std::vector<std::string>& into) {
    bool bad = false;
    const bool read = signedAttribute(e, name, low, high, value, bad);
    check(name, bad, into);
    return read;
  };
  auto byte = [&](const char* name, std::uint8_t& field, std::vector<std::string>& into) {
    int v = field;
    bool bad = false;
    if (byteAttribute(e, name, v, bad)) field = static_cast<std::uint8_t>(v);
    check(name, bad, into);
  };
  // Takes fields of any integer type by going through an int and casting back. The limits passed
  // in are what keeps the value within the field, so a new call needs limits that fit its field's
  // type.
  auto number = [&](const char* name, int low, int high, auto& field) {
    int v = field;
    if (signedOne(name, low, high, v, unread)) field = static_cast<std::remove_reference_t<decltype(field)>>(v);
  };
  // The default record id is one more than the count of sensors kept so far: after two kept
  // sensors the next gets 3. A sensor that was left out does not count, so its id goes to the next
  // one that relies on the default.
  int value = static_cast<int>(bmc.sensors.size()) + 1;
  signedOne("recordId", 0, 0xFFFE, value, unread);
  s.recordId = static_cast<std::uint16_t>(value);
  // An "sdrRecord" supplies its record body ready made, so apart from type, body, record id and
  // missing bytes no sensor attribute is looked at.
  if (e.getName() == "sdrRecord") {
    byte("type", s.recordType, unread);
    check("body", !parseHexBytes(e.getAttribute("body"), s.body), unread);
  } else {
    // Anything but analog="0" makes a full record. The choice also sets the default event type
    // below, threshold for full and sensor-specific for compact, which "eventType" may then
    // replace.
    s.recordType = e.getAttribute("analog", "1") == "0" ? bmc::sdr::compactSensor : bmc::sdr::fullSensor;
    const bool full = s.recordType == bmc::sdr::fullSensor;
    byte("owner", s.ownerId, unread);
    byte("lun", s.lun, unread);
    byte("number", s.number, unread);
    byte("type", s.type, unread);
    byte("entityId", s.entityId, unread);
    s.entityInstance = 1;
    byte("entityInstance", s.entityInstance, unread);
    s.name = e.getAttribute("name");
    s.eventReadingType = full ? bmc::sdr::thresholdReading : bmc::sdr::sensorSpecificReading;
    byte("eventType", s.eventReadingType, unread);
    // Has to follow the reading of "type", which picks the default, and precede that of "unit",
    // which overrides it.
    s.baseUnit = defaultUnit(s.type);
    byte("unit", s.baseUnit, unread);
    int format = 0, rate = 0, modifier = 0;
    if (e.hasAttribute("format")) {
      bool bad = false;
      format = dataFormat(e.getAttribute("format"), bad);
      check("format", bad, unread);
    }
    signedOne("rate", 0, 7, rate, unread);
    signedOne("modifier", 0, 3, modifier, unread);
    // Packs three codes into one byte: format in bits 7-6, rate in bits 5-3, modifier in bits 2-1.
    // "twos" (2) with rate 3 and modifier 1 gives 0x80 | 0x18 | 0x02 = 0x9A.
    s.units1 = static_cast<std::uint8_t>(format << 6 | rate << 3 | modifier << 1);
    number("m", -512, 511, s.m);
    number("b", -512, 511, s.b);
    number("rExp", -8, 7, s.rExp);
    number("bExp", -8, 7, s.bExp);
    number("linear", 0, 0x7F, s.linearization);
    // The reading: a raw byte, else the reading itself (what the default conversion gives back), and
    // "Unknown" for a sensor whose reading is unavailable.
    const std::string reading = e.getAttribute("reading");
    s.readable = reading != "Unknown";
    int raw = 0;
    // "reading" is consulted only when there is no "raw" at all; a "raw" that does not read is
    // reported and not replaced by the other. Negative readings are kept as their two's complement
    // byte, so -5 becomes 0xFB.
    if (!signedOne("raw", 0, 0xFF, raw, unreadReading) && s.readable && !e.hasAttribute("raw"))
      signedOne("reading", -128, 0xFF, raw, unreadReading);
    s.raw = static_cast<std::uint8_t>(raw);
    byte("state", s.state, unreadReading);
    number("loadRise", 0, 1000, s.loadRise);
    s.flat = e.getAttribute("fault") == "flat";
    static const char* const thresholds[] = {"lowerNonCritical", "lowerCritical", "lowerNonRecoverable",
                                             "upperNonCritical", "upperCritical", "upperNonRecoverable"};
    // The order of the names fixes both the index in thresholds and the bit in the mask:
    // "upperCritical" is index 4 and sets 0x10. A missing threshold leaves its bit alone, which
    // keeps it distinct from a limit of 0.
    for (int k = 0; k < 6; ++k) {
      int limit = 0;
      if (!signedOne(thresholds[k], -128, 0xFF, limit, unread)) continue;
      s.thresholds[k] = static_cast<std::uint8_t>(limit);
      s.thresholdMask = static_cast<std::uint8_t>(s.thresholdMask | 1 << k);
    }
  }
  number("missing", 0, 0xFF, s.missingBytes);
  // Must be taken before the two lists are joined: after that, a fault in the reading alone would
  // also count as a reason to drop the sensor.
  const bool kept = unread.empty();
  unread.insert(unread.end(), unreadReading.begin(), unreadReading.end());
  if (!unread.empty()) {
    std::string text = "machine.xml: bmc " + e.getName() + " " + std::to_string(place);
    if (!s.name.empty()) text += " (\"" + s.name + "\")";
    text += ": " + unreadValuesText(unread);
    text += kept ? "; its reading is unavailable" : "; it is left out";
    noteDescriptionError(bmc.descriptionErrors, std::move(text));
  }
  if (!kept) return;
  if (!unreadReading.empty()) {
    s.readable = false;
    s.raw = 0;
  }
  bmc.sensors.push_back(std::move(s));
}

// Reads attributes of the section itself, so the note names no element. Each value that fails
// keeps its default while the others still apply, and one note covers them all.
void setSdr(const xml::XmlElement& section, platform::MachineBmc& bmc) {
  bool bad = false;
  const std::string mode = section.getAttribute("sdr");
  if (mode == "repository" || mode == "device" || mode == "none") bmc.sdrMode = mode;
  else if (!mode.empty()) bad = true;
  signedAttribute(section, "sdrMaxRead", 0, 0xFF, bmc.sdrMaxRead, bad);
  signedAttribute(section, "sdrCount", 0, 0xFFFF, bmc.sdrCount, bad);
  const std::string cancels = section.getAttribute("reserveCancels");
  // -1 stands for "always" and cannot clash with a number, since the accepted range starts at 0.
  if (cancels == "always") bmc.reserveCancels = -1;
  else signedAttribute(section, "reserveCancels", 0, 1000000, bmc.reserveCancels, bad);
  bmc.sdrLoop = section.getAttribute("sdrLoop") == "yes";
  if (bad) noteDamage(bmc, "", 0, "one of its SDR attributes does not read; the default stands for it");
}

// The new values are gathered in a local object and replace the stored ones only if all of them
// read. Of several elements the last good one wins, and a bad one leaves the earlier result in
// place.
void setMembist(const xml::XmlElement& m, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcMembist membist;
  std::uint64_t number = 0;
  const std::string ran = m.getAttribute("ran");
  bool ok = true;
  if (!ran.empty()) {
    ok = parseNumber(ran, number) && number <= 0xFFFF;
    membist.ranTests = static_cast<int>(number);
  }
  if (m.hasAttribute("results")) {
    // Described results replace the defaults of BmcMembist instead of being added to them; without
    // the attribute the defaults stay.
    membist.results.clear();
    ok = ok && parseHexBytes(m.getAttribute("results"), membist.results);
  }
  if (!ok) {
    noteDamage(bmc, "membist", place, unreadable);
    return;
  }
  bmc.membist = std::move(membist);
}

// "a.b.c.d" (decimal) or "aa:bb:cc:dd:ee:ff" (hexadecimal): exactly `count` parts of one byte each.
bool addressBytes(const std::string& text, char separator, int base, std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // The last part runs to the end of the text, which is how surplus parts are caught: in
    // "1.2.3.4.5" the fourth part is "4.5", and strtoul stops at the dot. Too few parts show up as
    // a separator that is not found.
    const std::size_t end = k + 1 < count ? text.find(separator, at) : text.size();
    if (end == std::string::npos || end == at || end - at > 3) return false;
    const std::string part = text.substr(at, end - at);
    char* stop = nullptr;
    const unsigned long value = std::strtoul(part.c_str(), &stop, base);
    // The check on the first character refuses a sign or a space, which strtoul would accept.
    // Parts are stored as they pass, so after a false return `bytes` may be partly written and the
    // caller must discard it.
    if (*stop != '\0' || value > 0xFF || !std::isxdigit(static_cast<unsigned char>(part[0]))) return false;
    bytes[k] = static_cast<std::uint8_t>(value);
    at = end + 1;
  }
  return true;
}

// Fills a fresh object and hands it over only when every attribute was good, so a damaged element
// cannot leave a mix of old and new settings. With several elements the last good one stands.
void setLan(const xml::XmlElement& e, std::size_t place, platform::MachineBmc& bmc) {
  auto lan = std::make_shared<platform::BmcLan>();
  bool bad = false;
  int value = lan->channel;
  if (byteAttribute(e, "channel", value, bad)) lan->channel = static_cast<std::uint8_t>(value);
  // Applies to the default channel as well as to a given one; the accepted channels are 1 to 11.
  if (lan->channel == 0 || lan->channel > 0x0B) bad = true;
  value = 0;
  if (byteAttribute(e, "servicesOff", value, bad)) lan->servicesOff = static_cast<std::uint8_t>(value);
  const struct {
    const char* name;
    char separator;
    int base;
    std::uint8_t* bytes;
    std::size_t count;
  } addresses[] = {{"ip", '.', 10, lan->ip, 4},
                   {"mask", '.', 10, lan->mask, 4},
                   {"gateway", '.', 10, lan->gateway, 4},
                   {"mac", ':', 16, lan->mac, 6}};
  for (const auto& a : addresses)
    if (e.hasAttribute(a.name) && !addressBytes(e.getAttribute(a.name), a.separator, a.base, a.bytes, a.count))
      bad = true;
  const std::string source = e.getAttribute("source", "static");
  if (source == "static") lan->source = 1;
  else if (source == "dhcp") lan->source = 2;
  else bad = true;
  const std::string loopback = e.getAttribute("loopback", "pass");
  if (loopback != "pass" && loopback != "fail") bad = true;
  lan->loopbackPasses = loopback == "pass";
  if (bad) {
    noteDamage(bmc, "lan", place, unreadable);
    return;
  }
  bmc.lan = std::move(lan);
}

// The identity Get Device ID tells: "major.minor" (minor two decimal digits, carried as BCD), the
// manufacturer (20 bits) and the product (16 bits); the PICMG address.
void setIdentity(const xml::XmlElement& section, platform::MachineBmc& bmc) {
  bool bad = false;
  const std::string firmware = section.getAttribute("firmware");
  if (!firmware.empty()) {
    const std::size_t dot = firmware.find('.');
    std::uint64_t major = 0, minor = 0;
    // The dot must be found before the characters after it are indexed, so the order of these
    // tests matters. Exactly two digits have to follow it: "1.42" passes with major 1 and minor
    // 0x42, while "1.4" is refused.
    if (dot == std::string::npos || firmware.size() - dot - 1 != 2 ||
        !parseNumber(firmware.substr(0, dot), major) || major > 0x7F ||
        !std::isdigit(static_cast<unsigned char>(firmware[dot + 1])) ||
        !std::isdigit(static_cast<unsigned char>(firmware[dot + 2])) || !parseNumber(firmware.substr(dot + 1), minor))
      bad = true;
    else {
      bmc.firmwareMajor = static_cast<std::uint8_t>(major);
      bmc.firmwareMinor = static_cast<std::uint8_t>((minor / 10) << 4 | minor % 10);
    }
  }
  std::uint64_t number = 0;
  const std::string manufacturer = section.getAttribute("manufacturer"), product = section.getAttribute("product");
  if (!manufacturer.empty()) {
    if (parseNumber(manufacturer, number) && number <= 0xFFFFF) bmc.manufacturer = static_cast<std::uint32_t>(number);
    else bad = true;
  }
  if (!product.empty()) {
    if (parseNumber(product, number) && number <= 0xFFFF) bmc.product = static_cast<std::uint16_t>(number);
    else bad = true;
  }
  int address = 0;
  if (byteAttribute(section, "picmgAddress", address, bad)) bmc.picmgAddress = static_cast<std::uint8_t>(address);
  if (section.hasAttribute("selfTest")) {
    std::vector<std::uint8_t> result;
    if (parseHexBytes(section.getAttribute("selfTest"), result) && result.size() == 2) bmc.selfTest = result;
    else bad = true;
  }
  // Supported unless the attribute is exactly "unsupported", so a missing attribute also means
  // supported.
  bmc.identifyForce = section.getAttribute("identifyForce") != "unsupported";
  if (section.hasAttribute("lanMac")) {
    // Parsed into a local array first, because addressBytes may write some bytes before it fails.
    std::uint8_t mac[6] = {};
    if (addressBytes(section.getAttribute("lanMac"), ':', 16, mac, 6)) bmc.lanMac.assign(mac, mac + 6);
    else bad = true;
  }
  if (bad) noteDamage(bmc, "", 0, "one of its identity attributes does not read; the default stands for it");
}

// A FRU device of the controller's own: its id and its bytes (at most 64 KB).
void addFruDevice(const xml::XmlElement& e, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcFruDevice device;
  bool bad = false;
  int id = 0;
  // The id is required: byteAttribute also returns false when it is missing. Ids are not compared
  // with those already stored, so two elements with the same id are both kept.
  if (!byteAttribute(e, "device", id, bad) || !parseHexBytes(e.getAttribute("bytes"), device.bytes) ||
      device.bytes.size() > 0xFFFF) {
    noteDamage(bmc, "fru", place, unreadable);
    return;
  }
  device.id = static_cast<std::uint8_t>(id);
  bmc.fruDevices.push_back(std::move(device));
}

void addIpmbController(const std::string& dir, const xml::XmlElement& e, std::size_t place, platform::MachineBmc& bmc) {
  platform::BmcIpmbController controller;
  bool bad = false;
  int address = 0;
  // Missing, unreadable and odd addresses are all refused: 0x82 passes, 0x83 does not. The FRU
  // image is optional, and without one the controller is kept with an empty image.
  if (!byteAttribute(e, "address", address, bad) || (address & 1)) bad = true;
  controller.address = static_cast<std::uint8_t>(address);
  std::string content, error;
  const std::string file = e.getAttribute("fru");
  if (!file.empty() && !readBlob(dir, file, 0xFFFF, content, error)) bad = true;
  if (bad) {
    noteDamage(bmc, "ipmbController", place,
               "its address (an even byte) or its FRU image does not read" + (error.empty() ? "" : " (" + error + ")") +
                   "; it is left out");
    return;
  }
  controller.fru.assign(content.begin(), content.end());
  bmc.ipmbControllers.push_back(std::move(controller));
}

}  // namespace

// Returns null when the description has no "bmc" section. Otherwise a record is returned even if
// parts of it were damaged, and descriptionErrors tells which.
std::shared_ptr<const platform::MachineBmc> loadMachineBmc(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("bmc");
  if (!section) return nullptr;
  auto bmc = std::make_shared<platform::MachineBmc>();
  const std::string& dir = description.directory();
  bmc->imbDriver = section->getAttribute("imb") == "yes";
  if (section->getAttribute("source") == "host") {
    // The host's controller answers through the IPMI driver's road; nothing described stands beside it.
    bmc->hostDevices = section->getAttribute("dev", "/dev");
    bmc->imbDriver = true;
    return bmc;
  }
  setSdr(*section, *bmc);
  // Both kinds of sensor element share one loop and one count, which keeps them in document order;
  // the default record ids depend on that order. Two separate passes by name would change both the
  // ids and the places in the messages.
  std::size_t place = 0;
  for (const xml::XmlElement* e : section->childElements())
    if (e->getName() == "sensor" || e->getName() == "sdrRecord") addSensor(*e, ++place, *bmc);
  // Each element with its place among those of its name.
  const auto each = [&](const char* name, const auto& add) {
    std::size_t k = 0;
    for (const xml::XmlElement* e : childElementsNamed(*section, name)) add(*e, ++k);
  };
  each("sel", [&](const xml::XmlElement& e, std::size_t k) { addSel(dir, e, k, *bmc); });
  each("variable", [&](const xml::XmlElement& e, std::size_t k) { addVariable(e, k, *bmc); });
  each("led", [&](const xml::XmlElement& e, std::size_t k) { addLed(e, k, *bmc); });
  each("fault", [&](const xml::XmlElement& e, std::size_t k) { addFault(e, k, *bmc); });
  each("event", [&](const xml::XmlElement& e, std::size_t k) { addEvent(e, k, *bmc); });
  each("membist", [&](const xml::XmlElement& e, std::size_t k) { setMembist(e, k, *bmc); });
  each("lan", [&](const xml::XmlElement& e, std::size_t k) { setLan(e, k, *bmc); });
  // The calls run one after another on the same record, so notes in descriptionErrors follow this
  // order of kinds, not the order of elements in the document.
  setIdentity(*section, *bmc);
  each("ipmbController", [&](const xml::XmlElement& e, std::size_t k) { addIpmbController(dir, e, k, *bmc); });
  each("fru", [&](const xml::XmlElement& e, std::size_t k) { addFruDevice(e, k, *bmc); });
  each("i2cDevice", [&](const xml::XmlElement& e, std::size_t k) { addI2cDevice(dir, e, k, *bmc); });
  return bmc;
}

// Loads the description from a directory first. A std::exception on the way is printed to the
// debug output and becomes null, so the caller gets the same result as for a machine with no "bmc"
// section.
std::shared_ptr<const platform::MachineBmc> loadMachineBmc(const std::string& directory) {
  try {
    return loadMachineBmc(*MachineDescription::load(directory));
  } catch (const std::exception& error) {
    debugPrint("machine: %s; no management controller\n", error.what());
    return nullptr;
  }
}

}  // namespace vm
