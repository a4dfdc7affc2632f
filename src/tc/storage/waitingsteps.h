// The steps of identification, clean-up and the catalog whose code has not landed in this build. Each
// call site names its entry and reports it where the step would run: the entry's line goes to the debug
// output, a line of its own so that it never reads as a step switched off (an entry without a line is
// silent). When a step's code lands, its call site calls it and the entry leaves this list.
#pragma once

#include <cstddef>

enum class WaitingStep {
    CatalogScsiDisk,
};

struct WaitingStepEntry {
    WaitingStep step;
    const char* call;      // what the call site will call
    const char* waitsFor;  // the code it waits for
    const char* line;      // written where it would run; null for none
};

inline constexpr WaitingStepEntry waitingSteps[] = {
    {WaitingStep::CatalogScsiDisk, "ScsiDisk", "SCSI disks", "StorageTestComponent::Catalog(): skipped ScsiDisk\n"},
};

// The entry of a step (each step has exactly one).
const WaitingStepEntry& waitingStepEntry(WaitingStep step);
// Writes the entry's line, if it has one.
void reportWaitingStep(WaitingStep step);
