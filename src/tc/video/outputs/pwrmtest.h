// The display power-management test: the current power source's display time-out at 2 seconds for a
// while, the old one back, and the operator says whether the screen went blank.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

class PwrMTest : public Test {
 public:
  PwrMTest() = default;
  explicit PwrMTest(Device* device);
  PwrMTest(const PwrMTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "PwrMTest"; }
  Persistent* Clone() const override { return new PwrMTest(*this); }
  bool LocksDevice() const override { return true; }
  // It sets the display time-out to 2 seconds over the one it found and writes that back: a run beside
  // it would take the 2 seconds for the time-out found and leave the display blanking.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

  // The current source's policy's display time-out in seconds (0: never).
  static std::uint32_t GetVideoTimeout();
  // 1 second is written as 2.
  static void SetVideoTimeout(std::uint32_t seconds);
};

// Where a run keeps the display time-out it found while the display's is at 2 seconds.
std::string KeptVideoTimeoutFile();
// Puts back the time-out a host killed at 2 seconds left kept, at its policy, and drops the file; false
// when none was kept. A refused write throws the test's failure and keeps the file. The caller holds the
// display.
bool PutBackKeptVideoTimeout();
