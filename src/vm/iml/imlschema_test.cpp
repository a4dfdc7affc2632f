/*
 * Checks the schema in several ways: printed as text and compared row by row with an expected
 * file, counted and inspected object by object, and used to decode hand-made entry buffers. One
 * Schema, built by whichever test first asks for it, serves all the tests. The print helpers
 * recover offset, width and type from each property and its mapper, so the comparison covers the
 * objects that decoding uses. Enumeration values are also read as text straight from the property
 * types.
 */
#include "vm/iml/imlschema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::messageOf;
using testsupport::readTextFile;

// The schema as a facade holds it: the property types, then the classes and the fallback, destroyed in
// the reverse order.
struct Schema {
  IMLPropertyTypes types;
  std::map<int32_t, IMLClassImpl*> classes;
  IMLRecordTypeImpl* fallback = nullptr;

  Schema() {
    SchemaBuilder builder(types);
    fallback = FillIMLSchema(builder, types);
    for (IMLClassImpl* cls : builder.GetClasses()) classes[cls->GetNumber()] = cls;
  }
  ~Schema() {
    for (auto& entry : classes) delete entry.second;
    // The fallback belongs to a class that is not in the map, and destroying that class destroys
    // the record type with it, so fallback itself is not deleted. The types member is destroyed
    // after this body has run, when the classes that refer to it are gone.
    delete fallback->GetClass();
  }

  IMLRecordImpl* decode(const std::vector<unsigned char>& entry) {
    return DecodeIMLEntry(
        entry.data(), entry.size(),
        [this](int32_t number) -> IMLClass* {
          // Looks up with find because operator[] would insert a null class for an unknown number,
          // which would upset the checks for 24 classes and for no class 0.
          auto it = classes.find(number);
          return it == classes.end() ? nullptr : it->second;
        },
        fallback);
  }
};

Schema& schema() {
  static Schema built;
  return built;
}

std::vector<PropertyMetaData*> propertiesOf(StructMetaData* s) {
  std::vector<PropertyMetaData*> out;
  Enumeration<PropertyMetaData*> all;
  s->GetProperties(all);
  while (all.HasMoreElements()) out.push_back(all.NextElement());
  return out;
}

uint32_t offsetOf(PropertyMetaData* p) {
  return dynamic_cast<const MapperBase&>(*dynamic_cast<PropertyMetaDataInternal&>(*p).GetMapper()).GetOffset();
}

// "`Zone Type` (first)" where two types share the name.
std::string typeName(IMLPropertyTypes& types, MetaData* type) {
  std::string name = "`" + type->GetName() + "`";
  int seen = 0, total = 0, mine = 0;
  Enumeration<MetaData*> all;
  types.GetTypes(all);
  while (all.HasMoreElements()) {
    MetaData* t = all.NextElement();
    if (t->GetName() != type->GetName()) continue;
    ++total;
    // Types are compared by address, since the name cannot tell them apart. For the second "Zone
    // Type" the first match raises seen to 1, the next sets mine to 2, and with total at 2 the
    // name gets " (second)".
    if (t == type) mine = ++seen;
    else ++seen;
  }
  if (total > 1) name += mine == 1 ? " (first)" : " (second)";
  return name;
}

std::string printProperty(IMLPropertyTypes& types, PropertyMetaData* p) {
  Mapper* mapper = dynamic_cast<PropertyMetaDataInternal&>(*p).GetMapper();
  std::string offset = std::to_string(offsetOf(p));
  // A structure prints its type's name and not its own "struct:<n>" name, so the expected file
  // does not depend on how the structures are numbered.
  if (dynamic_cast<StructMapper*>(mapper)) return offset + " " + p->GetType()->GetName() + " structure";
  std::string kind;
  // The type is printed only where it differs from the default for the read kind: a plain text at
  // 40 gives 40 "Text" string with nothing after it. An unknown mapper leaves this null, so the
  // type then shows beside the "?".
  MetaData* defaultType = nullptr;
  if (dynamic_cast<IntMapper<unsigned char>*>(mapper)) kind = "byte", defaultType = types.Byte();
  else if (dynamic_cast<IntMapper<unsigned short int>*>(mapper)) kind = "16-bit", defaultType = types.Word();
  else if (dynamic_cast<IntMapper<unsigned int>*>(mapper)) kind = "32-bit", defaultType = types.DoubleWord();
  else if (dynamic_cast<StringMapper*>(mapper)) kind = "string", defaultType = types.StringType();
  else kind = "?";
  std::string out = offset + " \"" + p->GetName() + "\" " + kind;
  if (p->GetType() != defaultType) out += " " + typeName(types, p->GetType());
  return out;
}

