/*
 * Keeps one name and value pair, stored through one routine that writes and reads the two strings
 * in the same order. The number setters turn their argument into text, so a value is held as text
 * whatever it was set from. Equality and order of names rest on one compare that ignores case, so
 * they agree.
 */
#include "common/xml/xmlattribute.h"

#include <sstream>

#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"

ZUN_REGISTER_PERSISTENT(XmlAttribute);

XmlAttribute::~XmlAttribute() = default;

int32_t XmlAttribute::GetStreamVersion() const { return 0; }

void XmlAttribute::Serialize(ptstream& stream, bool storing, int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeString(name);
    out.writeString(value);
  } else {
    iptstream& in = stream.input();
    in.readString(name);
    in.readString(value);
  }
}

void XmlAttribute::Assign(const Persistent& other) {
  // An object of another class leaves this one unchanged.
  if (const auto* attribute = dynamic_cast<const XmlAttribute*>(&other)) {
    if (attribute != this) *this = *attribute;
  }
}

const char* XmlAttribute::GetClassName() const { return "XmlAttribute"; }

Persistent* XmlAttribute::Clone() const { return new XmlAttribute(*this); }

void XmlAttribute::setIntValue(int32_t number, int base) {
  std::ostringstream out;
  // The stream shows a negative number in base 16 or 8 as its unsigned bits: -1 in base 16 gives
  // ffffffff.
  if (base == 16)
    out << std::hex << number;
  else if (base == 8)
    out << std::oct << number;
  else
    out << number;
  value = out.str();
}

void XmlAttribute::setDoubleValue(double number) {
  std::ostringstream out;
  out << number;
  value = out.str();
}

bool XmlAttribute::hasSameName(const XmlAttribute& other) const {
  return compareStringsNoCase(name, other.name, 0) == 0;
}

bool XmlAttribute::nameLess(const XmlAttribute& other) const {
  return compareStringsNoCase(name, other.name, 0) < 0;
}
