// ostrelfruimage: builds FRU information EEPROM images from a readable source, following the public
// FRU storage layout (common header, internal-use, chassis, board and product areas, multi-record area).
// It knows nothing of the decoder; images for tests that must be damaged say so in their source.
//
//   ostrelfruimage SOURCE OUTPUT
//
// Source: one directive per line, "#" to the end of a line is a comment. A section line starts a part
// of the image; the parts are laid out back to back in the order internal, chassis, board, product,
// records, whatever order the source gives them in, each info area padded to a multiple of 8 bytes.
//
//   header                 overrides of the common header: version N, checksum N, pad N,
//                          offset internal|chassis|board|product|records N
//   internal               internal-use area: version N (default 1), bytes ITEMS;
//                          "checked" lays it out like an info area (length byte and zero checksum)
//   chassis                type N (default 0x17), then fields
//   board                  language N, date MINUTES (since 1996-01-01), then fields
//   product                language N, then fields
//   record                 one multi-record: type N, version N (default 2), data ITEMS,
//                          at OFFSET ITEMS (written at that offset of the data, the gap zero-filled),
//                          overrides: length N, checksum N, headerchecksum N, last 0|1
//   "at N" after a section word (board at 16, record at 160) lays that part at image offset N, a
//   multiple of 8: the header's offset points there, the gap before it is filled with 0, and a part
//   that would overlap what comes before it is an error. A record's "at" holds for the record list.
//   tail ITEMS             bytes after everything
//   size N [fill N]        the image padded to N bytes (default fill 0xFF), or cut to N bytes
//
// Fields of an info area, in order:
//   text "..."  bcd "..."  sixbit "..."  binary ITEMS  raw TYPELENGTH ITEMS   (the type/length byte given)
// Info area overrides: version N, length N (the length byte), checksum N, noend (no end-of-fields byte).
// ITEMS are hex bytes ("1f", "0x1f") and quoted texts ("\"" and "\\" escaped); N is decimal or 0x hex.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Overrides {
  std::optional<unsigned> version, length, checksum, headerChecksum, last;
};

struct InfoArea {
  bool present = false;
  bool checked = false;  // internal-use area laid out as an info area
  bool endOfFields = true;
  unsigned version = 1;
  unsigned typeOrLanguage = 0;
  bool hasCodeByte = false;  // the chassis type or the language code after the length byte
  std::optional<unsigned> date;  // board only
  Bytes fields;  // encoded fields (or the internal-use data)
  Overrides overrides;
  std::optional<unsigned> at;  // the image offset the area starts at
};

struct Record {
  unsigned type = 0xD0;
  unsigned version = 2;
  Bytes data;
  Overrides overrides;
};

struct Image {
  InfoArea internal, chassis, board, product;
  std::vector<Record> records;
  std::map<std::string, unsigned> offsetOverrides;
  Overrides header;
  std::optional<unsigned> pad;
  Bytes tail;
  std::optional<unsigned> size;
  unsigned fill = 0xFF;
  std::optional<unsigned> recordsAt;  // the image offset the record list starts at
};

// ---- tokens ----

std::vector<std::string> tokenize(const std::string& line, int lineNumber) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      std::string text = "\"";
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          text += line[i + 1];
          i += 2;
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          text += line[i++];
        }
      }
      if (!closed) throw SourceError("line " + std::to_string(lineNumber) + ": unterminated text");
      tokens.push_back(text);
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '#' && line[end] != '"' &&
           line[end] != '\r')
      ++end;
    tokens.push_back(line.substr(i, end - i));
    i = end;
  }
  return tokens;
}

bool isText(const std::string& token) { return !token.empty() && token[0] == '"'; }

unsigned number(const std::string& token, int lineNumber, unsigned limit = 0xFF) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(token, &used, 0);
    if (used == token.size() && value <= limit) return static_cast<unsigned>(value);
  } catch (const std::exception&) {
  }
  throw SourceError("line " + std::to_string(lineNumber) + ": bad number \"" + token + "\"");
}

// Hex bytes and quoted texts from the token at first on.
Bytes items(const std::vector<std::string>& tokens, std::size_t first, int lineNumber) {
  Bytes bytes;
  for (std::size_t i = first; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (isText(token)) {
      bytes.insert(bytes.end(), token.begin() + 1, token.end());
      continue;
    }
    std::string digits = token.rfind("0x", 0) == 0 || token.rfind("0X", 0) == 0 ? token.substr(2) : token;
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw SourceError("line " + std::to_string(lineNumber) + ": bad byte \"" + token + "\"");
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
  }
  return bytes;
}

