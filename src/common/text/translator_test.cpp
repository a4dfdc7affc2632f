#include "common/text/translator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/text/catalogtestsupport.h"
#include "common/text/zunerror.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

using catalogtest::catalogDir;

class TranslatorTest : public catalogtest::CatalogTest {};

// A local time value with the given fields, so the expected texts do not depend on the time zone.
int64_t localTimeOf(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

TEST_F(TranslatorTest, WithoutLocalisationTextsComeBackUnchanged) {
  loadMessageCatalog("common");  // ignored while off
  EXPECT_FALSE(isLocalizationActive());
  EXPECT_EQ(getLocalizedString("Disk failed"), "Disk failed");
  EXPECT_EQ(getLocalizedString("Can't open"), "Can't open");
  EXPECT_EQ(getCurrentLanguage(), "");
  EXPECT_EQ(findStringEntry("Disk failed"), nullptr);
  EXPECT_EQ(findOrAddPlaceholder("Disk failed"), nullptr);
  EXPECT_EQ(formatDuration(3725), " 1:02:05");
}

TEST_F(TranslatorTest, CatalogEntriesTranslateAndEverythingElseComesBackAsItsKey) {
  initLocalization("fr");
  loadMessageCatalog("common");
  loadMessageCatalog("extra");
  loadMessageCatalog("nosuchmodule");  // missing: adds nothing, no error
  loadStringTable("empty");            // empty file: adds nothing
  EXPECT_EQ(getCurrentLanguage(), "fr");
  struct Case {
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"Disk failed", "Disque en panne"},
      {"Can't open", "Impossible d`ouvrir"},  // element names ignore case; apostrophes become grave accents
      {"No entry for 'this'", "No entry for `this`"},
      {"Empty value", "Empty value"},  // an entry with an empty value is skipped
      {"Without key", "Without key"},
      {"Shared key", "from common"},  // the first definition wins, within and across catalogs
      {"Cable loose", "Câble desserré"},
      {"disk failed", "disk failed"},  // keys compare exactly
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getLocalizedString(c.key), c.expected) << c.key;

  const LocalizedEntry* entry = findStringEntry("Disk failed");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(localizedEntryText(entry), "Disque en panne");
  const LocalizedEntry* placeholder = findOrAddPlaceholder("Never translated");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(findOrAddPlaceholder("Never translated"), placeholder);
  EXPECT_EQ(localizedEntryText(placeholder), "Never translated");
  EXPECT_EQ(localizedEntryText(nullptr), "");
}

TEST_F(TranslatorTest, MissingCatalogsForTheLanguageLeaveKeysUntranslated) {
  initLocalization("de");
  loadMessageCatalog("common");
  EXPECT_EQ(getLocalizedString("Disk failed"), "Disk failed");
  EXPECT_EQ(getLocalizedString("Can't open"), "Can`t open");
}

TEST_F(TranslatorTest, ANewInitialisationStartsFromEmptyTables) {
  initLocalization("fr");
  loadMessageCatalog("common");
  ASSERT_EQ(getLocalizedString("Disk failed"), "Disque en panne");
  initLocalization("fr");
  EXPECT_EQ(getLocalizedString("Disk failed"), "Disk failed");
}

