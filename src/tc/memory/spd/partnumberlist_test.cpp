/*
 * Checks the rule matching, the machine conditions, the results and the choice of rule file
 * against images built byte by byte. Most cases go through evaluate, which wraps rule texts in the
 * root element, loads them through TextRules and returns the spare part number, so they read no
 * rule file. The file tests use PartNumberList itself. The machine facts come from process-wide
 * simulated hardware, which has to be set before a list is evaluated, since a list asks for its
 * facts once.
 */
#include "tc/memory/spd/partnumberlist.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/mp/management_processor.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/spd/spdtestsupport.h"
#include "testsupport.h"
#include "vm/hardware/sysconf.h"
#include "vm/memory/dimmspd.h"
#include "vm/mp/tamselinterface.h"

namespace {

// Runs during static initialisation, before the first test. The last argument of setenv is 0, so a
// value already in the environment wins.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("partnumberlisttest");

using spdtest::Image;
using spdtest::image;

// A list whose rules come from a text instead of the rule file.
class TextRules : public PartNumberList {
 public:
  explicit TextRules(std::string rules) : text(std::move(rules)) {}
  // Replaces the file lookup alone; the root check in Load and all of Evaluate run as they do for
  // a file.
  XmlObject LoadRuleDocument() override { return XmlObject(text); }

 private:
  std::string text;
};

// Conditions can be passed inside checks, since they are sibling nodes of the check bytes. The
// default result lets evaluate tell a match by its text.
std::string rule(const std::string& checks, const std::string& results = "<SparePartNumber>MATCH</SparePartNumber>") {
  return "<spd>" + checks + results + "</spd>";
}

// The offset is written in decimal and the value in hexadecimal, as MatchesCheckBytes reads them.
std::string check(int offset, const char* value) {
  return "<checkByte offset='" + std::to_string(offset) + "' value='" + value + "'/>";
}

// A machine with processor vendor "Zentra", machine id A4B, and a management processor whose version
// the test sets.
class PartNumberRules : public ::testing::Test {
 protected:
  // Version 5 counts as a newer generation, so cases that do not care about the generation run on
  // the newer side.
  void SetUp() override {
    static const platform::StandInSymbols channel = platform::sim::channelLibrarySymbols();
    platform::registerStandInModule(dwek::channelLibraryName, channel);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    processorVersion(5);
  }
  // The factory flag outlives the test, and while it is on the isDunlet condition is skipped.
  void TearDown() override { ramtest::Rig::setFactory(false); }
  void processorVersion(std::uint32_t version) {
    auto d = std::make_shared<platform::ManagementProcessorDescription>();
    d->hardwareVersion = version;
    platform::setManagementProcessor(d);
    // The library is reset after the new description is in place, so that the next question about
    // the generation is answered from it.
    vm::detail::resetChannelLibraryForTests();
  }
  // The spare part number of the first matching rule, "" when none matched.
  std::string evaluate(const std::string& rules, const Image& spd) {
    // A fresh list for each call: the facts cached by an earlier list would hide a change of
    // version or factory mode.
    TextRules list("<SparePartDimmDeviceList>" + rules + "</SparePartDimmDeviceList>");
    EXPECT_TRUE(list.Load());
    const bool matched = list.Evaluate(spd.data());
    // This ties the return value to the result, so a rule that is meant to match here has to carry
    // a spare part number.
    EXPECT_EQ(matched, !list.GetSparePartNumber().empty());
    return list.GetSparePartNumber();
  }
  // A type 4 structure is the kind GetProcessorManufacturer selects, and "Zentra" is the vendor
  // the processor conditions compare with.
  healthtest::Machine machine{ramtest::machineWith(
      "<structure type='4' handle='0x0400' length='0x1A'><string offset='4'>CPU 1</string>"
      "<byte offset='5' value='3'/><byte offset='6' value='0xB3'/><string offset='7'>Zentra</string></structure>")};
};

// Each case turns on what the image's byte 2 does to the other comparisons. In the case where the
// mode carries over, the first rule fails at byte 9 but has already switched DDR4 mode on, so byte
// 4 of the second rule compares under its mask.
TEST_F(PartNumberRules, CheckBytesFollowTheModeTheImageSwitchesOn) {
  struct Case {
    const char* what;
    std::string rules;
    Image spd;
    bool matches;
  } cases[] = {
      {"only offset 2 on DDR3: skipped, nothing passes", rule(check(2, "0B")), image(11), false},
      {"only offset 2 on DDR2: compared", rule(check(2, "08")), image(8), true},
      {"only offset 2 on DDR2, other type", rule(check(2, "07")), image(8), false},
      {"no check bytes", rule(""), image(8), false},
      {"DDR3 value on a DDR4 image: later bytes decide", rule(check(2, "0B") + check(5, "21")),
       image(12, {{5, 0x21}}), true},
      {"masked byte 4 after offset 2", rule(check(2, "0C") + check(4, "05")), image(12, {{4, 0x85}}), true},
      {"byte 4 before offset 2 is exact", rule(check(4, "05") + check(2, "0C")), image(12, {{4, 0x85}}), false},
      {"the mode carries into later rules",
       rule(check(2, "0C") + check(9, "01"), "") + rule(check(4, "05")), image(12, {{4, 0x85}}), true},
      {"byte 12 under 3Fh in DDR4 mode", rule(check(2, "0C") + check(12, "0B")), image(12, {{12, 0xCB}}), true},
      {"byte 132 under 80h in DDR4 mode", rule(check(2, "0C") + check(132, "80")), image(12, {{132, 0xFF}}), true},
      {"byte 12 exact in DDR3 mode", rule(check(2, "0B") + check(12, "0B")), image(11, {{12, 0xCB}}), false},
      {"only the low 8 bits of a value count", rule(check(20, "1FF")), image(8, {{20, 0xFF}}), true},
      {"an offset past the image fails unread", rule(check(20, "FF") + check(512, "00")), image(8, {{20, 0xFF}}),
       false},
      {"a negative offset fails unread", rule(check(-1, "00")), image(8), false},
      {"offset 0 is exact in DDR4 mode", rule(check(2, "0C") + check(0, "03")), image(12, {{0, 0x23}}), false},
  };
  // The masked cases work out as 85h and 0Fh giving 05h for byte 4, CBh and 3Fh giving 0Bh for
  // byte 12, and FFh and 80h giving 80h for byte 132. The value 1FF is cut to FFh before it is
  // compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluate(c.rules, c.spd), c.matches ? "MATCH" : "");
  }
}