// A record type holds the shared properties through DeletableProxy objects, so comparing addresses
// with the originals would not work. Name and mapper address together identify the original; a
// property that has only the name in common, with a mapper of its own, counts as the record type's
// own.
bool isShared(IMLPropertyTypes& types, PropertyMetaData* p) {
  auto* proxy = dynamic_cast<DeletableProxy*>(p);
  if (!proxy) return false;
  for (PropertyMetaDataImpl* shared : types.SharedProperties())
    if (shared->GetName() == p->GetName() && shared->GetMapper() == proxy->GetMapper()) return true;
  return false;
}

// The built schema in the layout of the record-type tables: own properties by offset, then name.
std::string printSchema(Schema& s) {
  std::ostringstream out;
  for (auto& [number, cls] : s.classes) {
    uint32_t count = cls->GetRecordTypeCount();
    out << "class " << number << " \"" << cls->GetName() << "\" (" << count << ")\n";
    Enumeration<IMLRecordType*> all;
    cls->GetRecordTypes(all);
    while (all.HasMoreElements()) {
      IMLRecordType* type = all.NextElement();
      std::vector<PropertyMetaData*> own;
      int shared = 0;
      for (PropertyMetaData* p : propertiesOf(type->GetStructMetaData()))
        isShared(s.types, p) ? void(++shared) : own.push_back(p);
      // Properties arrive in name order, and the stable sort keeps that order among equal offsets,
      // so the printed row is the same every time.
      std::stable_sort(own.begin(), own.end(),
                       [](PropertyMetaData* a, PropertyMetaData* b) { return offsetOf(a) < offsetOf(b); });
      out << "| " << type->GetCode() << " | \"" << type->GetStructMetaData()->GetName() << "\" | ";
      if (own.empty()) out << "none";
      for (size_t i = 0; i < own.size(); ++i) out << (i ? "; " : "") << printProperty(s.types, own[i]);
      // A count other than four marks the row, so a lost header property shows up in the
      // comparison.
      out << " |" << (shared == 4 ? "" : " (shared header missing)") << "\n";
    }
  }
  return out.str();
}

std::string printTypes(IMLPropertyTypes& types) {
  std::ostringstream out;
  Enumeration<MetaData*> all;
  types.GetTypes(all);
  for (int n = 1; all.HasMoreElements(); ++n) {
    MetaData* type = all.NextElement();
    out << "| " << n << " | ";
    if (auto* integer = dynamic_cast<IntegerMetaData*>(type)) {
      // The maximum is cast back to unsigned, so DoubleWord, which stores -1, prints as 0 to
      // 4294967295.
      out << typeName(types, type) << " | integer | " << integer->GetMinimum() << " to "
          << static_cast<uint32_t>(integer->GetMaximum());
    } else if (auto* e = dynamic_cast<EnumMetaData*>(type)) {
      out << typeName(types, type) << " | enumeration | ";
      for (uint32_t i = 0; i < e->GetOptionCount(); ++i)
        out << (i ? "; " : "") << e->GetOptionValue(i) << " \"" << e->GetOptionText(i) << "\"";
    } else if (dynamic_cast<StringMetaData*>(type)) {
      out << "the string type | string | named \"" << type->GetName() << "\"";
    } else if (dynamic_cast<TimeStampMetaData*>(type)) {
      out << "the time-stamp type | time stamp | named \"" << type->GetName() << "\"";
    } else if (auto* st = dynamic_cast<StructMetaData*>(type)) {
      out << typeName(types, type) << " | structure | ";
      auto members = propertiesOf(st);
      std::sort(members.begin(), members.end(),
                [](PropertyMetaData* a, PropertyMetaData* b) { return offsetOf(a) < offsetOf(b); });
      for (size_t i = 0; i < members.size(); ++i)
        out << (i ? "; " : "") << "\"" << members[i]->GetName() << "\" at +" << offsetOf(members[i]) << ", "
            << typeName(types, members[i]->GetType());
    }
    out << " |\n";
  }
  for (PropertyMetaDataImpl* p : types.SharedProperties()) {
    bool timeStamp = dynamic_cast<TimeStampMapper*>(p->GetMapper());
    out << "| \"" << p->GetName() << "\" | "
        << (timeStamp ? std::string("the time-stamp type") : typeName(types, p->GetType())) << " | `"
        << (timeStamp ? "TimeStampMapper" : "IntMapper<unsigned char>") << "` at byte " << offsetOf(p) << " |\n";
  }
  return out.str();
}

