#include "vm/iml/structdata.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::messageOf;

using Bytes = std::vector<unsigned char>;

struct Types {
  IntegerMetaDataImpl byteType{"Byte", 0, 255};
  StringMetaDataImpl stringType;
  TimeStampMetaDataImpl timeStamp;
};

TEST(Mappers, LoadAndStoreTheFieldsAsLaidOut) {
  Types t;
  struct Case {
    const char* what;
    std::function<Mapper*()> mapper;
    MetaData* type;
    Bytes bytes;      // the record
    uint32_t base;
    const char* text;  // the value loaded
    bool storesBack;   // storing the value writes the same bytes
  } cases[] = {
      {"16-bit", [] { return new IntMapper<unsigned short int>(1); }, &t.byteType, {0, 0x34, 0x12}, 0, "4660", true},
      {"32-bit all set", [] { return new IntMapper<unsigned int>(0); }, &t.byteType, {0xFF, 0xFF, 0xFF, 0xFF}, 0,
       "-1", true},
      {"byte at base", [] { return new IntMapper<unsigned char>(1); }, &t.byteType, {1, 2, 3}, 1, "3", true},
      {"time stamp", [] { return new TimeStampMapper(0); }, &t.timeStamp, {20, 9, 3, 5, 14, 7}, 0,
       "3/05/2009 14:07\n", true},
      {"string", [] { return new StringMapper(1); }, &t.stringType, {9, 'a', 'b', 0, 'c'}, 0, "ab", false},
      {"empty string", [] { return new StringMapper(0); }, &t.stringType, {0}, 0, "", true},
      {"string to the end", [] { return new StringMapper(2); }, &t.stringType, {0, 0, 'x', 'y'}, 0, "xy", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Mapper> mapper(c.mapper());
    std::unique_ptr<Data> value(dynamic_cast<PropertyFactory*>(c.type)->CreateData());
    mapper->Load(c.bytes.data(), c.bytes.size(), value.get(), c.base);
    EXPECT_EQ(value->GetText(), c.text) << c.what;
    if (!c.storesBack) continue;
    Bytes stored = c.bytes;
    std::fill(stored.begin() + c.base + static_cast<const MapperBase&>(*mapper).GetOffset(), stored.end(), 0xEE);
    mapper->Store(stored.data(), stored.size(), value.get(), c.base);
    EXPECT_EQ(stored, c.bytes) << c.what;
  }
}

TEST(Mappers, StoreCutsIntegersToTheirField) {
  IntegerMetaDataImpl word("Word", 0, 65535);
  IntegerDataImpl value(&word);
  value.SetValue(70000);
  Bytes bytes(3, 0xEE);
  IntMapper<unsigned short int>(0).Store(bytes.data(), bytes.size(), &value, 0);
  EXPECT_EQ(bytes, (Bytes{0x70, 0x11, 0xEE}));
}

TEST(Mappers, AWrongKindOrAFieldOutsideTheRecordChangesNothing) {
  Types t;
  IntegerDataImpl integer(&t.byteType);
  integer.SetValue(7);
  StringDataImpl text(&t.stringType);
  text.SetValue("long text");
  TimeStampDataImpl when(&t.timeStamp);
  struct Case {
    std::function<Mapper*()> mapper;
    Data* value;
    size_t size;
    const char* error;
    bool loadFails;
  } cases[] = {
      {[] { return new IntMapper<unsigned char>(0); }, &text, 8, "Data not an IntegerProperty", true},
      {[] { return new StringMapper(0); }, &integer, 8, "Data not a StringData", true},
      {[] { return new TimeStampMapper(0); }, &integer, 8, "Data not a TimeStampData", true},
      {[] { return new StructMapper(0); }, &integer, 8, "Data not a StructData", true},
      {[] { return new IntMapper<unsigned int>(5); }, &integer, 8, "Field outside the record", true},
      {[] { return new IntMapper<unsigned char>(8); }, &integer, 8, "Field outside the record", true},
      {[] { return new TimeStampMapper(3); }, &when, 8, "Field outside the record", true},
      {[] { return new StringMapper(8); }, &text, 8, "Field outside the record", true},
      {[] { return new StringMapper(0); }, &text, 9, "Field outside the record", false},  // no room for the NUL
  };
  for (const Case& c : cases) {
    std::unique_ptr<Mapper> mapper(c.mapper());
    Bytes bytes(c.size, 0x5A);
    const Bytes before = bytes;
    const std::string valueBefore = c.value->GetText();
    EXPECT_EQ(messageOf([&] { mapper->Store(bytes.data(), bytes.size(), c.value, 0); }), c.error);
    EXPECT_EQ(bytes, before) << c.error;
    if (!c.loadFails) continue;
    EXPECT_EQ(messageOf([&] { mapper->Load(bytes.data(), bytes.size(), c.value, 0); }), c.error);
    EXPECT_EQ(c.value->GetText(), valueBefore) << c.error;
  }
}

// A mapper that counts its destruction, to see which property descriptions die.
struct CountedMapper : IntMapper<unsigned char> {
  CountedMapper(uint32_t offset, int& deaths) : IntMapper(offset), deaths(deaths) {}
  ~CountedMapper() override { ++deaths; }
  int& deaths;
};

TEST(StructMetaData, ALaterPropertyOfANameReplacesAndDestroysTheEarlier) {
  IntegerMetaDataImpl byteType("Byte", 0, 255);
  int deaths = 0;
  PropertyMetaDataImpl shared(&byteType, "Shared", new CountedMapper(0, deaths));
  {
    StructMetaDataImpl s("S");
    s.AddProperty(new PropertyMetaDataImpl(&byteType, "Slot", new CountedMapper(0, deaths)));
    auto* later = new PropertyMetaDataImpl(&byteType, "Slot", new CountedMapper(1, deaths));
    s.AddProperty(later);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(s.FindProperty("Slot"), later);
    EXPECT_EQ(s.GetPropertyCount(), 1u);
    s.AddProperty(later);  // the same one again is kept
    EXPECT_EQ(deaths, 1);

    s.AddProperty(new DeletableProxy(&shared));
    s.AddProperty(new DeletableProxy(&shared));  // a replaced proxy goes alone
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(s.FindProperty("Missing"), nullptr);
    EXPECT_EQ(s.GetPropertyCount(), 2u);
  }
  EXPECT_EQ(deaths, 2);  // the structure's own property; the shared one lives on
  EXPECT_EQ(shared.GetName(), "Shared");
}

TEST(StructData, PopulatedValuesLoadNestedFieldsAtTheirBase) {
  IntegerMetaDataImpl byteType("Byte", 0, 255);
  std::vector<EnumEntry*> entries = {new EnumEntry{"Left", 1}, new EnumEntry{"Right", 2}, nullptr};
  EnumMetaDataImpl side("Side", entries.data());
  StringMetaDataImpl stringType;
  StructMetaDataImpl inner("Inner");
  inner.AddProperty(new PropertyMetaDataImpl(&byteType, "Module", new IntMapper<unsigned char>(0)));
  inner.AddProperty(new PropertyMetaDataImpl(&side, "Side", new IntMapper<unsigned char>(1)));
  StructMetaDataImpl outer("Outer");
  outer.AddProperty(new PropertyMetaDataImpl(&inner, "struct:1", new StructMapper(4)));
  outer.AddProperty(new PropertyMetaDataImpl(&stringType, "Name", new StringMapper(1)));

  StructDataImpl value(&outer);
  populateStructData(&value, &outer);
  const Bytes bytes = {0, 'o', 'k', 0, 42, 2};
  StructMapper(0).Load(bytes.data(), bytes.size(), &value, 0);

  EXPECT_EQ(value.GetMetaData(), static_cast<MetaData*>(&outer));
  EXPECT_EQ(value.GetText(), "");
  EXPECT_EQ(value.FindProperty("Name")->GetData()->GetText(), "ok");
  EXPECT_EQ(value.FindProperty("Module"), nullptr);
  auto* nested = dynamic_cast<StructData*>(value.FindProperty("struct:1")->GetData());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->FindProperty("Module")->GetData()->GetText(), "42");
  EXPECT_EQ(nested->FindProperty("Side")->GetData()->GetText(), "Right");
  EXPECT_NE(dynamic_cast<EnumDataImpl*>(nested->FindProperty("Side")->GetData()), nullptr);

  Bytes back(bytes.size(), 0);
  StructMapper(0).Store(back.data(), back.size(), &value, 0);
  EXPECT_EQ(back, bytes);
}

TEST(StructData, AValueOfNoKnownKindFailsWithItsMappersError) {
  struct OddType : MetaData {
    std::string GetName() override { return "odd"; }
  } unknownKind;
  StructMetaDataImpl s("S");
  s.AddProperty(new PropertyMetaDataImpl(&unknownKind, "Odd", new IntMapper<unsigned char>(0)));
  StructDataImpl value(&s);
  populateStructData(&value, &s);
  const Bytes bytes = {1};
  EXPECT_EQ(value.FindProperty("Odd")->GetData(), nullptr);
  EXPECT_EQ(messageOf([&] { StructMapper(0).Load(bytes.data(), bytes.size(), &value, 0); }),
            "Data not an IntegerProperty");

  StructDataImpl untyped(nullptr);
  EXPECT_EQ(untyped.FindProperty("Odd"), nullptr);
}

}  // namespace
