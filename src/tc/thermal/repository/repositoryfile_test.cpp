// The repository file: its exact layout, the round trip of devices, values and associations, markers of
// other languages, refused contents and file names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <libxml/parser.h>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/repository/repositorytestsupport.h"
#include "testsupport.h"

namespace {

using thermaltest::errorOf;
typedef std::vector<std::string> Names;

// The call order is chosen to differ from the device order. powerSlot1's children are fanSlot8
// then fanSlot7, though fanSlot7 was added first. fanSlot7's parents are fanSlot8 then powerSlot1,
// which a load turns round. The first device has a value full of markup characters and an empty
// value; the second has no properties at all.
void fillSample(DiscoveryRepositoryImpl& repository) {
  repository.addDiscoveredDevice(DiscoveredDevice("powerSlot1", powerType, {{"model", "<P&\"1'>"}, {"a/b", ""}}));
  repository.addDiscoveredDevice(DiscoveredDevice("fanSlot7", fanType, {}));
  repository.addDiscoveredDevice(DiscoveredDevice("fanSlot8", fanType, {{"zone", "2"}}));
  repository.associate("fanSlot8", "fanSlot7");
  repository.associate("powerSlot1", "fanSlot8");
  repository.associate("powerSlot1", "fanSlot7");
}

// Compares devices, types, properties in order, and children. Parents are left out because their
// order after a load follows the file, not the original calls. The identifier lists and property
// counts are asserted, not just expected: a mismatch ends the helper before it fetches a missing
// device or indexes past the end of a list.
void expectSame(const DiscoveryRepositoryImpl& loaded, const DiscoveryRepositoryImpl& saved) {
  ASSERT_EQ(loaded.getDeviceIdentifiers(), saved.getDeviceIdentifiers());
  for (const std::string& identifier : saved.getDeviceIdentifiers()) {
    const DiscoveredDevice device = loaded.getDiscoveredDevice(identifier);
    const DiscoveredDevice expected = saved.getDiscoveredDevice(identifier);
    EXPECT_EQ(device.getType(), expected.getType().getID()) << identifier;
    ASSERT_EQ(device.getProperties().size(), expected.getProperties().size()) << identifier;
    for (std::size_t i = 0; i < device.getProperties().size(); ++i) {
      EXPECT_EQ(device.getProperties()[i].getName(), expected.getProperties()[i].getName()) << identifier;
      EXPECT_EQ(device.getProperties()[i].getValue(), expected.getProperties()[i].getValue()) << identifier;
    }
    EXPECT_EQ(loaded.getChildren(identifier), saved.getChildren(identifier)) << identifier;
  }
}

// The text is compared whole, so a change in indentation, attribute order or escaping fails here.
// Quotes stay as they are inside element text, while <, > and & are escaped, and an empty value
// becomes a self-closing element. The link from powerSlot1 to fanSlot8 stands before fanSlot8's
// own device, so the load that follows also needs its second pass.
TEST(RepositoryFile, WritesTheFixedLayoutWithAssociationsAfterTheirParent) {
  XML_DiscoveryRepositoryDataSource source;
  MemoryFile file("repository.dat");
  DiscoveryRepositoryImpl repository;
  fillSample(repository);
  source.saveRepository(repository, file);
  EXPECT_EQ(file.contents(),
            "<discoveredDevices>\n"
            "  <device id=\"powerSlot1\" type=\"powerSlot\">\n"
            "    <property name=\"model\">&lt;P&amp;\"1'&gt;</property>\n"
            "    <property name=\"a/b\"/>\n"
            "  </device>\n"
            "  <association parent=\"powerSlot1\" child=\"fanSlot8\"/>\n"
            "  <association parent=\"powerSlot1\" child=\"fanSlot7\"/>\n"
            "  <device id=\"fanSlot7\" type=\"fanSlot\"/>\n"
            "  <device id=\"fanSlot8\" type=\"fanSlot\">\n"
            "    <property name=\"zone\">2</property>\n"
            "  </device>\n"
            "  <association parent=\"fanSlot8\" child=\"fanSlot7\"/>\n"
            "</discoveredDevices>\n");
  const boost::shared_ptr<DiscoveryRepositoryImpl> loaded = source.loadRepository(file);
  expectSame(*loaded, repository);
  // Parents come back in the order their devices stand in the file.
  EXPECT_EQ(loaded->getParents("fanSlot7"), (Names{"powerSlot1", "fanSlot8"}));

  // Saves into the file object that still holds the sample: the new text must replace the old one,
  // not follow it. An empty repository is a valid file and loads as an empty repository.
  DiscoveryRepositoryImpl empty;
  source.saveRepository(empty, file);
  EXPECT_EQ(file.contents(), "<discoveredDevices/>\n");
  EXPECT_TRUE(source.loadRepository(file)->getDeviceIdentifiers().empty());
}

// XML 1.0 cannot carry the other control bytes even as references: the writer puts "?" for them, and the
// file stays one any XML reader takes.
TEST(RepositoryFile, CarriesEveryByteXmlCanHoldAndBlanksOfAValueThroughARealFile) {
  // `every` holds all 256 byte values in order and `carried` what should come back. Of the 32
  // values below 0x20 only tab, line feed and carriage return stay; the other 29 become "?". So 0
  // turns into "?", while 9, 127 and 255 come back unchanged. The comparison uses the int, as a
  // char of 0x80 or more may be negative and would count as a control byte.
  std::string every, carried;
  for (int c = 0; c < 256; ++c) {
    every += static_cast<char>(c);
    carried += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c);
  }
  // The blanks matter because an XML reader turns a literal carriage return and line feed into a
  // line feed alone, and a literal tab in an attribute, as in the identifier below, into a space.
  // Both survive only if the writer does not put them out literally. The third property has the
  // markup characters in its name, which is written as an attribute.
  const std::vector<Property> properties = {{"every", every}, {"blanks", "  two  \r\n"}, {"name \"<&>'", "x"}};
  DiscoveryRepositoryImpl repository, expected;
  repository.addDiscoveredDevice(DiscoveredDevice("id \"<&>'\t1", fanType, properties));
  // Differs from the saved device only in the value of "every"; the other two properties have to
  // come back byte for byte.
  expected.addDiscoveredDevice(DiscoveredDevice(
      "id \"<&>'\t1", fanType, {{"every", carried}, properties[1], properties[2]}));
  const testsupport::TempDir dir("thermalrepository");
  TextFileAccessor file(platform::joinPath(dir.path, "libthermalbench.so.dat"));
  XML_DiscoveryRepositoryDataSource source;
  source.saveRepository(repository, file);
  expectSame(*source.loadRepository(file), expected);
  const std::string text = testsupport::readTextFile(file.getFileName());
  // libxml2 serves as a second reader, independent of the project's own parser, which might accept
  // its own writer's mistakes. It returns null for text that is not well formed. The check does
  // not end the test, and xmlFreeDoc() accepts the null.
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "repository.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(document, nullptr) << text;
  xmlFreeDoc(document);
}

