/*
 * Adds a repeating key to bytes to scramble them and subtracts it to restore them. Buffers,
 * strings and files go through one template whose sign picks the direction, while NUL-terminated
 * text has its own loop. All of them read one process-wide key, so data comes back only under the
 * key it was scrambled with.
 */
#include "common/config/scrambler.h"

#include <stdexcept>

#include "common/text/sourceposition.h"
#include "platform/files/fs.h"

namespace xml {

namespace {
std::string& currentKey() {
  static std::string key(defaultScrambleKey);
  return key;
}

template <int Sign>
void shift(char* data, std::size_t size) {
  const std::string& key = currentKey();
  std::size_t k = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // The sum is taken on unsigned values and cut back to a byte, so it wraps: 200 + 100 gives 44,
    // and 44 - 100 gives 200 again.
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) + Sign * static_cast<unsigned char>(key[k]));
    if (++k == key.size()) k = 0;
  }
}

template <int Sign>
void shiftFile(const std::string& inputPath, const std::string& outputPath) {
  // The input is read whole before the output is written, which lets both paths name one file.
  std::string content;
  if (!platform::readFile(inputPath, content)) ZUN_THROW_RUNTIME(inputPath + " cannot be read");
  shift<Sign>(content.data(), content.size());
  if (!platform::writeFileAtomic(outputPath, content)) ZUN_THROW_RUNTIME(outputPath + " cannot be written");
}
}  // namespace

const std::string& getScrambleKey() { return currentKey(); }

void setScrambleKey(const std::string& key) {
  // The shifting loops read key[0] before they compare the index with the size, so an empty key
  // would never wrap.
  if (key.empty()) throw std::invalid_argument("the scramble key must not be empty");
  currentKey() = key;
}

void scrambleBuffer(char* data, std::size_t size) { shift<1>(data, size); }
void unscrambleBuffer(char* data, std::size_t size) { shift<-1>(data, size); }
void scrambleString(std::string& text) { shift<1>(text.data(), text.size()); }

void unscrambleText(char* text) {
  const std::string& key = currentKey();
  std::size_t k = 0;
  for (char* p = text; *p; ++p) {
    *p = static_cast<char>(static_cast<unsigned char>(*p) - static_cast<unsigned char>(key[k]));
    if (++k == key.size()) k = 0;
  }
}

void scrambleFile(const std::string& inputPath, const std::string& outputPath) { shiftFile<1>(inputPath, outputPath); }
void unscrambleFile(const std::string& inputPath, const std::string& outputPath) {
  shiftFile<-1>(inputPath, outputPath);
}

}  // namespace xml
