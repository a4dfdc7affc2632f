#include "vm/iml/imlmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

std::vector<uint32_t> codesOf(IMLClass& cls) {
  std::vector<uint32_t> codes;
  Enumeration<IMLRecordType*> all;
  cls.GetRecordTypes(all);
  while (all.HasMoreElements()) codes.push_back(all.NextElement()->GetCode());
  return codes;
}

TEST(IMLClass, KeepsOneRecordTypePerCodeInCodeOrder) {
  std::unique_ptr<IMLClassImpl> cls(CreateIMLClass("Power Capping", 39));
  IMLRecordTypeImpl* second = CreateIMLRecordType("Power Cap Cannot Be Reached With Current System Configuration", 2);
  EXPECT_EQ(second->GetClass(), nullptr);
  cls->AddRecordType(second);
  cls->AddRecordType(CreateIMLRecordType("Processor(s) Operating at Reduced Performance Level", 1));
  EXPECT_EQ(second->GetClass(), cls.get());
  EXPECT_EQ(codesOf(*cls), (std::vector<uint32_t>{1, 2}));

  EXPECT_EQ(cls->GetRecordType(99), nullptr);
  EXPECT_EQ(cls->GetRecordTypeCount(), 2u);
  EXPECT_EQ(codesOf(*cls), (std::vector<uint32_t>{1, 2}));

  IMLRecordTypeImpl* later = CreateIMLRecordType("Later", 2);
  cls->AddRecordType(later);  // the earlier one of code 2 is destroyed with its structure
  EXPECT_EQ(cls->GetRecordType(2), later);
  EXPECT_EQ(cls->GetRecordType(2)->GetStructMetaData()->GetName(), "Later");
  EXPECT_EQ(cls->GetRecordTypeCount(), 2u);
  EXPECT_EQ(cls->GetNumber(), 39);
  EXPECT_EQ(cls->GetName(), "Power Capping");
}

TEST(IMLRecord, StartsWithoutAnIndexAndOwnsItsData) {
  std::unique_ptr<IMLRecordTypeImpl> type(CreateIMLRecordType("Note", 2));
  auto* data = new StructDataImpl(type->GetStructMetaData());
  IMLRecordImpl record(type.get(), data, 77);
  EXPECT_EQ(record.GetIndex(), -1);
  record.SetIndex(3);
  EXPECT_EQ(record.GetIndex(), 3);
  EXPECT_EQ(record.GetNumber(), 77u);
  EXPECT_EQ(record.GetData(), data);
  EXPECT_EQ(record.GetRecordType(), type.get());
}

TEST(SchemaBuilder, RecordTypesGetTheSharedHeaderThroughProxies) {
  IMLPropertyTypes types;
  std::unique_ptr<IMLClassImpl> cls(CreateIMLClass("Maintenance", 33));
  IMLRecordTypeImpl* note = CreateIMLRecordType("Note", 2);
  SchemaBuilder builder(types);
  builder.AddClass(cls.get())
      .AddRecordType(note)
      .AddProperty(CreatePropertyMetaData("Text", types.StringType(), new StringMapper(40)));
  EXPECT_EQ(builder.GetClasses(), (std::vector<IMLClassImpl*>{cls.get()}));
  EXPECT_EQ(builder.GetCurrentRecordType(), note);
  EXPECT_EQ(cls->GetRecordType(2), note);

  StructMetaData* s = note->GetStructMetaData();
  EXPECT_EQ(s->GetPropertyCount(), 5u);
  for (PropertyMetaDataImpl* shared : types.SharedProperties()) {
    auto* held = dynamic_cast<DeletableProxy*>(s->FindProperty(shared->GetName()));
    ASSERT_NE(held, nullptr) << shared->GetName();
    EXPECT_EQ(held->GetMapper(), shared->GetMapper());
    EXPECT_EQ(held->GetType(), shared->GetType());
  }

  // A nested structure is declared by making it current.
  std::unique_ptr<StructMetaDataImpl> nested(CreateStructMetaData("Fan"));
  builder.SetCurrentStruct(nested.get())
      .AddProperty(CreatePropertyMetaData("Speed", types.Byte(), new IntMapper<unsigned char>(0)));
  EXPECT_EQ(nested->GetPropertyCount(), 1u);
  EXPECT_EQ(s->GetPropertyCount(), 5u);

  SchemaBuilder empty(types);
  EXPECT_THROW(empty.AddProperty(CreatePropertyMetaData("Lost", types.Byte(), new IntMapper<unsigned char>(0))),
               std::logic_error);
}

}  // namespace
