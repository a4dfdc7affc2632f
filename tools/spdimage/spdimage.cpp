// ostrelspdimage SOURCE OUTPUT: writes the SPD image of a memory module described by SOURCE, one setting
// per line ("#" starts a comment):
//   type ddr4-rdimm | ddr3-rdimm     512-byte DDR4 or 256-byte DDR3 registered module
//   type sgram | ddr | ddr2 | fbdimm | fbdimm-probe
//                                    256-byte DDR SGRAM, DDR, DDR2, FB-DIMM (or its probe) module
//   module KIND                      rdimm udimm sodimm microdimm minirdimm miniudimm minicdimm lrdimm
//                                    72b-so-udimm 72b-so-rdimm 72b-so-cdimm 16b-sodimm 32b-sodimm fbdimm, as
//                                    the type's layout codes it (DDR2: rdimm udimm sodimm microdimm only)
//   speed MTS                        DDR 200-400, DDR2 400-800, DDR3 800-2133, DDR4 1600-2400 (JEDEC bins)
//   maker BANK CODE                  JEP-106 bank (1-16) and 7-bit code (hex); the parity bit is added
//   location HEX                     manufacturing location
//   assembly TEXT                    DDR4 assembly part number (nine characters, bytes 402-410)
//   errors HEX HEX HEX HEX           error record: correctable and uncorrectable status, then their counts
//   marker                           the branded-module marker "VKT" (DDR4 384, DDR3 176)
//   part TEXT                        module part number
//   serial NUMBER                    module serial number (32 bits)
//   date YEAR WEEK                   manufacturing date, week 0 to 53
//   ranks N                          package ranks, 1 to 8
//   density GBIT                     SDRAM device density in Gb: 0.25 0.5 1 2 4 8 16 32
//   width N                          SDRAM device width: 4, 8, 16 or 32
//   byte ADDRESS HEX...              bytes from ADDRESS on, over everything else
//   badcrc [BLOCK]                   block 0 (the base) or 1 (DDR4 128-253) stores a wrong CRC; DDR and DDR2
//                                    a wrong checksum (byte 63)
// The checksum or CRC-16 of each checked block is computed last, over the bytes as they stand.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"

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

// A JEP-106 code byte carries odd parity in bit 7.
std::uint8_t withParity(unsigned code) {
  unsigned ones = 0;
  for (unsigned v = code & 0x7F; v; v >>= 1) ones += v & 1;
  return static_cast<std::uint8_t>((code & 0x7F) | (ones % 2 ? 0 : 0x80));
}

