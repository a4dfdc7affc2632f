// The objects and commands of the component whose code has not landed in this build. Each place that would
// make or run one names its entry and reports it there: the entry's line goes to the trace stream, a line
// of its own so that it never reads as a step switched off. When a class lands, its place makes or runs it
// and the entry leaves this list.
#pragma once

enum class WaitingStep {
  DeviceOperationsFactory,
  DevicePropertyOperationsFactory,
};

struct WaitingStepEntry {
  WaitingStep step;
  const char* call;      // what the place will make or run
  const char* waitsFor;  // the code it waits for
  const char* line;      // written where it would run
};

inline constexpr WaitingStepEntry waitingSteps[] = {
    {WaitingStep::DeviceOperationsFactory, "thermalbench::ThermalbenchDeviceOperationsFactory", "the device operations",
     "setupTC_Adapter(): skipped ThermalbenchDeviceOperationsFactory"},
    {WaitingStep::DevicePropertyOperationsFactory, "thermalbench::ThermalbenchDevicePropertyOperationsFactory",
     "the property operations", "setupTC_Adapter(): skipped ThermalbenchDevicePropertyOperationsFactory"},
};

// The entry of a step (each step has exactly one).
const WaitingStepEntry& waitingStepEntry(WaitingStep step);
// Writes the entry's line to the trace stream.
void reportWaitingStep(WaitingStep step);
// Reports the step and throws std::logic_error naming what it waits for.
[[noreturn]] void refuseWaitingStep(WaitingStep step);
