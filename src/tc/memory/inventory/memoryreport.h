// Helpers of the total memory device's report items.
#pragma once

#include <string>

#include "common/xml/xmlobject.h"

// The translated "Yes" or "No".
std::string yesNo(bool yes);
// A property whose caption key is translated first.
XmlObject* addReportProperty(XmlObject& parent, const std::string& name, const std::string& captionKey,
                             const std::string& value, int filter);
// A "structure" with name, translated caption and techDetail "1".
XmlObject reportStructure(const std::string& name, const std::string& captionKey);
bool sameNoCase(const std::string& a, const std::string& b);