// The expected tables, comments dropped.
std::string expectedPrintout() {
  std::istringstream in(readTextFile(std::string(OSTREL_SOURCE_DIR) + "/src/vm/iml/testdata/imlschema_expected.txt"));
  std::string line, out;
  // Blank lines and those starting with # are dropped; printed rows begin with "class" or "|", so
  // none of them can be taken for a comment. Row numbers in failures count the kept lines, not
  // those of the file.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

TEST(IMLSchema, PrintoutAgreesWithTheTablesRowByRow) {
  Schema& s = schema();
  std::istringstream expected(expectedPrintout()), built(printSchema(s) + printTypes(s.types));
  std::string want, got;
  int row = 0;
  while (std::getline(expected, want)) {
    ++row;
    // A missing row ends the test, as there is nothing left to compare, while a differing one is
    // reported and the loop goes on.
    ASSERT_TRUE(std::getline(built, got)) << "row " << row << " missing: " << want;
    EXPECT_EQ(got, want) << "row " << row;
  }
  EXPECT_FALSE(std::getline(built, got)) << "extra row: " << got;
  // Guards against both sides coming out short alike. The full printout has 24 class rows, 251
  // record types, 47 types and 4 shared properties, 326 rows in all.
  EXPECT_GT(row, 300);
}

TEST(IMLSchema, ClassesRecordTypesAndTheFallback) {
  Schema& s = schema();
  EXPECT_EQ(s.classes.size(), 24u);
  uint32_t total = 0;
  for (auto& [number, cls] : s.classes) {
    total += cls->GetRecordTypeCount();
    Enumeration<IMLRecordType*> all;
    cls->GetRecordTypes(all);
    while (all.HasMoreElements()) {
      IMLRecordType* type = all.NextElement();
      EXPECT_EQ(type->GetClass(), cls);
      // Nested structures each under a name of their own: as many as the record type declares.
      for (PropertyMetaData* p : propertiesOf(type->GetStructMetaData()))
        if (dynamic_cast<StructMetaData*>(p->GetType())) {
          EXPECT_EQ(p->GetName().rfind("struct:", 0), 0u);
        }
    }
  }
  EXPECT_EQ(total, 251u);
  EXPECT_EQ(s.classes.at(12)->GetRecordTypeCount(), 0u);

  IMLRecordTypeImpl* fallback = s.fallback;
  EXPECT_EQ(fallback->GetCode(), 0u);
  EXPECT_EQ(fallback->GetStructMetaData()->GetName(), "Unknown");
  ASSERT_NE(fallback->GetClass(), nullptr);
  EXPECT_EQ(fallback->GetClass()->GetNumber(), 0);
  EXPECT_EQ(fallback->GetClass()->GetName(), "Unknown");
  // The fallback's class has number 0 but is not registered, so an entry of class 0 finds no class
  // and reaches the fallback that way.
  EXPECT_EQ(s.classes.count(0), 0u);
  std::vector<std::string> names;
  for (PropertyMetaData* p : propertiesOf(fallback->GetStructMetaData())) names.push_back(p->GetName());
  // Names come back sorted, not in the order of the AddProperty calls, and include the four shared
  // properties, which FillIMLSchema does not add itself.
  EXPECT_EQ(names, (std::vector<std::string>{"Class", "Code", "Count", "InitialUpdate", "LastUpdate", "Severity"}));

  // 3 integers, 39 enumerations, the string and time-stamp types and 3 structures: 3 + 39 + 2 + 3
  // = 47.
  EXPECT_EQ(s.types.GetCount(), 47u);
  {
    IMLPropertyTypes another;
    EXPECT_EQ(IMLPropertyTypes::Current(), &another);
  }
  // The destructor of another cleared the pointer; the table in s is still alive but does not
  // become current again. Tests that run later in this process must reach the types through
  // schema().
  EXPECT_EQ(IMLPropertyTypes::Current(), nullptr);
}

// A 331-byte entry buffer: class, code and bytes placed at offsets.
struct Entry {
  int32_t cls;
  int32_t code;
  std::vector<std::pair<size_t, std::vector<unsigned char>>> bytes;

  std::vector<unsigned char> build() const {
    // Zero everywhere else, so fields that a case does not set read as 0 or as empty text. The
    // same zeros end the strings made by text(), which adds no NUL.
    std::vector<unsigned char> buffer(IMLEntryBufferSize, 0);
    // Class and code are 16 bits wide, low byte first: class 0x0102 puts 2 at byte 20 and 1 at
    // byte 21. The fallback's Class property reads a single byte and so shows 2.
    buffer[20] = cls & 0xFF, buffer[21] = (cls >> 8) & 0xFF;
    buffer[22] = code & 0xFF, buffer[23] = (code >> 8) & 0xFF;
    for (auto& [at, values] : bytes) std::copy(values.begin(), values.end(), buffer.begin() + at);
    return buffer;
  }
};

std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }

