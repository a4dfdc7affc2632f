// ostrelusbdescriptors SOURCE OUTDIR: writes the descriptor sets a SOURCE describes into OUTDIR, each as a
// device's descriptors file holds them: the device descriptor, then its configuration descriptor set
// (USB 2.0, chapter 9). One setting per line ("#" starts a comment; every number is hexadecimal):
//   set NAME                                   starts the set NAME (a plain file name)
//   device BCDUSB CLASS SUB PROTO MAXPACKET0 VENDOR PRODUCT BCDDEVICE
//                                              the device descriptor (one configuration, no strings)
//   config VALUE ATTRIBUTES MAXPOWER           the configuration descriptor; its wTotalLength and
//                                              bNumInterfaces are counted from what follows
//   interface NUMBER ALTERNATE CLASS SUB PROTO an interface descriptor; bNumEndpoints counted
//   hid REPORTLENGTH                           a HID class descriptor (HID 1.11, one report descriptor)
//   endpoint ADDRESS ATTRIBUTES MAXPACKET INTERVAL
//                                              an endpoint descriptor
//   raw HEX...                                 a descriptor as it stands (class-specific ones)
// Damage, applied to the set in hand when it is written:
//   total N                                    wTotalLength claims N, whatever the set holds
//   cut N                                      the configuration set is cut to N bytes
//   zero-length                                the last descriptor's bLength is 0
// Each set is written when the next begins and at the end.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Set {
  std::string name;
  Bytes device;
  Bytes config;
  // Where the configuration descriptor, the current interface and the last descriptor start (-1: none).
  long configAt = -1, interfaceAt = -1, lastAt = -1;
  long total = -1, cut = -1;
  bool zeroLength = false;
};

[[noreturn]] void fail(const std::string& why, int line) {
  std::cerr << "ostrelusbdescriptors: line " << line << ": " << why << "\n";
  std::exit(1);
}

std::vector<unsigned long> numbers(std::istringstream& in, std::size_t count, int line) {
  std::vector<unsigned long> values;
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    values.push_back(std::strtoul(word.c_str(), &end, 16));
    if (end == word.c_str() || *end) fail("not a hexadecimal number: " + word, line);
  }
  if (count && values.size() != count) fail("wants " + std::to_string(count) + " numbers", line);
  return values;
}

void le16(Bytes& b, unsigned long v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void add(Set& s, const Bytes& descriptor, int line) {
  if (s.configAt < 0) fail("a descriptor before its configuration", line);
  s.lastAt = static_cast<long>(s.config.size());
  s.config.insert(s.config.end(), descriptor.begin(), descriptor.end());
}

void write(Set& s, const std::string& outdir) {
  if (s.name.empty()) return;
  Bytes config = s.config;
  if (config.size() >= 9) {
    const unsigned long total = s.total >= 0 ? static_cast<unsigned long>(s.total) : config.size();
    config[2] = static_cast<std::uint8_t>(total);
    config[3] = static_cast<std::uint8_t>(total >> 8);
  }
  if (s.zeroLength && s.lastAt >= 0) config[static_cast<std::size_t>(s.lastAt)] = 0;
  if (s.cut >= 0 && static_cast<std::size_t>(s.cut) < config.size()) config.resize(static_cast<std::size_t>(s.cut));
  std::string bytes(s.device.begin(), s.device.end());
  bytes.append(config.begin(), config.end());
  if (!platform::writeFileAtomic(outdir + "/" + s.name, bytes, 0644, false)) {
    std::cerr << "ostrelusbdescriptors: cannot write " << s.name << "\n";
    std::exit(1);
  }
  s = Set{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrelusbdescriptors SOURCE OUTDIR\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "ostrelusbdescriptors: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string outdir = argv[2];
  Set set;
  std::string text;
  int line = 0;
  while (std::getline(source, text)) {
    ++line;
    if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    std::istringstream in(text);
    std::string word;
    if (!(in >> word)) continue;
    if (word == "set") {
      write(set, outdir);
      if (!(in >> set.name) || set.name.find('/') != std::string::npos || set.name.find("..") != std::string::npos)
        fail("a set wants a plain file name", line);
    } else if (set.name.empty()) {
      fail("a setting before the first set", line);
    } else if (word == "device") {
      auto v = numbers(in, 8, line);
      set.device = {18, 1};
      le16(set.device, v[0]);
      for (int i = 1; i <= 4; ++i) set.device.push_back(static_cast<std::uint8_t>(v[static_cast<std::size_t>(i)]));
      le16(set.device, v[5]);
      le16(set.device, v[6]);
      le16(set.device, v[7]);
      // No string descriptors; one configuration.
      set.device.insert(set.device.end(), {0, 0, 0, 1});
    } else if (word == "config") {
      auto v = numbers(in, 3, line);
      if (set.configAt >= 0) fail("one configuration a set", line);
      set.configAt = 0;
      set.config = {9, 2, 0, 0, 0, static_cast<std::uint8_t>(v[0]), 0, static_cast<std::uint8_t>(v[1]),
                    static_cast<std::uint8_t>(v[2])};
      set.lastAt = 0;
    } else if (word == "interface") {
      auto v = numbers(in, 5, line);
      Bytes d = {9, 4};
      d.push_back(static_cast<std::uint8_t>(v[0]));
      d.push_back(static_cast<std::uint8_t>(v[1]));
      d.push_back(0);
      for (int i = 2; i <= 4; ++i) d.push_back(static_cast<std::uint8_t>(v[static_cast<std::size_t>(i)]));
      d.push_back(0);
      add(set, d, line);
      set.interfaceAt = set.lastAt;
      if (v[1] == 0) ++set.config[4];
    } else if (word == "hid") {
      auto v = numbers(in, 1, line);
      Bytes d = {9, 0x21, 0x11, 0x01, 0, 1, 0x22};
      le16(d, v[0]);
      add(set, d, line);
    } else if (word == "endpoint") {
      auto v = numbers(in, 4, line);
      if (set.interfaceAt < 0) fail("an endpoint outside an interface", line);
      Bytes d = {7, 5, static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1])};
      le16(d, v[2]);
      d.push_back(static_cast<std::uint8_t>(v[3]));
      add(set, d, line);
      ++set.config[static_cast<std::size_t>(set.interfaceAt) + 4];
    } else if (word == "raw") {
      auto v = numbers(in, 0, line);
      Bytes d;
      for (unsigned long b : v) d.push_back(static_cast<std::uint8_t>(b));
      add(set, d, line);
    } else if (word == "total") {
      set.total = static_cast<long>(numbers(in, 1, line)[0]);
    } else if (word == "cut") {
      set.cut = static_cast<long>(numbers(in, 1, line)[0]);
    } else if (word == "zero-length") {
      set.zeroLength = true;
    } else {
      fail("unknown setting " + word, line);
    }
  }
  write(set, outdir);
  return 0;
}
