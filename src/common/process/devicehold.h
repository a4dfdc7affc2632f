// What a run of a test that changes its device holds from its start to its end, across the jobs and
// host processes of one installation: one writer lock per unit the change reaches, in the write
// directory's locks, taken without waiting before the test touches anything. The busy flag of the
// device holds within one process only; this holds between processes, and a holder that dies frees
// its units.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
class NamedLock;
}

class DeviceHold {
 public:
  DeviceHold();
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

  // Takes every unit's lock. False when one is held elsewhere (`holder` its process, 0 when it
  // cannot be seen) or cannot be opened (`problem` says why); nothing stays taken then.
  bool Take(const std::vector<std::string>& units, long& holder, std::string& problem);
  // The same where who holds a unit does not matter: a put-back of what a killed run left, which only
  // a live run's hold stops (its change is its own).
  bool TakeIfFree(const std::vector<std::string>& units);
  // The writer lock's name of a unit, as the write directory's lock file is named.
  static std::string LockName(const std::string& unit);
  static std::string LockDirectory();

 private:
  std::vector<std::unique_ptr<platform::NamedLock>> locks_;
};
