#include "tc/thermal/waitingsteps.h"

#include <ostream>
#include <stdexcept>

#include "tc/thermal/debug/debugstreams.h"

const WaitingStepEntry& waitingStepEntry(WaitingStep step) {
  for (const WaitingStepEntry& entry : waitingSteps)
    if (entry.step == step) return entry;
  throw std::logic_error("waiting step without an entry");
}

void reportWaitingStep(WaitingStep step) { dbg::traceStream(0) << waitingStepEntry(step).line << std::endl; }