// Texts of keys written in the code and formats are kept per thread: each must still follow every change
// of the tables, and a key held in an array of the stack is another key once the array holds another.
TEST_F(TranslatorTest, KeptTextsFollowTheTablesAndTheirKeys) {
  const auto both = [] { return getLocalizedString("Disk failed") + "|" + formatLocalized("Slot %d", 3); };
  EXPECT_EQ(both(), "Disk failed|Slot 3");
  initLocalization("fr");
  EXPECT_EQ(both(), "Disk failed|Slot 3");
  loadMessageCatalog("common");
  EXPECT_EQ(both(), "Disque en panne|Slot 3");
  loadStringTable("formats");
  EXPECT_EQ(both(), "Disque en panne|Emplacement 3");
  // Another thread keeps texts of its own, from the same tables.
  std::string fromThread;
  std::thread([&] { fromThread = both(); }).join();
  EXPECT_EQ(fromThread, "Disque en panne|Emplacement 3");
  initLocalization("fr");
  EXPECT_EQ(both(), "Disk failed|Slot 3");
  translator_testing::deactivateLocalization();
  EXPECT_EQ(getLocalizedString("Can't open"), "Can't open");

  initLocalization("fr");
  loadMessageCatalog("common");
  const auto fromStack = [](const std::string& text) {
    char buffer[32] = {};
    text.copy(buffer, sizeof buffer - 1);
    const char(&key)[32] = buffer;
    return getLocalizedString(key);
  };
  EXPECT_EQ(fromStack("Disk failed"), "Disque en panne");
  EXPECT_EQ(fromStack("Read error"), "Erreur de lecture");
  EXPECT_EQ(fromStack("Not in the table"), "Not in the table");
  // A format in a buffer of the caller's, written again between the calls.
  std::string format = "Slot %d";
  EXPECT_EQ(formatLocalized(format.c_str(), 1), "Slot 1");
  loadStringTable("formats");
  EXPECT_EQ(formatLocalized(format.c_str(), 2), "Emplacement 2");
  format = "Count %u";
  EXPECT_EQ(formatLocalized(format.c_str(), 5u), "Count 5");
}

TEST_F(TranslatorTest, MalformedCatalogThrowsAndOddNamesReadNothing) {
  initLocalization("fr");
  EXPECT_THROW(loadStringTable("broken"), std::runtime_error);
  // A module name or language that would leave the catalog directory names no catalog.
  std::filesystem::current_path(catalogDir + "/..");
  loadStringTable("catalogs/common");
  EXPECT_EQ(getLocalizedString("Disk failed"), "Disk failed");
  initLocalization("../catalogs/common");
  loadStringTable("catalogs");
  EXPECT_EQ(getLocalizedString("Disk failed"), "Disk failed");
}

// A catalog that is not well-formed is refused naming its file: a component that cannot start for it has
// nothing else to tell which file to mend.
TEST_F(TranslatorTest, AMalformedCatalogIsRefusedNamingItsFile) {
  initLocalization("fr");
  const struct {
    void (*load)(const std::string&);
    const char* file;
  } cases[] = {{loadStringTable, "broken.fr.xml"}, {loadErrorTable, "broken.err.xml"}, {loadMessageCatalog, "broken.fr.xml"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      c.load("broken");
      ADD_FAILURE() << "no error";
    } catch (const XmlObjectParsingError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::string(c.file) + ": XML Parsing Error (line ", 0), 0u) << error.what();
    }
  }
}

