// The ignore list a verify test reads (selignore.xml and the like): one plain XML document, loaded whole.
#pragma once

#include <string>

// The document of the named file written back as text. A missing, unreadable or empty file raises
// ZunError "Ignore File Not Found"; a document that does not parse raises "Improper XML file" with the
// text "<name> has malformed XML.\n". A relative name is taken against the current directory.
std::string loadIgnoreFileXml(const std::string& name);
