#include "tc/thermal/component/waitingmodule.h"

#include <stdexcept>

namespace {

[[noreturn]] void refuse(WaitingStep step) {
  reportWaitingStep(step);
  const WaitingStepEntry& entry = waitingStepEntry(step);
  throw std::logic_error(std::string(entry.call) + " is not in this build: it waits for " + entry.waitsFor);
}

}  // namespace

std::string WaitingModule::run(const std::string&) { refuse(step_); }

bool WaitingDiagnosabilityEvaluator::isDiagnosable(const DiscoveredDevice&) const {
  reportWaitingStep(WaitingStep::DiagnosabilityEvaluator);
  return false;
}
