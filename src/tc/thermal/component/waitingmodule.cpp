#include "tc/thermal/component/waitingmodule.h"

#include <stdexcept>

std::string WaitingModule::run(const std::string&) {
  reportWaitingStep(step_);
  const WaitingStepEntry& entry = waitingStepEntry(step_);
  throw std::logic_error(std::string(entry.call) + " is not in this build: it waits for " + entry.waitsFor);
}
