/*
 * Answers WMI queries from memory. A query is parsed first, then the objects of its class are
 * gathered from a provider callback and from the installed objects, filtered by the where clause
 * and cut down to the selected columns. Both sources sit in one shared store behind one mutex,
 * under lower-cased names, so the spelling of a namespace or class does not matter.
 */
#include "platform/wmi.h"

#include <cctype>
#include <map>
#include <mutex>
#include <optional>

namespace platform {
namespace {

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "\\.\root\wmi" → "root\wmi".
std::string namespaceKey(const std::string& name) {
  std::string key = lower(name);
  // Slashes are unified before the prefix test, so "//./ROOT/WMI/" also ends as "root\wmi".
  for (auto& c : key)
    if (c == '/') c = '\\';
  for (const char* prefix : {"\\\\.\\", "\\\\localhost\\"}) {
    std::string p = prefix;
    if (key.compare(0, p.size(), p) == 0) {
      key = key.substr(p.size());
      break;
    }
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

struct Service {
  std::mutex mutex;
  std::map<std::string, std::vector<WmiObject>> objects;
  std::map<std::pair<std::string, std::string>, WmiClassProvider> providers;
};

// Built on first use, so it is ready even for a caller that runs during static initialization.
Service& service() {
  static Service s;
  return s;
}

struct Query {
  std::vector<std::string> columns;  // empty: all
  std::string className;
  std::string whereName;
  std::optional<std::string> whereText;
  std::optional<std::int64_t> whereNumber;
};

// One token: a word, a quoted text, or a single punctuation character.
struct Lexer {
  // A reference, so the query text must outlive the lexer.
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
  // Consumes the character only when it matches, which lets the parser try an optional one and go
  // on.
  bool punct(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  std::optional<std::string> quoted() {
    blanks();
    if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return std::nullopt;
    char q = s[i++];
    std::size_t start = i;
    while (i < s.size() && s[i] != q) ++i;
    // An unclosed quote leaves i at the end, so the parser's attempt at a number fails too and the
    // query is refused.
    if (i >= s.size()) return std::nullopt;
    // The length uses i before its increment, which then steps over the closing quote.
    return s.substr(start, i++ - start);
  }
};

std::optional<Query> parseQuery(const std::string& text) {
  Lexer lex{text};
  Query q;
  auto select = lex.word();
  if (!select || lower(*select) != "select") return std::nullopt;
  if (!lex.punct('*')) {
    do {
      auto column = lex.word();
      if (!column) return std::nullopt;
      q.columns.push_back(*column);
    } while (lex.punct(','));
  }
  auto from = lex.word();
  if (!from || lower(*from) != "from") return std::nullopt;
  auto cls = lex.word();
  if (!cls) return std::nullopt;
  q.className = *cls;
  // Without a where clause whereName stays empty, and matches() then accepts every object.
  if (lex.end()) return q;
  auto where = lex.word();
  if (!where || lower(*where) != "where") return std::nullopt;
  auto name = lex.word();
  if (!name || !lex.punct('=')) return std::nullopt;
  q.whereName = *name;
  if (auto t = lex.quoted()) {
    q.whereText = *t;
  } else {
    // The sign is taken before word(), which would otherwise read the hyphen as part of the
    // number.
    bool negative = lex.punct('-');
    auto number = lex.word();
    if (!number) return std::nullopt;
    try {
      std::size_t used = 0;
      // Base 0 reads "0x1F" as 31; used then rejects trailing characters, as in "12ab", where only
      // two are read.
      std::int64_t v = std::stoll(*number, &used, 0);
      if (used != number->size()) return std::nullopt;
      q.whereNumber = negative ? -v : v;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (!lex.end()) return std::nullopt;
  return q;
}

bool matches(const WmiObject& object, const Query& q) {
  if (q.whereName.empty()) return true;
  const WmiValue* v = object.find(q.whereName);
  if (!v) return false;
  if (q.whereText) return v->type == WmiType::String && lower(v->text) == lower(*q.whereText);
  // No quoted text was given, so the parser has set whereNumber; the types listed here never equal
  // a number.
  switch (v->type) {
    case WmiType::String: case WmiType::Empty: case WmiType::Null: case WmiType::Array:
    case WmiType::Real32: case WmiType::Real64: return false;
    default: return v->integer == *q.whereNumber;
  }
}

}  // namespace

const WmiValue* WmiObject::find(const std::string& name) const {
  std::string key = lower(name);
  for (const auto& [n, v] : properties)
    if (lower(n) == key) return &v;
  return nullptr;
}

bool wmiNamespaceExists(const std::string& nameSpace) {
  std::string key = namespaceKey(nameSpace);
  if (key == "root\\cimv2" || key == "root\\wmi") return true;
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.mutex);
  // A namespace known only through a class provider does not count as existing.
  return s.objects.count(key) != 0;
}

std::uint32_t wmiQuery(const std::string& nameSpace, const std::string& query, std::vector<WmiObject>& result) {
  result.clear();
  // This check locks the service mutex itself, so it must stay outside the locked block below.
  if (!wmiNamespaceExists(nameSpace)) return wbemInvalidNamespace;
  auto q = parseQuery(query);
  if (!q) return wbemInvalidQuery;
  std::string key = namespaceKey(nameSpace), cls = lower(q->className);
  // The provider and the objects are copied out under the lock and used after its release, so a
  // provider may itself call these functions without deadlock.
  WmiClassProvider provider;
  std::vector<WmiObject> described;
  {
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.mutex);
    auto p = s.providers.find({key, cls});
    if (p != s.providers.end()) provider = p->second;
    auto it = s.objects.find(key);
    if (it != s.objects.end())
      for (const WmiObject& o : it->second)
        if (lower(o.className) == cls) described.push_back(o);
  }
  // root\wmi's classes are the drivers' own: one that no driver publishes does not exist there.
  if (key == "root\\wmi" && !provider && described.empty()) return wbemInvalidClass;
  // Provider objects come first, then the installed ones; duplicates are kept.
  std::vector<WmiObject> all;
  if (provider) all = provider();
  all.insert(all.end(), described.begin(), described.end());
  for (WmiObject& o : all) {
    // The filter sees the whole object, so the where property need not be among the selected
    // columns.
    if (!matches(o, *q)) continue;
    if (!q->columns.empty()) {
      WmiObject picked;
      // The picked properties follow the query's column order and spelling; a column the object
      // lacks is left out.
      picked.className = o.className;
      for (const std::string& column : q->columns)
        if (const WmiValue* v = o.find(column)) picked.properties.emplace_back(column, *v);
      o = std::move(picked);
    }
    result.push_back(std::move(o));
  }
  return 0;
}

void setWmiObjects(std::vector<WmiNamespaceObjects> objects) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.mutex);
  // Only the installed objects are replaced; class providers stay registered.
  s.objects.clear();
  for (auto& n : objects) {
    // The entry is made even for an empty object list, so the namespace then exists; two spellings
    // of one namespace share a list.
    auto& list = s.objects[namespaceKey(n.nameSpace)];
    for (auto& o : n.objects) list.push_back(std::move(o));
  }
}

void setWmiClassProvider(const std::string& nameSpace, const std::string& className, WmiClassProvider provider) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.mutex);
  auto key = std::make_pair(namespaceKey(nameSpace), lower(className));
  // An empty provider removes the registration.
  if (provider)
    s.providers[key] = std::move(provider);
  else
    s.providers.erase(key);
}

}  // namespace platform
