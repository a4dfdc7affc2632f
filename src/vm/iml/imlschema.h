// The schema of the integrated maintenance log: 24 classes of record types, made from the constant tables
// that the build generates from imlrecordtypes.txt, and the fallback record type "Unknown" for entries
// that no class and code describe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/iml/imlmodel.h"
#include "vm/iml/imlpropertytypes.h"

enum class IMLReadKind { Byte, Word16, Word32, String, Structure };

struct IMLPropertyRow {
  uint32_t offset;
  const char* name;  // null for a structure, which is named "struct:<n>"
  IMLReadKind kind;
  const char* type;  // null for the read kind's default type
  int occurrence;    // 2 for the second of two property types of one name
};

struct IMLRecordTypeRow {
  uint32_t code;
  const char* text;
  const IMLPropertyRow* properties;
  size_t propertyCount;
};

struct IMLClassRow {
  int32_t number;
  const char* name;
  const IMLRecordTypeRow* recordTypes;
  size_t recordTypeCount;
};

extern const IMLClassRow imlClassRows[];
extern const size_t imlClassRowCount;

// Declares every class of the tables through builder, in ascending class number (the classes are then
// builder.GetClasses(), for the caller to register and own), and returns the fallback record type: code
// 0 "Unknown" in a class 0 "Unknown" that is registered nowhere and is destroyed with
// fallback->GetClass(). Types and shared properties come from types, which must outlive the schema.
IMLRecordTypeImpl* FillIMLSchema(SchemaBuilder& builder, IMLPropertyTypes& types);
