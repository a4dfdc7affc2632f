// ostreledidimage SOURCE OUTPUT: writes a monitor's E-EDID base block (VESA E-EDID 1.3, 128 bytes) from a
// readable source, its checksum right, or damaged on request.
//
// One "key value" line each; blank lines and lines starting with '#' are skipped:
//   manufacturer SQN        three letters A-Z
//   product 0110            hexadecimal, 16 bits
//   serial 0001E240         hexadecimal, 32 bits
//   week 12                 decimal, 0-54
//   year 2024               decimal, 1990-2245
//   name SQN 1910           the monitor name descriptor (at most 13 characters)
//   serialText A1B2C3       the serial number descriptor (at most 13 characters)
//   damage checksum         checksum (the sum is off by one), length (the block cut to 100 bytes),
//                           header (the fixed header broken) or extensions (one extension block
//                           claimed, none there)
// The block offers 640x480, 800x600 and 1024x768 at 60 Hz, 1280x1024 at 60 Hz as its preferred timing,
// and range limits of 50-75 Hz and 30-81 kHz.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

bool fail(const std::string& why) {
  std::cerr << "ostreledidimage: " << why << "\n";
  return false;
}

bool number(const std::string& text, int base, unsigned long max, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, base);
  return *end == '\0' && value <= max;
}

// A text descriptor: tag, then up to 13 characters ended by a line feed and padded with blanks.
void textDescriptor(std::uint8_t* d, std::uint8_t tag, const std::string& text) {
  d[3] = tag;
  for (int i = 0; i < 13; ++i) d[5 + i] = ' ';
  std::size_t i = 0;
  for (; i < text.size() && i < 13; ++i) d[5 + i] = static_cast<std::uint8_t>(text[i]);
  if (i < 13) d[5 + i] = '\n';
}

bool build(const std::map<std::string, std::string>& keys, std::vector<std::uint8_t>& block) {
  auto get = [&](const char* key, const char* fallback) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string(fallback) : it->second;
  };
  block.assign(128, 0);
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 8; ++i) block[static_cast<std::size_t>(i)] = header[i];
  const std::string maker = get("manufacturer", "");
  if (maker.size() != 3) return fail("manufacturer: three letters");
  unsigned id = 0;
  for (char c : maker) {
    if (c < 'A' || c > 'Z') return fail("manufacturer: letters A to Z");
    id = id << 5 | static_cast<unsigned>(c - 'A' + 1);
  }
  block[8] = static_cast<std::uint8_t>(id >> 8);
  block[9] = static_cast<std::uint8_t>(id);
  unsigned long product = 0, serial = 0, week = 0, year = 0;
  if (!number(get("product", ""), 16, 0xFFFF, product)) return fail("product: 16-bit hexadecimal");
  if (!number(get("serial", "0"), 16, 0xFFFFFFFFul, serial)) return fail("serial: 32-bit hexadecimal");
  if (!number(get("week", "0"), 10, 54, week)) return fail("week: 0 to 54");
  if (!number(get("year", "2024"), 10, 2245, year) || year < 1990) return fail("year: 1990 to 2245");
  block[10] = static_cast<std::uint8_t>(product), block[11] = static_cast<std::uint8_t>(product >> 8);
  for (int i = 0; i < 4; ++i) block[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(serial >> (8 * i));
  block[16] = static_cast<std::uint8_t>(week);
  block[17] = static_cast<std::uint8_t>(year - 1990);
  block[18] = 1, block[19] = 3;
  // Analog input with separate syncs, 34 x 27 cm, gamma 2.2, RGB colour, preferred timing first.
  const std::uint8_t basic[] = {0x0E, 34, 27, 0x78, 0x0A};
  for (int i = 0; i < 5; ++i) block[20 + static_cast<std::size_t>(i)] = basic[i];
  const std::uint8_t chroma[] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  for (int i = 0; i < 10; ++i) block[25 + static_cast<std::size_t>(i)] = chroma[i];
  block[35] = 0x21, block[36] = 0x08, block[37] = 0x00;
  // Standard timings: 1280x1024 (5:4) at 60 Hz, the rest unused.
  for (int i = 38; i < 54; ++i) block[static_cast<std::size_t>(i)] = 0x01;
  block[38] = 0x81, block[39] = 0x80;
  // 1280x1024 at 60 Hz: 108 MHz, 1688 x 1066 total, syncs 112 and 3 after porches 48 and 1, positive.
  const std::uint8_t timing[18] = {0x30, 0x2A, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x30,
                                   0x70, 0x13, 0x00, 0x54, 0x0E, 0x11, 0x00, 0x00, 0x1E};
  for (int i = 0; i < 18; ++i) block[54 + static_cast<std::size_t>(i)] = timing[i];
  const std::uint8_t range[18] = {0, 0, 0, 0xFD, 0, 50, 75, 30, 81, 14, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  for (int i = 0; i < 18; ++i) block[72 + static_cast<std::size_t>(i)] = range[i];
  textDescriptor(&block[90], 0xFC, get("name", maker.c_str()));
  textDescriptor(&block[108], 0xFF, get("serialText", ""));
  const std::string damage = get("damage", "");
  if (damage == "extensions") block[126] = 1;
  if (damage == "header") block[1] = 0x00;
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += block[static_cast<std::size_t>(i)];
  block[127] = static_cast<std::uint8_t>(256 - sum % 256);
  if (damage == "checksum") ++block[127];
  if (damage == "length") block.resize(100);
  if (!damage.empty() && damage != "checksum" && damage != "length" && damage != "header" && damage != "extensions")
    return fail("damage: checksum, length, header or extensions");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostreledidimage SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1]), 1;
  std::map<std::string, std::string> keys;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return fail("a line without a value: " + line), 1;
    keys[line.substr(0, blank)] = line.substr(blank + 1);
  }
  std::vector<std::uint8_t> block;
  if (!build(keys, block)) return 1;
  const bool written = platform::writeFileAtomic(argv[2], std::string(block.begin(), block.end()), 0644, false);
  return written ? 0 : (fail(std::string("cannot write ") + argv[2]), 1);
}
