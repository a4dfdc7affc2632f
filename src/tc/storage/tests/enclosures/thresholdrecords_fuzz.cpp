// The extended SAS test's error-threshold report on arbitrary failure details: the records are read
// from a block of exactly the controller's 54 bytes whatever count it claims, never past it; the
// storage-box checks' status captions and configuration codes on arbitrary bytes and texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tc/storage/arrays/qaci/qacidldfwinterface.h"
#include "tc/storage/tests/enclosures/maptests.h"
#include "tc/storage/tests/enclosures/storageboxtests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t blockSize = QaciDldFwInterface::failureDetailsSize;
  // A heap block of its exact size, so that a read past it is seen.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]());
  std::memcpy(block.get(), data, std::min(size, blockSize));
  ExtSasNoKAZBoardTest::ThresholdRecords(block.get());
  if (size > 0) SESNVRAMTest::StatusCaption(data[0]);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min<std::size_t>(3, text.size());
  SESNVRAMTest::MatchesCodes(text.substr(0, split), text.substr(split));
  return 0;
}
