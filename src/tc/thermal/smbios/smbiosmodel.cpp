/*
 * Turns the raw formatted area and string list of one SMBIOS structure into an object holding a
 * handle and named, typed properties. The factory picks a class from byte 0, and types it has no
 * class for become a hex dump plus numbered strings. Typed classes share a protocol: begin()
 * validates the input and points the object at the caller's buffers, the add helpers then read
 * fields through those pointers, and end() drops them. Malformed headers throw, while an
 * unexpected length is only traced and a bad string number only raises a warning event.
 */
#include "tc/thermal/smbios/smbiosmodel.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <regex>
#include <stdexcept>

#include "tc/thermal/base/versions.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/smbios/smbiosstructures.h"
#include "vm/smbios/smbiosstructure.h"

namespace {

// Event and message numbers of the warning begin() records when a field's string number is larger
// than the string list.
constexpr std::uint64_t stringBeyondListEvent = 42;
constexpr std::uint64_t stringBeyondListMessage = 137;

// There is one exact overload per alternative of SMBIOS_PropertyValue. A new alternative needs its
// own overload here, or its name fails to resolve or comes from a conversion.
struct TypeNameVisitor : boost::static_visitor<const char*> {
  const char* operator()(std::uint8_t) const { return "uint8"; }
  const char* operator()(std::uint16_t) const { return "uint16"; }
  const char* operator()(std::uint32_t) const { return "uint32"; }
  const char* operator()(std::uint64_t) const { return "uint64"; }
  const char* operator()(bool) const { return "bool"; }
  const char* operator()(const std::string&) const { return "string"; }
  const char* operator()(const SMBIOS_Handle&) const { return "handle"; }
};

}  // namespace

SMBIOS_Property::SMBIOS_Property(const std::string& name, const SMBIOS_PropertyValue& value)
    : name_(name), value_(value) {
  // Built once and shared by all properties, since compiling a regex is costly. The whole name
  // must match, so "l1_CacheHandle" passes while "" and "1st" throw.
  static const std::regex valid("[[:alpha:]][[:w:]]*");
  if (!std::regex_match(name_, valid))
    throw std::invalid_argument("SMBIOS::Property::validateName(): invalid property name, \"" + name_ + "\"");
}

std::string SMBIOS_Property::getTypeName() const { return boost::apply_visitor(TypeNameVisitor(), value_); }

void SMBIOS_Structure::checkForValidArguments(const SMBIOS_FormattedArea& formattedArea,
                                              const SMBIOS_Strings& strings) {
  // The header is type, length and a two-byte handle. This test must come first, because the next
  // one reads byte 1 and callers go on to read the handle at offset 2.
  if (formattedArea.size() < 4)
    throw std::invalid_argument(
        "SMBIOS_Structure::checkForValidArguments(): formatted area insufficient size to contain header");
  // Later bounds checks get only a data pointer and rely on the length byte inside it, so this
  // equality is what keeps their reads within the vector.
  if (formattedArea[1] != formattedArea.size())
    throw std::invalid_argument("SMBIOS_Structure::checkForValidArguments(): incorrect length specified in header");
  for (const std::string& text : strings)
    if (text.empty())
      throw std::invalid_argument(
          "SMBIOS_Structure::checkForValidArguments(): one or more empty strings found in string list");
}

// Entries must be ordered from highest version to lowest, as the first match wins. With thresholds
// 2.6 then 2.3, version 2.4 fails the first and takes the second. A null fromVersion matches every
// version; a version below all thresholds gets the last entry's length, and an empty list gives 0,
// which begin() takes as no expectation.
std::size_t TypedSMBIOS_Structure::expectedLength(const std::string& smbiosVersion,
                                                  const std::vector<VersionedLength>& lengths) {
  for (const VersionedLength& entry : lengths)
    if (!entry.fromVersion || compareVersions(smbiosVersion, entry.fromVersion) >= 0) return entry.length;
  return lengths.empty() ? 0 : lengths.back().length;
}

void TypedSMBIOS_Structure::traceLength(std::uint8_t type, const std::string& smbiosVersion, std::size_t expected,
                                        std::size_t actual) {
  dbg::traceStream(0) << "An SMBIOS structure length is incorrect. " << unsigned(type) << '\t' << smbiosVersion
                      << "expected length=" << expected << "actual length=" << actual << std::endl;
}

