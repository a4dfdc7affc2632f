/*
 * Turns English caption keys into texts of the current language and lays out durations, dates and
 * times in that language's form. One process-wide state, filled by initLocalization and then by
 * the catalog loaders, is what every lookup reads. Each table insertion or switch raises a
 * counter, and the per-thread caches behind literal keys and printf formats compare it to know
 * when to look up again. Entries are also handed out by pointer, so a placeholder may be erased
 * only after the error tables have been redirected. The tables carry no lock: fill them before
 * other threads read.
 */
#include "common/text/translator.h"

#include <boost/date_time/c_time.hpp>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"

namespace {

struct TranslatorState {
  bool active = false;
  std::string language;
  // Node-based maps: the error tables keep pointers to their entries.
  std::map<std::string, std::string> strings;
  // Keys asked for before a translation was loaded. Their values stay empty, which
  // localizedEntryText reads as "show the key".
  std::map<std::string, std::string> placeholders;
};

// Built on the first call, so code running during static initialisation can already use it.
TranslatorState& state() {
  static TranslatorState translator;
  return translator;
}

// Counts the changes of the string table and of the switch, so texts kept from it are taken again.
std::atomic<unsigned> tableChanges{0};
// Relaxed order makes the count itself atomic but publishes nothing else; it does not make filling
// the tables while other threads read them permissible.
void noteTableChange() { tableChanges.fetch_add(1, std::memory_order_relaxed); }

// Module names and language codes become file names; one that could reach outside the current
// directory (a separator, "..") names no catalog at all.
bool isPlainFileNamePart(const std::string& part) {
  // Refuses ".." anywhere in the part, so "a..b" is turned down as well.
  if (part.empty() || part.find("..") != std::string::npos) return false;
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, fall below
  // 0x20 and get every non-ASCII name refused.
  for (unsigned char c : part) {
    if (c == '/' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

const XmlObject* firstChildNamed(const XmlObject& node, const char* name) {
  for (const XmlObject& child : node.getChildren())
    if (child.compareName(name) == 0) return &child;
  return nullptr;
}

// A missing child and an empty one both give "", so loadStringTable can skip either with one test.
std::string childText(const XmlObject& node, const char* name) {
  const XmlObject* child = firstChildNamed(node, name);
  return child ? child->getText() : std::string();
}

// Local time of the value (0: now); false when it cannot be converted.
bool localTime(int64_t time, std::tm& result) {
  // Since 0 stands for now, the first second of the epoch itself cannot be shown.
  std::time_t value = static_cast<std::time_t>(time == 0 ? platform::secondsSinceEpoch() : time);
  try {
    // Boost's wrapper throws where the C function would return null, for instance for a year that
    // does not fit std::tm.
    boost::date_time::c_time::localtime(&value, &result);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Indexed by tm_wday, where 0 is Sunday. The names double as catalog keys, so a changed spelling
// loses its translation.
const char* const weekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

enum class Form { fr, it, de, es, ja, zh, other };

// Codes are compared whole: "fr-CA" gets the English form, as does the empty language reported
// while localisation is off.
Form currentForm() {
  const std::string language = getCurrentLanguage();
  if (language == "fr") return Form::fr;
  if (language == "it") return Form::it;
  if (language == "de") return Form::de;
  if (language == "es") return Form::es;
  if (language == "ja") return Form::ja;
  if (language == "zh") return Form::zh;
  return Form::other;
}

std::string timeOf(const std::tm& t) {
  const int hour = t.tm_hour, minute = t.tm_min, second = t.tm_sec;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  switch (currentForm()) {
    case Form::fr:
    case Form::de:
      return formatString("%02d:%02d:%02d", hour, minute, second);
    case Form::it:
      return formatString("%d.%02d.%02d", hour, minute, second);
    case Form::es:
      return formatString("%02d:%02d:%02d", hour12, minute, second) + (hour < 12 ? " a.m." : " p.m.");
    case Form::ja:
    case Form::zh:
      return formatString("%d:%02d:%02d", hour, minute, second);
    case Form::other:
      break;
  }
  return formatString("%d:%02d:%02d", hour12, minute, second) + (hour < 12 ? " AM" : " PM");
}

std::string dateOf(const std::tm& t) {
  // std::tm counts months from 0 and years from 1900: tm_mon 2 with tm_year 114 is March 2014.
  const int day = t.tm_mday, month = t.tm_mon + 1, year = t.tm_year + 1900;
  switch (currentForm()) {
    case Form::fr:
    case Form::it:
    case Form::es:
      return formatString("%02d/%02d/%04d", day, month, year);
    case Form::de:
      return formatString("%02d.%02d.%04d", day, month, year);
    case Form::ja:
      return formatString("%04d/%02d/%02d", year, month, day);
    case Form::zh:
      return formatString("%04d/%d/%d", year, month, day);
    case Form::other:
      break;
  }
  return formatString("%d/%d/%04d", month, day, year);
}

}  // namespace

// Clearing frees entries the error tables may point to, so resetErrorTables has to run before any
// error text is looked up again. Pointers from findStringEntry or findOrAddPlaceholder end here
// too.
void initLocalization(const std::string& language) {
  TranslatorState& s = state();
  s.strings.clear();
  s.placeholders.clear();
  s.language = language;
  s.active = true;
  noteTableChange();
  resetErrorTables();
}

bool isLocalizationActive() { return state().active; }

// When the string table throws, the error table of that module is not loaded.
void loadMessageCatalog(const std::string& baseName) {
  loadStringTable(baseName);
  loadErrorTable(baseName);
}

void loadStringTable(const std::string& baseName) {
  TranslatorState& s = state();
  if (!s.active) return;
  // The language is checked here too, because initLocalization records whatever string it is
  // given.
  if (!isPlainFileNamePart(baseName) || !isPlainFileNamePart(s.language)) return;
  XmlObject catalog;
  if (!loadCatalogFile(catalog, baseName + "." + s.language + ".xml")) return;
  for (const XmlObject& entry : catalog.getChildren()) {
    const std::string key = childText(entry, "key");
    const std::string value = childText(entry, "value");
    // An empty value must stay out of the table: localizedEntryText could not tell it from a
    // placeholder.
    if (key.empty() || value.empty()) continue;
    auto inserted = s.strings.emplace(key, value);
    if (!inserted.second) continue;
    noteTableChange();
    auto placeholder = s.placeholders.find(key);
    if (placeholder != s.placeholders.end()) {
      // Redirect first, erase second: the other way round, the error tables would for a moment
      // hold a pointer to a freed entry. The new entry's address is final, as std::map does not
      // move its nodes.
      redirectErrorTableReferences(&*placeholder, &*inserted.first);
      s.placeholders.erase(placeholder);
    }
  }
}

bool loadCatalogFile(XmlObject& catalog, const std::string& name) {
  // False does not say why nothing was loaded; the steps below tell missing and empty files from
  // unreadable ones. A malformed catalog leaves by exception from this call.
  if (catalog.loadFromNamedFile(name)) return true;
  if (!platform::entryExists(name)) return false;
  std::string content;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  // Read again just to learn the reason. If this read succeeds, the file was readable but held
  // nothing, which counts as no catalog.
  if (platform::readFile(name, content, limits)) return false;
  throw std::runtime_error(name + " cannot be read: " + platform::readRefusalText());
}

namespace {

// While localisation is on, every apostrophe of a text shown becomes a grave accent.
std::string withGraveAccents(std::string text) {
  // Replacing single bytes cannot damage UTF-8, whose multibyte characters contain no byte below
  // 0x80.
  for (char& c : text)
    if (c == '\'') c = '`';
  return text;
}

}  // namespace

std::string getLocalizedString(const std::string& text) {
  const TranslatorState& s = state();
  if (!s.active) return text;
  auto it = s.strings.find(text);
  // The lookup uses the key with its apostrophes and the replacement comes last, so catalogs must
  // spell keys as the code does. Without an entry, "Can't open" comes back as "Can`t open".
  return withGraveAccents(it == s.strings.end() ? text : it->second);
}

namespace {

// A text kept for a key of the code, by the key's address; the key itself is kept too, since a const
// array on the stack may hold another key at the same address later.
struct KeptText {
  std::string key;
  std::string text;
  unsigned changes = 0;
  bool filled = false;
};

// Returns the entry for this address, marked unfilled when the key's bytes or the table count
// differ. The reference survives growth of the map, as unordered_map does not move its elements,
// but a later call may rewrite the text behind it.
KeptText& keptTextFor(const char* key, std::size_t length) {
  thread_local std::unordered_map<const char*, KeptText> kept;
  KeptText& entry = kept[key];
  const unsigned changes = tableChanges.load(std::memory_order_relaxed);
  // Sizes are compared first, so memcmp stays within both keys.
  if (entry.filled && entry.changes == changes && entry.key.size() == length &&
      std::memcmp(entry.key.data(), key, length) == 0)
    return entry;
  entry.key.assign(key, length);
  entry.changes = changes;
  // Stays false until the caller has stored the text, so a lookup that throws is tried again at
  // the next call.
  entry.filled = false;
  return entry;
}

}  // namespace

const std::string& translator_detail::localizedLiteral(const char* text, std::size_t room) {
  // strnlen stops at the array's end, so a key without a terminating NUL is not read past.
  KeptText& entry = keptTextFor(text, ::strnlen(text, room));
  if (!entry.filled) {
    // entry.key is a std::string, which selects the plain lookup and not the array template that
    // leads back here.
    entry.text = getLocalizedString(entry.key);
    entry.filled = true;
  }
  return entry.text;
}

// Walks the format once, adding a letter per argument: "%*d of %s" gives "iis". Signedness and
// base are not told apart, so %d and %x both give 'i'. After false, kinds holds just what was read
// up to that point and is not to be used.
bool printfArgumentKinds(const std::string& format, std::string& kinds) {
  kinds.clear();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0'I", format[i])) ++i;
    // Reads a width or a precision. A '*' takes an int argument of its own, ahead of the value it
    // applies to.
    auto number = [&] {
      if (i < format.size() && format[i] == '*') {
        kinds += 'i';
        ++i;
        return;
      }
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    };
    number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      number();
    }
    std::string length;
    while (i < format.size() && std::strchr("hlLqjzZt", format[i])) length += format[i++];
    // The format ended inside a conversion, as in "trailing %" or "%5".
    if (i >= format.size()) return false;
    const char conversion = format[i];
    if (std::strchr("diouxXc", conversion)) {
      // Shorter than int is passed as int; long double's "L" on an integer means long long.
      if (length.empty() || length == "h" || length == "hh" || conversion == 'c') kinds += 'i';
      else if (length == "l") kinds += 'l';
      else if (length == "ll" || length == "q" || length == "L") kinds += 'q';
      else if (length == "j") kinds += 'j';
      else if (length == "z" || length == "Z") kinds += 'z';
      else if (length == "t") kinds += 't';
      else return false;
    } else if (std::strchr("eEfFgGaA", conversion)) {
      // A float is passed as a double and "l" changes nothing here, so %f and %lf are one kind;
      // long double is another.
      if (length.empty() || length == "l") kinds += 'd';
      else if (length == "L") kinds += 'D';
      else return false;
    } else if (conversion == 's' || conversion == 'S') {
      if (length.empty() && conversion == 's') kinds += 's';
      else if (length == "l" || (length.empty() && conversion == 'S')) kinds += 'w';
      else return false;
    } else if (conversion == 'C' && length.empty()) {
      kinds += 'i';
    } else if (conversion == 'p' && length.empty()) {
      kinds += 'p';
    } else if (conversion == 'm' && length.empty()) {
      // The error text of errno: no argument.
    } else {
      // Also a "$" after a number: numbered arguments, whose order cannot be checked.
      return false;
    }
  }
  return true;
}

std::string formatLocalized(const char* format, ...) {
  // What the format comes to is kept per thread by the format's address (mostly a literal); a format
  // of a buffer of the caller's is kept too while there is room.
  struct KeptFormat {
    std::string key;
    std::string text;
    unsigned changes = 0;
    bool filled = false;
    // The key's own arguments cannot be read: the translation is given unformatted.
    bool unformatted = false;
    bool refused = false;
  };
  // Limits what a thread keeps when callers pass formats from ever new buffer addresses.
  constexpr std::size_t mostKept = 4096;
  thread_local std::unordered_map<const char*, KeptFormat> kept;
  const char* const at = format ? format : "";
  const std::size_t length = std::strlen(at);
  const unsigned changes = tableChanges.load(std::memory_order_relaxed);
  KeptFormat own;
  auto found = kept.find(at);
  // With the map full, an unknown address works in the local entry: the result is the same, but it
  // is worked out again at each call.
  KeptFormat& entry = found != kept.end() ? found->second : kept.size() < mostKept ? kept[at] : own;
  if (!entry.filled || entry.changes != changes || entry.key.size() != length ||
      std::memcmp(entry.key.data(), at, length) != 0) {
    entry.key.assign(at, length);
    entry.text = getLocalizedString(entry.key);
    entry.changes = changes;
    std::string wanted, offered;
    entry.unformatted = !printfArgumentKinds(entry.key, wanted);
    // Kinds must match in order as well as in number: "%d %s" gives "is", so a translation with
    // "%s %d", giving "si", is refused.
    entry.refused = !entry.unformatted && (!printfArgumentKinds(entry.text, offered) || offered != wanted);
    entry.filled = true;
  }
  // Must come before any formatting, since the arguments of such a key are unknown.
  if (entry.unformatted) return entry.text;
  const std::string* text = &entry.text;
  std::string untranslated;
  if (entry.refused) {
    debugPrint("The translation \"%s\" takes other arguments than \"%s\": the untranslated text is used\n",
               entry.text.c_str(), entry.key.c_str());
    // getLocalizedString would return the refused translation again, so the accents are applied to
    // the key directly.
    untranslated = state().active ? withGraveAccents(entry.key) : entry.key;
    text = &untranslated;
  }
  va_list args;
  // va_start needs the last named parameter itself, so it takes format and not the null-checked
  // copy.
  va_start(args, format);
  std::string result = formatStringV(text->c_str(), args);
  va_end(args);
  return result;
}

std::string getCurrentLanguage() { return state().active ? state().language : std::string(); }

std::string toUtf8(const std::string& text) {
  // Japanese text is read as code page 932, any other, or localisation off, in the ANSI code page.
  // The conversion passes through wide characters, so byte E9 becomes C3 A9.
  const unsigned int codePage = getCurrentLanguage() == "ja" ? 932u : codePageAnsi;
  return wideToMultiByte(multiByteToWide(text, codePage), codePageUtf8);
}

const LocalizedEntry* findStringEntry(const std::string& key) {
  TranslatorState& s = state();
  if (!s.active) return nullptr;
  auto it = s.strings.find(key);
  return it == s.strings.end() ? nullptr : &*it;
}

// Does not look in the string table. The pointer lasts until a catalog supplies the key, and just
// the error tables are redirected then, so other code should not keep it.
const LocalizedEntry* findOrAddPlaceholder(const std::string& key) {
  TranslatorState& s = state();
  if (!s.active) return nullptr;
  return &*s.placeholders.emplace(key, std::string()).first;
}

// Apostrophes stay as they are here, unlike in getLocalizedString.
std::string localizedEntryText(const LocalizedEntry* entry) {
  if (!entry) return std::string();
  return entry->second.empty() ? entry->first : entry->second;
}

std::string formatDuration(uint32_t seconds) {
  // 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds.
  const unsigned hours = seconds / 3600, minutes = (seconds % 3600) / 60, rest = seconds % 60;
  switch (currentForm()) {
    case Form::fr:
    case Form::de:
    case Form::es:
      return formatString("%02u:%02u:%02u", hours, minutes, rest);
    case Form::it:
      return formatString("%u.%02u.%02u", hours, minutes, rest);
    case Form::ja:
    case Form::zh:
      return formatString("%u:%02u:%02u", hours, minutes, rest);
    case Form::other:
      break;
  }
  // The hour is padded with a space to two places, " 1:02:05", and simply grows beyond that,
  // "100:00:00".
  return formatString("%2u:%02u:%02u", hours, minutes, rest);
}

std::string formatShortDuration(double seconds) {
  // Zero and negative durations end up here as well.
  if (seconds < 0.001) return "< 1 " + getLocalizedString("ms");
  if (seconds < 1)
    return formatString("%d %s", static_cast<int>(seconds * 1000), getLocalizedString("ms").c_str());
  // Durations beyond the 32-bit range are clamped rather than wrapped.
  const double whole = seconds >= 4294967295.0 ? 4294967295.0 : seconds;
  // The fraction is dropped, so 75.9 shows as 75 seconds. The clamp above is needed because
  // converting a double outside the target's range is undefined.
  return formatDuration(static_cast<uint32_t>(whole));
}

std::string formatTime(int64_t time) {
  std::tm t{};
  return localTime(time, t) ? timeOf(t) : std::string();
}

std::string formatDate(int64_t time) {
  std::tm t{};
  return localTime(time, t) ? dateOf(t) : std::string();
}

std::string formatDateTime(int64_t time) {
  // Now is taken once, so both halves show the same instant.
  std::tm t{};
  // Just the separator, as if both halves were empty; callers cannot test for an empty string
  // here.
  if (!localTime(time, t)) return " ";
  return dateOf(t) + " " + timeOf(t);
}

std::string formatLongDate(int64_t time) {
  std::tm t{};
  if (!localTime(time, t)) return std::string();
  const int day = t.tm_mday, month = t.tm_mon + 1, year = t.tm_year + 1900;
  // The remainder keeps the index inside the name table.
  const std::string weekday = getLocalizedString(weekdayNames[t.tm_wday % 7]);
  const std::string monthName = getLocalizedString(monthNames[t.tm_mon % 12]);
  switch (currentForm()) {
    case Form::fr:
    case Form::it:
      return formatString("%s %d %s %04d", weekday.c_str(), day, monthName.c_str(), year);
    case Form::de:
      return formatString("%s, %d. %s %04d", weekday.c_str(), day, monthName.c_str(), year);
    case Form::es:
      return formatString("%s, %02d de %s de %04d", weekday.c_str(), day, monthName.c_str(), year);
    case Form::ja:
    case Form::zh:
      // This form is all numbers; the weekday and month name looked up above are not used.
      return formatString("%04d\xE5\xB9\xB4%d\xE6\x9C\x88%d\xE6\x97\xA5", year, month, day);
    case Form::other:
      break;
  }
  return formatString("%s, %s %02d, %04d", weekday.c_str(), monthName.c_str(), day, year);
}

namespace translator_testing {
void deactivateLocalization() {
  TranslatorState& s = state();
  s.active = false;
  s.language.clear();
  s.strings.clear();
  s.placeholders.clear();
  // Switching off counts as a change too: otherwise a kept "Can`t open" would still be handed out
  // in place of "Can't open".
  noteTableChange();
  resetErrorTables();
  deactivateErrorTables();
}
}  // namespace translator_testing
