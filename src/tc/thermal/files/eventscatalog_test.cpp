// The event table and the message catalog, on small files of their own and on the shipped ones.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/files/datachecksums.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/textchecksum.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "testsupport.h"

namespace {

const std::string shippedEvents = std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_Events.xml";
const std::string shippedMessages = std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_UserMessages.xml";

// The fixture's files are numbered by how many accessors exist (f0.xml, f1.xml), so none
// overwrites another. The accessors sit behind unique_ptr because tests keep references to them
// while the vector grows.
class Tables : public testing::Test {
 protected:
  TextFileAccessor& file(const std::string& text) {
    const std::string path = dir_.path + "/f" + std::to_string(accessors_.size()) + ".xml";
    testsupport::writeTextFile(path, text);
    accessors_.emplace_back(new TextFileAccessor(path));
    return *accessors_.back();
  }
  // The text of what loading the events gives: "" when it loads.
  std::string eventsError(const std::string& body) {
    // The checksum is worked out from the same text, so it matches and the load gets as far as the
    // elements.
    const std::string text = "<events>" + body + "</events>";
    try {
      EventTableImpl table(file(text), computeTextChecksum(text));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string catalogError(const std::string& body) {
    const std::string text = "<userMessages>" + body + "</userMessages>";
    try {
      UserMessageStringifierImpl catalog(file(text), computeTextChecksum(text));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  testsupport::TempDir dir_{"thermaltables"};
  std::vector<std::unique_ptr<TextFileAccessor>> accessors_;
};

// The two children that a failure event must have; the code's number need not be the event's own,
// as event 7 passes with F1.
const std::string failure = "<errorCode>F1</errorCode><repair>9</repair>";

TEST_F(Tables, EventsAreValidatedWithExactTexts) {
  // Faults in an event's attributes and faults in its children are reported under two different
  // method names.
  const std::string head = "EventTableImpl::EventTableImpl::handleEventXML_Element: ";
  const std::string children = "EventTableImpl::EventTableImpl::handleEventChildrenXML_Elements: ";
  struct Case {
    std::string body;
    std::string error;
  };
  // An id is digits only: 007 passes, while a sign, a letter or no id is refused. The error code
  // starts with the category's letter and needs a digit after it: on a warning W0 passes, F12 has
  // the wrong letter and W has no number. Warnings are reported in the same words as failures.
  // Information events may have neither child, not even an empty repair.
  const Case cases[] = {
      {"<evt id='007' title='1' category='failure'>" + failure + "</evt>", ""},
      {"<evt id='-5' title='1' category='failure'/>", head + "Invalid 'id' attribute: '-5'"},
      {"<evt id='5a' title='1' category='failure'/>", head + "Invalid 'id' attribute: '5a'"},
      {"<evt id='+5' title='1' category='failure'/>", head + "Invalid 'id' attribute: '+5'"},
      {"<evt title='1' category='failure'/>", head + "Invalid 'id' attribute: ''"},
      {"<evt id='5' title='x' category='failure'/>", head + "Invalid 'title' attribute: 'x'"},
      {"<evt id='5' title='1' category='Failure'/>", head + "Invalid 'category' attribute: 'Failure'"},
      {"<evt id='5' title='1' category='warning'><errorCode>F12</errorCode><repair/></evt>",
       children + "Failure event with key '5' has invalid 'errorCode' element: 'F12'"},
      {"<evt id='5' title='1' category='warning'><errorCode>W</errorCode><repair/></evt>",
       children + "Failure event with key '5' has invalid 'errorCode' element: 'W'"},
      {"<evt id='5' title='1' category='warning'><errorCode>W0</errorCode><repair/></evt>", ""},
      {"<evt id='5' title='1' category='failure'><errorCode> F1</errorCode><repair/></evt>",
       children + "Failure event with key '5' has invalid 'errorCode' element: ' F1'"},
      {"<evt id='5' title='1' category='failure'><errorCode>F1</errorCode><repair>\n9</repair></evt>",
       children + "Failure event with key '5' has invalid 'repair' element: '\n9'"},
      {"<evt id='5' title='1' category='failure'><repair/></evt>",
       children + "Failure Event with key '5' is missing the 'errorCode' element"},
      {"<evt id='5' title='1' category='failure'><errorCode>F1</errorCode></evt>",
       children + "Failure Event with key '5' is missing the 'repair' element"},
      {"<evt id='5' title='1' category='information'><repair></repair></evt>",
       children + "Non-failure / Non-warning Event with key '5' has a 'repair' element, but should not"},
      {"<evt id='5' title='1' category='information'><errorCode>F1</errorCode></evt>",
       children + "Non-failure / Non-warning Event with key '5' has an 'errorCode' element, but should not"},
      {"<evt id='99999999999999999999' title='1' category='information'/>", "bad lexical cast: source type value could not be interpreted as target"},
      {"<group><evt id='x'/></group><event id='y'/>", ""},
  };
  // The id made of nines passes the digit check but is too large for the key's integer type, which
  // is why its error is the cast's own text. In the last case nothing is read, since only evt
  // elements directly under the root count.
  for (const Case& c : cases) EXPECT_EQ(eventsError(c.body), c.error) << c.body;
}

TEST_F(Tables, EventFilesAreRefusedWholeForTheirChecksumRootAndSyntax) {
  const std::string text = "<events><evt id='1' title='1' category='information'/></events>";
  TextFileAccessor& accessor = file(text);
  try {
    // One off the true sum, so the text itself is well formed and only the comparison can fail.
    EventTableImpl table(accessor, computeTextChecksum(text) + 1);
    ADD_FAILURE() << "loaded";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "EventTableImpl::EventTableImpl::initialize: Incorrect checksum from " +
                                         accessor.getFileName() + ", actual: " + std::to_string(computeTextChecksum(text)) +
                                         ", expected: " + std::to_string(computeTextChecksum(text) + 1));
  }
  const std::string other = "<event/>";
  TextFileAccessor& wrongRoot = file(other);
  try {
    // The checksum fits this text, so the root's name is what gets refused.
    EventTableImpl table(wrongRoot, computeTextChecksum(other));
    ADD_FAILURE() << "loaded";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "EventTableImpl::EventTableImpl::initialize: Incorrect tagname in " +
                                         wrongRoot.getFileName() + ", actual: 'event', expected: 'events'");
  }
  // The expected sum is 0 in both, yet the error is the parser's and not the checksum's.
  EXPECT_THROW(EventTableImpl(file(""), 0), err::XML_ParsingError);
  EXPECT_THROW(EventTableImpl(file("<events><evt>"), 0), err::XML_ParsingError);
}

TEST_F(Tables, EventLookupsAnswerForEveryKey) {
  // Event 5 is complete and the others are the odd cases: 6 has title 0 and an empty repair, 7 is
  // an information event with no children, 8 is defined twice, and 512, asked for below, is
  // absent.
  const std::string text =
      "<events><evt id='5' title='50' category='failure'><errorCode>F5</errorCode><repair>51</repair></evt>"
      "<evt id='6' title='0' category='warning'><errorCode>W6</errorCode><repair></repair></evt>"
      "<evt id='7' title='70' category='information'/>"
      "<evt id='8' title='80' category='failure'><errorCode>F8</errorCode><repair>81</repair></evt>"
      "<evt id='8' title='82' category='failure'><errorCode>F9</errorCode><repair>83</repair></evt></events>";
  EventTableImpl table(file(text), computeTextChecksum(text));
  // i7 and f7 share a key and differ in category. The lookup judges by the category in the status
  // it is given, so getDefectCode throws for the one and gives a made-up code for the other.
  const EventStatus f5(5, failureCategory), w6(6, warningCategory), i7(7, informationCategory), f7(7, failureCategory),
      f8(8, failureCategory), f512(512, failureCategory);
  EXPECT_EQ(table.getTitle(f5), UserMessage(50));
  // Title 0 is treated like an absent event: the answer is message 2 with the event's key as its
  // argument.
  EXPECT_EQ(table.getTitle(w6), UserMessage(2) % 6ull);
  EXPECT_EQ(table.getTitle(i7), UserMessage(70));
  EXPECT_EQ(table.getTitle(f512), UserMessage(2) % 512ull);
  // Of two definitions the later one holds, for the title here and for the defect code below.
  EXPECT_EQ(table.getTitle(f8), UserMessage(82));
  Optional<UserMessage> repair = table.getRecommendedRepair(f5);
  ASSERT_TRUE(repair.isValid());
  EXPECT_EQ(repair.value(), UserMessage(51));
  // An empty repair element means there is no repair to name, which is an invalid Optional; an
  // unknown event instead gives message 2 with its key.
  Optional<UserMessage> none = table.getRecommendedRepair(w6);
  EXPECT_FALSE(none.isValid());
  Optional<UserMessage> missing = table.getRecommendedRepair(f512);
  ASSERT_TRUE(missing.isValid());
  EXPECT_EQ(missing.value(), UserMessage(2) % 512ull);
  EXPECT_EQ(table.getDefectCode(f5), "F5");
  EXPECT_EQ(table.getDefectCode(f8), "F9");
  // Event 7 exists but has no error code, and gets the same text as a key that is absent.
  EXPECT_EQ(table.getDefectCode(f7), "MISSING_EVENT_7");
  EXPECT_EQ(table.getDefectCode(f512), "MISSING_EVENT_512");
  try {
    table.getDefectCode(i7);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "EventTableImpl::EventTableImpl::getDefectCode: event category is not 'FAILURE' or 'WARNING'");
  }
  try {
    table.getRecommendedRepair(i7);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "EventTableImpl::EventTableImpl::getRecommendedRepair: Event category is not 'FAILURE' or 'WARNING'");
  }
}

TEST_F(Tables, CatalogMessagesAreValidatedWithExactTexts) {
  const std::string head = "UserMessageStringifierImpl::UserMessageStringifierImpl::handleMsgXML_Element: ";
  struct Case {
    std::string body;
    std::string error;
  };
  // English text is required and must not be empty. A repeated translation is accepted, but
  // language tags must match exactly, so EN and en-US are refused. Ids are compared as numbers:
  // 007 collides with 7, and the error quotes it as written. A repeated id is an error here, while
  // the event table lets the later one win.
  const Case cases[] = {
      {"<msg id='7'><en>x</en><de>a</de><de>b</de></msg>", ""},
      {"<msg id='7'><en></en></msg>", head + "Empty or missing English string for message with key '7'"},
      {"<msg id='7'><de>x</de></msg>", head + "Empty or missing English string for message with key '7'"},
      {"<msg id='7'><en>x</en><EN>y</EN></msg>", head + "Unexpected language tag: 'EN'"},
      {"<msg id='7'><en>x</en><en-US>y</en-US></msg>", head + "Unexpected language tag: 'en-US'"},
      {"<msg id='7'><en>x</en></msg><msg id='007'><en>y</en></msg>", head + "A message with key '007' already exists!"},
      {"<msg id='x7'><en>x</en></msg>", head + "Invalid id attribute: 'x7'"},
      {"<msg><en>x</en></msg>", head + "Invalid id attribute: ''"},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogError(c.body), c.error) << c.body;
  const std::string text = "<messages/>";
  TextFileAccessor& accessor = file(text);
  try {
    UserMessageStringifierImpl catalog(accessor, computeTextChecksum(text));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "UserMessageStringifierImpl::UserMessageStringifierImpl::initialize: Incorrect root tag in file '" +
                                         accessor.getFileName() + "'; actual: <messages>, expected: <userMessages>");
  }
}