// Must run before any add helper. Both checks throw before the object is changed. The buffers are
// borrowed, not copied, so they have to outlive the add calls up to end().
void TypedSMBIOS_Structure::begin(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings,
                                  const std::string& smbiosVersion, const char* typeError, std::size_t expected,
                                  const std::vector<StringField>& stringFields) {
  checkForValidArguments(formattedArea, strings);
  // Called from a derived constructor, getType() resolves to the class under construction, so that
  // class must already override it.
  if (formattedArea[0] != getType()) throw std::invalid_argument(typeError);
  if (expected != 0 && formattedArea.size() != expected)
    traceLength(getType(), smbiosVersion, expected, formattedArea.size());
  for (const StringField& field : stringFields) {
    // A field past the end of a shorter structure is absent rather than wrong, so it raises no
    // warning.
    if (!smbiosFieldWithin(formattedArea.data(), field.offset, 1)) continue;
    // String numbers count from 1 and 0 means no string, so the number may equal the list size.
    // With two strings, 0 to 2 pass and 3 warns.
    if (formattedArea[field.offset] > strings.size())
      events_.push_back(EventStatus(stringBeyondListEvent, warningCategory)
                        << (UserMessage(stringBeyondListMessage) % getType() % smbiosVersion % std::string(field.name)));
  }
  area_ = &formattedArea;
  strings_ = &strings;
  handle_ = SMBIOS_Handle(smbiosWord(formattedArea.data(), 2));
}

// Dereferences area_, so it is valid only between begin() and end(). The value readers below do no
// bounds check of their own; the add helpers call this first with the full field width.
bool TypedSMBIOS_Structure::reaches(std::size_t offset, std::size_t width) const {
  return smbiosFieldWithin(area_->data(), offset, width);
}

std::uint16_t TypedSMBIOS_Structure::wordAt(std::size_t offset) const { return smbiosWord(area_->data(), offset); }
std::uint32_t TypedSMBIOS_Structure::dwordAt(std::size_t offset) const { return smbiosDword(area_->data(), offset); }
// The low half is stored first: dwords 1 and 2 give 0x200000001. The cast before the shift
// matters, as shifting a 32-bit value by 32 is undefined.
std::uint64_t TypedSMBIOS_Structure::qwordAt(std::size_t offset) const {
  return static_cast<std::uint64_t>(dwordAt(offset)) | static_cast<std::uint64_t>(dwordAt(offset + 4)) << 32;
}

// Number 2 picks element 1 of the list. Number 0 or one past the list adds no property, so the
// accessor for that name comes back empty.
void TypedSMBIOS_Structure::addString(const char* name, std::size_t offset) {
  if (!reaches(offset, 1)) return;
  const std::uint8_t number = byteAt(offset);
  if (number != 0 && number <= strings_->size()) add(name, (*strings_)[number - 1]);
}
// The integer type passed on selects the variant alternative, and property<T>() needs exactly that
// type: boost::get throws when an accessor asks for another width.
void TypedSMBIOS_Structure::addByte(const char* name, std::size_t offset) {
  if (reaches(offset, 1)) add(name, byteAt(offset));
}
void TypedSMBIOS_Structure::addWord(const char* name, std::size_t offset) {
  if (reaches(offset, 2)) add(name, wordAt(offset));
}
void TypedSMBIOS_Structure::addDword(const char* name, std::size_t offset) {
  if (reaches(offset, 4)) add(name, dwordAt(offset));
}
void TypedSMBIOS_Structure::addQword(const char* name, std::size_t offset) {
  if (reaches(offset, 8)) add(name, qwordAt(offset));
}
void TypedSMBIOS_Structure::addHandle(const char* name, std::size_t offset) {
  if (reaches(offset, 2)) add(name, SMBIOS_Handle(wordAt(offset)));
}
// Width 1 reads a byte and any other width reads a word, so callers should pass 1 or 2. A byte of
// 0x08 with shift 3 gives true.
void TypedSMBIOS_Structure::addFlag(const char* name, std::size_t offset, std::size_t width, unsigned shift) {
  if (!reaches(offset, width)) return;
  const unsigned field = width == 1 ? byteAt(offset) : wordAt(offset);
  add(name, ((field >> shift) & 1u) != 0);
}
// The mask applies after the shift, so it is written right-aligned: byte 0xB4 with shift 4 and
// mask 0x0F gives 11. Result bits above the eighth are lost in the cast.
void TypedSMBIOS_Structure::addBits8(const char* name, std::size_t offset, std::size_t width, unsigned shift,
                                     unsigned mask) {
  if (!reaches(offset, width)) return;
  const unsigned field = width == 1 ? byteAt(offset) : wordAt(offset);
  add(name, static_cast<std::uint8_t>((field >> shift) & mask));
}
// Always reads a word, and keeps results too wide for addBits8.
void TypedSMBIOS_Structure::addBits16(const char* name, std::size_t offset, unsigned shift, unsigned mask) {
  if (reaches(offset, 2)) add(name, static_cast<std::uint16_t>((wordAt(offset) >> shift) & mask));
}

