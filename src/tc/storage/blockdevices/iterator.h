// A producer of block addresses over a range of a block device, with a planned number of accesses.
#pragma once

#include <cstdint>

class Iterator {
 public:
  virtual ~Iterator() = default;
  // Begins the sequence and returns its first address.
  virtual std::int32_t First() = 0;
  virtual std::int32_t Next() = 0;

  std::int32_t GetCurrentAddress() const { return currentAddress; }
  void SetCurrentAddress(std::int32_t value) { currentAddress = value; }
  std::int32_t GetEndBlock() const { return endBlock; }
  void SetEndBlock(std::int32_t value) { endBlock = value; }
  std::int32_t GetStartBlock() const { return startBlock; }
  void SetStartBlock(std::int32_t value) { startBlock = value; }
  float GetPercent() const { return percent; }
  void SetPercent(float value) { percent = value; }
  std::uint32_t GetPlannedAccesses() const { return plannedAccesses; }
  void SetPlannedAccesses(std::uint32_t value) { plannedAccesses = value; }
  std::uint32_t GetAccessesDone() const { return accessesDone; }
  void SetAccessesDone(std::uint32_t value) { accessesDone = value; }
  void AddAccesses(std::uint32_t n) { accessesDone += n; }
  // True while the accesses done do not exceed the planned ones.
  bool HasMore() const { return accessesDone <= plannedAccesses; }

 private:
  std::int32_t currentAddress = 0;
  std::int32_t endBlock = 1;
  std::int32_t startBlock = 0;
  float percent = 100.0f;
  std::uint32_t plannedAccesses = 1;
  std::uint32_t accessesDone = 0;
};
