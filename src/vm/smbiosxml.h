// The SMBIOS structure document as text: the root holds one `structure` element per SMBIOS structure
// (attributes `type` and `name`) with `property` children (attributes `name` and `value`). Built once per
// process; while debug output is on it is also written to "smbios.xml" in the current directory.
#pragma once

#include <string>

std::string getSmbiosXmlText();

class XmlObject;
// The same document parsed into the caller's own node.
void GetSmbiosXml(XmlObject& document);
