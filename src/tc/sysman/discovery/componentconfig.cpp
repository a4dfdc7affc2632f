#include "tc/sysman/discovery/componentconfig.h"

#include <exception>
#include <optional>
#include <set>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"

namespace {

constexpr const char* configFile = "diagconfig.xml";
constexpr const char* entryPath = "tc[@#name='boardbench']";

std::optional<std::set<std::string>>& disabledDeviceClasses() {
  static std::optional<std::set<std::string>> classes;
  return classes;
}

// Why the file the class filter was read from could not be used, kept with the filter.
std::optional<ZunError>& filterFileProblem() {
  static std::optional<ZunError> problem;
  return problem;
}

// A file that is there but unusable reads as a missing one (the configuration's defaults), with a debug
// line, rather than ending the identification; the identification names it.
XmlObject loadConfiguration(std::optional<ZunError>* problem = nullptr) {
  XmlObject config;
  try {
    loadNamedList(configFile, config, identificationFileCaption);
  } catch (const ZunError& error) {
    debugPrint("SysManTestComponent: %s unreadable, defaults used: %s\n", configFile, error.text.c_str());
    noteUnusableFile(error);
    if (problem) *problem = error;
    config = XmlObject();
  }
  return config;
}

}  // namespace

bool IsDeviceClassDisabled(const std::string& classWord) {
  std::optional<std::set<std::string>>& classes = disabledDeviceClasses();
  if (!classes) {
    classes.emplace();
    const XmlObject config = loadConfiguration(&filterFileProblem());
    for (const XmlObject* device : config.selectNodes(std::string(entryPath) + "/device", "@enabled='0'"))
      classes->insert(device->getAttribute("class", ""));
  } else if (filterFileProblem()) {
    // Read once per process: every identification that uses it hears of the file.
    noteUnusableFile(*filterFileProblem());
  }
  return classes->count(classWord) != 0;
}

bool ReadDiagnosisOnly() {
  if (!isReadableFile(configFile)) return false;
  return loadConfiguration().getValue(std::string(entryPath) + "/@diagnosisOnly", "") == "1";
}

namespace sysman::detail {
void resetClassFilterForTests() {
  disabledDeviceClasses().reset();
  filterFileProblem().reset();
}
}  // namespace sysman::detail