TEST_F(PartNumberRules, ConditionsNarrowAMatchingRule) {
  // These checks match both images: offset 2 switches DDR4 mode on and byte 5 supplies the
  // comparison that a match needs. The verdict then rests on the condition alone.
  const std::string bytes = check(2, "0C") + check(5, "21");
  // Bytes 384 to 386 are where IsDunletModule looks for the marker on a DDR4 image.
  const Image branded = image(12, {{5, 0x21}, {384, 'V'}, {385, 'K'}, {386, 'T'}});
  const Image plain = image(12, {{5, 0x21}});
  struct Case {
    const char* what;
    std::string condition;
    // A reference, so the images have to outlive the table of cases.
    const Image& spd;
    std::uint32_t version;
    bool factory;
    bool matches;
  } cases[] = {
      {"processor, any case", "<processorCheck>ZENTRA</processorCheck>", plain, 5, false, true},
      {"other processor", "<processorCheck>Other</processorCheck>", plain, 5, false, false},
      {"Kesh8 on a newer processor", "<generationCheck>Kesh8</generationCheck>", plain, 5, false, true},
      {"Kesh8 on generation 3", "<generationCheck>Kesh8</generationCheck>", plain, 3, false, false},
      {"another text on generation 3", "<generationCheck>Kesh7</generationCheck>", plain, 3, false, true},
      {"another text on a newer processor", "<generationCheck>Kesh7</generationCheck>", plain, 5, false, false},
      {"machine id", "<machineIdCheck>A4B</machineIdCheck>", plain, 5, false, true},
      {"machine id with a leading zero", "<machineIdCheck>0A4B</machineIdCheck>", plain, 5, false, false},
      {"yes on a branded module", "<isDunlet>yes</isDunlet>", branded, 5, false, true},
      {"yes on a plain module", "<isDunlet>yes</isDunlet>", plain, 5, false, false},
      {"no on a plain module", "<isDunlet>no</isDunlet>", plain, 5, false, true},
      {"Yes fails every module", "<isDunlet>Yes</isDunlet>", branded, 5, false, false},
      {"factory mode ignores the marker", "<isDunlet>Yes</isDunlet>", plain, 5, true, true},
      {"an empty condition", "<processorCheck></processorCheck>", plain, 5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The version and the factory flag are set before evaluate builds its list, because the list
    // reads both on its first evaluation.
    processorVersion(c.version);
    ramtest::Rig::setFactory(c.factory);
    EXPECT_EQ(evaluate(rule(bytes + c.condition), c.spd), c.matches ? "MATCH" : "");
  }
}

// A server id too short to read as a machine id fails only the rules that check the id.
TEST_F(PartNumberRules, AnUnreadableMachineIdFailsOnlyTheRulesThatCheckIt) {
  // A destructor puts the source back even when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { vm::detail::setSmbiosSourceForTests(nullptr); }
  } restore;
  vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
    document.parseXml("<SMBIOS><structure type='195' name='ServerSystemIDC300'>"
                      "<property name='ServerSystemID' value='A4B'/></structure></SMBIOS>");
  });
  const std::string bytes = check(2, "0C") + check(5, "21");
  const Image plain = image(12, {{5, 0x21}});
  // A rule without a machineIdCheck does not ask for the id, so the unreadable one does no harm.
  EXPECT_EQ(evaluate(rule(bytes + "<processorCheck>Zentra</processorCheck>"), plain), "MATCH");
  // The first rule already fails at byte 5, 21h against 22h, before its conditions are looked at.
  // The id stays unasked and the second rule can match.
  EXPECT_EQ(evaluate(rule(check(2, "0C") + check(5, "22") + "<machineIdCheck>A4B</machineIdCheck>") +
                         rule(bytes, "<SparePartNumber>SECOND</SparePartNumber>"),
                     plain),
            "SECOND");
  TextRules checksTheId("<SparePartDimmDeviceList>" + rule(bytes + "<machineIdCheck>A4B</machineIdCheck>") +
                        "</SparePartDimmDeviceList>");
  ASSERT_TRUE(checksTheId.Load());
  // Here the bytes match, so the condition does ask for the id and the error leaves Evaluate.
  EXPECT_THROW(checksTheId.Evaluate(plain.data()), std::out_of_range);
}