UnknownSMBIOS_Structure::UnknownSMBIOS_Structure(const SMBIOS_FormattedArea& formattedArea,
                                                 const SMBIOS_Strings& strings) {
  // Guarantees at least four bytes, so the type and handle reads below stay in bounds.
  checkForValidArguments(formattedArea, strings);
  type_ = formattedArea[0];
  handle_ = SMBIOS_Handle(smbiosWord(formattedArea.data(), 2));
  std::string hex;
  for (std::uint8_t byte : formattedArea) {
    if (!hex.empty()) hex += ' ';
    // The cast to unsigned is needed because boost::format would print a uint8_t as a character.
    // Byte 10 becomes "0A".
    hex += (boost::format("%1$02X") % unsigned(byte)).str();
  }
  properties_.push_back(SMBIOS_Property("formattedArea", hex));
  // Names start at string1, matching the numbering SMBIOS fields use to refer to strings.
  for (std::size_t n = 0; n < strings.size(); ++n)
    properties_.push_back(SMBIOS_Property((boost::format("string%1%") % (n + 1)).str(), strings[n]));
}

namespace {

// Gives every typed class the same construction call and converts the result to the base pointer,
// so each case of the factory stays one line.
template <typename T>
boost::shared_ptr<SMBIOS_Structure> make(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                         const std::string& version) {
  return boost::make_shared<T>(area, strings, version);
}

}  // namespace

boost::shared_ptr<SMBIOS_Structure> SMBIOS_StructureFactory::createStructure(const SMBIOS_FormattedArea& area,
                                                                             const SMBIOS_Strings& strings,
                                                                             const std::string& version) const {
  // Only emptiness is tested here, to make reading byte 0 possible.
  if (area.empty()) throw std::invalid_argument("SMBIOS_StructureFactory::createStructure(): empty formatted area");
  switch (area[0]) {
    case 0: return make<BiosInformation>(area, strings, version);
    case 1: return make<SystemInformation>(area, strings, version);
    case 3: return make<SystemEnclosureChassisInformation>(area, strings, version);
    case 4: return make<ProcessorInformation>(area, strings, version);
    case 7: return make<CacheInformation>(area, strings, version);
    case 9: return make<SystemSlot>(area, strings, version);
    case 17: return make<MemoryDevice>(area, strings, version);
    case 39: return make<SystemPowerSupply>(area, strings, version);
    case 195: return make<ServerSystemIdInformation>(area, strings, version);
    case 203: return make<DeviceCorrelationRecord>(area, strings, version);
    case 224: return make<TPM_Information>(area, strings, version);
    case 228: return make<I2CDeviceInfo>(area, strings, version);
    case 230: return make<SystemPowerSupplyAdditionalInformation>(area, strings, version);
    case 234: return make<I2CDeviceAdditionalInfo>(area, strings, version);
    case 236: return make<BackplaneFRU_Information>(area, strings, version);
    // The version is not passed on, since the hex dump does not depend on it. A new typed class
    // needs a case above, or its structures end up here.
    default: return boost::make_shared<UnknownSMBIOS_Structure>(area, strings);
  }
}
