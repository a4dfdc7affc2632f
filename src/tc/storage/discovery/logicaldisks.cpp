#include "tc/storage/discovery/logicaldisks.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/storage/machine_storage.h"
#include "vm/hardware/wmiclass.h"

namespace {

std::string textProperty(WmiClass& wmi, const char* name) {
  std::string value;
  if (wmi.GetProperty(name, value) != WBEM_S_NO_ERROR) value.clear();
  return value;
}

XmlObject structure(const std::string& name, const std::string& caption, const std::string& description) {
  XmlObject s;
  s.setName("structure");
  s.setAttribute("name", name.c_str());
  s.setAttribute("caption", caption.c_str());
  s.setAttribute("description", description.c_str());
  return s;
}

}  // namespace

void identifyLogicalDisks(XmlObject& xml) {
  XmlObject disks;
  try {
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (!wmi.isConnected() || wmi.ExecQuery("SELECT * FROM Win32_LogicalDisk WHERE DriveType=3") != WBEM_S_NO_ERROR)
      throw ZunError("Cannot read logical disk information", "", "");
    for (unsigned number = 1; wmi.Next(); ++number) {
      std::string id = textProperty(wmi, "DeviceID"), label = textProperty(wmi, "VolumeName"),
                  fileSystem = textProperty(wmi, "FileSystem"), size = textProperty(wmi, "Size"),
                  freeSpace = textProperty(wmi, "FreeSpace");
      unsigned long long bytes = std::strtoull(size.c_str(), nullptr, 10);
      float gigabytes = static_cast<float>(bytes / 1000000) / 1000.0f;
      XmlObject disk = structure(id, id, formatString("%s %u ~ %.02fGB", getLocalizedString("Logical Disk").c_str(), number,
                                                      static_cast<double>(gigabytes)));
      addProperty(disk, "label", getLocalizedString("Volume Name"), label);
      addProperty(disk, "fileSystem", getLocalizedString("File System"), fileSystem);
      addProperty(disk, "size", getLocalizedString("Size (Byte)"), size);
      addProperty(disk, "freeSpace", getLocalizedString("Free Space (Byte)"), freeSpace);
      disks.addChild(std::move(disk));
    }
  } catch (const ZunError& e) {
    debugPrint("identifyLogicalDisks: %s\n", e.caption.c_str());
  }
  std::string caption = getLocalizedString("Logical Disks");
  XmlObject logicalDisks = structure("logicalDisks", caption, caption);
  logicalDisks.setAttribute("class", "logicalDisk");
  logicalDisks.addChild(std::move(disks));
  xml.addChild(std::move(logicalDisks));
}

void addVolumeDevicePaths(XmlObject& xml) {
  std::vector<std::string> names;
  for (char a = 'a'; a <= 'z'; ++a) names.push_back(std::string("sd") + a);
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) names.push_back(std::string("sd") + a + b);
  std::vector<std::string> paths;
  for (const std::string& name : names)
    if (platform::blockDevicePresent(name)) paths.push_back("/dev/" + name);
  debugPrint("found  %x volumnes", static_cast<unsigned>(paths.size()));
  for (const std::string& path : paths) {
    debugPrint(" Volumne name is: %s ", path.c_str());
    addProperty(xml, "DevicePath", getLocalizedString("Device Path"), path);
  }
}
