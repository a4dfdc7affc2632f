// Windows Management Instrumentation as the system queries it: namespaces holding objects of named
// classes, each object a list of typed properties. Nothing on this platform serves WMI, so the service
// is simulated: the objects come from the machine description (installed from above the platform layer,
// vm/hardware/machinewmi.h) and from class providers that other simulated services register (the raw SMBIOS
// tables, for one). Only the query form the system sends is understood:
//   select * | name[, name...] from Class [where name = 'text' | number]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A value's type as WMI reports it. An Array's elements all have its elementType.
enum class WmiType { Empty, Null, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Real32, Real64,
                     Boolean, String, Array };

struct WmiValue {
  WmiType type = WmiType::Empty;
  // Integers and Booleans (signed types sign-extended).
  std::int64_t integer = 0;
  double real = 0;
  // UTF-8.
  std::string text;
  WmiType elementType = WmiType::Empty;
  std::vector<WmiValue> elements;
  // A UInt8 array may hold its elements here instead, one buffer rather than one value per byte (a
  // firmware table runs to megabytes).
  std::vector<std::uint8_t> bytes;
};

struct WmiObject {
  std::string className;
  std::vector<std::pair<std::string, WmiValue>> properties;
  // The property of that name (ignoring case); null when the class has none.
  const WmiValue* find(const std::string& name) const;
};

// The result codes of the service (the numbers callers report).
inline constexpr std::uint32_t wbemInvalidNamespace = 0x8004100E;
inline constexpr std::uint32_t wbemInvalidClass = 0x80041010;
inline constexpr std::uint32_t wbemInvalidQuery = 0x80041017;

// "\\.\root\wmi", "//./root/wmi" and "ROOT\WMI" name the same namespace; root\cimv2 and root\wmi exist
// on every machine.
bool wmiNamespaceExists(const std::string& nameSpace);
// Runs one query; 0 and the matching objects in `result`, or an error code.
std::uint32_t wmiQuery(const std::string& nameSpace, const std::string& query, std::vector<WmiObject>& result);

// The machine's described objects, by namespace (the namespace's own name, any spelling above).
struct WmiNamespaceObjects {
  std::string nameSpace;
  std::vector<WmiObject> objects;
};
void setWmiObjects(std::vector<WmiNamespaceObjects> objects);
// A class whose objects a simulated service makes on each query; an empty function removes it. Its
// objects come before described ones of the same class.
using WmiClassProvider = std::function<std::vector<WmiObject>()>;
void setWmiClassProvider(const std::string& nameSpace, const std::string& className, WmiClassProvider provider);

}  // namespace platform
