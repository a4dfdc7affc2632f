// What a test that changes a device holds from its start to its end, across the jobs and hosts of one
// installation: the writer lock of the unit it changes, taken without waiting. The lock is the one
// every component's device hold takes for the unit (the lock file "device writer <unit>", made a valid
// object name, under <write directory>/locks), so a holder anywhere in the suite excludes this one and
// a holder that dies frees it.
#pragma once

#include <memory>
#include <string>

namespace platform {
class NamedLock;
}

class DeviceWriterHold {
 public:
  DeviceWriterHold();
  ~DeviceWriterHold();
  DeviceWriterHold(const DeviceWriterHold&) = delete;
  DeviceWriterHold& operator=(const DeviceWriterHold&) = delete;
  // False when the unit is held elsewhere (`holder` the holding process, 0 when it cannot be seen) or its
  // lock cannot be opened (`problem` says why). One unit at a time: a second take gives the first back.
  bool take(const std::string& unit, long& holder, std::string& problem);

 private:
  std::unique_ptr<platform::NamedLock> lock_;
};