void put(Bytes& b, std::size_t at, std::initializer_list<unsigned> bytes) {
  for (unsigned v : bytes) b[at++] = static_cast<std::uint8_t>(v);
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

// A dual-rank x8 registered DDR-400 module (256 Mb devices, four banks, ECC); also the SGRAM image.
Bytes ddr(std::uint8_t type) {
  Bytes b(256, 0);
  put(b, 0, {0x80, 0x08, type, 0x0D, 0x0A, 0x02, 0x48, 0x00, 0x04, 0x50, 0x50, 0x02, 0x82, 0x08, 0x08, 0x01,
             0x0E, 0x04, 0x1C, 0x01, 0x02, 0x26, 0xC0, 0x60, 0x50, 0x75, 0x50, 0x3C, 0x28, 0x3C, 0x28, 0x40,
             0x60, 0x60, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x37, 0x46, 0x30, 0x28, 0x50});
  return b;
}

// A dual-rank x8 registered DDR2-800 module (1 Gb devices, eight banks, ECC).
Bytes ddr2() {
  Bytes b(256, 0);
  put(b, 0, {0x80, 0x08, 0x08, 0x0E, 0x0A, 0x61, 0x48, 0x00, 0x05, 0x25, 0x40, 0x02, 0x82, 0x08, 0x08, 0x00,
             0x0C, 0x08, 0x70, 0x01, 0x01, 0x00, 0x03, 0x30, 0x45, 0x3D, 0x50, 0x32, 0x1E, 0x32, 0x2D, 0x01,
             0x17, 0x25, 0x05, 0x12, 0x3C, 0x1E, 0x1E, 0x00, 0x06, 0x39, 0x7F, 0x80, 0x14, 0x1E});
  b[62] = 0x12;
  return b;
}

// A dual-rank x8 DDR2-667 FB-DIMM (eight banks, 14 rows, 10 columns).
Bytes fbdimm(std::uint8_t type) {
  Bytes b(256, 0);
  put(b, 0, {0x92, 0x11, type, 0x12, 0x45, 0x21, 0x07, 0x09, 0x00, 0x01, 0x04, 0x0C, 0x14, 0x33, 0x3C, 0x3C,
             0x3C, 0xB4, 0xF0});
  return b;
}

// Where each layout keeps the fields the settings fill.
struct Layout {
  std::size_t makerBank, makerCode, location, date, serial, part, partSize, errors, marker;
  bool continuation;  // DDR and DDR2: the bank as a run of 7Fh continuation codes in bytes 64-71
};

const Layout layoutOf(int type) {
  switch (type) {
    case 6: case 7: case 8: return {64, 64, 72, 93, 95, 73, 18, 177, 0, true};
    case 9: case 10: case 11: return {117, 118, 119, 120, 122, 128, 18, 218, 176, false};
    default: return {320, 321, 322, 323, 325, 329, 20, 436, 384, false};
  }
}

// Module kinds as each layout codes them (DDR3 and DDR4 byte 3, DDR2 byte 20, FB-DIMM byte 6).
bool moduleCode(int type, const std::string& kind, unsigned& code) {
  static const std::map<std::string, unsigned> ddr3 = {
      {"rdimm", 1}, {"udimm", 2}, {"sodimm", 3}, {"microdimm", 4}, {"minirdimm", 5}, {"miniudimm", 6},
      {"minicdimm", 7}, {"72b-so-udimm", 8}, {"72b-so-rdimm", 9}, {"72b-so-cdimm", 10}, {"lrdimm", 11},
      {"16b-sodimm", 12}, {"32b-sodimm", 13}};
  static const std::map<std::string, unsigned> ddr4 = {
      {"rdimm", 1}, {"udimm", 2}, {"sodimm", 3}, {"lrdimm", 4}, {"minirdimm", 5}, {"miniudimm", 6},
      {"72b-so-rdimm", 8}, {"72b-so-udimm", 9}, {"16b-sodimm", 12}, {"32b-sodimm", 13}};
  static const std::map<std::string, unsigned> ddr2 = {{"rdimm", 1}, {"udimm", 2}, {"sodimm", 4}, {"microdimm", 8}};
  static const std::map<std::string, unsigned> fb = {{"fbdimm", 7}};
  const auto& table = type == 12 ? ddr4 : type == 11 ? ddr3 : type == 8 ? ddr2 : type == 9 || type == 10 ? fb : ddr2;
  if (type < 8) return false;
  auto found = table.find(kind);
  if (found == table.end()) return false;
  code = found->second;
  return true;
}

// The JEDEC speed bins: DDR and DDR2 byte 9 (ns and tenths), DDR3 byte 12 and 34, DDR4 byte 18 and 125
// (medium time base 1/8 ns, fine time base 1 ps).
bool speedBytes(int type, unsigned mts, std::vector<std::pair<std::size_t, std::uint8_t>>& bytes) {
  static const std::map<unsigned, std::uint8_t> ddr = {{200, 0xA0}, {266, 0x75}, {333, 0x60}, {400, 0x50}};
  static const std::map<unsigned, std::uint8_t> ddr2 = {{400, 0x50}, {533, 0x3D}, {667, 0x30}, {800, 0x25}};
  static const std::map<unsigned, std::pair<std::uint8_t, std::uint8_t>> mtb = {
      {800, {20, 0x00}}, {1066, {15, 0x00}}, {1333, {12, 0x00}}, {1600, {10, 0x00}}, {1866, {9, 0xCA}},
      {2133, {8, 0xC2}}, {2400, {7, 0xD6}}};
  if (type == 7 || type == 6 || type == 8) {
    const auto& table = type == 8 ? ddr2 : ddr;
    auto found = table.find(mts);
    if (found == table.end()) return false;
    bytes = {{9, found->second}};
    return true;
  }
  auto found = mtb.find(mts);
  if (found == mtb.end()) return false;
  if (type == 11 && mts <= 2133) bytes = {{12, found->second.first}, {34, found->second.second}};
  else if (type == 12 && mts >= 1600) bytes = {{18, found->second.first}, {125, found->second.second}};
  else return false;
  return true;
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
  int type = 0;
  bool badCrc[2] = {false, false}, marker = false;
  std::string part = "KVN-MOD", line, module, assembly;
  unsigned long serial = 0, year = 2024, week = 1, speed = 0, makerBank = 0, makerCode = 0, location = 0;
  bool maker = false, hasLocation = false, hasAssembly = false, hasErrors = false;
  std::uint8_t errors[4] = {};
  std::vector<std::pair<unsigned long, Bytes>> overrides;
  int number = 0;
  // Organisation fields left as the module type has them unless a setting names them.
  unsigned long ranks = 0;
  int density = -1, width = -1;
  auto fail = [&](const std::string& why) {
    std::cerr << "ostrelspdimage: " << argv[1] << ":" << number << ": " << why << "\n";
    return 1;
  };
  auto hexByte = [](const std::string& text, std::uint8_t& value) {
    unsigned long v = 0;
    if (!parseNumber(text, v, 16) || v > 0xFF) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
  };
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string key;
    if (!(fields >> key)) continue;
    if (key == "type") {
      std::string name;
      fields >> name;
      if (name == "ddr4-rdimm") image = ddr4(), type = 12;
      else if (name == "ddr3-rdimm") image = ddr3(), type = 11;
      else if (name == "sgram") image = ddr(6), type = 6;
      else if (name == "ddr") image = ddr(7), type = 7;
      else if (name == "ddr2") image = ddr2(), type = 8;
      else if (name == "fbdimm") image = fbdimm(9), type = 9;
      else if (name == "fbdimm-probe") image = fbdimm(10), type = 10;
      else return fail("unknown type " + name);
    } else if (key == "part") {
      fields >> part;
    } else if (key == "module") {
      if (!(fields >> module)) return fail("bad module");
    } else if (key == "speed") {
      std::string text;
      if (!(fields >> text) || !parseNumber(text, speed, 10)) return fail("bad speed");
    } else if (key == "maker") {
      std::string bank, code;
      if (!(fields >> bank >> code) || !parseNumber(bank, makerBank, 10) || makerBank < 1 || makerBank > 16 ||
          !parseNumber(code, makerCode, 16) || makerCode > 0x7F)
        return fail("bad maker");
      maker = true;
    } else if (key == "location") {
      std::string text;
      if (!(fields >> text) || !parseNumber(text, location, 16) || location > 0xFF) return fail("bad location");
      hasLocation = true;
    } else if (key == "assembly") {
      if (!(fields >> assembly) || assembly.size() > 9) return fail("bad assembly");
      hasAssembly = true;
    } else if (key == "errors") {
      std::string text;
      for (std::uint8_t& e : errors)
        if (!(fields >> text) || !hexByte(text, e)) return fail("bad errors");
      hasErrors = true;
    } else if (key == "marker") {
      marker = true;
    } else if (key == "serial") {
      std::string text;
      if (!(fields >> text) || !parseNumber(text, serial) || serial > 0xFFFFFFFFul) return fail("bad serial");
    } else if (key == "date") {
      std::string y, w;
      // Both are laid as two BCD digits: a week past 53 would be another week, or none.
      if (!(fields >> y >> w) || !parseNumber(y, year, 10) || !parseNumber(w, week, 10) || week > 53)
        return fail("bad date");
    } else if (key == "byte") {
      std::string text;
      unsigned long address = 0;
      if (!(fields >> text) || !parseNumber(text, address)) return fail("bad address");
      Bytes bytes;
      while (fields >> text) {
        std::uint8_t value = 0;
        if (!hexByte(text, value)) return fail("bad byte " + text);
        bytes.push_back(value);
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
      std::string block = "0";
      fields >> block;
      if (block != "0" && block != "1") return fail("bad crc block " + block);
      badCrc[block == "1"] = true;
    } else {
      return fail("unknown setting " + key);
    }
  }
  if (image.empty()) return fail("no type");
  const Layout at = layoutOf(type);
  // Manufacturing information: date, serial number (first byte most significant) and part number.
  image[at.date] = bcd(static_cast<unsigned>(year % 100));
  image[at.date + 1] = bcd(static_cast<unsigned>(week));
  for (int i = 0; i < 4; ++i) image[at.serial + i] = static_cast<std::uint8_t>(serial >> (24 - 8 * i));
  putText(image, at.part, at.partSize, part);
  if (maker && at.continuation && makerBank > 8) return fail("bytes 64-71 hold banks 1 to 8");
  if (maker && at.continuation) {
    for (std::size_t i = 0; i < 8; ++i) image[at.makerBank + i] = 0;
    for (std::size_t i = 0; i + 1 < makerBank; ++i) image[at.makerBank + i] = 0x7F;
    image[at.makerBank + makerBank - 1] = withParity(static_cast<unsigned>(makerCode));
  } else if (maker) {
    image[at.makerBank] = withParity(static_cast<unsigned>(makerBank - 1));
    image[at.makerCode] = withParity(static_cast<unsigned>(makerCode));
  }
  if (hasLocation) image[at.location] = static_cast<std::uint8_t>(location);
  if (hasErrors) {
    // DDR and DDR2 keep a reserved byte between the status and the count bytes.
    const std::size_t offsets[] = {0, 1, at.continuation ? 3u : 2u, at.continuation ? 4u : 3u};
    for (int i = 0; i < 4; ++i) image[at.errors + offsets[i]] = errors[i];
  }
  if (hasAssembly) {
    if (type != 12) return fail("assembly numbers are DDR4 only");
    putText(image, 402, 9, assembly);
  }
  if (marker) {
    if (type != 11 && type != 12) return fail("the marker is DDR3 and DDR4 only");
    putText(image, at.marker, 3, "VKT");
  }
  if (!module.empty()) {
    unsigned code = 0;
    if (!moduleCode(type, module, code)) return fail("no module kind " + module + " for this type");
    if (type == 8) image[20] = static_cast<std::uint8_t>(code);
    else if (type == 9 || type == 10) image[6] = static_cast<std::uint8_t>((image[6] & 0xF8) | code);
    else image[3] = static_cast<std::uint8_t>((image[3] & 0xF0) | code);
  }
  if (speed) {
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    if (!speedBytes(type, static_cast<unsigned>(speed), bytes)) return fail("no speed bin " + std::to_string(speed));
    for (const auto& [address, value] : bytes) image[address] = value;
  }
  // Density in the low four bits of byte 4; ranks (bits 5-3) and device width (bits 2-0) in byte 12 (DDR4)
  // or byte 7 (DDR3).
  if (type == 11 || type == 12) {
    const std::size_t organisation = type == 12 ? 12 : 7;
    if (density >= 0) image[4] = static_cast<std::uint8_t>((image[4] & 0xF0) | density);
    if (ranks > 0) image[organisation] = static_cast<std::uint8_t>((image[organisation] & 0xC7) | (ranks - 1) << 3);
    if (width >= 0) image[organisation] = static_cast<std::uint8_t>((image[organisation] & 0xF8) | width);
  } else if (density >= 0 || ranks > 0 || width >= 0) {
    return fail("density, ranks and width are DDR3 and DDR4 settings");
  }
  for (const auto& [address, bytes] : overrides) {
    if (address + bytes.size() > image.size()) return fail("bytes past the image");
    for (std::size_t i = 0; i < bytes.size(); ++i) image[address + i] = bytes[i];
  }
  if (type == 12) {
    putCrc(image, 0, 125, 126, badCrc[0]);
    putCrc(image, 128, 253, 254, badCrc[1]);
  } else if (type >= 9) {
    putCrc(image, 0, image[0] & 0x80 ? 116 : 125, 126, badCrc[0]);
  } else {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 63; ++i) sum += image[i];
    image[63] = static_cast<std::uint8_t>(badCrc[0] ? ~sum : sum);
  }
  if (badCrc[1] && type != 12) return fail("only DDR4 has a second CRC block");
  if (!platform::writeFileAtomic(argv[2], std::string(image.begin(), image.end()), 0644, false)) {
    std::cerr << "ostrelspdimage: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
