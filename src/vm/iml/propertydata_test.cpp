#include "vm/iml/propertydata.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "vm/iml/enumeration.h"

namespace {

std::unique_ptr<EnumMetaDataImpl> makeEnum(const char* name, std::vector<std::pair<int32_t, const char*>> items) {
  std::vector<EnumEntry*> entries;
  for (auto& [value, text] : items) entries.push_back(new EnumEntry{text, value});
  entries.push_back(nullptr);
  return std::make_unique<EnumMetaDataImpl>(name, entries.data());
}

std::string textOf(PropertyFactory& type, int32_t value) {
  std::unique_ptr<Data> data(type.CreateData());
  dynamic_cast<IntegerData&>(*data).SetValue(value);
  return data->GetText();
}

TEST(EnumMetaData, ValuesReadAsTheirFirstEntryAndOthersAsParseError) {
  auto severity = makeEnum("Severity Type", {{0, "OK"}, {2, "Info"}, {3, "Popup"}, {6, "Repaired"}, {9, "Caution"},
                                             {15, "Failed"}});
  auto status = makeEnum("Status Type", {{0, "Bus Fault"}, {2, "Power Fault"}, {2, "Non-Redundant"}, {3, "Online"}});
  auto empty = makeEnum("Nothing", {});
  struct Case {
    EnumMetaDataImpl* type;
    int32_t value;
    const char* text;
  } cases[] = {
      {severity.get(), 9, "Caution"},  {severity.get(), 4, "ParseError"}, {severity.get(), 0, "OK"},
      {status.get(), 2, "Power Fault"}, {status.get(), 1, "ParseError"},  {empty.get(), 0, "ParseError"},
  };
  for (const Case& c : cases) EXPECT_EQ(textOf(*c.type, c.value), c.text) << c.type->GetName() << " " << c.value;

  EXPECT_EQ(empty->GetOptionCount(), 0u);
  EXPECT_EQ(empty->FindOption(0), EnumMetaData::NoOption);
  EXPECT_EQ(severity->GetOptionCount(), 6u);
  EXPECT_EQ(severity->FindOption(15), 5u);
  EXPECT_EQ(severity->GetOptionValue(4), 9);
}

TEST(EnumMetaData, AnIndexOutsideTheEntriesGivesParseErrorAndZero) {
  auto yesNo = makeEnum("YesNo Type", {{1, "Yes"}, {0, "No"}});
  for (uint32_t index : {EnumMetaData::NoOption, 2u, 3u, 0x7FFFFFFFu}) {
    EXPECT_EQ(yesNo->GetOptionText(index), "ParseError") << index;
    EXPECT_EQ(yesNo->GetOptionValue(index), 0) << index;
  }
  EXPECT_EQ(yesNo->GetOptionText(1), "No");
}

TEST(Values, TextsOfIntegersAndTimeStamps) {
  IntegerMetaDataImpl byteType("Byte", 0, 255);
  EXPECT_EQ(textOf(byteType, static_cast<int32_t>(0xFFFFFFFFu)), "-1");
  EXPECT_EQ(textOf(byteType, 300), "300");  // the range is not enforced

  TimeStampMetaDataImpl timeStamp;
  std::unique_ptr<Data> when(timeStamp.CreateData());
  EXPECT_EQ(when->GetText(), "0/00/00 0:00\n");
  auto& t = dynamic_cast<TimeStampData&>(*when);
  t.SetYear(2009);
  t.SetMonth(3);
  t.SetDay(5);
  t.SetHour(14);
  t.SetMinute(7);
  EXPECT_EQ(when->GetText(), "3/05/2009 14:07\n");
}

TEST(Values, EachFactoryMakesItsKindBoundToItself) {
  IntegerMetaDataImpl word("Word", 0, 65535);
  auto zone = makeEnum("Zone Type", {{255, "Unknown"}});
  StringMetaDataImpl stringType;
  TimeStampMetaDataImpl timeStamp;
  EXPECT_EQ(stringType.GetName(), "string");
  EXPECT_EQ(timeStamp.GetName(), "timeStamp");

  std::unique_ptr<Data> w(word.CreateData()), z(zone->CreateData()), s(stringType.CreateData()),
      t(timeStamp.CreateData());
  EXPECT_EQ(w->GetMetaData(), static_cast<MetaData*>(&word));
  EXPECT_EQ(z->GetMetaData(), static_cast<MetaData*>(zone.get()));
  EXPECT_NE(dynamic_cast<EnumDataImpl*>(z.get()), nullptr);
  EXPECT_NE(dynamic_cast<IntegerData*>(z.get()), nullptr);  // an enumeration value is an integer
  EXPECT_EQ(dynamic_cast<EnumDataImpl*>(w.get()), nullptr);
  EXPECT_EQ(dynamic_cast<IntegerData*>(s.get()), nullptr);
  EXPECT_EQ(s->GetText(), "");
  EXPECT_NE(dynamic_cast<TimeStampData*>(t.get()), nullptr);
}

// A master that reports its own destruction.
struct WatchedEnum : SimpleContainerEnum<std::vector<int>> {
  WatchedEnum(const std::vector<int>& v, bool& gone) : SimpleContainerEnum(v), gone(gone) {}
  ~WatchedEnum() override { gone = true; }
  bool& gone;
};

TEST(Enumeration, WalksInOrderAndItsMasterGoesWithTheLastReference) {
  std::vector<int> none, some = {3, 1, 2};
  bool gone = false;
  {
    Enumeration<int> e(new WatchedEnum(none, gone));
    EXPECT_FALSE(e.HasMoreElements());
  }
  EXPECT_TRUE(gone);

  gone = false;
  std::vector<int> seen;
  {
    Enumeration<int> e(new WatchedEnum(some, gone));
    while (e.HasMoreElements()) seen.push_back(e.NextElement());
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(seen, some);

  std::map<int, const char*> byKey = {{2, "b"}, {1, "a"}};
  Enumeration<const char*> mapped(new ContainerMappedEnum<std::map<int, const char*>>(byKey));
  EXPECT_STREQ(mapped.NextElement(), "a");
  EXPECT_STREQ(mapped.NextElement(), "b");
  EXPECT_FALSE(mapped.HasMoreElements());
}

}  // namespace
