// ostrelnvramimage SOURCE OUTPUT: writes an NVRAM image of tagged records (small records: a header byte
// with the tag in bits 6-3 and the length in bits 2-0; large records: 80h | tag, a 16-bit length low byte
// first, the data) described by SOURCE, one setting per line ("#" starts a comment):
//   size N                   image size in bytes (default 256)
//   fill HEX                 the filler byte (default 00)
//   copies 1 | 2             2: the records are laid into both halves (each half its own checksum)
//   at OFFSET                the next record starts at this offset of its copy
//   start                    0Ah 00h 00h: the small tag-1 record a valid copy begins with
//   product TEXT             large tag 2: the product name
//   wellness TEXT            large tag 4: the wellness log (twelve bytes of head, then the entries)
//   autorev HEX HEX HEX      small tag 14: the AutoRev version
//   wwn HEX x8               large tag 13, sub-record 60: the world wide name
//   serial TEXT              large tag 13, sub-record 61: the serial number
//   chassis TEXT             large tag 14: the chassis serial number
//   small TAG HEX...         any small record (at most 7 data bytes)
//   large TAG HEX...         any large record
//   checksum                 small tag 13, subtag 62: its byte makes the copy's byte sum 0 (laid last)
//   end                      small tag 15 of no data: the end of a copy
//   bytes OFFSET HEX...      plain bytes at this offset of each copy, outside the records (counted by
//                            the checksum); the next record still starts where it would
//   damage OFFSET HEX...     bytes over the finished image (after the checksums): damaged twins,
//                            records running past the image, wrong checksums
// TEXT runs to the end of the line; HEX values are bytes in hexadecimal.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Failure {
  std::string text;
};

unsigned number(const std::string& word, int base, unsigned max) {
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(word, &used, base);
  } catch (...) {
    throw Failure{"not a number: " + word};
  }
  if (used != word.size() || v > max) throw Failure{"out of range: " + word};
  return static_cast<unsigned>(v);
}

Bytes hexBytes(std::istringstream& in) {
  Bytes b;
  std::string word;
  while (in >> word) b.push_back(static_cast<std::uint8_t>(number(word, 16, 0xFF)));
  return b;
}

std::string restOfLine(std::istringstream& in) {
  std::string text;
  std::getline(in >> std::ws, text);
  return text;
}

