/*
 * Finds a step's row in the waitingSteps table and prints its line to the debug output.
 */
#include "tc/storage/waitingsteps.h"

#include <stdexcept>

#include "common/text/debugoutput.h"

const WaitingStepEntry& waitingStepEntry(WaitingStep step) {
    for (const WaitingStepEntry& entry : waitingSteps)
        if (entry.step == step) return entry;
    // Reached when an enumerator has no table row.
    throw std::logic_error("waiting step without an entry");
}

void reportWaitingStep(WaitingStep step) {
    const WaitingStepEntry& entry = waitingStepEntry(step);
    if (entry.line) debugPrint("%s", entry.line);
}