std::string textArgument(const std::vector<std::string>& tokens, int lineNumber) {
  if (tokens.size() != 2 || !isText(tokens[1]))
    throw SourceError("line " + std::to_string(lineNumber) + ": " + tokens[0] + " takes one quoted text");
  return tokens[1].substr(1);
}

// ---- field encodings ----

void addField(Bytes& out, unsigned type, const Bytes& data, int lineNumber) {
  if (data.size() > 63) throw SourceError("line " + std::to_string(lineNumber) + ": field longer than 63 bytes");
  out.push_back(static_cast<std::uint8_t>((type << 6) | data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

Bytes encodeBcdPlus(const std::string& text, int lineNumber) {
  std::vector<unsigned> digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits.push_back(static_cast<unsigned>(c - '0'));
    else if (c == ' ')
      digits.push_back(0xA);
    else if (c == '-')
      digits.push_back(0xB);
    else if (c == '.')
      digits.push_back(0xC);
    else
      throw SourceError("line " + std::to_string(lineNumber) + ": no BCD plus code for '" + std::string(1, c) + "'");
  }
  if (digits.size() % 2) digits.push_back(0xA);
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(digits[i] << 4 | digits[i + 1]));
  return bytes;
}

// Six bits a character (ASCII 0x20 to 0x5F), packed least significant bit first.
Bytes encodeSixBit(const std::string& text, int lineNumber) {
  Bytes bytes((text.size() * 6 + 7) / 8, 0);
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c > 0x5F)
      throw SourceError("line " + std::to_string(lineNumber) + ": no 6-bit code for '" + std::string(1, text[k]) + "'");
    const unsigned value = c - 0x20u;
    for (unsigned bit = 0; bit < 6; ++bit)
      if (value & (1u << bit)) bytes[(6 * k + bit) / 8] |= static_cast<std::uint8_t>(1u << ((6 * k + bit) % 8));
  }
  return bytes;
}

std::uint8_t zeroSumByte(const Bytes& bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(-sum);
}

// ---- source ----

