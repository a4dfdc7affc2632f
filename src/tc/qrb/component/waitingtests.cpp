#include "tc/qrb/component/waitingtests.h"

#include <cstring>
#include <stdexcept>

#include "common/debugoutput.h"

const WaitingTestEntry& waitingTestEntry(WaitingDevice device, const char* className) {
  for (const WaitingTestEntry& entry : waitingTests)
    if (entry.device == device && std::strcmp(entry.className, className) == 0) return entry;
  throw std::logic_error(std::string("waiting test without an entry: ") + className);
}

void reportWaitingTest(WaitingDevice device, const char* className) {
  const WaitingTestEntry& entry = waitingTestEntry(device, className);
  debugPrint("%s (%s) not built\n", entry.className, entry.testName);
}
