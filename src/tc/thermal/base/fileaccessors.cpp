#include "tc/thermal/base/fileaccessors.h"

#include <stdexcept>

#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "tc/thermal/err/accesserrors.h"

namespace {

// The shared file rule: owner-only, never through a link.
constexpr unsigned int fileMode = 0600;

// Every file read here is one the system ships or wrote itself: its size is held to the own-file limit
// and a link at its last step is refused, with the refusal's words.
std::string readWhole(const std::string& thrower, const std::string& fileName) {
  std::string contents;
  if (!platform::readFile(fileName, contents, platform::ownFileReadLimits()))
    throw err::FileOpenError(thrower, platform::readRefusalText(), fileName, err::READ);
  return contents;
}

void writeWhole(const std::string& thrower, const std::string& fileName, const std::string& contents) {
  if (!platform::writeFileAtomic(fileName, contents, fileMode))
    throw err::FileOpenError(thrower, platform::lastErrorText(), fileName, err::WRITE);
}

}  // namespace

void TextFileAccessor::writeContents(const std::string& contents) { writeWhole(__PRETTY_FUNCTION__, fileName_, contents); }

std::string TextFileAccessor::readContents() const { return readWhole(__PRETTY_FUNCTION__, fileName_); }

bool TextFileAccessor::exists() const { return platform::isReadableFile(fileName_); }

void BinaryFileAccessor::writeContents(const std::vector<std::uint8_t>& contents) {
  writeWhole(__PRETTY_FUNCTION__, fileName_, std::string(contents.begin(), contents.end()));
}

std::vector<std::uint8_t> BinaryFileAccessor::readContents() const {
  const std::string contents = readWhole(__PRETTY_FUNCTION__, fileName_);
  return std::vector<std::uint8_t>(contents.begin(), contents.end());
}

std::vector<std::uint8_t> BinaryFileAccessor::readBytes(std::uint64_t offset, std::uint64_t count) const {
  if (count == 0) throw std::invalid_argument("BinaryFileAccessor::readBytes(): numberOfBytes specified is 0");
  if (platform::isSymbolicLink(fileName_))
    throw err::FileOpenError(__PRETTY_FUNCTION__, "a link, not followed", fileName_, err::READ);
  // No more is set aside than the file holds past the offset: a count far past its end is no allocation of
  // that size, which would fail, or take the memory of the machine, before a byte is read.
  const std::int64_t size = platform::regularFileSize(fileName_);
  if (size >= 0) {
    const std::uint64_t left = offset < static_cast<std::uint64_t>(size) ? static_cast<std::uint64_t>(size) - offset : 0;
    if (count > left) count = left;
  }
  std::string bytes;
  if (count == 0) return {};
  if (!platform::readFileRange(fileName_, offset, static_cast<std::size_t>(count), bytes)) {
    const std::string why = platform::lastErrorText();
    // A read that fails after the open gives nothing; only a file that cannot be opened is an error.
    if (!platform::isReadableFile(fileName_)) throw err::FileOpenError(__PRETTY_FUNCTION__, why, fileName_, err::READ);
    bytes.clear();
  }
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

bool BinaryFileAccessor::exists() const { return platform::isReadableFile(fileName_); }
