// ostrelselimage SOURCE OUTPUT: writes the system event log records of a readable source as a raw SEL
// file, 16 bytes per record in the IPMI system event record layout (what `ievents -b` reads).
//
// One record per line; blank lines and lines starting with '#' are skipped. Fields are blank-separated,
// numbers hexadecimal:
//   id type time generator revision sensorType sensorNumber eventDirType data1 data2 data3
//     e.g. 0001 02 2026-11-02T08:14:05 0020 04 01 01 01 57 10 20
//     time is UTC; eventDirType holds the direction in bit 7 (1 deassertion) and the event/reading type
//   id type raw b3 b4 ... b15      the 13 bytes after the record type as they stand (OEM records)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

bool hex(const std::string& text, unsigned max, unsigned& value) {
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end || v > max) return false;
  value = static_cast<unsigned>(v);
  return true;
}

bool utc(const std::string& text, std::uint32_t& seconds) {
  std::tm tm{};
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &tail) != 6)
    return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm carries a field past its range into the next (month 13, 31 February): such a time is no time.
  const std::tm written = tm;
  std::time_t t = timegm(&tm);
  if (t < 0 || t > 0xFFFFFFFFll) return false;
  if (tm.tm_year != written.tm_year || tm.tm_mon != written.tm_mon || tm.tm_mday != written.tm_mday ||
      tm.tm_hour != written.tm_hour || tm.tm_min != written.tm_min || tm.tm_sec != written.tm_sec)
    return false;
  seconds = static_cast<std::uint32_t>(t);
  return true;
}

bool record(const std::string& line, std::vector<std::uint8_t>& out) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  unsigned id = 0, type = 0, v = 0;
  if (f.size() < 2 || !hex(f[0], 0xFFFF, id) || !hex(f[1], 0xFF, type)) return false;
  std::uint8_t r[16] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(type)};
  if (f.size() == 16 && f[2] == "raw") {
    for (int i = 0; i < 13; ++i) {
      if (!hex(f[3 + i], 0xFF, v)) return false;
      r[3 + i] = static_cast<std::uint8_t>(v);
    }
  } else {
    std::uint32_t time = 0;
    unsigned generator = 0;
    if (f.size() != 11 || !utc(f[2], time) || !hex(f[3], 0xFFFF, generator)) return false;
    for (int i = 0; i < 4; ++i) r[3 + i] = static_cast<std::uint8_t>(time >> (8 * i));
    r[7] = static_cast<std::uint8_t>(generator);
    r[8] = static_cast<std::uint8_t>(generator >> 8);
    for (int i = 0; i < 7; ++i) {
      if (!hex(f[4 + i], 0xFF, v)) return false;
      r[9 + i] = static_cast<std::uint8_t>(v);
    }
  }
  out.insert(out.end(), r, r + 16);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrelselimage SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "ostrelselimage: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    if (!record(line, bytes)) {
      std::cerr << "ostrelselimage: " << argv[1] << ":" << number << ": not a record\n";
      return 1;
    }
  }
  if (!platform::writeFileAtomic(argv[2], std::string(bytes.begin(), bytes.end()), 0644, false)) {
    std::cerr << "ostrelselimage: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