// The lists and the marker texts are process-wide, so this test keeps copies, plays a process
// running in German, and puts everything back before its first check. Other tests in the same
// program then see the usual markers even when a check here fails.
TEST(RepositoryFile, LoadsMarkersSavedInAnyLanguageAsThisProcesssMarkers) {
  const std::vector<std::string> savedNotAvailable = notAvailableValueTranslations;
  const std::vector<std::string> savedInvalid = invalidValueTranslations;
  const std::string savedMarkers[] = {notAvailableValueText, invalidValueText};
  notAvailableValueTranslations = {"(Not Available)", "(Nicht verfügbar)"};
  invalidValueTranslations = {"(Invalid)", "(Ungültig)"};
  notAvailableValueText = "(Nicht verfügbar)";
  invalidValueText = "(Ungültig)";
  // Four values, four paths: a and b hold untranslated markers and become the German ones, c is
  // already German and maps to itself, and d differs from the marker in case only and is kept as
  // plain text.
  MemoryFile file("repository.dat",
                  "<discoveredDevices><device id=\"fanSlot1\" type=\"fanSlot\">"
                  "<property name=\"a\">(Not Available)</property><property name=\"b\">(Invalid)</property>"
                  "<property name=\"c\">(Ungültig)</property><property name=\"d\">(not available)</property>"
                  "</device></discoveredDevices>");
  // The load has to happen while the German markers are set. The device is a copy, so it outlives
  // the temporary data source and the repository it came from.
  const DiscoveredDevice device = XML_DiscoveryRepositoryDataSource().loadRepository(file)->getDiscoveredDevice("fanSlot1");
  notAvailableValueTranslations = savedNotAvailable;
  invalidValueTranslations = savedInvalid;
  notAvailableValueText = savedMarkers[0];
  invalidValueText = savedMarkers[1];
  EXPECT_EQ(device.getPropertyValue("a"), "(Nicht verfügbar)");
  EXPECT_EQ(device.getPropertyValue("b"), "(Ungültig)");
  EXPECT_EQ(device.getPropertyValue("c"), "(Ungültig)");
  EXPECT_EQ(device.getPropertyValue("d"), "(not available)");
}