// Of the four children, the one not named spd is passed over and the first spd rule fails at byte
// 21, which is 0 and not 9. The next one matches although it writes DESCRIPTION in capitals, and
// the last is not reached, so CaptionExtra stays empty.
TEST_F(PartNumberRules, ResultsComeOnlyFromTheFirstMatchingRule) {
  TextRules list(
      "<SparePartDimmDeviceList><other><checkByte offset='20' value='1'/></other>"
      "<spd><checkByte offset='20' value='1'/><checkByte offset='21' value='9'/><description>failed later</description>"
      "<CaptionExtra>failed</CaptionExtra></spd>"
      "<spd><checkByte offset='20' value='1'/><DESCRIPTION>first</DESCRIPTION><AdditionalDimmDescription>more"
      "</AdditionalDimmDescription><SparePartNumber>111-A</SparePartNumber><AssemblyPartNumber0>a0"
      "</AssemblyPartNumber0><AssemblyPartNumber1>a1</AssemblyPartNumber1></spd>"
      "<spd><checkByte offset='20' value='1'/><description>second</description><CaptionExtra>x</CaptionExtra></spd>"
      "</SparePartDimmDeviceList>");
  ASSERT_TRUE(list.Load());
  const Image spd = image(8, {{20, 1}});
  ASSERT_TRUE(list.Evaluate(spd.data()));
  EXPECT_EQ(list.GetDescription(), "first");
  EXPECT_EQ(list.GetAdditionalDimmDescription(), "more");
  EXPECT_EQ(list.GetSparePartNumber(), "111-A");
  EXPECT_EQ(list.GetAssemblyPartNumber0(), "a0");
  EXPECT_EQ(list.GetAssemblyPartNumber1(), "a1");
  EXPECT_EQ(list.GetCaptionExtra(), "");
  // The next evaluation starts empty.
  EXPECT_FALSE(list.Evaluate(image(8).data()));
  EXPECT_EQ(list.GetDescription(), "");
  EXPECT_EQ(list.GetSparePartNumber(), "");
}

// Offset and value are both parsed before any comparison, so a text that is no number, or a
// missing attribute, raises the error whatever the image holds.
TEST_F(PartNumberRules, ACheckByteThatIsNotANumberReachesTheCaller) {
  for (const char* bad : {"<checkByte offset='x' value='1'/>", "<checkByte offset='20'/>", "<checkByte offset='20' value='zz'/>"}) {
    SCOPED_TRACE(bad);
    TextRules list(std::string("<SparePartDimmDeviceList><spd>") + bad + "</spd></SparePartDimmDeviceList>");
    ASSERT_TRUE(list.Load());
    EXPECT_THROW(list.Evaluate(image(8).data()), std::invalid_argument);
  }
}

