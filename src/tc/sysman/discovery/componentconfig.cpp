#include "tc/sysman/discovery/componentconfig.h"

#include <exception>
#include <optional>
#include <set>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/xmlobject.h"

namespace {

constexpr const char* configFile = "diagconfig.xml";
constexpr const char* entryPath = "tc[@#name='boardbench']";

std::optional<std::set<std::string>>& disabledDeviceClasses() {
  static std::optional<std::set<std::string>> classes;
  return classes;
}

// A file the parser refuses reads as a missing one (the configuration's defaults), with a debug line,
// rather than ending the identification.
XmlObject loadConfiguration() {
  XmlObject config;
  try {
    config.loadFromFile(configFile);
  } catch (const std::exception& error) {
    debugPrint("SysManTestComponent: %s unreadable, defaults used: %s\n", configFile, error.what());
    config = XmlObject();
  }
  return config;
}

}  // namespace

bool IsDeviceClassDisabled(const std::string& classWord) {
  std::optional<std::set<std::string>>& classes = disabledDeviceClasses();
  if (!classes) {
    classes.emplace();
    const XmlObject config = loadConfiguration();
    for (const XmlObject* device : config.selectNodes(std::string(entryPath) + "/device", "@enabled='0'"))
      classes->insert(device->getAttribute("class", ""));
  }
  return classes->count(classWord) != 0;
}

bool ReadDiagnosisOnly() {
  if (!isReadableFile(configFile)) return false;
  return loadConfiguration().getValue(std::string(entryPath) + "/@diagnosisOnly", "") == "1";
}

namespace sysman::detail {
void resetClassFilterForTests() { disabledDeviceClasses().reset(); }
}  // namespace sysman::detail
