/*
 * Reads the WMI objects of a machine description into the structures of the simulated WMI service.
 * loadWmiObjects walks sections, namespaces, objects and properties; property() splits off the
 * array form of a type and scalar() converts one piece of text. A property whose type is unknown
 * or whose text does not convert is dropped with a debug line, while its object stays.
 * installWmiObjects hands the result to the platform.
 */
#include "vm/hardware/machinewmi.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "common/text/debugoutput.h"
#include "vm/hardware/machine.h"

namespace vm {
namespace {

// Element types only: the "[]" suffix is taken off before the lookup.
const std::map<std::string, platform::WmiType>& typeNames() {
  static const std::map<std::string, platform::WmiType> names = {
      {"sint8", platform::WmiType::Int8},     {"uint8", platform::WmiType::UInt8},
      {"sint16", platform::WmiType::Int16},   {"uint16", platform::WmiType::UInt16},
      {"sint32", platform::WmiType::Int32},   {"uint32", platform::WmiType::UInt32},
      {"sint64", platform::WmiType::Int64},   {"uint64", platform::WmiType::UInt64},
      {"real32", platform::WmiType::Real32},  {"real64", platform::WmiType::Real64},
      {"boolean", platform::WmiType::Boolean}, {"string", platform::WmiType::String},
      {"null", platform::WmiType::Null}};
  return names;
}

// The type is set before the text is checked, so after a false return `value` is half filled and
// must be dropped.
bool scalar(platform::WmiType type, const std::string& text, platform::WmiValue& value) {
  value.type = type;
  switch (type) {
    case platform::WmiType::String: value.text = text; return true;
    case platform::WmiType::Null: return true;
    case platform::WmiType::Boolean:
      value.integer = (text == "true" || text == "1") ? 1 : 0;
      return text == "true" || text == "false" || text == "1" || text == "0";
    case platform::WmiType::Real32:
    case platform::WmiType::Real64: {
      char* end = nullptr;
      value.real = std::strtod(text.c_str(), &end);
      // The end check rejects trailing text such as "1.5x", and the empty check is needed because
      // strtod also stops at the terminator when it converts nothing.
      return !text.empty() && end && *end == '\0';
    }
    default: {
      char* end = nullptr;
      // The strto functions set errno on overflow but do not clear it, so an older error would
      // otherwise reject a good number.
      errno = 0;
      bool isSigned = type == platform::WmiType::Int8 || type == platform::WmiType::Int16 ||
                      type == platform::WmiType::Int32 || type == platform::WmiType::Int64;
      // Base 0 takes the radix from the prefix: "0x10" is 16 and "010" is 8. Unsigned values share
      // the signed field, so the largest uint64 is held as -1 and has to be read back through the
      // type.
      value.integer = isSigned ? static_cast<std::int64_t>(std::strtoll(text.c_str(), &end, 0))
                               : static_cast<std::int64_t>(std::strtoull(text.c_str(), &end, 0));
      return !text.empty() && errno == 0 && end && *end == '\0';
    }
  }
}

bool property(const xml::XmlElement& p, platform::WmiValue& value) {
  std::string type = p.getAttribute("type", "string");
  // "uint16[]" becomes an array of "uint16". A bare "[]" is too short to count as an array and
  // then fails the lookup.
  bool array = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
  auto it = typeNames().find(array ? type.substr(0, type.size() - 2) : type);
  if (it == typeNames().end()) return false;
  if (!array) return scalar(it->second, p.getAttribute("value"), value);
  value.type = platform::WmiType::Array;
  value.elementType = it->second;
  if (it->second == platform::WmiType::String) {
    // Strings come as child items because splitting on whitespace would break one that contains a
    // space. scalar() accepts any string, so its result needs no check.
    for (const xml::XmlElement* item : childElementsNamed(p, "item")) {
      platform::WmiValue e;
      scalar(it->second, item->getAttribute("value"), e);
      value.elements.push_back(e);
    }
    return true;
  }
  std::istringstream words(p.getAttribute("value"));
  std::string word;
  // "3 4" gives two elements and an empty value gives an empty array. One word that does not
  // convert rejects the whole property.
  while (words >> word) {
    platform::WmiValue e;
    if (!scalar(it->second, word, e)) return false;
    value.elements.push_back(e);
  }
  return true;
}

}  // namespace

std::vector<platform::WmiNamespaceObjects> loadWmiObjects(const MachineDescription& description) {
  std::vector<platform::WmiNamespaceObjects> all;
  for (const xml::XmlElement* wmi : description.sections("wmi"))
    for (const xml::XmlElement* ns : childElementsNamed(*wmi, "namespace")) {
      platform::WmiNamespaceObjects objects;
      objects.nameSpace = ns->getAttribute("name");
      for (const xml::XmlElement* o : childElementsNamed(*ns, "object")) {
        platform::WmiObject object;
        object.className = o->getAttribute("class");
        for (const xml::XmlElement* p : childElementsNamed(*o, "property")) {
          platform::WmiValue value;
          if (property(*p, value))
            object.properties.emplace_back(p->getAttribute("name"), value);
          else
            debugPrint("machine: ignoring WMI property %s of %s, its value does not fit its type\n",
                       p->getAttribute("name").c_str(), object.className.c_str());
        }
        objects.objects.push_back(object);
      }
      // Namespaces of the same name are not merged here; each element adds its own entry.
      all.push_back(objects);
    }
  return all;
}

void installWmiObjects(const MachineDescription& description) { platform::setWmiObjects(loadWmiObjects(description)); }

}  // namespace vm
