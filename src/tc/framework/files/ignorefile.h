// The ignore list a verify test reads (selignore.xml and the like): one plain XML document, loaded whole.
#pragma once

#include <string>

// The document of the named file (read under the rule of namedfile.h) written back as text. A missing
// file raises ZunError "Ignore File Not Found", a relative name's text naming the agent directory it was
// looked for in; one that is there but unusable (empty, too large, a link,
// a FIFO, a directory, outside the allowed places) raises "Unusable file" saying which; a document that
// does not parse raises "Improper XML file" with the text "<name> has malformed XML.\n" and the line.
std::string loadIgnoreFileXml(const std::string& name);
