#include "vm/smbiosxml.h"

#include <mutex>

#include "common/debugoutput.h"
#include "common/xmlobject.h"
#include "common/xmldocument.h"
#include "platform/fs.h"
#include "vm/machine.h"

namespace {

// The decoder's names for the structures that have one here.
std::string structureName(const std::string& type) {
  if (type == "0") return "biosInfo";
  if (type == "1") return "sysInfo";
  if (type == "2") return "BOARDINFO";
  if (type == "3") return "chassis";
  if (type == "195") return "ServerSystemID";
  return "type" + type;
}

// Until the table decoder takes over, the structures are those of the machine description, whose
// fields already carry the decoder's property names.
std::string buildSmbiosXmlText() {
  xml::XmlElement root("smbios");
  for (const xml::XmlElement* described : vm::MachineDescription::current().smbiosStructures()) {
    std::string type = described->getAttribute("type");
    xml::XmlElement structure("structure");
    structure.setAttribute("type", type);
    structure.setAttribute("name", structureName(type));
    for (const xml::XmlElement* field : vm::childElementsNamed(*described, "field")) {
      xml::XmlElement property("property");
      property.setAttribute("name", field->getAttribute("name"));
      property.setAttribute("value", field->getAttribute("value"));
      structure.appendElement(property);
    }
    root.appendElement(structure);
  }
  return root.toString();
}

}  // namespace

std::string getSmbiosXmlText() {
  static std::mutex guard;
  static std::string cached;
  static bool built = false;
  std::lock_guard<std::mutex> hold(guard);
  if (!built) {
    cached = buildSmbiosXmlText();
    built = true;
  }
  if (isDebugOutputEnabled()) {
    platform::writeFileAtomic("smbios.xml", cached + "\n");
  }
  return cached;
}

void GetSmbiosXml(XmlObject& document) { document.parseXml(getSmbiosXmlText()); }
