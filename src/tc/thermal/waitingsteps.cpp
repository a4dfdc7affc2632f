#include "tc/thermal/waitingsteps.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include "tc/thermal/debug/debugstreams.h"

const WaitingStepEntry& waitingStepEntry(WaitingStep step) {
  for (const WaitingStepEntry& entry : waitingSteps)
    if (entry.step == step) return entry;
  throw std::logic_error("waiting step without an entry");
}

void reportWaitingStep(WaitingStep step) { dbg::traceStream(0) << waitingStepEntry(step).line << std::endl; }

void refuseWaitingStep(WaitingStep step) {
  reportWaitingStep(step);
  const WaitingStepEntry& entry = waitingStepEntry(step);
  throw std::logic_error(std::string(entry.call) + " is not in this build: it waits for " + entry.waitsFor);
}
