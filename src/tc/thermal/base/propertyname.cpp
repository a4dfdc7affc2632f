#include "tc/thermal/base/propertyname.h"

#include <stdexcept>

#include <boost/format.hpp>

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isAllowed(char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '%';
}

}  // namespace

void validatePropertyName(const std::string& name, const std::string& context) {
  if (name.empty()) throw std::invalid_argument(context + ": empty property name");
  for (char c : name)
    if (!isAllowed(c))
      throw std::invalid_argument(context + ": property name contains one or more invalid characters for " + name);
  if (!isLetter(name[0]))
    throw std::invalid_argument(context + ": property name must begin with an alpha character for " + name);
}

PropertyName::PropertyName(const std::string& name) : name_(name) { validatePropertyName(name_, "PropertyName ctor"); }

std::string PropertyName::getFormattedName() const {
  try {
    if (index_.isValid()) return (boost::format(name_) % index_.value()).str();
    return boost::format(name_).str();
  } catch (const boost::io::too_few_args&) {
    throw std::domain_error(
        "PropertyName::getFormattedName() called with format specifier in name, but no index number: " + name_);
  } catch (const boost::io::format_error&) {
    throw std::domain_error("PropertyName::getFormattedName() called when format string is malformed: " + name_);
  }
}

bool PropertyName::operator==(const PropertyName& other) const {
  if (name_ != other.name_) return false;
  const unsigned int* mine = index_.heldValue();
  const unsigned int* theirs = other.index_.heldValue();
  if (!mine || !theirs) return !mine && !theirs;
  return *mine == *theirs;
}

PropertyName operator%(PropertyName name, unsigned int index) {
  try {
    (boost::format(name.name_) % index).str();
  } catch (const boost::io::too_many_args&) {
    throw std::domain_error("PropertyName operator % used without format specifier in name: " + name.name_);
  } catch (const boost::io::too_few_args&) {
    throw std::domain_error("PropertyName operator % used with more than one format specifier in name: " + name.name_);
  } catch (const boost::io::format_error&) {
    throw std::domain_error("PropertyName operator % used when format string is malformed: " + name.name_);
  }
  if (name.index_.hasValue())
    throw std::domain_error("PropertyName operator % used more than once with name: " + name.name_);
  name.index_ = index;
  return name;
}
