#include "tc/storage/blockdevices/randomiterator.h"

RandomIterator::RandomIterator(std::int32_t endBlock, std::uint32_t maxAccesses, float percent,
                               std::int32_t startBlock) {
  SetPercent(percent);
  SetStartBlock(startBlock);
  SetEndBlock(endBlock);
  this->maxAccesses = maxAccesses;
}

std::int32_t RandomIterator::First() {
  SetAccessesDone(0);
  float range = static_cast<float>(GetEndBlock() - GetStartBlock() + 1);
  std::uint32_t n = static_cast<std::uint32_t>(range * GetPercent() / 100.0);
  std::uint32_t planned = maxAccesses != 0 && maxAccesses < n ? maxAccesses : n;
  SetPlannedAccesses(planned == 0 ? 1 : planned);
  random.Seed(-1);
  SetAccessesDone(1);
  return GetStartBlock();
}

std::int32_t RandomIterator::Next() {
  AddAccesses(1);
  std::int64_t width = static_cast<std::int64_t>(GetEndBlock()) - GetStartBlock();
  if (width <= 0) return GetStartBlock();
  return static_cast<std::int32_t>(GetStartBlock() + static_cast<std::int64_t>(random.NextInRange(
                                                          static_cast<std::uint32_t>(width))));
}