Bytes smallRecord(unsigned tag, const Bytes& data) {
  if (tag > 15 || data.size() > 7) throw Failure{"a small record holds tags 0-15 and at most 7 bytes"};
  Bytes r{static_cast<std::uint8_t>(tag << 3 | data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes largeRecord(unsigned tag, const Bytes& data) {
  if (tag > 127 || data.size() > 0xFFFF) throw Failure{"a large record holds tags 0-127 and at most 65535 bytes"};
  Bytes r{static_cast<std::uint8_t>(0x80 | tag), static_cast<std::uint8_t>(data.size()),
          static_cast<std::uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes subRecord(unsigned subtag, const Bytes& data) {
  Bytes r{static_cast<std::uint8_t>(subtag), static_cast<std::uint8_t>(data.size()),
          static_cast<std::uint8_t>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return largeRecord(13, r);
}

Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

struct Image {
  std::size_t size = 256;
  std::uint8_t fill = 0;
  int copies = 1;
  // One copy's records as they are laid: where each starts, what it is.
  std::vector<std::pair<std::size_t, Bytes>> records;
  std::size_t next = 0;
  // The checksum record's data byte within the copy, when there is one.
  long checksumAt = -1;
  std::vector<std::pair<std::size_t, Bytes>> damage;

  void add(const Bytes& r) {
    records.emplace_back(next, r);
    next += r.size();
  }

  Bytes build() const {
    if (size == 0 || size > 0xFFFF) throw Failure{"the size must lie in 1-65535"};
    Bytes image(size, fill);
    const std::size_t copySize = copies == 2 ? size / 2 : size;
    for (int copy = 0; copy < copies; ++copy) {
      const std::size_t base = copy * copySize;
      for (const auto& [at, r] : records) {
        if (at + r.size() > copySize) throw Failure{"the records do not fit into a copy"};
        std::copy(r.begin(), r.end(), image.begin() + static_cast<std::ptrdiff_t>(base + at));
      }
      if (checksumAt >= 0) {
        unsigned sum = 0;
        for (std::size_t i = base; i < base + copySize; ++i) sum += image[i];
        image[base + static_cast<std::size_t>(checksumAt)] = static_cast<std::uint8_t>(0x100 - sum % 0x100);
      }
    }
    for (const auto& [at, bytes] : damage) {
      if (at + bytes.size() > size) throw Failure{"damage past the image"};
      std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
  }
};

Image parse(std::istream& source) {
  Image image;
  bool checksum = false;
  std::string line;
  int lineNumber = 0;
  while (std::getline(source, line)) {
    ++lineNumber;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string key;
    if (!(in >> key)) continue;
    try {
      std::string word;
      if (key == "size") {
        in >> word;
        image.size = number(word, 10, 0xFFFF);
      } else if (key == "fill") {
        in >> word;
        image.fill = static_cast<std::uint8_t>(number(word, 16, 0xFF));
      } else if (key == "copies") {
        in >> word;
        image.copies = static_cast<int>(number(word, 10, 2));
        if (image.copies == 0) throw Failure{"copies is 1 or 2"};
      } else if (key == "at") {
        in >> word;
        image.next = number(word, 0, 0xFFFF);
      } else if (key == "start") {
        image.add(smallRecord(1, {0, 0}));
      } else if (key == "product") {
        image.add(largeRecord(2, text(restOfLine(in))));
      } else if (key == "wellness") {
        image.add(largeRecord(4, text(restOfLine(in))));
      } else if (key == "chassis") {
        image.add(largeRecord(14, text(restOfLine(in))));
      } else if (key == "autorev") {
        const Bytes b = hexBytes(in);
        if (b.size() != 3) throw Failure{"autorev takes three bytes"};
        image.add(smallRecord(14, b));
      } else if (key == "wwn") {
        const Bytes b = hexBytes(in);
        if (b.size() != 8) throw Failure{"wwn takes eight bytes"};
        image.add(subRecord(60, b));
      } else if (key == "serial") {
        image.add(subRecord(61, text(restOfLine(in))));
      } else if (key == "small" || key == "large") {
        in >> word;
        const unsigned tag = number(word, 10, 127);
        const Bytes b = hexBytes(in);
        image.add(key == "small" ? smallRecord(tag, b) : largeRecord(tag, b));
      } else if (key == "checksum") {
        if (checksum) throw Failure{"one checksum record per copy"};
        checksum = true;
        image.checksumAt = static_cast<long>(image.next + 2);
        image.add(smallRecord(13, {62, 0}));
      } else if (key == "end") {
        image.add(smallRecord(15, {}));
      } else if (key == "bytes") {
        in >> word;
        const std::size_t at = number(word, 0, 0xFFFF);
        image.records.emplace_back(at, hexBytes(in));
      } else if (key == "damage") {
        in >> word;
        const std::size_t at = number(word, 0, 0xFFFF);
        image.damage.emplace_back(at, hexBytes(in));
      } else {
        throw Failure{"unknown setting " + key};
      }
    } catch (const Failure& f) {
      throw Failure{"line " + std::to_string(lineNumber) + ": " + f.text};
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrelnvramimage SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "ostrelnvramimage: cannot read " << argv[1] << "\n";
    return 1;
  }
  try {
    const Bytes image = parse(source).build();
    if (!platform::writeFileAtomic(argv[2], std::string(image.begin(), image.end()), 0644, false))
      throw Failure{std::string("cannot write ") + argv[2]};
  } catch (const Failure& f) {
    std::cerr << "ostrelnvramimage: " << argv[1] << ": " << f.text << "\n";
    return 1;
  }
  return 0;
}