// "name=text" of every property value, nested members listed among them.
std::multiset<std::string> valuesOf(StructData* data) {
  // A multiset, since nested structures of one type repeat member names, and two with equal bytes
  // give equal strings.
  std::multiset<std::string> out;
  Enumeration<PropertyData*> all;
  data->GetProperties(all);
  while (all.HasMoreElements()) {
    PropertyData* p = all.NextElement();
    // A structure adds no line for itself; its members join the outer ones without the "struct:"
    // name.
    if (auto* nested = dynamic_cast<StructData*>(p->GetData())) {
      auto inner = valuesOf(nested);
      out.insert(inner.begin(), inner.end());
    } else {
      out.insert(p->GetPropertyMetaData()->GetName() + "=" + p->GetData()->GetText());
    }
  }
  return out;
}

TEST(IMLSchema, EntriesDecodeToTheirRecordTypesAndValues) {
  // Each row gives an entry and what must come out of it. For 3/7 the bytes {1, 2} from 41 read as
  // 1 + 2 * 256 = 513 for Size, while Action is not set and so reads 0, "Remove".
  struct Case {
    Entry entry;
    const char* text;                     // the record type's text
    std::vector<std::string> values;      // among the record's values
    // 0 leaves the count unchecked. For 3/3 it is 10: four shared properties, Resolution, four
    // Memory Single Entry structures of two bytes each, and Serial Number.
    size_t propertyCount = 0;             // of the record type, when it matters
  } cases[] = {
      {{0x0102, 0x0305, {}}, "Unknown", {"Class=2", "Code=5"}},
      {{12, 1, {}}, "Unknown", {"Class=12", "Code=1"}},
      {{3, 10, {}}, "Unknown", {"Class=3", "Code=10"}},
      {{15, 8, {}}, "Unknown", {"Class=15"}},
      {{37, 3, {}}, "Unknown", {"Class=37", "Code=3"}},
      {{0, 0, {{19, {9}}}}, "Unknown", {"Severity=Caution"}},
      {{33, 2, {{36, {5, 1, 0, 0}}, {40, text("abc")}}}, "Note", {"Count=5", "Text=abc"}},
      {{33, 2, {{24, {20, 16, 12, 31, 23, 59}}, {30, {20, 9, 3, 5, 14, 7}}}},
       "Note",
       {"InitialUpdate=12/31/2016 23:59\n", "LastUpdate=3/05/2009 14:07\n", "Severity=OK"}},
      {{11, 1, {{43, {99}}, {44, {15}}}},
       "Failure",
       {"Error=15", "Message=Power Cord Not Connected or Power Source Fault"}},
      {{3, 7, {{41, {1, 2}}}}, "Config Change", {"Action=Remove", "Size=513"}},
      {{3, 5, {{40, {2}}}}, "Hardware Stat", {"Slot=External storage"}},
      {{3, 3, {{40, {7, 1, 2, 3, 4, 5, 6, 7, 8}}, {49, text("SN1")}}},
       "Uncorrectable Multiple Error",
       {"Resolution=7", "Module=1", "Slot=2", "Module=3", "Slot=4", "Module=5", "Slot=6", "Module=7", "Slot=8",
        "Serial Number=SN1"},
       10},
      {{9, 8, {{40, {2, 4, 6, 5}}, {44, {8}}}},
       "Cannot Config",
       {"Chassis Type=External storage", "Chassis Id=4", "Chassis Port=6", "Slot=5", "Error=PCIX Mode Incompatible"}},
      {{2, 1, {{40, {1, 7, 9, 3, 255, 60}}, {46, text("rack")}}},
       "Overheat",
       {"Chassis Type=Main system or external slots", "Chassis Id=7", "Chassis Port=9", "Zone Id=3",
        "Fan Zone Type=Unknown", "Temp=60", "Chassis Name=rack"}},
      {{34, 19, {{43, {2, 14}}}}, "Blade Inserted", {"Zone Id=Right side", "Zone Type=Server blade"}},
      {{34, 9, {}}, "Loss of Chassis Connectivity ", {}},
      {{34, 17, {{43, {5}}}}, "Ethernet Switch Fault", {"Problem=Fan 1 failed or removed"}},
      {{39, 2, {}}, "Power Cap Cannot Be Reached With Current System Configuration", {}, 4},
      {{14, 2, {{40, {134}}}}, "Auto Shutdown", {"Cause=ASR Shutdown"}},
      {{37, 57, {{40, {140, 3, 12}}}},
       "Socket Disablement",
       {"WVT Board=WVT Lower", "Error Socket=3", "Error Cause=Communication Failure"}},
      {{37, 7, {{43, {4}}}}, "QPI Link Training Error", {"Link Status=Failed Slow Mode Training"}},
      {{37, 8, {{43, {3}}}}, "WJF Link Training Error", {"Link Status=Link Failed To Train"}},
      {{5, 3, {{50, {0x11, 0x22, 0x33, 0x44}}}}, "Uncorrectable Machine Check Exception", {"Status Low=17"}},
      {{20, 3, {{40, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0, 0}}}},
       "NMI/BINIT Plus Raw Data",
       {"Data Low=-1", "Data High=513"}},
      {{15, 255, {{40, text("diag")}}}, "Diagnostic Note", {"Text=diag"}},
      {{15, 0, {}}, "Unknown", {"Text="}, 5},
      {{10, 1, {{40, {4}}, {41, text("bad")}}}, "Post Error", {"Error=4", "Message=bad"}},
      {{19, 8, {{43, text("1")}, {45, {2, 3, 4}}, {48, text("box")}}},
       "SAS Array Physical Error",
       {"Port Id=1", "Box=2", "Expander Number=3", "Expander Physical Number=4", "Chassis Name=box"}},
  };
  Schema& s = schema();
  for (const Case& c : cases) {
    std::vector<unsigned char> buffer = c.entry.build();
    // The record number, low byte first: 0x2A + 0x01 * 256 = 0x12A, as expected below.
    buffer[14] = 0x2A, buffer[15] = 0x01;
    std::unique_ptr<IMLRecordImpl> record(s.decode(buffer));
    std::string where = std::to_string(c.entry.cls) + "/" + std::to_string(c.entry.code);
    ASSERT_NE(record, nullptr) << where;
    EXPECT_EQ(record->GetRecordType()->GetStructMetaData()->GetName(), c.text) << where;
    EXPECT_EQ(record->GetNumber(), 0x12Au) << where;
    EXPECT_EQ(record->GetIndex(), -1) << where;
    std::multiset<std::string> values = valuesOf(record->GetData());
    for (const std::string& v : c.values) {
      auto it = values.find(v);
      EXPECT_NE(it, values.end()) << where << " lacks " << v;
      // Each expected text uses up one match, so a text listed twice must also occur twice in the
      // record.
      if (it != values.end()) values.erase(it);
    }
    if (c.propertyCount) {
      EXPECT_EQ(record->GetRecordType()->GetStructMetaData()->GetPropertyCount(), c.propertyCount) << where;
    }
  }
  // The fallback of a class-0 entry is the schema's own, class 0 included.
  std::unique_ptr<IMLRecordImpl> unknown(s.decode(Entry{0, 0, {}}.build()));
  EXPECT_EQ(unknown->GetRecordType(), s.fallback);
  EXPECT_EQ(unknown->GetRecordType()->GetClass()->GetName(), "Unknown");
}