// The catalog translates the two messages into different sets of languages, and the learned lists
// are searched for each text it does have. The checks ask only whether a text is present, not
// where or how often.
TEST(RepositoryFile, LearnsTheMarkersOfEveryLanguageFromTheCatalog) {
  thermaltest::Catalog catalog(
      "<msg id=\"151\"><en>(Not Available)</en><de>(Nicht verfügbar)</de><ja>(利用不可)</ja></msg>"
      "<msg id=\"1833\"><en>(Invalid)</en><fr>(Non valide)</fr></msg><msg id=\"9\"><en>x</en><de>y</de></msg>");
  const std::vector<std::string> savedNotAvailable = notAvailableValueTranslations;
  const std::vector<std::string> savedInvalid = invalidValueTranslations;
  learnMarkerTranslations(catalog.stringifier(), "de");
  // Copied before the old lists are put back, so the checks below work on what was learned while
  // other tests keep the usual lists.
  const std::vector<std::string> notAvailable = notAvailableValueTranslations, invalid = invalidValueTranslations;
  notAvailableValueTranslations = savedNotAvailable;
  invalidValueTranslations = savedInvalid;
  // Learning goes through all seven languages and must end in the one named, "de": message 9 then
  // reads "y" and not the English "x".
  EXPECT_EQ(catalog.text(UserMessage(9)), "y");
  for (const char* text : {"(Not Available)", "(Nicht verfügbar)", "(利用不可)"})
    EXPECT_NE(std::find(notAvailable.begin(), notAvailable.end(), text), notAvailable.end()) << text;
  for (const char* text : {"(Invalid)", "(Non valide)"})
    EXPECT_NE(std::find(invalid.begin(), invalid.end(), text), invalid.end()) << text;
  // The two kinds must not mix: a "not available" text in the other list could load as the
  // "invalid" marker.
  EXPECT_EQ(std::find(invalid.begin(), invalid.end(), "(Nicht verfügbar)"), invalid.end());
}

// The association comes first in the file, before either of its devices, and still has to be kept.
// The unknown element beside the devices, the one inside a device and the extra attribute are
// ignored without an error, and the inner one does not become a property.
TEST(RepositoryFile, IgnoresOtherElementsAndReadsAssociationsAfterAllDevices) {
  MemoryFile file("repository.dat",
                  "<discoveredDevices><association parent=\"fanSlot1\" child=\"fanSlot2\"/>"
                  "<note/><device id=\"fanSlot1\" type=\"fanSlot\" extra=\"1\"><other/></device>"
                  "<device id=\"fanSlot2\" type=\"fanSlot\"/></discoveredDevices>");
  const boost::shared_ptr<DiscoveryRepositoryImpl> loaded = XML_DiscoveryRepositoryDataSource().loadRepository(file);
  EXPECT_EQ(loaded->getDeviceIdentifiers(), (Names{"fanSlot1", "fanSlot2"}));
  EXPECT_TRUE(loaded->getDiscoveredDevice("fanSlot1").getProperties().empty());
  EXPECT_EQ(loaded->getParents("fanSlot2"), (Names{"fanSlot1"}));
}