TEST_F(PartNumberRules, TheRuleFileIsThePlainOneElseTheScrambledOne) {
  testsupport::TempDir cwd("partcwd");
  const std::filesystem::path previous = std::filesystem::current_path();
  // The rule files are looked up in the current directory, so the test moves into one of its own.
  std::filesystem::current_path(cwd.path);
  const std::string plain = "<SparePartDimmDeviceList>" + rule(check(20, "1"), "<SparePartNumber>PLAIN</SparePartNumber>") +
                            "</SparePartDimmDeviceList>";
  std::string scrambled = "<SparePartDimmDeviceList>" + rule(check(20, "1"), "<SparePartNumber>DAT</SparePartNumber>") +
                          "</SparePartDimmDeviceList>";
  scrambleXmlText(scrambled);
  struct Case {
    const char* what;
    const char* xml;  // null: no plain file
    bool dat;
    const char* result;
  } cases[] = {
      {"none", nullptr, false, nullptr},
      {"scrambled only", nullptr, true, "DAT"},
      {"plain first", plain.c_str(), true, "PLAIN"},
      {"wrong root", "<sparePartDimmDeviceList/>", false, nullptr},
      // An unusable plain file is as none: the scrambled one is read.
      {"damaged plain file", "<SparePartDimmDeviceList><spd>", true, "DAT"},
  };
  const Image spd = image(8, {{20, 1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go before each case, or one left by the case before would decide the result.
    std::filesystem::remove("MemorySpareParts.xml");
    std::filesystem::remove("MemorySpareParts.dat");
    if (c.xml) testsupport::writeTextFile("MemorySpareParts.xml", c.xml);
    if (c.dat) testsupport::writeTextFile("MemorySpareParts.dat", scrambled);
    PartNumberList list;
    // The root is compared case-sensitively: sparePartDimmDeviceList with a small first letter
    // does not load. Evaluate on a list that did not load returns false.
    EXPECT_EQ(list.Load(), c.result != nullptr);
    EXPECT_EQ(list.Evaluate(spd.data()), c.result != nullptr);
    EXPECT_EQ(list.GetSparePartNumber(), c.result ? c.result : "");
  }
  // Goes back before the temporary directory is destroyed at the end of the test.
  std::filesystem::current_path(previous);
  // The damaged plain file left a note; taking it here keeps it out of the tests that count notes.
  takeUnusableFileNotes();
}

// Either file, there but unusable, is read as none and named for the identification; an unusable plain
// file leaves the scrambled one to be read.
TEST_F(PartNumberRules, AnUnusableRuleFileIsReadAsNoneAndNamed) {
  namedfiletest::Places places;
  // Drops notes left by earlier tests, since the cases below expect exactly one of their own.
  takeUnusableFileNotes();
  // Turns the outcome into one text: the single note if there is one, else whether the list loaded
  // and how many notes there were.
  const auto load = [] {
    PartNumberList list;
    const bool loaded = list.Load();
    const std::vector<ZunError> notes = takeUnusableFileNotes();
    if (notes.size() != 1) return std::string(loaded ? "loaded" : "none") + ", " + std::to_string(notes.size()) + " notes";
    return notes[0].caption + ": " + notes[0].text;
  };
  namedfiletest::expectEachCaseNamed(places, "MemorySpareParts.xml", load, identificationFileCaption, "none, 0 notes");
  namedfiletest::expectEachCaseNamed(places, "MemorySpareParts.dat", load, identificationFileCaption, "none, 0 notes",
                                     true);
  std::string scrambled = "<SparePartDimmDeviceList/>";
  scrambleXmlText(scrambled);
  testsupport::writeTextFile("MemorySpareParts.dat", scrambled);
  // The empty plain file has to leave its note even though the scrambled one then loads.
  testsupport::writeTextFile("MemorySpareParts.xml", "");
  PartNumberList list;
  EXPECT_TRUE(list.Load());
  const std::vector<ZunError> notes = takeUnusableFileNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "MemorySpareParts.xml: empty");
}

// The marker counts only at the place that belongs to the image's memory type: on DDR3 it is
// ignored at 384, and DDR2 has no place for it. 0x0A1B prints as "a1b", with the leading zero
// gone.
TEST(PartNumberText, MarkerLowerCaseAndBases) {
  EXPECT_TRUE(PartNumberList::IsDunletModule(image(12, {{384, 'V'}, {385, 'K'}, {386, 'T'}}).data()));
  EXPECT_TRUE(PartNumberList::IsDunletModule(image(11, {{176, 'V'}, {177, 'K'}, {178, 'T'}}).data()));
  EXPECT_FALSE(PartNumberList::IsDunletModule(image(11, {{384, 'V'}, {385, 'K'}, {386, 'T'}}).data()));
  EXPECT_FALSE(PartNumberList::IsDunletModule(image(8, {{176, 'V'}, {177, 'K'}, {178, 'T'}}).data()));
  EXPECT_EQ(ToLowerCopy("AbC-9"), "abc-9");
  EXPECT_EQ(FormatInBase(0x0A1B, 16), "a1b");
  EXPECT_EQ(FormatInBase(10, 10), "10");
}

}  // namespace
