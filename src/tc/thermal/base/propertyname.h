// The validated name of a device property, optionally with the index that fills its one "%1%"
// placeholder.
#pragma once

#include <string>

#include "tc/thermal/base/optional.h"

// std::invalid_argument, starting with the context, for an empty name, a character outside the letters,
// digits and "_/%", or a first character that is no letter.
void validatePropertyName(const std::string& name, const std::string& context);

class PropertyName {
 public:
  explicit PropertyName(const std::string& name);
  // The name with its placeholder filled by the index ("%%" gives "%"); std::domain_error for a
  // placeholder without an index or a malformed name.
  std::string getFormattedName() const;
  // "$" and the formatted name: a reference to the property in a parameter value.
  std::string getReference() const { return "$" + getFormattedName(); }
  const std::string& getName() const { return name_; }
  // A copy of the index, untested.
  Optional<unsigned int> getIndex() const { return index_; }
  // Equal names, and indexes both absent or both the same number; the indexes' tested flags stay.
  bool operator==(const PropertyName& other) const;
  bool operator!=(const PropertyName& other) const { return !(*this == other); }

  // The copy with its index set, once; std::domain_error unless the name has exactly one placeholder.
  friend PropertyName operator%(PropertyName name, unsigned int index);

 private:
  std::string name_;
  mutable Optional<unsigned int> index_;
};
