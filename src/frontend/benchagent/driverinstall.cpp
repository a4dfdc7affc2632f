#include "frontend/benchagent/driverinstall.h"

#include <exception>

#include "common/config/configfile.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmldocument.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/process/command_runner.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/dvm.h"

namespace {

// Another process that guards the same file uses the same lock name, letter for letter. The cache is
// the write directory's: the programs' directory, the current one, is only read, and a file an
// installation or an operator put there stays.
void deleteUnderLock(const char* lockName, const char* fileName) {
  WindowsNamedSemaphore lock(lockName, 30, true);
  const std::string path = joinPath(resolveWriteDirectory(), fileName);
  if (fileExists(path)) deleteFile(path);
}

}  // namespace

void initializeVm() {
  if (dvmIsFactory()) installKernelDriver(dazedav::serviceName, dazedav::displayName);
}

void deletePciSummaryCache() { deleteUnderLock("pciSummarySemaphore", "pcisummary.xml"); }

void deleteIpmiSummaryCache() { deleteUnderLock("ipmiSummarySempahore", "ipmisensors.xml"); }

void updateActCfgLocation() {
  if (!dvmIsFactory()) return;
  std::string value = "0";
  // An unreadable configuration asks for nothing; it must not fail the identification that ran.
  try {
    xml::XmlDocument config;
    if (loadConfigDocument(config, "diagconfig.xml")) value = config.getValue("//factory/@updateActCfgLocation", "0");
  } catch (const std::exception& error) {
    debugPrint("updateActCfgLocation: %s\n", error.what());
  }
  if (value != "1") return;
  platform::CommandRequest request;
  request.argv = {joinPath(getExecutableDirectory(), "act_cfg_LocationUpdate")};
  int status = platform::runCommand(request);
  debugPrint("updateActCfgLocation: act_cfg_LocationUpdate returned %d\n", status);
}
