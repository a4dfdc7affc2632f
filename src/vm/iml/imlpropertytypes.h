// The property types of the maintenance-log schema: integers, the log's enumerations (its vocabulary
// for zones, power supplies, processors, links and error causes), the string and time-stamp types and
// three small structures, plus the four header properties every record type shares. One table owns
// them all; record types only refer to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/iml/enumeration.h"
#include "vm/iml/structdata.h"

class IMLPropertyTypes {
 public:
  // Makes every type and shared property and becomes the current table.
  IMLPropertyTypes();
  IMLPropertyTypes(const IMLPropertyTypes&) = delete;
  IMLPropertyTypes& operator=(const IMLPropertyTypes&) = delete;
  ~IMLPropertyTypes();

  // The table made last and not yet destroyed, or null.
  static IMLPropertyTypes* Current();

  // The type of that name; where two types share a name, occurrence 2 is the one made second.
  // Throws std::out_of_range for a name the table does not have.
  MetaData* Find(const std::string& name, int occurrence = 1) const;
  MetaData* Byte() const { return byteType; }
  MetaData* Word() const { return wordType; }
  MetaData* DoubleWord() const { return doubleWordType; }
  MetaData* StringType() const { return stringType; }
  MetaData* TimeStampType() const { return timeStampType; }

  // "Severity", "Count", "InitialUpdate", "LastUpdate", in the order record types take them.
  const std::array<PropertyMetaDataImpl*, 4>& SharedProperties() const { return shared; }

  // Every type in the order made (the shared properties are not types).
  uint32_t GetCount() const { return static_cast<uint32_t>(types.size()); }
  Enumeration<MetaData*>& GetTypes(Enumeration<MetaData*>& out) const;

 private:
  template <typename T>
  T* Keep(T* type) {
    types.push_back(type);
    return type;
  }

  std::vector<MetaData*> types;  // owned
  std::array<PropertyMetaDataImpl*, 4> shared{};
  MetaData* byteType = nullptr;
  MetaData* wordType = nullptr;
  MetaData* doubleWordType = nullptr;
  MetaData* stringType = nullptr;
  MetaData* timeStampType = nullptr;
};
