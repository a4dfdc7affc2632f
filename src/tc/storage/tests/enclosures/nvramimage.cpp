#include "tc/storage/tests/enclosures/nvramimage.h"

#include <algorithm>

#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"

namespace nvramimage {

std::string hexBytes(const std::uint8_t* bytes, std::size_t count, const char* format) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += formatString(format, unsigned{bytes[i]});
  return text;
}

void requireNotBlank(const std::uint8_t* image, std::size_t size) {
  if (std::all_of(image, image + size, [](std::uint8_t b) { return b == 0; }))
    throw ZunError("NVRAM has all zeros", "", "");
}

void requireChecksum(const std::uint8_t* image, std::size_t first, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = first; i < size; ++i) sum += image[i];
  if (sum % 256 != 0)
    throw ZunError("Invalid checksum", formatString("Actual checksum %02X, it should be 0x00", sum % 256), "");
}

void requireAssemblyCode(const std::uint8_t* image, std::size_t size, const std::string& expected) {
  VKNvramParser parser(image, static_cast<int>(size));
  std::uint8_t record[256] = {};
  std::uint16_t length = sizeof record;
  // Data byte 0 is not part of the code: a shorter record holds none.
  if (!parser.GetTagData(1, 13, 61, record, length, 0) || length < 5) throw ZunError("No assembly code was found", "", "");
  const std::string actual(reinterpret_cast<const char*>(record) + 1, 4);
  if (actual != expected)
    throw ZunError("Assembly code mismatch", formatString("actual=%s, expected=%s", actual.c_str(), expected.c_str()), "");
}

void requireAutoRev(const std::uint8_t* image, std::size_t size, const std::string& expected) {
  VKNvramParser parser(image, static_cast<int>(size));
  std::uint8_t record[256] = {};
  std::uint16_t length = sizeof record;
  if (!parser.GetTagData(0, 14, 0, record, length, 0) || length < 3) throw ZunError("No autorev found", "", "");
  const std::string actual = hexBytes(record, 3, "%02X");
  if (actual != expected)
    throw ZunError("Auto rev mismatch", formatString("expected=%s, actual=%s", expected.c_str(), actual.c_str()), "");
}

std::string appendDump(const std::uint8_t* image, std::size_t size) {
  const std::string text = hexBytes(image, size, "%02X ");
  // Kept beside the other files the system writes; a file that cannot be written is no failure.
  platform::writeFile(joinPath(getWriteDirectory(), "sesnvram.txt"), text + "\n\n\n", platform::WriteOpen::append);
  return text;
}

}  // namespace nvramimage
