// The shared caption table of tests and test parameters, on a small catalog of its own and on the
// shipped one.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/descriptors/descriptorstestsupport.h"

namespace {

// Runs the table on three messages: 555 in two languages, 556 without an argument and 557 with
// one.
class CaptionTable : public testing::Test {
 protected:
  // 1039 is left out: a key the catalog lacks.
  thermaltest::Catalog catalog_{
      "<msg id=\"555\"><en>Fan speed</en><fr>Vitesse du ventilateur</fr></msg>"
      "<msg id=\"556\"><en>Fan ramp</en></msg><msg id=\"557\"><en>About %1%</en></msg>"};
  // The table keeps a bare pointer to the stringifier, so the catalog has to be declared first and
  // destroyed last.
  DescriptorManagerHelper table_{&catalog_.stringifier()};
};

TEST_F(CaptionTable, KeysKeepTheirFirstMessagesWithTheirArguments) {
  table_.addDescriptor("FanSpeed", UserMessage(555));
  // Captions and descriptions are separate maps, each keeping its first entry. The caption of this
  // second call is ignored because 555 is there already, but its description is taken.
  table_.addDescriptor("FanSpeed", UserMessage(556), UserMessage(556));
  table_.addDescriptor("Described", UserMessage(556), UserMessage(557) % std::string("fans"));
  // Both maps have a row for this key by now, so this call changes nothing.
  table_.addDescriptor("Described", UserMessage(555), UserMessage(555));
  // Registering an id that the catalog lacks succeeds; the gap shows at lookup, as "MSG_" and the
  // number.
  table_.addDescriptor("Missing", UserMessage(1039) % std::string("L2"));
  struct Case {
    std::string key;
    std::string caption;
    std::string description;
  } cases[] = {
      // The caption stays; the description map had no row for the key yet.
      {"FanSpeed", "Fan speed", "Fan ramp"},
      {"fanSpeed", "fanSpeed", ""},
      {"Described", "Fan ramp", "About fans"},
      {"Unregistered", "Unregistered", ""},
      {"Missing", "MSG_1039", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table_.getCaption(c.key), c.caption) << c.key;
    EXPECT_EQ(table_.getDescription(c.key), c.description) << c.key;
  }
  // Nothing is registered again after the switch: the stored message is rendered at lookup, so the
  // same key now gives the French text.
  catalog_.stringifier().setLanguage("fr");
  EXPECT_EQ(table_.getCaption("FanSpeed"), "Vitesse du ventilateur");
}

// Both managers fill one table, in declaration order: tests first, then parameters.
class ShippedCaptions : public testing::Test {
 protected:
  thermaltest::Catalog catalog_;
  DescriptorManagerHelper table_{&catalog_.stringifier()};
  TestDescriptorManagerImpl tests_{&table_};
  TestParameterDescriptorManagerImpl parameters_{&table_};
};

TEST_F(ShippedCaptions, EveryTestAndParameterRendersInEveryLanguage) {
  std::set<std::string> testNames;
  for (const CaptionRow& row : testCaptionRows()) testNames.insert(row.name);
  // A name in both lists would keep the test's caption, since the table holds on to the first one,
  // and the parameter would show the wrong text.
  for (const CaptionRow& row : testParameterCaptionRows()) EXPECT_EQ(testNames.count(row.name), 0u) << row.name;
  struct Table {
    const std::vector<CaptionRow>& rows;
    std::function<std::string(const std::string&)> caption;
    std::function<std::string(const std::string&)> description;
  } tables[] = {
      {testCaptionRows(), [&](const std::string& name) { return tests_.getCaption(name); },
       [&](const std::string& name) { return tests_.getDescription(name); }},
      {testParameterCaptionRows(), [&](const std::string& name) { return parameters_.getCaption(name); },
       [&](const std::string& name) { return parameters_.getDescription(name); }},
  };
  for (const char* language : thermaltest::catalogLanguages) {
    catalog_.stringifier().setLanguage(language);
    for (const Table& table : tables)
      for (const CaptionRow& row : table.rows) {
        std::string caption;
        // Stops at the first row that cannot be rendered and names the language and the row,
        // instead of ending in an uncaught exception.
        ASSERT_NO_THROW(caption = table.caption(row.name)) << language << " " << row.name;
        EXPECT_EQ(caption, catalog_.text(row.caption));
        // "MSG_" is what a lookup gives for an id the catalog does not have, so it must not appear
        // in any language.
        EXPECT_EQ(caption.find("MSG_"), std::string::npos) << language << " " << row.name;
        // The rows carry captions alone, so descriptions stay empty.
        EXPECT_EQ(table.description(row.name), "");
      }
  }
}

TEST_F(ShippedCaptions, NamesFindTheirKeysExactly) {
  struct Case {
    std::string name;
    UserMessage caption;
  } tests[] = {
      {"FanSpeed", UserMessage(555)},
      {"RandomRead", UserMessage(578)},
      {"RandomReadWithPercentage", UserMessage(578)},
      {"SAS_D10_PatternTest7", UserMessage(1499)},
      {"SGPIO_TestForFamily7", UserMessage(585)},
      {"SGPIO_TestForFamily11", UserMessage(585)},
      {"pennockActivityRingTest", UserMessage(1171)},
      {"PennockActivitySignalTest", UserMessage(1166)},
      {"L2_CacheCoherency", UserMessage(1039) % std::string("L2")},
      {"PennocksResetSignalTestPart1", UserMessage(1468) % 1},
      {"PennockResetSignalTestPart2", UserMessage(1468) % 2},
  },
    parameters[] = {
        {"retries", UserMessage(655)},
        {"retryDelayInMilliseconds", UserMessage(1974)},
        {"i2cBus", UserMessage(1742)},
    };
  // Expected texts are rendered from the same catalog, so the test pins the message id and
  // argument of a name, not the wording.
  for (const Case& c : tests) EXPECT_EQ(tests_.getCaption(c.name), catalog_.text(c.caption)) << c.name;
  for (const Case& c : parameters) EXPECT_EQ(parameters_.getCaption(c.name), catalog_.text(c.caption)) << c.name;
  EXPECT_NE(tests_.getCaption("L2_CacheCoherency").find("L2"), std::string::npos);
  // These two share message 1468 and differ in the argument, 1 or 2, so equal captions would mean
  // that the argument is lost.
  EXPECT_NE(tests_.getCaption("PennocksResetSignalTestPart1"), tests_.getCaption("PennockResetSignalTestPart2"));
  // Case counts, and a family that is not listed has no row.
  for (const std::string name : {"PennockActivityRingTest", "SGPIO_TestForFamily3", "SGPIO_TestForFamily", "I2cBus"})
    EXPECT_EQ(tests_.getCaption(name), name);
}

TEST_F(ShippedCaptions, TheDefaultMachinesTestsAndParametersShowInEachLanguage) {
  // "durationInMinutes" is a parameter, found through the test manager because the table is
  // shared.
  for (const std::string name : {"FanSpeed", "PowerSupplyStatusTest", "TemperatureCheck", "durationInMinutes"}) {
    std::set<std::string> captions;
    for (const char* language : thermaltest::catalogLanguages) {
      catalog_.stringifier().setLanguage(language);
      captions.insert(tests_.getCaption(name));
    }
    // Seven languages must give seven different captions; a language that fell back on another's
    // text would make the set smaller.
    EXPECT_EQ(captions.size(), 7u) << name;
  }
}

}  // namespace
