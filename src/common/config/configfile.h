// Configuration files (diagconfig.xml above all) that many parts of one run read: the bytes are read
// from the disk once per process and again only when the file has changed since, so a job process
// opens its configuration once instead of at every reader.
#pragma once

#include <string>

#include "common/xml/xmldocument.h"

// The file's bytes; false only when there is no entry of that name at all. Anything else that cannot
// be read (a link, dangling or not, a FIFO, a directory, a file larger than maxDocumentBytes) is
// refused with a run-time error naming the file and why.
bool readConfigFile(const std::string& path, std::string& text);
// Loads the file as a plain (not scrambled) document named by the path, as XmlDocument::loadFile does;
// false, and the document left empty, when there is no such file; refused as readConfigFile refuses.
bool loadConfigDocument(xml::XmlDocument& document, const std::string& path, bool strict = false);
