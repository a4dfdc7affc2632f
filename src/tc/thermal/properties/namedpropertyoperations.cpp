#include "tc/thermal/properties/namedpropertyoperations.h"

#include <ostream>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "tc/thermal/debug/debugstreams.h"

namespace thermalbench {

Property NamedPropertyOperations::getProperty(const FullPropertyName& fullPropertyName) {
  const std::string function = className_ + "::getProperty";
  const std::string details = " : fullPropertyName=" + fullPropertyName.getText();
  dbg::traceEntry(className_, function, details);
  dbg::traceExit(className_, function, details);
  return Property(fullPropertyName, "");
}

Property NamedPropertyOperations::getProperty(const std::string& groupName, const PropertyName& propertyName) {
  const std::string function = className_ + "::getProperty";
  const std::string name = propertyName.getFormattedName();
  const std::string details = " : groupName=" + groupName + " , propertyName=" + name;
  dbg::traceEntry(className_, function, details);
  dbg::traceExit(className_, function, details);
  return Property(name, "");
}

Property NamedPropertyOperations::getProperty(const PropertyName& propertyName) {
  const std::string function = className_ + "::getProperty";
  const std::string requested = propertyName.getFormattedName();
  const std::string details = " : propertyName=" + requested;
  dbg::traceEntry(className_, function, details);
  dbg::traceExit(className_, function, details);
  for (const Row& row : rows())
    if (row.name.getFormattedName() == requested) return row.getter();
  dbg::traceStream(0) << ">>>>>>>> UNSUPPORTED PROPERTY: propertyName not found -> " << propertyName.getName()
                      << std::endl;
  return Property("UNSUPPORTED", "0");
}

NamedPropertyOperations::Row NamedPropertyOperations::plainRow(const PropertyName& name,
                                                             std::function<std::string()> value) {
  return Row{name, [&name, value] { return Property(name.getFormattedName(), value()); }};
}

Property NamedPropertyOperations::textFromDevice(const PropertyName& name,
                                                 const std::function<Status(std::string&)>& read,
                                                 const std::string& failureText) {
  std::string text;
  const Status status = read(text);
  return Property(name.getFormattedName(), containsFailure(status) ? failureText : text, status);
}

namespace propertyText {

std::string decimal(unsigned int value) { return std::to_string(value); }

std::string generalReal(double value) { return boost::lexical_cast<std::string>(value); }

std::string oneDecimal(double value) { return (boost::format("%1$.1f") % value).str(); }

std::string yesNo(bool flag) { return flag ? "Yes" : "No"; }

std::string orNotAvailable(const std::string& text) { return text.empty() ? notAvailableValueText : text; }

}  // namespace propertyText

}  // namespace thermalbench