TEST(IMLSchema, AnEntryIsReadOnlyWithinItsBuffer) {
  Schema& s = schema();
  std::vector<unsigned char> full = Entry{33, 2, {}}.build();
  std::fill(full.begin() + 40, full.end(), 'x');  // a text without its NUL
  std::unique_ptr<IMLRecordImpl> record(s.decode(full));
  // Without a NUL the text stops at the end of the buffer, so its length is what remains from byte
  // 40 on.
  EXPECT_EQ(record->GetData()->FindProperty("Text")->GetData()->GetText(), std::string(IMLEntryBufferSize - 40, 'x'));

  std::vector<unsigned char> shortEntry(full.begin(), full.begin() + 38);  // cut inside the count
  EXPECT_EQ(messageOf([&] { delete s.decode(shortEntry); }), "Field outside the record");
  // 21 bytes hold the low byte of the class at 20, but neither its high byte nor the code.
  std::vector<unsigned char> header(full.begin(), full.begin() + 21);
  EXPECT_EQ(messageOf([&] { delete s.decode(header); }), "Field outside the record");
}

TEST(IMLPropertyTypes, EnumerationsReadAsTheLogNamesThem) {
  IMLPropertyTypes& types = schema().types;
  struct Case {
    const char* type;
    int occurrence;
    // Values match whole, not as sets of bits: "Power Fault" has items 32 and 16, yet 0x30, both
    // together, reads "ParseError", like any value that no item has.
    int32_t value;
    const char* text;
  } cases[] = {
      {"Status Type", 1, 2, "Power Fault"},
      {"Status Type", 1, 1, "ParseError"},
      {"Power Supply Error Type", 1, 255, "No Error"},
      {"Power Supply Error Type", 1, 3, "ParseError"},
      {"Power Fault", 1, 0x30, "ParseError"},
      {"Reset Error Type", 1, 16, "HW Exception"},
      {"Zone Type", 1, 255, "Unknown"},
      {"Zone Type", 1, 13, "Network Slot"},
      {"Zone Type", 2, 13, "Network switch"},
      {"YesNo Type", 1, 0, "No"},
      {"Cpu Non-Correctable Type", 2, 8, "PCIX Mode Incompatible"},
      {"Ethernet Switch\tProblem Type", 1, 9, "Fan 2 failed or removed"},
  };
  for (const Case& c : cases) {
    MetaData* type = types.Find(c.type, c.occurrence);
    std::unique_ptr<Data> value(dynamic_cast<PropertyFactory&>(*type).CreateData());
    dynamic_cast<IntegerData&>(*value).SetValue(c.value);
    EXPECT_EQ(value->GetText(), c.text) << c.type << " " << c.value;
  }
  // The argument is a position, not a value: the item at 0 is "Yes", whose value is 1.
  EXPECT_EQ(dynamic_cast<EnumMetaData&>(*types.Find("YesNo Type")).GetOptionText(0), "Yes");
  EXPECT_THROW(types.Find("Zone Type", 3), std::out_of_range);
  EXPECT_EQ(dynamic_cast<IntegerMetaData&>(*types.DoubleWord()).GetMaximum(), -1);
}

}  // namespace