// One that is there but cannot be read is refused the same way, not taken for a missing one.
TEST_F(TranslatorTest, ACatalogThatCannotBeReadIsRefusedNamingItsFile) {
  testsupport::TempDir dir("ostrelcatalogs");
  std::filesystem::current_path(dir.path);
  {
    std::ofstream big(dir.file("big.fr.xml"));
    big << "<strings><string><key>Disk failed</key><value>Disque en panne</value></string><!--"
        << std::string(platform::maxDocumentBytes, 'x') << "--></strings>";
  }
  std::filesystem::copy_file(dir.file("big.fr.xml"), dir.file("big.err.xml"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.fr.xml").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.fr.xml"));
  testsupport::writeTextFile(dir.file("empty.fr.xml"), "");
  initLocalization("fr");
  const struct {
    void (*load)(const std::string&);
    const char *base, *file, *why;
  } cases[] = {
      {loadStringTable, "big", "big.fr.xml", "larger than its size limit"},
      {loadErrorTable, "big", "big.err.xml", "larger than its size limit"},
      {loadStringTable, "pipe", "pipe.fr.xml", "not a regular file"},
      {loadStringTable, "folder", "folder.fr.xml", "a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      c.load(c.base);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      const std::string said = error.what();
      EXPECT_EQ(said.rfind(std::string(c.file) + " cannot be read: ", 0), 0u) << said;
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
  }
  loadMessageCatalog("empty");
  loadMessageCatalog("none");
  EXPECT_EQ(getLocalizedString("Disk failed"), "Disk failed");
}

TEST_F(TranslatorTest, ATranslatedFormatIsUsedOnlyWhenItTakesTheSameArguments) {
  initLocalization("fr");
  loadStringTable("formats");
  struct Case {
    std::string got, expected;
  };
  const std::string big(3000, 'x');
  const Case cases[] = {
      {formatLocalized("Slot %d", 3), "Emplacement 3"},
      {formatLocalized("Width %d of %s", 7, "ten"), "Largeur 7 de ten, %"},
      {formatLocalized("Level %3.2f dB", 2.25), "Niveau 2.2 dB"},
      {formatLocalized("Byte %02x", 0xAB), "Octet ab"},  // a char is passed as an int
      {formatLocalized("Can't read %s", big.c_str()), "Lecture impossible de `" + big + "`"},
      // Translations that would read other arguments, or write through one: the untranslated format.
      {formatLocalized("Address %Xh", 0x3F8u), "Address 3F8h"},
      {formatLocalized("Count %u", 5u), "Count 5"},
      {formatLocalized("Two %d %d", 1, 2), "Two 1 2"},
      {formatLocalized("One %d", 1), "One 1"},
      {formatLocalized("Order %d %s", 4, "four"), "Order 4 four"},
      {formatLocalized("Numbered %d %s", 4, "four"), "Numbered 4 four"},
      {formatLocalized("Cut %d", 9), "Cut 9"},
      {formatLocalized("Long %ld", 12L), "Long 12"},
      {formatLocalized("Width %*d", 4, 5), "Width    5"},
      // No translation: the key, with grave accents for apostrophes as every untranslated text.
      {formatLocalized("Missing '%s' %d", "x", 1), "Missing `x` 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  translator_testing::deactivateLocalization();
  EXPECT_EQ(formatLocalized("Can't read %s", "it"), "Can't read it");
}

TEST_F(TranslatorTest, PrintfArgumentKinds) {
  struct Case {
    const char* format;
    bool readable;
    const char* kinds;
  };
  const Case cases[] = {
      {"plain", true, ""},
      {"100%% done", true, ""},
      {"%d %i %u %x %X %o %c %hhd %hu", true, "iiiiiiiii"},
      {"%ld %lu %lld %llx %zu %jd %td", true, "llqqzjt"},
      {"%f %.2e %g %Lf", true, "dddD"},
      {"%s %ls %p %*.*d %m", true, "swpiii"},
      {"%-+ #08.3d", true, "i"},
      {"%n", false, ""},
      {"%hn", false, ""},
      {"%1$d", false, ""},
      {"%*1$d", false, ""},
      {"trailing %", false, ""},
      {"%5", false, ""},
      {"%y", false, ""},
      {"%hs", false, ""},
  };
  for (const Case& c : cases) {
    std::string kinds = "stale";
    EXPECT_EQ(printfArgumentKinds(c.format, kinds), c.readable) << c.format;
    if (c.readable) {
      EXPECT_EQ(kinds, c.kinds) << c.format;
    }
  }
}

TEST_F(TranslatorTest, DurationsInEveryForm) {
  struct Case {
    const char* language;
    uint32_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {"", 3725, " 1:02:05"},   {"", 360000, "100:00:00"},   {"", 5, " 0:00:05"},
      {"en", 3725, " 1:02:05"}, {"it", 3725, "1.02.05"},     {"fr", 3725, "01:02:05"},
      {"de", 3725, "01:02:05"}, {"es", 3725, "01:02:05"},    {"ja", 3725, "1:02:05"},
      {"zh", 3725, "1:02:05"},  {"fr", 360000, "100:00:00"},
  };
  for (const Case& c : cases) {
    if (*c.language) initLocalization(c.language);
    EXPECT_EQ(formatDuration(c.seconds), c.expected) << c.language << " " << c.seconds;
  }
}

TEST_F(TranslatorTest, ShortDurations) {
  EXPECT_EQ(formatShortDuration(0.0005), "< 1 ms");
  EXPECT_EQ(formatShortDuration(0.25), "250 ms");
  EXPECT_EQ(formatShortDuration(75.9), " 0:01:15");
  EXPECT_EQ(formatShortDuration(1e12), "1193046:28:15");  // clamped, not wrapped
  initLocalization("fr");
  loadMessageCatalog("common");
  EXPECT_EQ(formatShortDuration(0.0005), "< 1 msec");
  EXPECT_EQ(formatShortDuration(0.25), "250 msec");
}

TEST_F(TranslatorTest, TimesDatesAndLongDatesInEveryForm) {
  const int64_t earlyMorning = localTimeOf(2014, 3, 5, 0, 5, 9);  // a Wednesday
  const int64_t afternoon = localTimeOf(2014, 3, 5, 13, 0, 0);
  const int64_t tuesday = localTimeOf(2014, 3, 4, 9, 0, 0);
  struct Case {
    const char* language;
    const char* morningTime;
    const char* afternoonTime;
    const char* date;
    const char* longDate;
  };
  const Case cases[] = {
      {"", "12:05:09 AM", "1:00:00 PM", "3/5/2014", "Wednesday, March 05, 2014"},
      {"fr", "00:05:09", "13:00:00", "05/03/2014", "Wednesday 5 March 2014"},
      {"it", "0.05.09", "13.00.00", "05/03/2014", "Wednesday 5 March 2014"},
      {"de", "00:05:09", "13:00:00", "05.03.2014", "Wednesday, 5. March 2014"},
      {"es", "12:05:09 a.m.", "01:00:00 p.m.", "05/03/2014", "Wednesday, 05 de March de 2014"},
      {"ja", "0:05:09", "13:00:00", "2014/03/05",
       "2014\xE5\xB9\xB4"
       "3\xE6\x9C\x88"
       "5\xE6\x97\xA5"},
      {"zh", "0:05:09", "13:00:00", "2014/3/5",
       "2014\xE5\xB9\xB4"
       "3\xE6\x9C\x88"
       "5\xE6\x97\xA5"},
  };
  for (const Case& c : cases) {
    if (*c.language) initLocalization(c.language);
    EXPECT_EQ(formatTime(earlyMorning), c.morningTime) << c.language;
    EXPECT_EQ(formatTime(afternoon), c.afternoonTime) << c.language;
    EXPECT_EQ(formatDate(earlyMorning), c.date) << c.language;
    EXPECT_EQ(formatDateTime(afternoon), std::string(c.date) + " " + c.afternoonTime) << c.language;
    EXPECT_EQ(formatLongDate(earlyMorning), c.longDate) << c.language;
  }
  // Weekday and month names go through the catalogs.
  initLocalization("fr");
  loadMessageCatalog("common");
  EXPECT_EQ(formatLongDate(tuesday), "mardi 4 mars 2014");
  EXPECT_FALSE(formatDateTime().empty());
}

TEST_F(TranslatorTest, ToUtf8ReadsTheAnsiCodePage) {
  EXPECT_EQ(toUtf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(toUtf8("plain"), "plain");
  initLocalization("fr");
  EXPECT_EQ(toUtf8("caf\xE9"), "caf\xC3\xA9");
  // A byte the code page leaves unassigned is read as the control character of its number, as the
  // system reads it, not taken for a failure that empties the whole text.
  EXPECT_EQ(toUtf8("Contr\xF4leur \x81\x8D\x8F\x90\x9D"), "Contr\xC3\xB4leur \xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
  // In Japanese the text is read in code page 932: what that code page cannot read (a lead byte left at
  // the end) is its default character, the middle dot, and the rest of the text stays.
  initLocalization("ja");
  EXPECT_EQ(toUtf8("\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(toUtf8("am\xE9lior\xE9"), "am\xE9\xA7\x98ior\xE3\x83\xBB");
}

}  // namespace