TEST_F(Tables, CatalogRendersFallsBackAndRefusesBadFormats) {
  // Message 2 swaps its arguments in German and has an empty Japanese text; message 4 has a lone
  // percent sign, which loading accepts and only rendering refuses.
  const std::string text =
      "<userMessages><msg id='1'><en>%1%</en></msg><msg id='2'><en>Two %1% and %2%</en><de>Zwei %2% %1%</de>"
      "<ja></ja></msg><msg id='3'><en>plain</en></msg><msg id='4'><en>100%</en></msg>"
      "<msg id='5'><en>%1%|%2%|%3%|%4%</en></msg></userMessages>";
  UserMessageStringifierImpl catalog(file(text), computeTextChecksum(text));
  const std::string head = "UserMessageStringifierImpl::UserMessageStringifierImpl::getString";
  try {
    // There is no default language: rendering throws until one has been set.
    catalog.getString(UserMessage(3));
    ADD_FAILURE();
  } catch (const std::domain_error& e) {
    EXPECT_EQ(std::string(e.what()), head + ": language has not yet been set (via setLanguage())");
  }
  catalog.setLanguage("");
  // An unsigned char is rendered as a number and a plain char as a letter, so the argument's type
  // decides between 65 and A.
  EXPECT_EQ(catalog.getString(UserMessage(1) % static_cast<unsigned char>(65)), "65");
  EXPECT_EQ(catalog.getString(UserMessage(1) % 'A'), "A");
  EXPECT_EQ(catalog.getString(UserMessage(5) % -3 % 2.5 % static_cast<long long>(-1) % std::string("s")), "-3|2.5|-1|s");
  catalog.setLanguage("de");
  // Arguments are placed by number, not by order: the German text names the second one first, so 1
  // and 2 come out as 2 1.
  EXPECT_EQ(catalog.getString(UserMessage(2) % 1u % 2u), "Zwei 2 1");
  catalog.setLanguage("ja");
  // The empty Japanese text counts as missing and the English one is used.
  EXPECT_EQ(catalog.getString(UserMessage(2) % 1u % 2u), "Two 1 and 2");
  EXPECT_THROW(catalog.setLanguage("EN"), std::invalid_argument);
  EXPECT_THROW(catalog.setLanguage("pt"), std::invalid_argument);
  // The refused languages leave a language set, so rendering still works.
  EXPECT_EQ(catalog.getString(UserMessage(3)), "plain");
  // A message that is not in the catalog gives its key as text; its arguments are ignored rather
  // than counted.
  EXPECT_EQ(catalog.getString(UserMessage(4000) % 1u), "MSG_4000");
  const auto error = [&](const UserMessage& m) {
    try {
      catalog.getString(m);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The number of arguments must be exactly what the format takes: one is too few for message 2
  // and one too many for message 3.
  EXPECT_EQ(error(UserMessage(2) % 1u), head + ": Too few parameters given; actual: 1, expected: 2");
  EXPECT_EQ(error(UserMessage(3) % 1u), head + ": Too many parameters given; actual: 1, expected: 0");
  EXPECT_EQ(error(UserMessage(4)), head + ": format string '100%' was ill-formed.");
}

TEST_F(Tables, TheShippedFilesLoadUnderTheBuiltChecksumsAndRenderInEveryLanguage) {
  TextFileAccessor events(shippedEvents);
  TextFileAccessor messages(shippedMessages);
  EventTableImpl table(events, thermalbench_EventsChecksum);
  UserMessageStringifierImpl catalog(messages, thermalbench_UserMessagesChecksum);
  const EventStatus parsing(198, failureCategory);
  EXPECT_EQ(table.getDefectCode(parsing), "F198");
  // Collects the title of event 198 in each language. A language that fell back to English would
  // repeat a text, and the set would end with fewer than the seven entries expected below.
  std::set<std::string> titles;
  for (const char* language : {"en", "de", "es", "fr", "it", "ja", "zh"}) {
    catalog.setLanguage(language);
    const std::string title = catalog.getString(table.getTitle(parsing));
    const std::string file = catalog.getString(UserMessage(347) % std::string("sysconf.dat"));
    EXPECT_NE(file.find("sysconf.dat"), std::string::npos) << language;
    titles.insert(title);
    // Every title and repair the events name renders without a placeholder left.
    for (std::uint64_t key : {23, 37, 183, 185, 187, 192, 193, 194, 195, 196, 197, 198, 249, 254}) {
      // The status must carry the event's own category, because the category decides which lookups
      // are allowed.
      const EventStatus status(key, key == 23 ? informationCategory : key == 37 ? warningCategory : failureCategory);
      const UserMessage titleMessage = table.getTitle(status);
      const std::string rendered = titleMessage.getArguments().empty() ? catalog.getString(titleMessage) : "";
      // With a start of 0, rfind tests for a prefix; a text beginning with MSG_ is the catalog's
      // answer for an unknown key.
      EXPECT_EQ(rendered.rfind("MSG_", 0), std::string::npos) << key;
      if (key == 23) continue;
      Optional<UserMessage> repair = table.getRecommendedRepair(status);
      if (repair.isValid()) {
        EXPECT_EQ(catalog.getString(repair.value()).rfind("MSG_", 0), std::string::npos) << key;
      }
    }
  }
  EXPECT_EQ(titles.size(), 7u);
  // The build's constants are what cksum says of the shipped files.
  EXPECT_EQ(thermalbench_EventsChecksum, computeTextChecksum(testsupport::readTextFile(shippedEvents)));
}

// What the component's code raises and asks: each event key with the category it is raised with, and each
// message key with the number of arguments the code gives it. A new event or message goes into these lists.
struct RaisedEvent {
  std::uint64_t key;
  // Decides the letter the defect code must start with, W for a warning and F for a failure; an
  // information event must have no code.
  EventCategory category;
};
const RaisedEvent raisedEvents[] = {
    // the err:: exceptions and the operations' guard
    {62, failureCategory}, {183, failureCategory}, {185, failureCategory}, {187, failureCategory},
    {192, failureCategory}, {193, failureCategory}, {194, failureCategory}, {195, failureCategory},
    {196, failureCategory}, {197, failureCategory}, {198, failureCategory}, {249, failureCategory},
    {254, failureCategory},
    // SMBIOS
    {42, warningCategory}, {45, failureCategory}, {445, informationCategory},
    // management controller
    {259, failureCategory}, {267, failureCategory}, {268, warningCategory}, {277, failureCategory},
    {278, failureCategory}, {283, warningCategory}, {292, failureCategory}, {302, failureCategory},
    {356, failureCategory}, {442, failureCategory}, {470, failureCategory},
    // management processor: scripts, I2C, memory modules, FRU
    {166, warningCategory}, {202, failureCategory}, {238, failureCategory}, {251, informationCategory},
    {304, failureCategory}, {307, failureCategory}, {400, failureCategory}, {401, failureCategory},
    {475, failureCategory},
    // devices and tests
    {10, failureCategory}, {271, failureCategory}, {308, failureCategory}, {309, failureCategory},
    {315, failureCategory}, {316, failureCategory}, {370, failureCategory}, {443, informationCategory},
    {469, failureCategory}, {476, failureCategory}, {477, failureCategory},
};
struct AskedMessage {
  std::uint64_t key;
  // Has to be exact, as the catalog throws on too few arguments and on too many.
  int arguments;
};
// Used twice below: each message is rendered with its number of arguments, and no event may use
// one of these keys for its title or repair.
const AskedMessage askedMessages[] = {
    // carried by events
    {2, 1}, {9, 2}, {115, 1}, {137, 3}, {145, 0}, {146, 0}, {147, 1}, {148, 0}, {157, 1}, {186, 1}, {343, 3},
    {347, 1}, {828, 1}, {1125, 2}, {1127, 1}, {1128, 1}, {1153, 1}, {1177, 1}, {1179, 1}, {1237, 2}, {1288, 1},
    {1367, 1}, {1387, 1}, {1388, 1}, {1689, 3}, {1803, 1}, {1928, 1}, {1930, 1}, {1931, 1}, {1939, 1}, {1995, 2}, {1996, 3},
    // shown to and asked of the operator, with the answers
    {10, 0}, {11, 0}, {120, 0}, {279, 0}, {280, 0}, {308, 1}, {1239, 0}, {1240, 0}, {1310, 0}, {1311, 0},
    {1312, 0}, {1391, 1}, {1401, 0}, {1403, 1}, {1404, 1}, {1416, 0}, {1657, 1}, {2047, 0}, {2048, 0},
    {2049, 0}, {2055, 0}, {2056, 0},
    // the adapter's own
    {151, 0}, {1833, 0},
};

TEST_F(Tables, TheShippedFilesDefineEveryEventAndMessageTheCodeRaises) {
  TextFileAccessor events(shippedEvents);
  TextFileAccessor messages(shippedMessages);
  EventTableImpl table(events, thermalbench_EventsChecksum);
  UserMessageStringifierImpl catalog(messages, thermalbench_UserMessagesChecksum);
  catalog.setLanguage("en");
  std::set<std::uint64_t> asked;
  for (const AskedMessage& m : askedMessages) asked.insert(m.key);
  // A text of the file, rendered without arguments; the key must be no message the code gives.
  const auto render = [&](const UserMessage& message, std::uint64_t event) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(asked.count(message.getKey()), 0u) << "event " << event << " names message " << message.getKey();
    try {
      return catalog.getString(message);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  for (const RaisedEvent& e : raisedEvents) {
    const EventStatus status(e.key, e.category);
    const UserMessage title = table.getTitle(status);
    // For an unknown event the table answers with message 2 and the key, so getting just that
    // means the event is undefined. ASSERT ends the test, since the other checks need the event.
    ASSERT_NE(title, UserMessage(2) % static_cast<unsigned long long>(e.key)) << "event " << e.key << " is undefined";
    const std::string text = render(title, e.key);
    EXPECT_FALSE(text.empty() || text.rfind("MSG_", 0) == 0 || text.find("Panic") != std::string::npos)
        << "event " << e.key << ": " << text;
    if (e.category == informationCategory) {
      // The file holds no defect code for an information event.
      EXPECT_EQ(table.getDefectCode(EventStatus(e.key, failureCategory)), "MISSING_EVENT_" + std::to_string(e.key));
      continue;
    }
    const std::string code = table.getDefectCode(status);
    // Stricter than the loader, which takes another number after the letter: warning 42 must have
    // W42 and failure 45 must have F45.
    EXPECT_EQ(code, (e.category == warningCategory ? "W" : "F") + std::to_string(e.key));
    // An empty repair element is allowed; a named repair must render.
    Optional<UserMessage> repair = table.getRecommendedRepair(status);
    if (!repair.isValid()) continue;
    const std::string repairText = render(repair.value(), e.key);
    EXPECT_FALSE(repairText.empty() || repairText.rfind("MSG_", 0) == 0) << "event " << e.key << ": " << repairText;
  }
  for (const AskedMessage& m : askedMessages) {
    UserMessage message(m.key);
    // Gives each argument a text of its own, its number in angle brackets, so that the search
    // below can tell which one the message left out.
    for (int i = 0; i < m.arguments; ++i) message = message % std::string("<" + std::to_string(i + 1) + ">");
    std::string text;
    try {
      text = catalog.getString(message);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "message " << m.key << " with " << m.arguments << " arguments: " << e.what();
      continue;
    }
    // An undefined message does not throw but renders as its key, so it needs a check of its own.
    EXPECT_NE(text, "MSG_" + std::to_string(m.key)) << "message " << m.key << " is undefined";
    for (int i = 0; i < m.arguments; ++i)
      EXPECT_NE(text.find("<" + std::to_string(i + 1) + ">"), std::string::npos) << m.key << ": " << text;
  }
}

TEST_F(Tables, ADataFileChangedByOneByteIsRefused) {
  std::string text = testsupport::readTextFile(shippedEvents);
  // Always a real change: a final newline becomes a blank, and anything else becomes a newline.
  // The length stays the same.
  text.back() = text.back() == '\n' ? ' ' : '\n';
  TextFileAccessor& changed = file(text);
  try {
    EventTableImpl table(changed, thermalbench_EventsChecksum);
    ADD_FAILURE() << "loaded";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "EventTableImpl::EventTableImpl::initialize: Incorrect checksum from " +
                                         changed.getFileName() + ", actual: " + std::to_string(computeTextChecksum(text)) +
                                         ", expected: " + std::to_string(thermalbench_EventsChecksum));
  }
  std::string messages = testsupport::readTextFile(shippedMessages);
  // Here the text grows by one blank before its last byte, where the first case only swapped one.
  messages.insert(messages.size() - 1, " ");
  EXPECT_THROW(UserMessageStringifierImpl(file(messages), thermalbench_UserMessagesChecksum), std::invalid_argument);
}

}  // namespace
