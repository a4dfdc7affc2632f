#include "vm/health/health.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/iml/imleventlog.h"
#include "vm/mp/tamselcontroller.h"

namespace {

bool availabilityUndecided = true;
bool healthAvailable = false;

}  // namespace

bool dvmIsHealthAvailable() {
  if (availabilityUndecided) {
    availabilityUndecided = false;
    bool supported = true;
    try {
      XmlObject entry;
      entry.parseXml(GetUnprobedDeviceXmlString());
      if (entry.getValue("APPARATUS[@name='HealthController' @type='Health']/@supported", "yes") == "no") {
        supported = false;
        debugPrint("APPARATUS[@name='HealthController' @type='Health']/@supported = false\n");
      }
    } catch (const std::exception&) {
      debugPrint("dvmIsHealthAvailable: Unable to read sysconf.xml, assuming that health is available.\n");
    }
    if (dvmUseHealthDriver() && !IsMachineIdUnknown() && supported) {
      auto* facade = static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
      if (facade)
        if (OsDevice* device = facade->openDevice(0)) {
          facade->closeDevice(device);
          healthAvailable = true;
        }
    }
  }
  debugPrint("dvmIsHealthAvailable: HealthDriverAvailable = %d\n", healthAvailable ? 1 : 0);
  return healthAvailable;
}

namespace vm::detail {
void resetHealthAvailabilityForTests() {
  availabilityUndecided = true;
  healthAvailable = false;
}
}  // namespace vm::detail

std::string BuildImlFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn) {
  return BuildImlElementFromEventLog(limit, filterText, filterOn).toString();
}

namespace {

std::string readEventLogReply() {
  std::string reply;
  {
    TamselController controller;
    controller.SendXmlPassThrough(buildEventLogScript(getEventLogAccount()), reply);
  }
  debugPrint("\nSendXmlPassThrough GET_EVENT_LOG returnXML: %s", reply.c_str());
  return reply;
}

}  // namespace

XmlObject BuildImlElementFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn) {
  return imlLogElementFromEventLogReply(readEventLogReply(), limit, filterText, filterOn);
}

ImlRecords BuildImlRecordsFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn) {
  return imlRecordsFromEventLogReply(readEventLogReply(), limit, filterText, filterOn);
}
