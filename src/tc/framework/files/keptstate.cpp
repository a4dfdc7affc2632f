/*
 * Turns a device name into a file path, and bytes or numbers into one strict line of text and
 * back. keepBytes encodes with keptBytesText and hands the line to keepState; takeKeptBytes goes
 * the other way through readKeptState and parseKeptBytes. The empty path keptStateFile gives for
 * an unusable name needs no check before reading or keeping, as both turn it into false.
 */
#include "tc/framework/files/keptstate.h"

#include <cctype>
#include <utility>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"

std::string keptStateFile(const std::string& prefix, const std::string& device, const std::string& suffix) {
  std::string name;
  // The cast matters: std::isalnum is undefined for a negative char other than EOF.
  for (const char c : device)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  if (name.empty()) return std::string();
  return platform::joinPath(platform::currentWriteDirectory(), prefix + name + suffix);
}

bool readKeptState(const std::string& file, std::string& text) {
  return !file.empty() && platform::readFile(file, text, platform::ownFileReadLimits());
}

std::string keptBytesText(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

bool parseKeptBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (text.size() % 2 != 0) return false;
  std::vector<std::uint8_t> read(text.size() / 2);
  for (std::size_t i = 0; i < read.size(); ++i) {
    // A character that is no digit gives -1, so both are checked before they are combined: "a5"
    // gives 10 * 16 + 5 = 165.
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    read[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  bytes = std::move(read);
  return true;
}

bool parseKeptNumbers(std::string_view text, std::size_t count, std::vector<std::uint32_t>& values) {
  std::vector<std::uint32_t> read;
  std::size_t at = 0;
  while (read.size() < count) {
    const std::size_t start = at;
    std::uint64_t value = 0;
    // Ten digits reach at most 9999999999, which fits 64 bits, so the range check below sees the
    // true value.
    while (at < text.size() && at - start < 10 && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    read.push_back(static_cast<std::uint32_t>(value));
    const char end = read.size() == count ? '\n' : ' ';
    // The bounds test must come before text[at++], which also steps over the separator.
    if (at == start || value > 0xFFFFFFFFu || at >= text.size() || text[at++] != end) return false;
  }
  // A count of 0 skips the loop and is refused here, as is text after the line end.
  if (at != text.size() || count == 0) return false;
  values = std::move(read);
  return true;
}

bool keepBytes(const std::string& file, const std::vector<std::uint8_t>& bytes) {
  return keepState(file, keptBytesText(bytes) + "\n");
}

bool takeKeptBytes(const std::string& file, std::size_t count, std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Four bytes need exactly 9 characters; the size test also ensures that back() never meets an
  // empty text.
  if (!readKeptState(file, text) || text.size() != 2 * count + 1 || text.back() != '\n') return false;
  return parseKeptBytes(std::string_view(text).substr(0, 2 * count), bytes);
}

bool keepState(const std::string& file, const std::string& text) {
  return !file.empty() && platform::writeFileAtomic(file, text, 0600, false);
}
