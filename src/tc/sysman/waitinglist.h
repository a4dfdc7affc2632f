// The classes of the system-management library whose code has not landed in this build. A discovery step
// or catalog row that would create a device of such a class names the class's entry where it would run;
// the entry's line then goes to the debug output (ID and Catalog write it with their own name), and the
// device is left out. When a class lands, its call sites create it and its entry leaves this list; no
// stand-in class is ever registered. Tests and the other classes that no call site names are listed
// with `none`, so that the class table (classtable.h) knows every class as registered or waiting.
#pragma once

enum class WaitingFor {
  none,
  OverTempDeviceGustbell,
};

struct WaitingEntry {
  WaitingFor id;
  const char* name;    // the class it waits for
  const char* family;  // the folder of src/tc/sysman its code goes to
};

inline constexpr WaitingEntry waitingList[] = {
    // cooling/: fans, temperatures and over-temperature circuitry
    {WaitingFor::OverTempDeviceGustbell, "OverTempDeviceGustbell", "cooling"},
};

// The entry of a call site's class (each id but `none` has exactly one).
const WaitingEntry& waitingEntry(WaitingFor id);
// Writes "SysManTestComponent::<operation>(): skipped <name>\n" to the debug output.
void reportWaiting(WaitingFor id, const char* operation);
