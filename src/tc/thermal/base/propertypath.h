// The name of a grouped property: a path of property names, written with "/" between them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tc/thermal/base/propertyname.h"

class PropertyPath {
 public:
  PropertyPath() = default;
  PropertyPath(const PropertyName& name) : names_{name} {}  // NOLINT(google-explicit-constructor)
  PropertyPath& append(const PropertyName& name);
  PropertyPath& append(const PropertyPath& path);
  const std::vector<PropertyName>& getNames() const { return names_; }
  // The formatted names joined by "/"; "" for an empty path.
  std::string getText() const;
  // The names as given, placeholders unfilled.
  std::string getPlainText() const;

 private:
  std::vector<PropertyName> names_;
};

// The group's path first, then the property's.
PropertyPath operator+(PropertyPath first, const PropertyPath& second);
// Paths compare by their formatted texts.
bool operator==(const PropertyPath& a, const PropertyPath& b);
bool operator!=(const PropertyPath& a, const PropertyPath& b);
bool operator<(const PropertyPath& a, const PropertyPath& b);
std::ostream& operator<<(std::ostream& out, const PropertyPath& path);
