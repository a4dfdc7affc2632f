#include "tc/framework/ignorefile.h"

#include <exception>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/xmlobject.h"
#include "common/zunerror.h"

std::string loadIgnoreFileXml(const std::string& name) {
  XmlObject document;
  bool loaded = false;
  try {
    loaded = document.loadFromFile(name);
  } catch (const ZunError&) {
    throw;
  } catch (const std::exception& error) {
    debugPrint("ignore file %s: %s\n", name.c_str(), error.what());
    throw ZunError("Improper XML file", formatString("%s has malformed XML.\n", name.c_str()), "");
  }
  if (!loaded) throw ZunError("Ignore File Not Found", "", "");
  return document.toString();
}
