// Configuration files (diagconfig.xml above all) that many parts of one run read: the bytes are read
// from the disk once per process and again only when the file has changed since, so a job process
// opens its configuration once instead of at every reader.
#pragma once

#include <string>

#include "common/xml/xmldocument.h"

// The file's bytes; false when there is no such file (or it cannot be read).
bool readConfigFile(const std::string& path, std::string& text);
// Loads the file as a plain (not scrambled) document named by the path, as XmlDocument::loadFile does;
// false, and the document left empty, when there is no such file.
bool loadConfigDocument(xml::XmlDocument& document, const std::string& path, bool strict = false);
