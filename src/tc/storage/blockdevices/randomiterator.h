// Block addresses from the first block of the range, then pseudo-random ones within it.
#pragma once

#include <cstdint>

#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/blockdevices/iterator.h"

class RandomIterator : public Iterator {
 public:
  // 0 maximum accesses: no maximum.
  RandomIterator(std::int32_t endBlock, std::uint32_t maxAccesses, float percent, std::int32_t startBlock);

  std::int32_t First() override;
  // An address from the start block to the end block, both included.
  std::int32_t Next() override;

  std::uint32_t GetMaxAccesses() const { return maxAccesses; }
  void SetMaxAccesses(std::uint32_t value) { maxAccesses = value; }

 private:
  std::uint32_t maxAccesses = 0;
  // Seeded once per sequence: seeding on every call would repeat one address within a second.
  cRandomNumber random{-1};
};
