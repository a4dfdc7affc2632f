/*
 * Reads a monitor's identity out of E-EDID bytes. All sizes and checksums are verified first, from
 * the base block to the last extension claimed, and only then are the maker, product, dates and
 * text descriptors decoded. A refusal returns false at once with the reason in `why`.
 */
#include "platform/video/edid.h"

#include <string>

#include "platform/video/graphics_layout.h"

namespace platform {
namespace {

// A descriptor's text: up to 13 characters, ended by a line feed, blanks after it.
std::string descriptorText(const std::uint8_t* d) {
  // The text starts after five leading bytes. Anything outside printable ASCII becomes '?', and a
  // text of the full 13 characters needs no line feed.
  std::string text;
  for (int i = 5; i < 18 && d[i] != '\n'; ++i) text.push_back(d[i] >= 0x20 && d[i] < 0x7F ? static_cast<char>(d[i]) : '?');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

bool readEdid(const std::uint8_t* bytes, std::size_t size, EdidIdentity& edid, std::string& why) {
  // Clears what an earlier read left. Use the result only when true is returned, as some fields
  // are filled before the last check.
  edid = EdidIdentity{};
  const std::size_t block = graphics::edidBlockSize;
  // Also refuses size 0, before any byte is read.
  if (size < block || size % block != 0) return why = "not whole 128-byte blocks", false;
  for (std::size_t i = 0; i < sizeof graphics::edidHeader; ++i)
    if (bytes[i] != graphics::edidHeader[i]) return why = "no E-EDID header", false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < block; ++i) sum += bytes[i];
  if (sum % 256 != 0) return why = "the base block's checksum is wrong", false;
  edid.extensions = bytes[graphics::edidExtensions];
  // Must come before the loop below, which reads that many blocks: 2 extensions need 384 bytes.
  // Blocks beyond the claimed ones are ignored.
  if ((edid.extensions + 1) * block > size) return why = "fewer extension blocks than the base block claims", false;
  // An extension block of a wrong sum is damage: named, and nothing of the EDID is taken from it.
  for (unsigned n = 1; n <= edid.extensions; ++n) {
    unsigned extensionSum = 0;
    for (std::size_t i = 0; i < block; ++i) extensionSum += bytes[n * block + i];
    if (extensionSum % 256 != 0) return why = "extension block " + std::to_string(n) + "'s checksum is wrong", false;
  }
  // The maker code is stored high byte first, unlike the product and serial below. 4Eh 2Eh gives
  // 19, 17, 14, which is SQN.
  const unsigned id = static_cast<unsigned>(bytes[graphics::edidManufacturer]) << 8 | bytes[graphics::edidManufacturer + 1];
  if (id & 0x8000) return why = "the manufacturer code's reserved bit is set", false;
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (id >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return why = "the manufacturer code is no three letters", false;
    edid.manufacturer.push_back(static_cast<char>('A' + letter - 1));
  }
  edid.product = static_cast<std::uint16_t>(bytes[graphics::edidProduct] | bytes[graphics::edidProduct + 1] << 8);
  for (int i = 3; i >= 0; --i) edid.serial = edid.serial << 8 | bytes[graphics::edidSerial + static_cast<std::size_t>(i)];
  edid.week = bytes[graphics::edidWeek];
  edid.year = 1990u + bytes[graphics::edidYear];
  edid.version = bytes[graphics::edidVersion];
  edid.revision = bytes[graphics::edidVersion + 1];
  edid.checksum = bytes[block - 1];
  // The four 18-byte descriptors from 36h; a display descriptor begins with three zero bytes.
  for (std::size_t at = 0x36; at + 18 <= 0x7E; at += 18) {
    const std::uint8_t* d = bytes + at;
    if (d[0] || d[1] || d[2]) continue;
    if (d[3] == 0xFC) edid.name = descriptorText(d);
    if (d[3] == 0xFF) edid.serialText = descriptorText(d);
  }
  return true;
}

}  // namespace platform
