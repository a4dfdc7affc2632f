#include "vm/health.h"

#include "common/debugoutput.h"
#include "common/translator.h"
#include "common/xmldocument.h"
#include "platform/device.h"

namespace {

constexpr const char* boardDevice = "\\\\.\\KvnQrb";

}  // namespace

bool dvmIsHealthAvailable() {
  // No health driver exists on this platform yet.
  static const bool available = false;
  debugPrint("dvmIsHealthAvailable: HealthDriverAvailable = %d\n", available ? 1 : 0);
  return available;
}

std::string BuildImlFromEventLog(unsigned int limit, const std::string& filterText, bool filterOn) {
  (void)limit;
  (void)filterText;
  (void)filterOn;
  // No management processor answers with an event log: the root without events.
  xml::XmlElement log("structure");
  log.setAttribute("name", "imlLog");
  log.setAttribute("caption", "0 " + getLocalizedString("Recent Critical Events"));
  return log.toString();
}

int sendBoardText(const char* text) {
  (void)text;
  int error = 0;
  std::unique_ptr<platform::Device> board = platform::openDevice(boardDevice, &error);
  if (!board) return error;
  // The board's request layout belongs to the health layer, which this build does not have: a board
  // that a test puts in place is told nothing rather than something made up.
  return platform::deviceErrorNotSupported;
}
