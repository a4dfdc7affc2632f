// Windows Management Instrumentation as the system queries it: namespaces holding objects of named
// classes, each object a list of typed properties. Nothing on this platform serves WMI, so the service
// is simulated: the objects come from the machine description (installed from above the platform layer,
// vm/hardware/machinewmi.h) and from class providers that other simulated services register (the raw SMBIOS
// tables, for one). The service is read-only. The query forms the system sends are understood:
//   select * | name[, name...] from Class [where cond [and cond ...]]
//     cond: name = 'text' | number, name like 'pattern' (% any run, _ one character)
//   associators of {object path} [where AssocClass = Class ResultClass = Class]
// A class names its own objects and those of its subclasses. Every object carries the system
// properties __CLASS, __SUPERCLASS, __GENUS, __RELPATH, __PATH, __SERVER and __NAMESPACE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// A String value of the text; an integer value of the type.
WmiValue wmiString(const std::string& text);
WmiValue wmiInteger(WmiType type, std::int64_t value);

struct WmiObject {
  std::string className;
  std::vector<std::pair<std::string, WmiValue>> properties;
  // Filled by the service when it hands the object out.
  std::vector<std::pair<std::string, WmiValue>> systemProperties;
  // The property (or system property) of that name (ignoring case); null when the class has none.
  const WmiValue* find(const std::string& name) const;
};

// An object path: [\\server\namespace:]Class[.Key="text"|number[,Key=...]] or Class=@.
struct WmiPath {
  std::string server;
  std::string nameSpace;
  std::string className;
  // Key values as texts, unescaped.
  std::vector<std::pair<std::string, std::string>> keys;
  bool singleton = false;
};
// None for a text that is not a path (unbalanced quotes, an empty class, a key without a value).
std::optional<WmiPath> parseWmiPath(const std::string& text);
// The relative path of an object by its class's keys (Class.Key="value"; Class=@ for a class without).
std::string wmiRelativePath(const WmiObject& object);
// "\\" + the server + "\" + the namespace + ":" + the relative path.
std::string wmiFullPath(const std::string& nameSpace, const WmiObject& object);
// The service's computer name (__SERVER).
std::string wmiServerName();
// The superclass a class derives from in the service's schema; empty for a base class or one unknown.
std::string wmiSuperclass(const std::string& className);
// Whether `className` is `ancestor` or derives from it (ignoring case).
bool wmiDerivesFrom(const std::string& className, const std::string& ancestor);
// Whether the schema marks the class abstract.
bool wmiClassIsAbstract(const std::string& className);

// Every instance of the class and of its subclasses; an unknown class gives wbemInvalidClass.
std::uint32_t wmiEnumerateInstances(const std::string& nameSpace, const std::string& className,
                                    std::vector<WmiObject>& result);
// The class objects of the schema that derive directly or indirectly from `superclass` (all for empty).
std::uint32_t wmiEnumerateClasses(const std::string& nameSpace, const std::string& superclass,
                                  std::vector<WmiObject>& result);
// The object a path names (an instance, or the class for a path without keys); wbemNotFound else.
std::uint32_t wmiGetObject(const std::string& nameSpace, const std::string& path, WmiObject& object);
// The object in the CIM DTD 2.0 XML form, optionally without its system properties and with its
// qualifiers.
std::string wmiObjectText(const WmiObject& object, bool excludeSystemProperties, bool includeQualifiers);

// The result codes of the service (the numbers callers report).
inline constexpr std::uint32_t wbemInvalidNamespace = 0x8004100E;
inline constexpr std::uint32_t wbemInvalidClass = 0x80041010;
inline constexpr std::uint32_t wbemNotFound = 0x80041002;
inline constexpr std::uint32_t wbemInvalidObjectPath = 0x8004103A;
inline constexpr std::uint32_t wbemInvalidQuery = 0x80041017;

// "\\.\root\wmi", "//./root/wmi" and "ROOT\WMI" name the same namespace; root\cimv2 and root\wmi exist
// on every machine.
bool wmiNamespaceExists(const std::string& nameSpace);
// Runs one query; 0 and the matching objects in `result`, or an error code.
std::uint32_t wmiQuery(const std::string& nameSpace, const std::string& query, std::vector<WmiObject>& result);

// COM as the WMI client needs it: each thread joins an apartment (multithreaded or single-threaded) and
// leaves it once per successful join; the security setting is made once per process.
inline constexpr std::int32_t comSFalse = 1;
inline constexpr std::int32_t comChangedMode = static_cast<std::int32_t>(0x80010106u);
inline constexpr std::int32_t comTooLate = static_cast<std::int32_t>(0x80010119u);
// S_OK on the first join of the thread, S_FALSE on a further join of the same kind, comChangedMode when
// the thread is in the other kind of apartment.
std::int32_t comInitialize(bool multithreaded);
void comUninitialize();
// S_OK the first time in the process, comTooLate after that.
std::int32_t comInitializeSecurity();

// The machine's described objects, by namespace (the namespace's own name, any spelling above).
struct WmiNamespaceObjects {
  std::string nameSpace;
  std::vector<WmiObject> objects;
};
void setWmiObjects(std::vector<WmiNamespaceObjects> objects);
// A class whose objects a simulated service makes on each query; an empty function removes it. Its
// objects come before described ones of the same class, or take their place, or serve only while the
// description has none of that class.
using WmiClassProvider = std::function<std::vector<WmiObject>()>;
enum class WmiProviderPlace { BeforeDescribed, InsteadOfDescribed, UnlessDescribed };
void setWmiClassProvider(const std::string& nameSpace, const std::string& className, WmiClassProvider provider,
                         WmiProviderPlace place = WmiProviderPlace::BeforeDescribed);

}  // namespace platform
