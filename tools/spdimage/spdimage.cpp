// ostrelspdimage SOURCE OUTPUT: writes the SPD image of a memory module described by SOURCE, one setting
// per line ("#" starts a comment):
//   type ddr4-rdimm | ddr3-rdimm     512-byte DDR4 or 256-byte DDR3 registered module
//   part TEXT                        module part number
//   serial NUMBER                    module serial number (32 bits)
//   date YEAR WEEK                   manufacturing date
//   ranks N                          package ranks, 1 to 8
//   density GBIT                     SDRAM device density in Gb: 0.25 0.5 1 2 4 8 16 32
//   width N                          SDRAM device width: 4, 8, 16 or 32
//   byte ADDRESS HEX...              bytes from ADDRESS on, over everything else
//   badcrc                           the base block's CRC is stored wrong (for damaged fixtures)
// The CRC-16 of each checked block is computed last, over the bytes as they stand.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t crc16(const Bytes& b, std::size_t from, std::size_t to) {
  std::uint16_t crc = 0;
  for (std::size_t i = from; i <= to; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ b[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

void putCrc(Bytes& b, std::size_t from, std::size_t to, std::size_t at, bool damaged) {
  std::uint16_t crc = crc16(b, from, to);
  if (damaged) crc = static_cast<std::uint16_t>(~crc);
  b[at] = static_cast<std::uint8_t>(crc);
  b[at + 1] = static_cast<std::uint8_t>(crc >> 8);
}

std::uint8_t bcd(unsigned value) { return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10); }

void putText(Bytes& b, std::size_t at, std::size_t size, const std::string& text) {
  for (std::size_t i = 0; i < size; ++i) b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// A dual-rank x8 registered DDR4-2400 module of 8 Gb devices with a thermal sensor.
Bytes ddr4() {
  Bytes b(512, 0);
  const std::uint8_t base[] = {0x23, 0x11, 0x0C, 0x01, 0x85, 0x21, 0x00, 0x08, 0x00, 0x60, 0x00, 0x03, 0x09,
                               0x0B, 0x80, 0x00, 0x00, 0x00, 0x07, 0x0D, 0xF8, 0x3F, 0x00, 0x00, 0x6E, 0x6E,
                               0x6E, 0x11, 0x00, 0x6E, 0xF0, 0x0A, 0x20, 0x08, 0x00, 0x05, 0x00, 0xA8, 0x1B,
                               0x28, 0x28};
  for (std::size_t i = 0; i < sizeof base; ++i) b[i] = base[i];
  b[117] = 0x00, b[118] = 0x9C, b[119] = 0xB5, b[120] = 0x00, b[121] = 0x00, b[122] = 0x00, b[123] = 0xE7,
  b[124] = 0x00, b[125] = 0xD6;
  // Module: height 31 mm, thickness 1 mm, raw card B, one register, two rows of devices.
  b[128] = 0x11, b[129] = 0x11, b[130] = 0x21, b[131] = 0x05, b[132] = 0x00, b[133] = 0x00, b[134] = 0x00,
  b[135] = 0x21, b[136] = 0x00, b[137] = 0x39;
  return b;
}

// A dual-rank x8 registered DDR3-1333 module of 4 Gb devices.
Bytes ddr3() {
  Bytes b(256, 0);
  const std::uint8_t base[] = {0x92, 0x13, 0x0B, 0x01, 0x04, 0x19, 0x00, 0x09, 0x0B, 0x11, 0x01, 0x08, 0x0C,
                               0x00, 0x7E, 0x00, 0x69, 0x78, 0x69, 0x30, 0x69, 0x11, 0x20, 0x89, 0x00, 0x05,
                               0x3C, 0x3C, 0x00, 0xF0, 0x83, 0x05, 0x80};
  for (std::size_t i = 0; i < sizeof base; ++i) b[i] = base[i];
  b[60] = 0x11, b[61] = 0x11, b[62] = 0x00, b[63] = 0x05;
  return b;
}

bool parseNumber(const std::string& text, unsigned long& value, int base = 0) {
  try {
    std::size_t used = 0;
    value = std::stoul(text, &used, base);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrelspdimage SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "ostrelspdimage: cannot read " << argv[1] << "\n";
    return 1;
  }
  Bytes image;
  bool isDdr4 = false, badCrc = false;
  std::string part = "KVN-MOD", line;
  unsigned long serial = 0, year = 2024, week = 1;
  std::vector<std::pair<unsigned long, Bytes>> overrides;
  int number = 0;
  // Organisation fields left as the module type has them unless a setting names them.
  unsigned long ranks = 0;
  int density = -1, width = -1;
  auto fail = [&](const std::string& why) {
    std::cerr << "ostrelspdimage: " << argv[1] << ":" << number << ": " << why << "\n";
    return 1;
  };
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string key;
    if (!(fields >> key)) continue;
    if (key == "type") {
      std::string type;
      fields >> type;
      if (type == "ddr4-rdimm") image = ddr4(), isDdr4 = true;
      else if (type == "ddr3-rdimm") image = ddr3(), isDdr4 = false;
      else return fail("unknown type " + type);
    } else if (key == "part") {
      fields >> part;
    } else if (key == "serial") {
      std::string text;
      if (!(fields >> text) || !parseNumber(text, serial) || serial > 0xFFFFFFFFul) return fail("bad serial");
    } else if (key == "date") {
      std::string y, w;
      if (!(fields >> y >> w) || !parseNumber(y, year, 10) || !parseNumber(w, week, 10)) return fail("bad date");
    } else if (key == "byte") {
      std::string text;
      unsigned long address = 0, value = 0;
      if (!(fields >> text) || !parseNumber(text, address)) return fail("bad address");
      Bytes bytes;
      while (fields >> text) {
        if (!parseNumber(text, value, 16) || value > 0xFF) return fail("bad byte " + text);
        bytes.push_back(static_cast<std::uint8_t>(value));
      }
      overrides.emplace_back(address, bytes);
    } else if (key == "ranks") {
      std::string text;
      if (!(fields >> text) || !parseNumber(text, ranks, 10) || ranks < 1 || ranks > 8) return fail("bad ranks");
    } else if (key == "density") {
      std::string text;
      const char* const densities[] = {"0.25", "0.5", "1", "2", "4", "8", "16", "32"};
      density = -1;
      if (fields >> text)
        for (int code = 0; code < 8; ++code)
          if (text == densities[code]) density = code;
      if (density < 0) return fail("bad density");
    } else if (key == "width") {
      std::string text;
      width = -1;
      if (fields >> text)
        for (int code = 0; code < 4; ++code)
          if (text == std::to_string(4 << code)) width = code;
      if (width < 0) return fail("bad width");
    } else if (key == "badcrc") {
      badCrc = true;
    } else {
      return fail("unknown setting " + key);
    }
  }
  if (image.empty()) return fail("no type");
  // Manufacturing information: date, serial number (first byte most significant) and part number.
  const std::size_t date = isDdr4 ? 323 : 120, serialAt = isDdr4 ? 325 : 122, partAt = isDdr4 ? 329 : 128;
  image[date] = bcd(static_cast<unsigned>(year % 100));
  image[date + 1] = bcd(static_cast<unsigned>(week));
  for (int i = 0; i < 4; ++i) image[serialAt + i] = static_cast<std::uint8_t>(serial >> (24 - 8 * i));
  putText(image, partAt, isDdr4 ? 20 : 18, part);
  // Density in the low four bits of byte 4; ranks (bits 5-3) and device width (bits 2-0) in byte 12 (DDR4)
  // or byte 7 (DDR3).
  const std::size_t organisation = isDdr4 ? 12 : 7;
  if (density >= 0) image[4] = static_cast<std::uint8_t>((image[4] & 0xF0) | density);
  if (ranks > 0) image[organisation] = static_cast<std::uint8_t>((image[organisation] & 0xC7) | (ranks - 1) << 3);
  if (width >= 0) image[organisation] = static_cast<std::uint8_t>((image[organisation] & 0xF8) | width);
  for (const auto& [address, bytes] : overrides) {
    if (address + bytes.size() > image.size()) return fail("bytes past the image");
    for (std::size_t i = 0; i < bytes.size(); ++i) image[address + i] = bytes[i];
  }
  if (isDdr4) {
    putCrc(image, 0, 125, 126, badCrc);
    putCrc(image, 128, 253, 254, false);
  } else {
    putCrc(image, 0, 116, 126, badCrc);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::cerr << "ostrelspdimage: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
