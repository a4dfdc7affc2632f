// What the network device reads of the SMBIOS document (system, chassis, slots, server system id) and
// the one way its identification reads a decimal number.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

// The SMBIOS document of types 1, 3, 9 and 195, built anew for each caller.
XmlObject NetworkSmbiosXml();
// Where it comes from (null: the machine's); for tests.
void SetNetworkSmbiosSource(std::function<XmlObject()> source);

// The structures of one type, in document order, at any depth.
std::vector<const XmlObject*> SmbiosStructures(const XmlObject& smbios, const std::string& type);
// The value of the structure's first property of that name; empty when absent.
std::string SmbiosProperty(const XmlObject& structure, const std::string& name);
// The property of the first structure of that type, or the default.
std::string SmbiosValue(const XmlObject& smbios, const std::string& type, const std::string& name,
                        const std::string& defaultValue);

// A decimal number of a table or summary; one that does not read is a ZunError "Invalid number" naming
// what it is, so that one adapter's identification ends, not the whole command.
int DecimalOf(const std::string& text, const std::string& what);
