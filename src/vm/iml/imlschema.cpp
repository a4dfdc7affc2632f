/*
 * Turns the constant class, record-type and property rows into schema objects by driving a
 * SchemaBuilder. Each property row yields a type and a mapper, chosen separately, and AddProperty
 * attaches the pair to the record type added last. The fallback goes through a builder of its own,
 * which keeps it out of the caller's classes.
 */
#include "vm/iml/imlschema.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/config/fileutils.h"

namespace {

Mapper* mapperFor(IMLReadKind kind, uint32_t offset) {
  switch (kind) {
    case IMLReadKind::Byte:
      return new IntMapper<unsigned char>(offset);
    case IMLReadKind::Word16:
      return new IntMapper<unsigned short int>(offset);
    case IMLReadKind::Word32:
      return new IntMapper<unsigned int>(offset);
    case IMLReadKind::String:
      return new StringMapper(offset);
    case IMLReadKind::Structure:
      break;
  }
  return new StructMapper(offset);
}

MetaData* typeFor(const IMLPropertyRow& row, IMLPropertyTypes& types) {
  // A named type goes before the read kind's default, so a field read as a byte can have the
  // second "Zone Type" instead of the plain 0 to 255.
  if (row.type) return types.Find(row.type, row.occurrence);
  switch (row.kind) {
    case IMLReadKind::Byte:
      return types.Byte();
    case IMLReadKind::Word16:
      return types.Word();
    case IMLReadKind::Word32:
      return types.DoubleWord();
    case IMLReadKind::String:
      return types.StringType();
    case IMLReadKind::Structure:
      break;
  }
  throw std::logic_error("A structure property without its structure type");
}

}  // namespace

IMLRecordTypeImpl* FillIMLSchema(SchemaBuilder& builder, IMLPropertyTypes& types) {
  SchemaBuilder first(types);
  first.AddClass(CreateIMLClass("Unknown", 0))
      .AddRecordType(CreateIMLRecordType("Unknown", 0))
      .AddProperty(CreatePropertyMetaData("Class", types.Byte(), new IntMapper<unsigned char>(IMLClassOffset)))
      .AddProperty(CreatePropertyMetaData("Code", types.Byte(), new IntMapper<unsigned char>(IMLCodeOffset)));
  IMLRecordTypeImpl* fallback = first.GetCurrentRecordType();

  // Pointers are sorted, since the rows themselves are constant.
  std::vector<const IMLClassRow*> rows;
  for (size_t i = 0; i < imlClassRowCount; ++i) rows.push_back(&imlClassRows[i]);
  std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->number < b->number; });

  // Nested structures get names of their own, so several of one type fit in one record type.
  int structNumber = 632;
  for (const IMLClassRow* cls : rows) {
    builder.AddClass(CreateIMLClass(cls->name, cls->number));
    for (size_t r = 0; r < cls->recordTypeCount; ++r) {
      const IMLRecordTypeRow& recordType = cls->recordTypes[r];
      builder.AddRecordType(CreateIMLRecordType(recordType.text, static_cast<int32_t>(recordType.code)));
      for (size_t p = 0; p < recordType.propertyCount; ++p) {
        const IMLPropertyRow& property = recordType.properties[p];
        // A structure row has a null name, from which no std::string may be built, so the kind is
        // tested first. The counter runs on through all classes in sorted order: the first
        // structure is "struct:632", the next "struct:633".
        std::string name = property.kind == IMLReadKind::Structure ? formatString("struct:%d", structNumber++)
                                                                   : std::string(property.name);
        MetaData* type = typeFor(property, types);
        builder.AddProperty(CreatePropertyMetaData(name, type, mapperFor(property.kind, property.offset)));
      }
    }
  }
  return fallback;
}
