// The tests and steps of the management-processor devices whose classes have not landed in this build.
// Each device names its entries in its own order where it would create the test; the entry's line goes to
// the debug output there. When a class lands, its device creates the test and the entry leaves the list.
#pragma once

enum class WaitingDevice { Tamsel, Qrb, TevronZql, Nubo };

struct WaitingTestEntry {
  WaitingDevice device;
  const char* className;
  const char* testName;  // or the step's name
};

// Every test entry waits for the management-processor tests.
inline constexpr WaitingTestEntry waitingTests[] = {
    {WaitingDevice::TevronZql, "SelVerifyTest", "SelVerifyTest"},
};

// The device's entry of the class; throws std::logic_error when the list has none.
const WaitingTestEntry& waitingTestEntry(WaitingDevice device, const char* className);
// Reports the entry where its test would be created: "<class> (<test>) not built\n" on the debug output.
void reportWaitingTest(WaitingDevice device, const char* className);
