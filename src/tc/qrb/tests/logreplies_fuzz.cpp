// The event-log reply decoder the board's and the processor's log tests share, over replies of arbitrary
// bytes and sizes: entries only as far as the reply and the log area hold them, texts within their field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tc/qrb/tests/logtests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A reply of exactly the size given: a read past it is the sanitizer's.
  std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(reply.get(), data, size);
  const auto texts = qrbtests::logEntryTexts(reply.get(), size);
  if (texts.size() > 37) std::abort();
  for (const auto& text : texts)
    if (text.size() > 100) std::abort();
  return 0;
}
