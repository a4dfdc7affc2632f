// The script and settings tokenizer (tokens, echoed tokens, words) over files of arbitrary bytes (long
// runs, no line end, NUL, FFh): every token fits its buffer and every walk ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tc/framework/xmc/xmctest.h"

namespace {

// Reads tokens with `next` until it reports the end; a token must end inside its buffer, and every
// call but the last must take at least one byte, so a walk takes at most one call per byte and one more.
template <class Next>
void walk(const std::uint8_t* data, std::size_t size, std::size_t bufferSize, Next next) {
  if (size == 0) return;
  std::vector<std::uint8_t> bytes(data, data + size);
  std::FILE* in = ::fmemopen(bytes.data(), bytes.size(), "r");
  if (!in) std::abort();
  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  XMCTest test;
  std::size_t calls = 0;
  while (next(test, in, buffer.get())) {
    if (std::memchr(buffer.get(), '\0', bufferSize) == nullptr) std::abort();
    if (++calls > size + 1) std::abort();
  }
  std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  walk(data, size, 31, [](XMCTest& t, std::FILE* in, char* b) { return t.GetToken(in, b); });
  walk(data, size, 51, [](XMCTest& t, std::FILE* in, char* b) { return t.GetWord(in, b); });
  std::FILE* out = std::fopen("/dev/null", "w");
  if (!out) std::abort();
  walk(data, size, 31, [&](XMCTest& t, std::FILE* in, char* b) { return t.GetTokenEcho(in, out, b); });
  std::fclose(out);
  return 0;
}
