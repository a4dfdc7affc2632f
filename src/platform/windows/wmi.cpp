/*
 * Answers WMI-style queries, path lookups and enumerations in process, from objects stored by
 * setWmiObjects and from providers registered by setWmiClassProvider, against a fixed table of
 * classes. wmiQuery parses its text into a Query, instancesOf gathers the objects of the class and
 * its subclasses, and the conditions and column list are applied to them; associator queries
 * instead follow association objects from one end to the other. Stored objects and providers live
 * in one Service behind a mutex, keyed by normalised namespace and lower-case class name. The
 * apartment and security calls at the end keep state of their own.
 */
#include "platform/windows/wmi.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

namespace platform {
namespace {

// The programs keep the "C" locale, whose lower case is ASCII's: folded inline, not by a call a byte.
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string text) {
  for (auto& c : text) c = foldCase(c);
  return text;
}

// Compared in place, without a copy of either: class and property names are compared for every object
// a query walks, and the schema's are C strings.
bool equalNoCase(std::string_view a, std::string_view b) {
  // Equal lengths are needed before the loop, which indexes both texts with one counter.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

// "\\.\root\wmi" → "root\wmi".
std::string namespaceKey(const std::string& name) {
  // Reduces the spellings of a namespace to one map key. On a machine named HOST,
  // "//HOST/root/cimv2/" becomes "\\host\root\cimv2\", then loses the server and the trailing
  // backslash and ends as "root\cimv2".
  std::string key = lower(name);
  for (auto& c : key)
    if (c == '/') c = '\\';
  for (const char* prefix : {"\\\\.\\", "\\\\localhost\\"}) {
    std::string p = prefix;
    if (key.compare(0, p.size(), p) == 0) {
      key = key.substr(p.size());
      break;
    }
  }
  // What still starts with two backslashes names a server. Only this machine's own name is taken
  // off; with another name the whole text stays as the key and so does not match a local
  // namespace.
  if (key.compare(0, 2, "\\\\") == 0) {
    std::size_t end = key.find('\\', 2);
    std::string server = key.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    if (server == lower(wmiServerName())) key = end == std::string::npos ? std::string() : key.substr(end + 1);
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

// The schema's classes this service knows: the superclass, the key properties, whether abstract, and
// for an association its two references.
struct SchemaClass {
  const char* name;
  // The empty text, not null, marks a root class: wmiRelativePath reads its first character.
  const char* superclass;
  // Empty means inherited: wmiRelativePath climbs to the nearest superclass that lists keys.
  std::vector<const char*> keys;
  bool abstract = false;
};

// Superclasses are found by name, so the rows need no order; CIM_LogicalDisk stands before its
// superclass. schemaClass hands out pointers into this vector, so it must not change once built.
const std::vector<SchemaClass>& schema() {
  static const std::vector<SchemaClass> classes = {
      {"__SystemClass", "", {}, true},
      {"CIM_ManagedSystemElement", "", {}, true},
      {"CIM_LogicalElement", "CIM_ManagedSystemElement", {}, true},
      {"CIM_LogicalDevice", "CIM_LogicalElement", {"CreationClassName", "DeviceID", "SystemCreationClassName", "SystemName"}, true},
      {"CIM_MediaAccessDevice", "CIM_LogicalDevice", {}, true},
      {"CIM_DiskDrive", "CIM_MediaAccessDevice", {}, true},
      {"Win32_DiskDrive", "CIM_DiskDrive", {"DeviceID"}},
      {"CIM_CDROMDrive", "CIM_MediaAccessDevice", {}, true},
      {"Win32_CDROMDrive", "CIM_CDROMDrive", {"DeviceID"}},
      {"CIM_DisketteDrive", "CIM_MediaAccessDevice", {}, true},
      {"Win32_FloppyDrive", "CIM_DisketteDrive", {"DeviceID"}},
      {"CIM_TapeDrive", "CIM_MediaAccessDevice", {}, true},
      {"Win32_TapeDrive", "CIM_TapeDrive", {"DeviceID"}},
      {"Win32_PnPEntity", "CIM_LogicalDevice", {"DeviceID"}},
      {"CIM_Controller", "CIM_LogicalDevice", {}, true},
      {"CIM_SCSIController", "CIM_Controller", {}, true},
      {"Win32_SCSIController", "CIM_SCSIController", {"DeviceID"}},
      {"CIM_IDEController", "CIM_Controller", {}, true},
      {"Win32_IDEController", "CIM_IDEController", {"DeviceID"}},
      {"CIM_VideoController", "CIM_Controller", {}, true},
      {"CIM_PCVideoController", "CIM_VideoController", {}, true},
      {"Win32_VideoController", "CIM_PCVideoController", {"DeviceID"}},
      {"CIM_LogicalDisk", "CIM_StorageExtent", {}, true},
      {"CIM_StorageExtent", "CIM_LogicalDevice", {}, true},
      {"Win32_LogicalDisk", "CIM_LogicalDisk", {"DeviceID"}},
      {"CIM_DiskPartition", "CIM_StorageExtent", {}, true},
      {"Win32_DiskPartition", "CIM_DiskPartition", {"DeviceID"}},
      {"CIM_USBController", "CIM_Controller", {}, true},
      {"Win32_USBController", "CIM_USBController", {"DeviceID"}},
      {"CIM_USBDevice", "CIM_LogicalDevice", {}, true},
      {"CIM_USBHub", "CIM_USBDevice", {}, true},
      {"Win32_USBHub", "CIM_USBHub", {"DeviceID"}},
      {"Win32_Bus", "CIM_LogicalDevice", {"DeviceID"}},
      {"CIM_SystemResource", "CIM_LogicalElement", {}, true},
      {"Win32_IRQResource", "CIM_SystemResource", {"IRQNumber"}},
      {"Win32_PortResource", "CIM_SystemResource", {"StartingAddress"}},
      {"Win32_DeviceMemoryAddress", "CIM_SystemResource", {"StartingAddress"}},
      {"CIM_PhysicalElement", "CIM_ManagedSystemElement", {}, true},
      {"Win32_SystemSlot", "CIM_PhysicalElement", {"Tag"}},
      {"CIM_Dependency", "", {"Antecedent", "Dependent"}, true},
      {"Win32_DeviceBus", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"Win32_PNPAllocatedResource", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"Win32_SCSIControllerDevice", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"Win32_IDEControllerDevice", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"Win32_USBControllerDevice", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"Win32_DiskDriveToDiskPartition", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"Win32_LogicalDiskToPartition", "CIM_Dependency", {"Antecedent", "Dependent"}},
      {"CIM_LogicalIdentity", "", {"SameElement", "SystemElement"}, true},
      {"Win32_PnPDevice", "CIM_LogicalIdentity", {"SameElement", "SystemElement"}},
  };
  return classes;
}

// The schema's classes by name, whatever its case: looked up for every object a query hands out, several
// times over (its class, superclasses and key properties).
struct FoldedHash {
  std::size_t operator()(std::string_view text) const {
    // 64-bit FNV-1a over the folded bytes. The folding has to agree with FoldedEqual: names that
    // compare equal must hash alike, or the map would miss them.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(foldCase(c))) * 0x100000001b3ull;
    return static_cast<std::size_t>(hash);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return equalNoCase(a, b); }
};

const SchemaClass* schemaClass(std::string_view name) {
  static const auto byName = [] {
    // The keys are views of the table's string literals, which live as long as the program, so the
    // index copies no names.
    std::unordered_map<std::string_view, const SchemaClass*, FoldedHash, FoldedEqual> index;
    // The first of two names alike but for case stands, as a walk in order would find it.
    for (const SchemaClass& c : schema()) index.emplace(c.name, &c);
    return index;
  }();
  const auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

// The association classes and their two references.
const std::vector<std::pair<std::string, std::string>>* referencesOf(const std::string& className) {
  // One pair for each association family, in static storage, so the pointer returned stays valid.
  // A class outside both families gives null, which associatorsOf takes as "not an association".
  static const std::vector<std::pair<std::string, std::string>> dependency = {{"Antecedent", "Dependent"}},
                                                               identity = {{"SameElement", "SystemElement"}};
  if (wmiDerivesFrom(className, "CIM_Dependency")) return &dependency;
  if (wmiDerivesFrom(className, "CIM_LogicalIdentity")) return &identity;
  return nullptr;
}

// The mutex guards the three maps. Objects are keyed by namespaceKey, providers and places by that
// key and the lower-case class name; setWmiClassProvider changes the last two together.
struct Service {
  std::mutex mutex;
  std::map<std::string, std::vector<WmiObject>> objects;
  std::map<std::pair<std::string, std::string>, WmiClassProvider> providers;
  std::map<std::pair<std::string, std::string>, WmiProviderPlace> places;
};

Service& service() {
  static Service s;
  return s;
}

// After a successful parseCondition exactly one of text and number is set, and like goes with
// text. conditionHolds dereferences them on that promise.
struct Condition {
  std::string name;
  bool like = false;
  // "!=" or "<>": the comparison's opposite (a property the object lacks satisfies neither).
  bool notEqual = false;
  std::optional<std::string> text;
  std::optional<std::int64_t> number;
};

// Filled in one of two shapes: columns, class and conditions for a select, or the last three texts
// for "associators of". There an empty assocClass stands for the schema's concrete associations
// and an empty resultClass for no filter.
struct Query {
  std::vector<std::string> columns;  // empty: all
  std::string className;
  std::vector<Condition> conditions;
  // associators of
  bool associators = false;
  std::string objectPath, assocClass, resultClass;
};

// One token: a word, a quoted text, or a single punctuation character.
struct Lexer {
  // A reference, so the text must outlive the lexer. The position i is an index into that same
  // text, which parseQuery uses to cut out the object path.
  const std::string& s;
  std::size_t i = 0;
  void blanks() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool end() {
    blanks();
    return i >= s.size();
  }
  std::optional<std::string> word() {
    blanks();
    std::size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
    if (i == start) return std::nullopt;
    return s.substr(start, i - start);
  }
  bool punct(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // A quoted text; a backslash takes the next character as it stands.
  std::optional<std::string> quoted() {
    blanks();
    if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return std::nullopt;
    char q = s[i++];
    std::string text;
    while (i < s.size() && s[i] != q) {
      // The character after a backslash is taken even if it is the quote. This undoes the escaping
      // of keyText: the seven characters "a\\b" with their quotes give a\b.
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      text += s[i++];
    }
    if (i >= s.size()) return std::nullopt;
    ++i;
    return text;
  }
  bool keyword(const char* expected) {
    // The position is put back when the word is another one, so a caller can try the next
    // alternative from the same place. Whole words are compared: "selection" is not "select".
    std::size_t at = i;
    auto w = word();
    if (w && equalNoCase(*w, expected)) return true;
    i = at;
    return false;
  }
};

bool parseCondition(Lexer& lex, Condition& c) {
  auto name = lex.word();
  if (!name) return false;
  c.name = *name;
  if (lex.keyword("like")) {
    c.like = true;
    auto t = lex.quoted();
    if (!t) return false;
    c.text = *t;
    return true;
  }
  // Equality and its opposite are the operators known besides LIKE. A "<" without ">" after it
  // fails the parse, so an ordering comparison makes the query invalid.
  if (lex.punct('!')) {
    if (!lex.punct('=')) return false;
    c.notEqual = true;
  } else if (lex.punct('<')) {
    if (!lex.punct('>')) return false;
    c.notEqual = true;
  } else if (!lex.punct('=')) {
    return false;
  }
  if (auto t = lex.quoted()) {
    c.text = *t;
    return true;
  }
  // The sign is taken before the word, and applied to the number once that has been read.
  bool negative = lex.punct('-');
  auto number = lex.word();
  if (!number) return false;
  try {
    std::size_t used = 0;
    // Base 0 lets the prefix choose: "0x1F" is 31 and "010" is 8. The length check below refuses
    // "12abc", where two of five characters are used. A word that is no number, or one too large,
    // throws and ends as a failed parse.
    std::int64_t v = std::stoll(*number, &used, 0);
    if (used != number->size()) return false;
    c.number = negative ? -v : v;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Returns nothing for text it does not fully understand, which wmiQuery reports as an invalid
// query instead of answering part of it.
std::optional<Query> parseQuery(const std::string& text) {
  Lexer lex{text};
  Query q;
  if (lex.keyword("associators")) {
    if (!lex.keyword("of") || !lex.punct('{')) return std::nullopt;
    // The path between the braces is cut out unread, since parseWmiPath takes it apart later; the
    // lexer is then moved past the closing brace.
    std::size_t close = text.find('}', lex.i);
    if (close == std::string::npos) return std::nullopt;
    q.objectPath = text.substr(lex.i, close - lex.i);
    lex.i = close + 1;
    q.associators = true;
    if (lex.end()) return q;
    if (!lex.keyword("where")) return std::nullopt;
    // The pairs follow each other with no word between them, as in "AssocClass = Win32_DeviceBus
    // ResultClass = Win32_Bus".
    while (!lex.end()) {
      auto name = lex.word();
      if (!name || !lex.punct('=')) return std::nullopt;
      auto value = lex.word();
      if (!value) return std::nullopt;
      if (equalNoCase(*name, "AssocClass"))
        q.assocClass = *value;
      else if (equalNoCase(*name, "ResultClass"))
        q.resultClass = *value;
      else
        return std::nullopt;
    }
    return q;
  }
  if (!lex.keyword("select")) return std::nullopt;
  if (!lex.punct('*')) {
    do {
      auto column = lex.word();
      if (!column) return std::nullopt;
      q.columns.push_back(*column);
    } while (lex.punct(','));
  }
  if (!lex.keyword("from")) return std::nullopt;
  auto cls = lex.word();
  if (!cls) return std::nullopt;
  q.className = *cls;
  if (lex.end()) return q;
  if (!lex.keyword("where")) return std::nullopt;
  // Conditions are joined by AND alone. Anything else, such as OR, ends the loop with text left
  // over, and the check for the end refuses the query.
  do {
    Condition c;
    if (!parseCondition(lex, c)) return std::nullopt;
    q.conditions.push_back(c);
  } while (lex.keyword("and"));
  if (!lex.end()) return std::nullopt;
  return q;
}

// WQL's LIKE, without regard to case: % any run, _ one character, [abc] one of a set.
bool likeMatch(const std::string& text, std::size_t t, const std::string& pattern, std::size_t p) {
  // Walks text and pattern together. With the text "DISK0" and the pattern "%k_", the rest "k_" is
  // tried from positions 0, 1 and 2 without success; from 3 it takes "K" and "0" and both are used
  // up.
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '%') {
      while (p < pattern.size() && pattern[p] == '%') ++p;
      if (p == pattern.size()) return true;
      // The end of the text is included as a starting point, so that a rest made of nothing more
      // than wildcards can still match there.
      for (std::size_t k = t; k <= text.size(); ++k)
        if (likeMatch(text, k, pattern, p)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    if (c == '[') {
      std::size_t close = pattern.find(']', p + 1);
      // A set without its closing bracket matches nothing.
      if (close == std::string::npos) return false;
      std::string set = lower(pattern.substr(p + 1, close - p - 1));
      if (set.find(static_cast<char>(std::tolower(static_cast<unsigned char>(text[t])))) == std::string::npos) return false;
      p = close + 1;
      ++t;
      continue;
    }
    if (c != '_' && std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(text[t])))
      return false;
    ++p;
    ++t;
  }
  // The pattern must cover the whole text: without a trailing %, "disk" does not match "disk0".
  return t == text.size();
}

bool conditionHolds(const WmiObject& object, const Condition& c) {
  // A property the object lacks fails the condition whatever the operator, so != does not select
  // objects without the property.
  const WmiValue* v = object.find(c.name);
  if (!v) return false;
  if (c.like) return v->type == WmiType::String && likeMatch(v->text, 0, *c.text, 0);
  // The types must agree before the comparison counts: a numeric property fails against a quoted
  // text for = and != alike. The last comparison turns the result round for !=.
  if (c.text) return v->type == WmiType::String && (lower(v->text) == lower(*c.text)) != c.notEqual;
  switch (v->type) {
    case WmiType::String: case WmiType::Empty: case WmiType::Null: case WmiType::Array:
    case WmiType::Real32: case WmiType::Real64: return false;
    // Booleans come here with the integers and are compared through the same integer field.
    default: return (v->integer == *c.number) != c.notEqual;
  }
}

bool matches(const WmiObject& object, const Query& q) {
  // True for an empty list, so a query without WHERE keeps each object.
  return std::all_of(q.conditions.begin(), q.conditions.end(),
                     [&](const Condition& c) { return conditionHolds(object, c); });
}

WmiValue textValue(const std::string& text) { return wmiString(text); }

// A key value as a path writes it: numbers bare, texts quoted with \ and " escaped.
std::string keyText(const WmiValue* v) {
  if (!v) return "\"\"";
  switch (v->type) {
    case WmiType::String: {
      std::string out = "\"";
      for (char c : v->text) {
        // Matches what Lexer::quoted takes off again, so parseWmiPath gets the original value back
        // from a path written here.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case WmiType::Boolean: return v->integer ? "TRUE" : "FALSE";
    // The value is held in a signed field; without the cast the largest one would print as -1
    // instead of 18446744073709551615.
    case WmiType::UInt64: return std::to_string(static_cast<std::uint64_t>(v->integer));
    default: return std::to_string(v->integer);
  }
}

// The system properties of an object handed out from a namespace.
void addSystemProperties(const std::string& nameSpace, WmiObject& o) {
  // Objects may arrive with system properties already set; they are rebuilt so that none appears
  // twice.
  o.systemProperties.clear();
  auto add = [&](const char* name, WmiValue v) { o.systemProperties.emplace_back(name, std::move(v)); };
  const SchemaClass* c = schemaClass(o.className);
  WmiValue genus;
  genus.type = WmiType::Int32;
  // 2 marks an instance; wmiEnumerateClasses gives 1, for a class.
  genus.integer = 2;
  add("__GENUS", genus);
  add("__CLASS", textValue(c ? c->name : o.className));
  add("__SUPERCLASS", textValue(wmiSuperclass(o.className)));
  // Both paths are built from the key properties, so an object must have its properties before it
  // gets here.
  add("__RELPATH", textValue(wmiRelativePath(o)));
  add("__PATH", textValue(wmiFullPath(nameSpace, o)));
  add("__SERVER", textValue(wmiServerName()));
  add("__NAMESPACE", textValue(nameSpace));
}

// The namespace's own spelling for system properties ("root\cimv2").
std::string spelledNamespace(const std::string& key) { return key == "root\\cimv2" ? "root\\cimv2" : key; }

// The objects of a class and its subclasses, providers' first within each class.
std::vector<WmiObject> instancesOf(const std::string& key, const std::string& className, bool& known) {
  std::vector<std::pair<std::string, WmiClassProvider>> providers;
  std::vector<WmiObject> described;
  {
    // The lock covers the copying of objects and providers and ends before a provider runs.
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.mutex);
    auto it = s.objects.find(key);
    std::set<std::string> describedClasses;
    if (it != s.objects.end())
      for (const WmiObject& o : it->second) {
        if (!wmiDerivesFrom(o.className, className)) continue;
        auto place = s.places.find({key, lower(o.className)});
        // A provider registered to replace its class hides the described objects of exactly that
        // class, not those of its subclasses.
        if (place != s.places.end() && place->second == WmiProviderPlace::InsteadOfDescribed) continue;
        described.push_back(o);
        describedClasses.insert(lower(o.className));
      }
    for (const auto& [k, provider] : s.providers) {
      if (k.first != key || !wmiDerivesFrom(k.second, className)) continue;
      auto place = s.places.find(k);
      // This provider gives way once an object of its class was kept above, which is why the
      // described objects are walked first. With neither of these two places, provider and
      // described objects both appear.
      if (place != s.places.end() && place->second == WmiProviderPlace::UnlessDescribed && describedClasses.count(k.second))
        continue;
      providers.emplace_back(k.second, provider);
    }
  }
  // A class is known if the schema lists it or something supplies it, so an unlisted class with a
  // provider counts even when the provider returns nothing.
  known = !providers.empty() || !described.empty() || schemaClass(className);
  std::vector<WmiObject> all;
  for (auto& [cls, provider] : providers) {
    // Runs without the lock: a provider that itself queries this service would otherwise wait for
    // a mutex its own thread holds.
    std::vector<WmiObject> made = provider();
    all.insert(all.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  }
  // Described objects follow those of all the providers, whatever their class.
  all.insert(all.end(), described.begin(), described.end());
  for (WmiObject& o : all) addSystemProperties(spelledNamespace(key), o);
  return all;
}

bool samePath(const WmiPath& a, const WmiPath& b) {
  // Server and namespace are not compared. Keys match by name in any order, so X.A=1,B=2 equals
  // X.B=2,A=1, and the equal count rules out a path that names just some of them.
  if (!equalNoCase(a.className, b.className) || a.keys.size() != b.keys.size() || a.singleton != b.singleton)
    return false;
  for (const auto& key : a.keys) {
    auto it = std::find_if(b.keys.begin(), b.keys.end(), [&](const auto& k) { return equalNoCase(k.first, key.first); });
    if (it == b.keys.end() || lower(it->second) != lower(key.second)) return false;
  }
  return true;
}

// The objects of the classes one query reaches, each class's taken once with their own paths: an
// association's far ends would otherwise have every provider of their class run again for each end.
class ClassSnapshots {
 public:
  explicit ClassSnapshots(const std::string& key) : key_(key) {}

  // The first request for a class takes its objects, later ones reuse them. The pointer returned
  // stays valid as long as this object: map nodes do not move and a stored list is not changed
  // again.
  const WmiObject* find(const WmiPath& path) {
    auto taken = classes_.find(lower(path.className));
    if (taken == classes_.end()) {
      bool known = false;
      std::vector<Held> held;
      for (WmiObject& o : instancesOf(key_, path.className, known)) {
        // The path is worked out before the object is moved into the list on the next line.
        auto own = parseWmiPath(wmiRelativePath(o));
        held.push_back({std::move(own), std::move(o)});
      }
      // Stored even when empty, so a class without objects is not asked for again.
      taken = classes_.emplace(lower(path.className), std::move(held)).first;
    }
    for (const Held& h : taken->second)
      if (h.path && samePath(*h.path, path)) return &h.object;
    return nullptr;
  }

 private:
  struct Held {
    std::optional<WmiPath> path;
    WmiObject object;
  };
  // A reference: the caller's key has to outlive the snapshots.
  const std::string& key_;
  std::map<std::string, std::vector<Held>> classes_;
};

bool objectAt(const std::string& key, const WmiPath& path, WmiObject& object) {
  ClassSnapshots classes(key);
  const WmiObject* found = classes.find(path);
  // Copied because the snapshots end with this function. If nothing is found, the caller's object
  // is left as it was.
  if (found) object = *found;
  return found != nullptr;
}

std::vector<WmiObject> associatorsOf(const std::string& key, const Query& q, std::uint32_t& error) {
  std::vector<WmiObject> result;
  auto path = parseWmiPath(q.objectPath);
  if (!path) {
    // Error is written only here, so the caller sets it to 0 beforehand.
    error = wbemInvalidObjectPath;
    return result;
  }
  // Relative paths already returned, shared by the association classes: an object reached through
  // two of them is listed once.
  std::set<std::string> seen;
  ClassSnapshots farEnds(key);
  std::vector<std::string> assocClasses;
  if (!q.assocClass.empty()) {
    assocClasses.push_back(q.assocClass);
  } else {
    for (const SchemaClass& c : schema())
      if (!c.abstract && referencesOf(c.name)) assocClasses.push_back(c.name);
  }
  for (const std::string& assoc : assocClasses) {
    const auto* refs = referencesOf(assoc);
    // A class that is not an association gives an empty result, not an error.
    if (!refs) continue;
    bool known = false;
    for (const WmiObject& a : instancesOf(key, assoc, known)) {
      for (const auto& [first, second] : *refs) {
        const WmiValue* one = a.find(first);
        const WmiValue* other = a.find(second);
        // The swap after the first turn lets the queried object stand at either end: a drive leads
        // to its partitions, and a partition leads back to its drive.
        for (int turn = 0; turn < 2; ++turn, std::swap(one, other)) {
          if (!one || !other) continue;
          auto end = parseWmiPath(one->text);
          if (!end || !samePath(*end, *path)) continue;
          auto far = parseWmiPath(other->text);
          // The class is checked from the path alone, before the lookup below, which may have to
          // run that class's providers.
          if (!far || (!q.resultClass.empty() && !wmiDerivesFrom(far->className, q.resultClass))) continue;
          const WmiObject* o = farEnds.find(*far);
          // A reference to an object that does not exist is dropped. The path is recorded only for
          // an object that was found.
          if (!o || !seen.insert(lower(wmiRelativePath(*o))).second) continue;
          result.push_back(*o);
        }
      }
    }
  }
  return result;
}

const char* cimTypeName(WmiType t) {
  switch (t) {
    case WmiType::Int8: return "sint8";
    case WmiType::UInt8: return "uint8";
    case WmiType::Int16: return "sint16";
    case WmiType::UInt16: return "uint16";
    case WmiType::Int32: return "sint32";
    case WmiType::UInt32: return "uint32";
    case WmiType::Int64: return "sint64";
    case WmiType::UInt64: return "uint64";
    case WmiType::Real32: return "real32";
    case WmiType::Real64: return "real64";
    case WmiType::Boolean: return "boolean";
    default: return "string";
  }
}

// Text XML 1.0 can carry, escaped; other bytes become "?".
std::string xmlText(const std::string& text) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up pass through as they are; as negative values they would
  // fall under the control character test and become "?".
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c);
    }
  }
  return out;
}

std::string scalarText(const WmiValue& v) {
  switch (v.type) {
    case WmiType::String: return v.text;
    case WmiType::Boolean: return v.integer ? "TRUE" : "FALSE";
    case WmiType::UInt64: return std::to_string(static_cast<std::uint64_t>(v.integer));
    case WmiType::Real32: case WmiType::Real64: return std::to_string(v.real);
    default: return std::to_string(v.integer);
  }
}

void propertyText(std::string& out, const std::string& name, const WmiValue& v, const std::string& origin,
                  bool key) {
  std::string attributes = " NAME=\"" + xmlText(name) + "\" CLASSORIGIN=\"" + xmlText(origin) + "\"";
  std::string qualifier = key ? "<QUALIFIER NAME=\"key\" TYPE=\"boolean\"><VALUE>TRUE</VALUE></QUALIFIER>" : "";
  if (v.type == WmiType::Array) {
    out += "<PROPERTY.ARRAY" + attributes + " TYPE=\"" + cimTypeName(v.elementType) + "\">" + qualifier + "<VALUE.ARRAY>";
    // An array keeps its values as raw bytes or as elements; what is present in either is written,
    // bytes first.
    for (std::uint8_t b : v.bytes) out += "<VALUE>" + std::to_string(b) + "</VALUE>";
    for (const WmiValue& e : v.elements) out += "<VALUE>" + xmlText(scalarText(e)) + "</VALUE>";
    out += "</VALUE.ARRAY></PROPERTY.ARRAY>";
    return;
  }
  out += "<PROPERTY" + attributes + " TYPE=\"" + cimTypeName(v.type) + "\">" + qualifier;
  // A property without a value gets no VALUE element, which keeps it apart from one whose text is
  // empty.
  if (v.type != WmiType::Null && v.type != WmiType::Empty) out += "<VALUE>" + xmlText(scalarText(v)) + "</VALUE>";
  out += "</PROPERTY>";
}

}  // namespace

const WmiValue* WmiObject::find(const std::string& name) const {
  // Ordinary properties are searched first and hide a system property of the same name. The
  // pointer leads into this object and lasts until its lists change.
  std::string key = lower(name);
  for (const auto& [n, v] : properties)
    if (lower(n) == key) return &v;
  for (const auto& [n, v] : systemProperties)
    if (lower(n) == key) return &v;
  return nullptr;
}

std::optional<WmiPath> parseWmiPath(const std::string& text) {
  WmiPath path;
  std::string rest = text;
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.erase(rest.begin());
  // The namespace part ends at the first colon outside quotes.
  std::size_t colon = std::string::npos;
  bool inQuote = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') inQuote = !inQuote;
    // From the first unquoted "." or "=" on the text belongs to the keys, so a colon after it does
    // not end a namespace.
    if (!inQuote && (rest[i] == '.' || rest[i] == '=')) break;
    if (!inQuote && rest[i] == ':') {
      colon = i;
      break;
    }
  }
  if (colon != std::string::npos) {
    std::string prefix = rest.substr(0, colon);
    for (char& c : prefix)
      if (c == '/') c = '\\';
    // "\\HOST\root\cimv2:Win32_Bus" gives the server HOST and the namespace root\cimv2, while
    // "root/cimv2:Win32_Bus" gives the namespace alone. A server with no namespace after it is
    // refused.
    if (prefix.compare(0, 2, "\\\\") == 0) {
      std::size_t end = prefix.find('\\', 2);
      if (end == std::string::npos) return std::nullopt;
      path.server = prefix.substr(2, end - 2);
      path.nameSpace = prefix.substr(end + 1);
    } else {
      path.nameSpace = prefix;
    }
    rest = rest.substr(colon + 1);
  }
  Lexer lex{rest};
  auto cls = lex.word();
  if (!cls) return std::nullopt;
  path.className = *cls;
  // A class name alone is the path of the class itself: no keys and not a singleton, which is how
  // wmiGetObject recognises it.
  if (lex.end()) return path;
  if (lex.punct('=')) {
    if (!lex.punct('@') || !lex.end()) return std::nullopt;
    path.singleton = true;
    return path;
  }
  if (!lex.punct('.')) return std::nullopt;
  do {
    auto name = lex.word();
    if (!name || !lex.punct('=')) return std::nullopt;
    if (auto t = lex.quoted()) {
      path.keys.emplace_back(*name, *t);
    } else {
      bool negative = lex.punct('-');
      auto number = lex.word();
      if (!number) return std::nullopt;
      // Numbers stay as the text that was written, sign included. samePath compares that text, so
      // 0x10 and 16 are different keys.
      path.keys.emplace_back(*name, (negative ? "-" : "") + *number);
    }
  } while (lex.punct(','));
  if (!lex.end()) return std::nullopt;
  return path;
}

std::string wmiRelativePath(const WmiObject& object) {
  const SchemaClass* own = schemaClass(object.className);
  const std::vector<const char*>* keysOf = nullptr;
  // Climbs until a class lists keys, and stops there. Win32_DiskDrive lists DeviceID itself, so
  // the four keys of CIM_LogicalDevice are not used for it.
  for (const SchemaClass* c = own; c && !keysOf; c = *c->superclass ? schemaClass(c->superclass) : nullptr)
    if (!c->keys.empty()) keysOf = &c->keys;
  static const std::vector<const char*> none;
  const std::vector<const char*>& keys = keysOf ? *keysOf : none;
  std::string name = own ? own->name : object.className;
  if (keys.empty()) return name + "=@";
  std::string path = name + ".";
  bool first = true;
  for (const char* k : keys) {
    const WmiValue* v = nullptr;
    for (const auto& [n, value] : object.properties)
      if (equalNoCase(n, k)) v = &value;
    // Keys the object lacks are left out. If none is present the path ends as "=@", the same form
    // as for a class without keys or one the schema does not list.
    if (!v) continue;
    if (!first) path += ",";
    path += std::string(k) + "=" + keyText(v);
    first = false;
  }
  return first ? name + "=@" : path;
}

std::string wmiFullPath(const std::string& nameSpace, const WmiObject& object) {
  std::string ns = namespaceKey(nameSpace);
  return "\\\\" + wmiServerName() + "\\" + ns + ":" + wmiRelativePath(object);
}

std::string wmiServerName() {
  // Read once per process, so the paths handed out and the names namespaceKey compares keep
  // agreeing even if the host is renamed.
  static const std::string name = [] {
    // Zeroed and filled to one byte less than its size, so the name is terminated even if it was
    // cut short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return std::string("LOCALHOST");
    std::string n = host;
    // Just the part before the first dot is kept: "box.lan" becomes "BOX".
    n = n.substr(0, n.find('.'));
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  }();
  return name;
}

std::string wmiSuperclass(const std::string& className) {
  const SchemaClass* c = schemaClass(className);
  return c ? c->superclass : std::string();
}

bool wmiDerivesFrom(const std::string& className, const std::string& ancestor) {
  std::string_view cls = className;
  // A class counts as derived from itself, even one the schema does not list. The table's longest
  // chain, from Win32_VideoController, has seven classes; the limit of 16 ends the walk should an
  // edit make the superclasses circular.
  for (int depth = 0; !cls.empty() && depth < 16; ++depth) {
    if (equalNoCase(cls, ancestor)) return true;
    const SchemaClass* c = schemaClass(cls);
    cls = c ? std::string_view(c->superclass) : std::string_view();
  }
  return false;
}

bool wmiClassIsAbstract(const std::string& className) {
  const SchemaClass* c = schemaClass(className);
  return c && c->abstract;
}

WmiValue wmiString(const std::string& text) {
  WmiValue v;
  v.type = WmiType::String;
  v.text = text;
  return v;
}

WmiValue wmiInteger(WmiType type, std::int64_t value) {
  WmiValue v;
  v.type = type;
  v.integer = value;
  return v;
}

bool wmiNamespaceExists(const std::string& nameSpace) {
  std::string key = namespaceKey(nameSpace);
  // These two exist even with nothing stored. Another namespace exists once setWmiObjects has
  // named it; a provider alone does not create it.
  if (key == "root\\cimv2" || key == "root\\wmi") return true;
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.objects.count(key) != 0;
}

std::uint32_t wmiQuery(const std::string& nameSpace, const std::string& query, std::vector<WmiObject>& result) {
  result.clear();
  if (!wmiNamespaceExists(nameSpace)) return wbemInvalidNamespace;
  auto q = parseQuery(query);
  if (!q) return wbemInvalidQuery;
  std::string key = namespaceKey(nameSpace);
  if (q->associators) {
    std::uint32_t error = 0;
    result = associatorsOf(key, *q, error);
    return error;
  }
  bool known = false;
  // An unlisted class with no objects is an error in root\wmi alone; elsewhere the query succeeds
  // with an empty result.
  std::vector<WmiObject> all = instancesOf(key, q->className, known);
  // root\wmi's classes are the drivers' own: one that no driver publishes (no objects) does not exist.
  if (key == "root\\wmi" && all.empty() && !schemaClass(q->className)) return wbemInvalidClass;
  for (WmiObject& o : all) {
    // Conditions are tested on the full object, before the columns are picked, so WHERE may use a
    // property that SELECT does not name.
    if (!matches(o, *q)) continue;
    if (!q->columns.empty()) {
      WmiObject picked;
      picked.className = o.className;
      // Kept whatever the columns are. The paths in them were built from the full object, so they
      // stay right even when the key was not selected.
      picked.systemProperties = o.systemProperties;
      for (const std::string& column : q->columns)
        for (const auto& [n, v] : o.properties)
          if (equalNoCase(n, column)) picked.properties.emplace_back(n, v);
      o = std::move(picked);
    }
    result.push_back(std::move(o));
  }
  return 0;
}

std::uint32_t wmiEnumerateInstances(const std::string& nameSpace, const std::string& className,
                                    std::vector<WmiObject>& result) {
  result.clear();
  if (!wmiNamespaceExists(nameSpace)) return wbemInvalidNamespace;
  bool known = false;
  result = instancesOf(namespaceKey(nameSpace), className, known);
  // A listed class without instances succeeds with an empty result; the error is for a class that
  // nothing knows.
  return known ? 0 : wbemInvalidClass;
}

std::uint32_t wmiEnumerateClasses(const std::string& nameSpace, const std::string& superclass,
                                  std::vector<WmiObject>& result) {
  result.clear();
  if (!wmiNamespaceExists(nameSpace)) return wbemInvalidNamespace;
  if (!superclass.empty() && !schemaClass(superclass)) return wbemInvalidClass;
  for (const SchemaClass& c : schema()) {
    // Descendants at every depth are returned, but not the superclass itself.
    if (equalNoCase(c.name, superclass) || (!superclass.empty() && !wmiDerivesFrom(c.name, superclass))) continue;
    WmiObject o;
    o.className = c.name;
    WmiValue genus;
    genus.type = WmiType::Int32;
    genus.integer = 1;
    o.systemProperties = {{"__GENUS", genus}, {"__CLASS", textValue(c.name)}, {"__SUPERCLASS", textValue(c.superclass)},
                          {"__RELPATH", textValue(c.name)}, {"__SERVER", textValue(wmiServerName())},
                          {"__NAMESPACE", textValue(namespaceKey(nameSpace))}};
    o.systemProperties.emplace_back(
        "__PATH", textValue("\\\\" + wmiServerName() + "\\" + namespaceKey(nameSpace) + ":" + c.name));
    result.push_back(std::move(o));
  }
  return 0;
}

std::uint32_t wmiGetObject(const std::string& nameSpace, const std::string& path, WmiObject& object) {
  // Emptied first, so a failed call leaves no old object behind.
  object = WmiObject();
  auto parsed = parseWmiPath(path);
  if (!parsed) return wbemInvalidObjectPath;
  // A namespace written in the path takes precedence over the argument.
  std::string ns = parsed->nameSpace.empty() ? nameSpace : parsed->nameSpace;
  if (!wmiNamespaceExists(ns)) return wbemInvalidNamespace;
  if (parsed->keys.empty() && !parsed->singleton) {
    std::vector<WmiObject> classes;
    wmiEnumerateClasses(ns, "", classes);
    for (WmiObject& c : classes)
      if (equalNoCase(c.className, parsed->className)) {
        object = std::move(c);
        return 0;
      }
    return wbemNotFound;
  }
  return objectAt(namespaceKey(ns), *parsed, object) ? 0 : wbemNotFound;
}

std::string wmiObjectText(const WmiObject& object, bool excludeSystemProperties, bool includeQualifiers) {
  const SchemaClass* c = schemaClass(object.className);
  std::string name = c ? c->name : object.className;
  std::string out = "<INSTANCE CLASSNAME=\"" + xmlText(name) + "\">";
  if (includeQualifiers && c && c->abstract)
    out += "<QUALIFIER NAME=\"abstract\" TYPE=\"boolean\"><VALUE>TRUE</VALUE></QUALIFIER>";
  if (!excludeSystemProperties)
    for (const auto& [n, v] : object.systemProperties) propertyText(out, n, v, "___SYSTEM", false);
  for (const auto& [n, v] : object.properties) {
    // The structured binding is captured through "&n = n" because C++17 lambdas cannot capture one
    // directly.
    bool key = includeQualifiers && c &&
               std::any_of(c->keys.begin(), c->keys.end(), [&, &n = n](const char* k) { return equalNoCase(k, n); });
    propertyText(out, n, v, name, key);
  }
  out += "</INSTANCE>";
  return out;
}

namespace {
struct Apartment {
  int joins = 0;
  bool multithreaded = false;
};
// Per thread, so one thread's joins and mode do not affect another's.
thread_local Apartment apartment;
std::mutex securityMutex;
bool securitySet = false;
}  // namespace

std::int32_t comInitialize(bool multithreaded) {
  if (apartment.joins > 0) {
    // Refused without being counted, so the caller must not pair this result with comUninitialize.
    if (apartment.multithreaded != multithreaded) return comChangedMode;
    ++apartment.joins;
    // A repeated join is a success that counts: it needs a comUninitialize of its own.
    return comSFalse;
  }
  apartment.joins = 1;
  apartment.multithreaded = multithreaded;
  return 0;
}

void comUninitialize() {
  // A surplus call is ignored. Once the count is back to 0, the thread may join again in the other
  // mode.
  if (apartment.joins > 0) --apartment.joins;
}

std::int32_t comInitializeSecurity() {
  std::lock_guard<std::mutex> guard(securityMutex);
  // Set once for the whole process and not cleared again, so later calls from whatever thread are
  // too late.
  if (securitySet) return comTooLate;
  securitySet = true;
  return 0;
}

void setWmiObjects(std::vector<WmiNamespaceObjects> objects) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.mutex);
  // Replaces the stored objects of every namespace, but leaves the providers registered.
  s.objects.clear();
  for (auto& n : objects) {
    // Creates the namespace even if its list is empty. Entries whose names normalise to the same
    // key are put together.
    auto& list = s.objects[namespaceKey(n.nameSpace)];
    for (auto& o : n.objects) list.push_back(std::move(o));
  }
}

void setWmiClassProvider(const std::string& nameSpace, const std::string& className, WmiClassProvider provider,
                         WmiProviderPlace place) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto key = std::make_pair(namespaceKey(nameSpace), lower(className));
  if (provider) {
    s.providers[key] = std::move(provider);
    s.places[key] = place;
  } else {
    // An empty provider removes the registration. A query that has already copied the old one may
    // still call it afterwards.
    s.providers.erase(key);
    s.places.erase(key);
  }
}

}  // namespace platform