// A file of very many devices and associations (a damaged or foreign one; within the own-file limit)
// loads in time that grows with its size: looking each identifier and pair up afresh took minutes.
TEST(RepositoryFile, LoadsAVeryLargeFileInTimeProportionalToItsSize) {
  // Makes 150000 devices and 299997 associations: 149999 from the first device to each other one,
  // and 149998 from each device after the first to its successor. One device thus has a very long
  // child list, where searching the list for each new pair would cost the most.
  const int count = 150000;
  std::string text = "<discoveredDevices>";
  for (int i = 0; i < count; ++i)
    text += "<device id=\"fanSlot" + std::to_string(i) + "\" type=\"fanSlot\"><property name=\"zone\">" +
            std::to_string(i % 7) + "</property></device>";
  // Every device a child of the first, and each one's successor its child as well.
  for (int i = 1; i < count; ++i)
    text += "<association parent=\"fanSlot0\" child=\"fanSlot" + std::to_string(i) + "\"/>";
  // Starts at 1 because the pair of fanSlot0 and fanSlot1 is already written above, and a repeated
  // pair would make the load throw. It stops one short of the end, so the last pair is
  // fanSlot149998 and fanSlot149999.
  for (int i = 1; i + 1 < count; ++i)
    text += "<association parent=\"fanSlot" + std::to_string(i) + "\" child=\"fanSlot" + std::to_string(i + 1) +
            "\"/>";
  text += "</discoveredDevices>";
  MemoryFile file("large.dat", text);
  // A steady clock does not jump when the system time is set. The limit is there to catch growth
  // with the square of the size, not to measure speed.
  const auto begun = std::chrono::steady_clock::now();
  const boost::shared_ptr<DiscoveryRepositoryImpl> loaded = XML_DiscoveryRepositoryDataSource().loadRepository(file);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  const Names identifiers = loaded->getDeviceIdentifiers();
  ASSERT_EQ(identifiers.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(identifiers.back(), "fanSlot" + std::to_string(count - 1));
  EXPECT_EQ(loaded->getDiscoveredDevice("fanSlot100000").getPropertyValue("zone"), std::to_string(100000 % 7));
  EXPECT_EQ(loaded->getChildren("fanSlot0").size(), static_cast<std::size_t>(count - 1));
  // fanSlot0 comes from the first run of associations and fanSlot4 from the second, so the order
  // of the parents is that of the file. Its only child is its successor, fanSlot6.
  EXPECT_EQ(loaded->getParents("fanSlot5"), (Names{"fanSlot0", "fanSlot4"}));
  EXPECT_EQ(loaded->getChildren("fanSlot5"), (Names{"fanSlot6"}));
  // The pairs are still checked: a repeated one is refused with the same words.
  EXPECT_EQ(errorOf<std::domain_error>([&] { loaded->associate("fanSlot0", "fanSlot9"); }),
            "DiscoveryRepositoryImpl::associate(): the device with identifier 'fanSlot0' is already a parent of the "
            "device with identifier 'fanSlot9'.");
}

// Each row is a file that must not load, with the exact message expected. An empty string stands
// for a syntax error of the parser, and "*" for any other standard exception, whose text is not
// compared. A missing id or property name is refused by the constructors of the device and the
// property, which receive an empty text.
TEST(RepositoryFile, RefusesDamagedContentsWithTheirOwnErrors) {
  const std::string context = "XML_DiscoveryRepositoryDataSource::loadRepository(), reading file 'bad.dat'";
  struct Case {
    const char* contents;
    std::string error;  // empty: the parser's syntax error
  } cases[] = {
      {"<devices/>", context + ": file contains XML with incorrect root element"},
      {"<discoveredDevices><device id=\"a1\" type=\"noSuchType\"/></discoveredDevices>", "*"},
      {"<discoveredDevices><device type=\"fanSlot\"/></discoveredDevices>",
       "Empty device identifier passed to DiscoveredDevice constructor"},
      {"<discoveredDevices><device id=\"f\" type=\"fanSlot\"><property>1</property></device></discoveredDevices>",
       "Empty name passed to Property constructor"},
      {"<discoveredDevices><device id=\"f\" type=\"fanSlot\"/><device id=\"f\" type=\"fanSlot\"/></discoveredDevices>",
       "DiscoveryRepositoryImpl::addDiscoveredDevice(): a device with identifier 'f' already exists."},
      {"<discoveredDevices><device id=\"f\" type=\"fanSlot\"/><association parent=\"f\" child=\"g\"/>"
       "</discoveredDevices>",
       "DiscoveryRepositoryImpl::associate: The child device is not in the repository.\nchild = \"g\""},
      {"<discoveredDevices><device id=\"f\" type=\"fanSlot\">", ""},
      {"\x01\xff<", ""},
  };
  XML_DiscoveryRepositoryDataSource source;
  for (const Case& c : cases) {
    MemoryFile file("bad.dat", c.contents);
    try {
      source.loadRepository(file);
      // Reached only when the load did not throw, which is a failure for every row.
      ADD_FAILURE() << "loaded " << c.contents;
    } catch (const err::XML_ParsingError&) {
      EXPECT_EQ(c.error, "") << c.contents;
    } catch (const std::exception& e) {
      // A parsing error has its own handler above, so a row that expects a message fails if the
      // parser refuses the text first, and a row with an empty string fails here.
      if (c.error != "*") {
        EXPECT_EQ(e.what(), c.error) << c.contents;
      }
    }
  }
  // A file without contents and a file that does not exist are separate cases: the first is
  // refused as empty, the second must give the error for a file that cannot be opened.
  MemoryFile empty("empty.dat");
  EXPECT_ANY_THROW(source.loadRepository(empty));
  const testsupport::TempDir dir("thermalrepository");
  TextFileAccessor missing(platform::joinPath(dir.path, "missing.dat"));
  EXPECT_THROW(source.loadRepository(missing), err::FileOpenError);
}

// Each refused name is given to both functions, and both must answer with the same words, as the
// load path runs the other function's check first. The names cover the empty one, the two
// directory names, relative and absolute paths, and a backslash, which POSIX systems would allow
// in a file name.
TEST(RepositoryFile, KeepsToPlainFileNamesInTheWriteDirectory) {
  const testsupport::TempWriteDir dir("thermalrepository");
  EXPECT_EQ(repositoryFilePath("libthermalbench.so.dat", "ctx"), platform::joinPath(dir.path, "libthermalbench.so.dat"));
  for (const char* name : {"", ".", "..", "../x.dat", "/tmp/x.dat", "a/b.dat", "a\\b.dat"}) {
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { repositoryFilePath(name, "ctx"); }),
              std::string("ctx: the repository file name '") + name + "' is not a plain file name");
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { repositoryLoadPath(name, "ctx"); }),
              std::string("ctx: the repository file name '") + name + "' is not a plain file name");
  }
}

// Read from the write directory when anything stands there, else from beside the programs, where an
// installation may ship the file.
TEST(RepositoryFile, IsReadFromTheWriteDirectoryElseFromBesideThePrograms) {
  // The fresh write directory is empty, so the first answer is the path beside the programs. Only
  // the path is compared; the test puts no file there.
  const testsupport::TempWriteDir dir("thermalrepository");
  const std::string shipped = platform::joinPath(getExecutableDirectory(), "libthermalbench.so.dat");
  EXPECT_EQ(repositoryLoadPath("libthermalbench.so.dat", "ctx"), shipped);
  const std::string written = platform::joinPath(dir.path, "libthermalbench.so.dat");
  // A FIFO stands for anything that is not a regular file. It has to be chosen over the shipped
  // file, so that the later read can refuse it. Nothing opens it here, as opening a FIFO for
  // reading can wait for a writer.
  ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
  EXPECT_EQ(repositoryLoadPath("libthermalbench.so.dat", "ctx"), written);
}

}  // namespace
