// The process-wide translator (caption keys, which are English texts, to texts of the current language,
// from message catalogs) and the localized texts of durations, dates and times.
//
// Localisation is off until initLocalization: every text then comes back unchanged and every date in
// the English form. The tables are filled while a process sets itself up and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class XmlObject;

// One entry of the string table or of the placeholder table. Entries keep their address for as long as
// they exist, so the error tables refer to them by pointer.
using LocalizedEntry = std::pair<const std::string, std::string>;

// Empties both tables, records the language, switches localisation on and resets the error tables.
void initLocalization(const std::string& language);
bool isLocalizationActive();
// The module's string table ("<base>.<language>.xml"), then its error table ("<base>.err.xml"), both
// from the current directory.
void loadMessageCatalog(const std::string& baseName);
// Does nothing while localisation is off. A missing or empty catalog adds nothing; one that is not
// well-formed, or cannot be read, throws with the catalog's name (a component that cannot start for it has
// nothing else to say which file to mend). The first definition of a key wins.
void loadStringTable(const std::string& baseName);
// A message or error catalog of the current directory into `catalog`: false when there is none or it is
// empty. One that is there but cannot be read (larger than the limit of files from outside, a FIFO, a
// directory) throws with its name and why, as a malformed one does: taken for missing, its texts would
// be lost without a word.
bool loadCatalogFile(XmlObject& catalog, const std::string& name);

// The translation of the text, or the text itself; while localisation is on, every apostrophe of the
// result becomes a grave accent.
std::string getLocalizedString(const std::string& text);
namespace translator_detail {
// `room`: the array's size; the key ends at its first NUL.
const std::string& localizedLiteral(const char* text, std::size_t room);
}  // namespace translator_detail
// The same for a key written in the code: looked up once per thread while the tables stay as they are,
// and handed out from there (a decoder asks for the same captions tens of thousands of times). A changed
// table gives the new text at the next call.
template <std::size_t N>
const std::string& getLocalizedString(const char (&text)[N]) {
  return translator_detail::localizedLiteral(text, N);
}
// A buffer the caller may write again is no key to keep.
template <std::size_t N>
void getLocalizedString(char (&text)[N]) = delete;
// Whether a value another part wrote as `word` in the run's language is that word: the word itself, or
// its translation.
template <std::size_t N>
bool isWordOrItsTranslation(const std::string& value, const char (&word)[N]) {
  return value == word || value == getLocalizedString(word);
}
// The printf format's translation formatted with the arguments. A translation that would take other
// arguments than the format itself (another number, kind or order of them, "%n", numbered arguments,
// a conversion cut off) is not used: the format is, as for a key without a translation.
std::string formatLocalized(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The arguments a printf format reads, one letter each, in order (integer widths told apart); false
// for a format that writes through an argument (%n), numbers its arguments or has a conversion it
// cannot read.
bool printfArgumentKinds(const std::string& format, std::string& kinds);

// The language while localisation is on, else empty.
std::string getCurrentLanguage();
// The text, read in the current language's code page, as UTF-8.
std::string toUtf8(const std::string& text);

// The string-table entry of the key; null while localisation is off or when there is none.
const LocalizedEntry* findStringEntry(const std::string& key);
// The placeholder of the key, added with an empty value when absent; null while localisation is off.
const LocalizedEntry* findOrAddPlaceholder(const std::string& key);
// An entry's value when not empty, else its key; empty for none.
std::string localizedEntryText(const LocalizedEntry* entry);

// Hours (not limited to 23), minutes and seconds.
std::string formatDuration(uint32_t seconds);
// Below a second in milliseconds, else as formatDuration.
std::string formatShortDuration(double seconds);
// Local time; a time value of 0 means now. Empty when the value cannot be converted.
std::string formatTime(int64_t time = 0);
std::string formatDate(int64_t time = 0);
std::string formatDateTime(int64_t time = 0);
std::string formatLongDate(int64_t time = 0);

namespace translator_testing {
// Tests share one process: this puts the translator back to its state at program start.
void deactivateLocalization();
}  // namespace translator_testing
