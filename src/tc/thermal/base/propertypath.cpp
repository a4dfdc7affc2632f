#include "tc/thermal/base/propertypath.h"

namespace {

template <typename Format>
std::string joined(const std::vector<PropertyName>& names, Format format) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += "/";
    text += format(names[i]);
  }
  return text;
}

}  // namespace

PropertyPath& PropertyPath::append(const PropertyName& name) {
  names_.push_back(name);
  return *this;
}

PropertyPath& PropertyPath::append(const PropertyPath& path) {
  const std::vector<PropertyName> names = path.names_;  // the path may be this one
  names_.insert(names_.end(), names.begin(), names.end());
  return *this;
}

std::string PropertyPath::getText() const {
  return joined(names_, [](const PropertyName& name) { return name.getFormattedName(); });
}

std::string PropertyPath::getPlainText() const {
  return joined(names_, [](const PropertyName& name) { return name.getName(); });
}

PropertyPath operator+(PropertyPath first, const PropertyPath& second) { return first.append(second); }
bool operator==(const PropertyPath& a, const PropertyPath& b) { return a.getText() == b.getText(); }
bool operator!=(const PropertyPath& a, const PropertyPath& b) { return a.getText() != b.getText(); }
bool operator<(const PropertyPath& a, const PropertyPath& b) { return a.getText() < b.getText(); }
std::ostream& operator<<(std::ostream& out, const PropertyPath& path) { return out << path.getText(); }