Image readSource(std::istream& in) {
  Image image;
  std::string section;
  InfoArea* area = nullptr;
  Record* record = nullptr;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::vector<std::string> tokens = tokenize(line, lineNumber);
    if (tokens.empty()) continue;
    const std::string& word = tokens[0];
    auto need = [&](std::size_t count) {
      if (tokens.size() != count)
        throw SourceError("line " + std::to_string(lineNumber) + ": " + word + " takes " + std::to_string(count - 1) +
                          " argument(s)");
    };
    auto inSection = [&](const char* name) { return section == name; };
    if (word == "header" || word == "internal" || word == "chassis" || word == "board" || word == "product" ||
        word == "record") {
      std::optional<unsigned> at;
      if (tokens.size() == 3 && tokens[1] == "at") {
        at = number(tokens[2], lineNumber, 2040);
        if (*at % 8) throw SourceError("line " + std::to_string(lineNumber) + ": at " + tokens[2] + " is no multiple of 8");
      } else {
        need(1);
      }
      section = word;
      area = nullptr;
      record = nullptr;
      if (word == "internal") area = &image.internal;
      if (word == "chassis") area = &image.chassis;
      if (word == "board") area = &image.board;
      if (word == "product") area = &image.product;
      if (area && area != &image.internal) {
        area->hasCodeByte = true;
        if (area == &image.chassis) area->typeOrLanguage = 0x17;  // rack mount chassis
      }
      if (area) {
        if (area->present) throw SourceError("line " + std::to_string(lineNumber) + ": second " + word + " area");
        area->present = true;
      }
      if (word == "record") {
        image.records.emplace_back();
        record = &image.records.back();
        if (at) image.recordsAt = at;
      } else if (at && area) {
        area->at = at;
      } else if (at) {
        throw SourceError("line " + std::to_string(lineNumber) + ": the header has no place but 0");
      }
      continue;
    }
    if (word == "tail") {
      Bytes more = items(tokens, 1, lineNumber);
      image.tail.insert(image.tail.end(), more.begin(), more.end());
      continue;
    }
    if (word == "size") {
      if (tokens.size() != 2 && !(tokens.size() == 4 && tokens[2] == "fill"))
        throw SourceError("line " + std::to_string(lineNumber) + ": size N [fill N]");
      image.size = number(tokens[1], lineNumber, 65536);
      if (tokens.size() == 4) image.fill = number(tokens[3], lineNumber);
      continue;
    }
    if (inSection("header")) {
      if (word == "offset") {
        need(3);
        const std::string& which = tokens[1];
        if (which != "internal" && which != "chassis" && which != "board" && which != "product" && which != "records")
          throw SourceError("line " + std::to_string(lineNumber) + ": no area \"" + which + "\"");
        image.offsetOverrides[which] = number(tokens[2], lineNumber);
      } else if (word == "version") {
        need(2);
        image.header.version = number(tokens[1], lineNumber);
      } else if (word == "checksum") {
        need(2);
        image.header.checksum = number(tokens[1], lineNumber);
      } else if (word == "pad") {
        need(2);
        image.pad = number(tokens[1], lineNumber);
      } else {
        throw SourceError("line " + std::to_string(lineNumber) + ": unknown header directive \"" + word + "\"");
      }
      continue;
    }
    if (area) {
      if (word == "version") {
        need(2);
        area->version = number(tokens[1], lineNumber);
      } else if (word == "length") {
        need(2);
        area->overrides.length = number(tokens[1], lineNumber);
      } else if (word == "checksum") {
        need(2);
        area->overrides.checksum = number(tokens[1], lineNumber);
      } else if (word == "noend") {
        need(1);
        area->endOfFields = false;
      } else if (word == "checked" && area == &image.internal) {
        need(1);
        area->checked = true;
      } else if (word == "bytes" && area == &image.internal) {
        Bytes more = items(tokens, 1, lineNumber);
        area->fields.insert(area->fields.end(), more.begin(), more.end());
      } else if ((word == "type" && area == &image.chassis) ||
                 (word == "language" && (area == &image.board || area == &image.product))) {
        need(2);
        area->typeOrLanguage = number(tokens[1], lineNumber);
      } else if (word == "date" && area == &image.board) {
        need(2);
        area->date = number(tokens[1], lineNumber, 0xFFFFFF);
      } else if (area != &image.internal && word == "text") {
        const std::string text = textArgument(tokens, lineNumber);
        addField(area->fields, 3, Bytes(text.begin(), text.end()), lineNumber);
      } else if (area != &image.internal && word == "bcd") {
        addField(area->fields, 1, encodeBcdPlus(textArgument(tokens, lineNumber), lineNumber), lineNumber);
      } else if (area != &image.internal && word == "sixbit") {
        addField(area->fields, 2, encodeSixBit(textArgument(tokens, lineNumber), lineNumber), lineNumber);
      } else if (area != &image.internal && word == "binary") {
        addField(area->fields, 0, items(tokens, 1, lineNumber), lineNumber);
      } else if (area != &image.internal && word == "raw") {
        if (tokens.size() < 2) throw SourceError("line " + std::to_string(lineNumber) + ": raw TYPELENGTH ITEMS");
        Bytes field = items(tokens, 1, lineNumber);
        area->fields.insert(area->fields.end(), field.begin(), field.end());
      } else {
        throw SourceError("line " + std::to_string(lineNumber) + ": unknown " + section + " directive \"" + word + "\"");
      }
      continue;
    }
    if (record) {
      if (word == "type") {
        need(2);
        record->type = number(tokens[1], lineNumber);
      } else if (word == "version") {
        need(2);
        record->version = number(tokens[1], lineNumber, 0x7F);
      } else if (word == "data") {
        Bytes more = items(tokens, 1, lineNumber);
        record->data.insert(record->data.end(), more.begin(), more.end());
      } else if (word == "at") {
        if (tokens.size() < 3) throw SourceError("line " + std::to_string(lineNumber) + ": at OFFSET ITEMS");
        const unsigned offset = number(tokens[1], lineNumber);
        Bytes more = items(tokens, 2, lineNumber);
        if (record->data.size() < offset + more.size()) record->data.resize(offset + more.size(), 0);
        std::copy(more.begin(), more.end(), record->data.begin() + offset);
      } else if (word == "length") {
        need(2);
        record->overrides.length = number(tokens[1], lineNumber);
      } else if (word == "checksum") {
        need(2);
        record->overrides.checksum = number(tokens[1], lineNumber);
      } else if (word == "headerchecksum") {
        need(2);
        record->overrides.headerChecksum = number(tokens[1], lineNumber);
      } else if (word == "last") {
        need(2);
        record->overrides.last = number(tokens[1], lineNumber, 1);
      } else {
        throw SourceError("line " + std::to_string(lineNumber) + ": unknown record directive \"" + word + "\"");
      }
      continue;
    }
    throw SourceError("line " + std::to_string(lineNumber) + ": \"" + word + "\" outside a section");
  }
  return image;
}

// ---- layout ----

