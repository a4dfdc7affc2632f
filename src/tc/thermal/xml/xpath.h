// The component's own small path language over its XML trees: relative element steps, an attribute as
// the last step, ".." for the parent, and predicates comparing an attribute or a child's text with a
// quoted literal, or testing that it contains one.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/xml/xmlelement.h"

namespace Utility {
namespace XML {

// err::SoftwareInvalidArgument "Invalid XPath expression" when a step is empty or starts with '/'.
XML_Element::ElementList selectElements(const boost::shared_ptr<XML_Element>& context, const std::string& expression);
// The selected element's text or attribute value; err::SoftwareInvalidArgument when the path ends with '/'.
Optional<std::string> selectValue(const boost::shared_ptr<XML_Element>& context, const std::string& expression);

}  // namespace XML
}  // namespace Utility