Bytes layOutArea(const InfoArea& area, bool isBoard) {
  Bytes bytes;
  bytes.push_back(static_cast<std::uint8_t>(area.version));
  const bool internalPlain = !area.hasCodeByte && !area.checked;
  if (internalPlain) {
    // Internal use: the format byte, then the data, up to the next multiple of 8.
    bytes.insert(bytes.end(), area.fields.begin(), area.fields.end());
    while (bytes.size() % 8) bytes.push_back(0);
    return bytes;
  }
  bytes.push_back(0);  // length, set below
  if (area.hasCodeByte) bytes.push_back(static_cast<std::uint8_t>(area.typeOrLanguage));
  if (isBoard) {
    const unsigned minutes = area.date.value_or(0);
    for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<std::uint8_t>(minutes >> (8 * i)));
  }
  bytes.insert(bytes.end(), area.fields.begin(), area.fields.end());
  if (area.hasCodeByte && area.endOfFields) bytes.push_back(0xC1);
  while ((bytes.size() + 1) % 8) bytes.push_back(0);
  if (bytes.size() + 1 > 255 * 8) throw SourceError("info area longer than 2040 bytes");
  bytes[1] = static_cast<std::uint8_t>(area.overrides.length.value_or(static_cast<unsigned>((bytes.size() + 1) / 8)));
  bytes.push_back(static_cast<std::uint8_t>(area.overrides.checksum.value_or(zeroSumByte(bytes))));
  return bytes;
}

Bytes layOutRecord(const Record& record, bool last) {
  if (record.data.size() > 255) throw SourceError("record data longer than 255 bytes");
  Bytes bytes;
  bytes.push_back(static_cast<std::uint8_t>(record.type));
  const bool endOfList = record.overrides.last ? *record.overrides.last != 0 : last;
  bytes.push_back(static_cast<std::uint8_t>((endOfList ? 0x80 : 0) | record.version));
  bytes.push_back(static_cast<std::uint8_t>(record.overrides.length.value_or(static_cast<unsigned>(record.data.size()))));
  bytes.push_back(static_cast<std::uint8_t>(record.overrides.checksum.value_or(zeroSumByte(record.data))));
  bytes.push_back(static_cast<std::uint8_t>(record.overrides.headerChecksum.value_or(zeroSumByte(bytes))));
  bytes.insert(bytes.end(), record.data.begin(), record.data.end());
  return bytes;
}

// Fills up to the part's place; the part before it must end there.
void placeAt(Bytes& out, const std::optional<unsigned>& at, const char* name) {
  if (!at) return;
  if (out.size() > *at)
    throw SourceError(std::string("the ") + name + " at " + std::to_string(*at) + " overlaps the part before it, which ends at " +
                      std::to_string(out.size()));
  out.resize(*at, 0);
}

Bytes build(const Image& image) {
  Bytes out(8, 0);
  std::uint8_t offsets[5] = {};
  const InfoArea* areas[4] = {&image.internal, &image.chassis, &image.board, &image.product};
  static const char* const names[5] = {"internal", "chassis", "board", "product", "records"};
  for (int i = 0; i < 4; ++i) {
    if (!areas[i]->present) continue;
    if (out.size() / 8 > 255) throw SourceError("image too long for the header's offsets");
    placeAt(out, areas[i]->at, names[i]);
    offsets[i] = static_cast<std::uint8_t>(out.size() / 8);
    Bytes bytes = layOutArea(*areas[i], i == 2);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  if (!image.records.empty()) {
    while (out.size() % 8) out.push_back(0);
    placeAt(out, image.recordsAt, "records");
    if (out.size() / 8 > 255) throw SourceError("image too long for the header's offsets");
    offsets[4] = static_cast<std::uint8_t>(out.size() / 8);
    for (std::size_t r = 0; r < image.records.size(); ++r) {
      Bytes bytes = layOutRecord(image.records[r], r + 1 == image.records.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  out[0] = static_cast<std::uint8_t>(image.header.version.value_or(1));
  for (int i = 0; i < 5; ++i) {
    auto forced = image.offsetOverrides.find(names[i]);
    out[1 + i] = forced != image.offsetOverrides.end() ? static_cast<std::uint8_t>(forced->second) : offsets[i];
  }
  out[6] = static_cast<std::uint8_t>(image.pad.value_or(0));
  out[7] = static_cast<std::uint8_t>(image.header.checksum.value_or(zeroSumByte(Bytes(out.begin(), out.begin() + 7))));
  out.insert(out.end(), image.tail.begin(), image.tail.end());
  if (image.size) out.resize(*image.size, static_cast<std::uint8_t>(image.fill));
  return out;
}

void convert(const std::string& source, const std::string& output) {
  std::ifstream in(source);
  if (!in) throw std::runtime_error("cannot read " + source);
  Bytes bytes;
  try {
    bytes = build(readSource(in));
  } catch (const SourceError& error) {
    throw std::runtime_error(source + ": " + error.what());
  }
  if (!platform::writeFileAtomic(output, std::string(bytes.begin(), bytes.end()), 0644, false))
    throw std::runtime_error("cannot write " + output);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
      return 2;
    }
    convert(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
