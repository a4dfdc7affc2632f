// ostrelscsipages SOURCE OUTDIR: writes the blobs a SOURCE describes into OUTDIR, one setting per line
// ("#" starts a comment; numbers are hexadecimal where they are bytes, decimal otherwise):
//   blob NAME                                 starts the blob NAME (a plain file name)
//   inquiry TYPE RMB VENDOR PRODUCT REVISION  standard INQUIRY data (36 bytes, SPC-4); "_" is a blank
//   inquiry-versions BYTE56 HEX4...           the INQUIRY above grows to 96 bytes: byte 56 and the version
//                                             descriptors from byte 58 (two bytes each, at most eight)
//   inquiry-version HEX                       the version the INQUIRY above claims (byte 2; 06h by default)
//   vpd-serial TEXT                           Unit Serial Number page (80h)
//   vpd-naa HEX16                             Device Identification page (83h), one binary NAA designator
//   vpd-rotation RPM                          Block Device Characteristics page (B1h)
//   mode CODE HEX...                          one mode page: its code and parameter bytes
//   log CODE PARAM=HEX... ...                 one log page of binary parameters (control byte 03h)
//   selftest-log HEX32...                     the Self-Test Results log page (10h): its twenty parameters,
//                                             the given 16-byte results first, the rest zero
//   toc-track NUMBER CONTROL START            READ TOC format 0 descriptor (track AAh is the lead-out)
//   config PROFILE                            GET CONFIGURATION header with the current profile
//   feature CODE FLAGS HEX...                 one feature descriptor after it
//   raw HEX...                                bytes as they stand (disc or track information)
//   at OFFSET HEX...                          bytes laid over the blob from OFFSET on, growing it with zeros
//   media BLOCKSIZE                           a media blob: blocks below are written where they lie
//   mbr SLOT TYPE START COUNT                 a partition entry of the MBR in block 0 (signature added)
//   stamp LBA TEXT                            the block at LBA begins with TEXT ("_" is a blank)
//   iso-label LABEL BLOCKS                    an ISO 9660 volume of BLOCKS blocks named LABEL (its primary
//                                             descriptor at block 16, the terminator at 17; 2048-byte blocks)
//   ses-enclosure ID16 VENDOR PRODUCT REVISION SES-3 pages of one enclosure (configuration 01h, status
//                                             02h, element descriptor 07h, end to end); ID16 its logical
//                                             identifier in hex
//   ses-type TYPE TEXT                        a type descriptor header (element type in hex) and its text
//                                             ("_" is a blank, as in every SES text)
//   ses-overall HEX4                          the overall status element of the type above (zeros when absent)
//   ses-element HEX4 [TEXT]                   one status element of the type above and its descriptor text
//   cut BYTES                                 the blob is cut to BYTES (a damaged fixture)
// Each blob is written when the next begins and at the end. A value that does not read whole or passes its
// field, a word past a setting's values, a setting before the first blob, a second blob of one name or a
// blob past 16 MB (the largest a description reads) stops the build, naming the source and the line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What of a line does not read; the line is named where it is caught.
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest blob a machine description reads.
constexpr std::size_t maxBlob = 16u << 20;

std::string nextWord(std::istringstream& in, const char* what) {
  std::string word;
  if (!(in >> word)) throw LineError(std::string("no ") + what);
  return word;
}

// A number of its base, whole and at most `max`: read with strtoul alone "1G" is 1 and "-1" all ones.
std::uint64_t numberOf(const std::string& text, int base, std::uint64_t max, const char* what) {
  bool digits = !text.empty() && text.size() <= 20;
  for (char c : text)
    digits = digits && (base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
  errno = 0;
  const std::uint64_t value = digits ? std::strtoull(text.c_str(), nullptr, base) : 0;
  if (!digits || errno != 0 || value > max) throw LineError(std::string("bad ") + what + " \"" + text + "\"");
  return value;
}
std::uint64_t hexOf(std::istringstream& in, std::uint64_t max, const char* what) {
  return numberOf(nextWord(in, what), 16, max, what);
}
std::uint64_t decimalOf(std::istringstream& in, std::uint64_t max, const char* what) {
  return numberOf(nextWord(in, what), 10, max, what);
}

// Hexadecimal digits two per byte, at most `maxBytes` bytes.
Bytes digitBytes(const std::string& hex, std::size_t maxBytes, const char* what) {
  bool good = hex.size() % 2 == 0 && hex.size() / 2 <= maxBytes;
  for (char c : hex) good = good && std::isxdigit(static_cast<unsigned char>(c));
  if (!good) throw LineError(std::string("bad ") + what + " \"" + hex + "\"");
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// A blob grown to `size` bytes, refused past what a description reads (a stray LBA would ask for terabytes).
void grow(Bytes& b, std::size_t size) {
  if (size > maxBlob) throw LineError("the blob would pass " + std::to_string(maxBlob) + " bytes");
  if (b.size() < size) b.resize(size, 0);
}

void put(Bytes& b, std::size_t at, std::uint64_t value, std::size_t width) {
  if (b.size() < at + width) b.resize(at + width, 0);
  for (std::size_t i = 0; i < width; ++i) b[at + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putLe(Bytes& b, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string blanks(std::string text) {
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

void putText(Bytes& b, std::size_t at, std::size_t size, const std::string& text) {
  for (std::size_t i = 0; i < size; ++i) b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

Bytes hexBytes(std::istringstream& in) {
  Bytes bytes;
  for (std::string h; in >> h;) bytes.push_back(static_cast<std::uint8_t>(numberOf(h, 16, 0xFF, "byte")));
  return bytes;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

struct SesElement {
  Bytes status;
  std::string descriptor;
};
struct SesType {
  std::uint8_t type = 0;
  std::string text;
  Bytes overall = Bytes(4, 0);
  std::vector<SesElement> elements;
};
struct SesEnclosure {
  std::uint64_t logicalId = 0;
  std::string vendor, product, revision;
  std::vector<SesType> types;
};

Bytes sesPageHead(std::uint8_t code) { return {code, 0, 0, 0, 0, 0, 0, 0}; }

// The three pages, each with its length, for one enclosure without secondary subenclosures.
Bytes sesPages(const SesEnclosure& e) {
  Bytes config = sesPageHead(0x01);
  Bytes descriptor(40, 0);
  descriptor[0] = 0x11;  // process 1 of 1
  descriptor[2] = static_cast<std::uint8_t>(e.types.size());
  descriptor[3] = 36;
  put(descriptor, 4, e.logicalId, 8);
  putText(descriptor, 12, 8, blanks(e.vendor));
  putText(descriptor, 20, 16, blanks(e.product));
  putText(descriptor, 36, 4, blanks(e.revision));
  append(config, descriptor);
  for (const SesType& t : e.types) {
    Bytes header = {t.type, static_cast<std::uint8_t>(t.elements.size()), 0, static_cast<std::uint8_t>(t.text.size())};
    append(config, header);
  }
  for (const SesType& t : e.types) config.insert(config.end(), t.text.begin(), t.text.end());
  Bytes status = sesPageHead(0x02);
  Bytes names = sesPageHead(0x07);
  auto name = [&names](const std::string& text) {
    Bytes d = {0, 0, 0, 0};
    put(d, 2, text.size(), 2);
    d.insert(d.end(), text.begin(), text.end());
    append(names, d);
  };
  for (const SesType& t : e.types) {
    append(status, t.overall);
    name("");
    for (const SesElement& el : t.elements) {
      append(status, el.status);
      name(el.descriptor);
    }
  }
  Bytes all;
  for (Bytes* page : {&config, &status, &names}) {
    put(*page, 2, page->size() - 4, 2);
    append(all, *page);
  }
  return all;
}

Bytes fourBytes(const std::string& hex) {
  if (hex.size() != 8) throw LineError("bad element \"" + hex + "\": four bytes");
  return digitBytes(hex, 4, "element");
}

struct Blob {
  std::string name;
  Bytes bytes;
  // GET CONFIGURATION and READ TOC carry their own length fields, fixed before the blob is written; SES
  // pages are laid out from their enclosure at the end.
  enum class Kind { Plain, Config, Toc, Media, Ses } kind = Kind::Plain;
  SesEnclosure enclosure;
  std::size_t blockSize = 512;
  long cut = -1;
};

bool flush(const Blob& blob, const std::string& dir) {
  if (blob.name.empty()) return true;
  Bytes b = blob.bytes;
  if (blob.kind == Blob::Kind::Ses) append(b, sesPages(blob.enclosure));
  if (blob.kind == Blob::Kind::Config && b.size() >= 8) put(b, 0, b.size() - 4, 4);
  if (blob.kind == Blob::Kind::Toc && b.size() >= 4) {
    put(b, 0, b.size() - 2, 2);
    std::uint8_t first = 0xFF, last = 0;
    for (std::size_t at = 4; at + 8 <= b.size(); at += 8)
      if (b[at + 2] != 0xAA) first = std::min(first, b[at + 2]), last = std::max(last, b[at + 2]);
    b[2] = first == 0xFF ? 0 : first;
    b[3] = last;
  }
  if (blob.cut >= 0 && static_cast<std::size_t>(blob.cut) < b.size()) b.resize(static_cast<std::size_t>(blob.cut));
  return platform::writeFileAtomic(dir + "/" + blob.name, std::string(b.begin(), b.end()), 0644, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrelscsipages SOURCE OUTDIR\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "ostrelscsipages: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string dir = argv[2];
  Blob blob;
  std::set<std::string> named;
  int lineNumber = 0;
  for (std::string line; std::getline(source, line);) try {
    ++lineNumber;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    Bytes& b = blob.bytes;
    if (word != "blob" && blob.name.empty()) throw LineError(word + " before the first blob");
    if (word == "blob") {
      if (!flush(blob, dir)) {
        std::cerr << "ostrelscsipages: cannot write " << dir << "/" << blob.name << "\n";
        return 1;
      }
      blob = Blob();
      in >> blob.name;
      if (blob.name.empty() || blob.name.find('/') != std::string::npos) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": a blob needs a plain file name\n";
        return 1;
      }
      // A second blob of a name would replace the first.
      if (!named.insert(blob.name).second) throw LineError("a second blob " + blob.name);
    } else if (word == "inquiry") {
      const auto type = decimalOf(in, 0xFF, "type"), rmb = decimalOf(in, 1, "RMB");
      const std::string vendor = nextWord(in, "vendor"), product = nextWord(in, "product"),
                        revision = nextWord(in, "revision");
      if (vendor.size() > 8 || product.size() > 16 || revision.size() > 4)
        throw LineError("vendor, product or revision longer than 8, 16 or 4 characters");
      Bytes q(36, 0);
      q[0] = static_cast<std::uint8_t>(type);
      q[1] = rmb ? 0x80 : 0;
      q[2] = 0x06;  // SPC-4
      q[3] = 0x02;  // response data format 2
      q[4] = 36 - 5;
      q[7] = 0x02;  // CMDQUE
      putText(q, 8, 8, blanks(vendor));
      putText(q, 16, 16, blanks(product));
      putText(q, 32, 4, blanks(revision));
      append(b, q);
    } else if (word == "inquiry-version") {
      std::string version;
      in >> version;
      if (b.size() < 36 || version.empty()) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": inquiry-version follows an inquiry and names a byte\n";
        return 1;
      }
      b[2] = static_cast<std::uint8_t>(numberOf(version, 16, 0xFF, "version"));
    } else if (word == "inquiry-versions") {
      if (b.size() < 36) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": inquiry-versions follows an inquiry\n";
        return 1;
      }
      const auto feature = hexOf(in, 0xFF, "byte 56");
      b.resize(std::max<std::size_t>(b.size(), 96), 0);
      b[4] = 96 - 5;
      b[56] = static_cast<std::uint8_t>(feature);
      std::size_t at = 58;
      for (std::string d; in >> d; at += 2) {
        if (at + 2 > 74) throw LineError("more than eight version descriptors");
        put(b, at, numberOf(d, 16, 0xFFFF, "version descriptor"), 2);
      }
    } else if (word == "vpd-serial") {
      const std::string text = nextWord(in, "serial number");
      if (text.size() > 255) throw LineError("a serial number longer than 255 bytes");
      Bytes p = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(text.size())};
      p.insert(p.end(), text.begin(), text.end());
      append(b, p);
    } else if (word == "vpd-naa") {
      const std::string hex = nextWord(in, "NAA");
      if (hex.size() != 16) throw LineError("bad NAA \"" + hex + "\": sixteen hexadecimal digits");
      Bytes p = {0x00, 0x83, 0x00, 12, 0x01, 0x03, 0x00, 0x08};
      append(p, digitBytes(hex, 8, "NAA"));
      append(b, p);
    } else if (word == "vpd-rotation") {
      const auto rpm = decimalOf(in, 0xFFFF, "rotation rate");
      Bytes p(64, 0);
      p[1] = 0xB1;
      put(p, 2, 60, 2);
      put(p, 4, rpm, 2);
      p[7] = 0x03;  // 2.5-inch form factor
      append(b, p);
    } else if (word == "mode") {
      const auto code = hexOf(in, 0xFF, "page code");
      Bytes params = hexBytes(in);
      if (params.size() > 255) throw LineError("a mode page longer than 255 bytes");
      Bytes p = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(params.size())};
      append(p, params);
      append(b, p);
    } else if (word == "log") {
      Bytes p = {static_cast<std::uint8_t>(hexOf(in, 0x3F, "page code")), 0, 0, 0};
      for (std::string param; in >> param;) {
        auto eq = param.find('=');
        if (eq == std::string::npos) throw LineError("bad parameter \"" + param + "\": NUMBER=HEX");
        const auto number = static_cast<unsigned>(numberOf(param.substr(0, eq), 16, 0xFFFF, "parameter"));
        const Bytes v = digitBytes(param.substr(eq + 1), 255, "parameter value");
        Bytes header = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 0x03,
                        static_cast<std::uint8_t>(v.size())};
        append(p, header);
        append(p, v);
      }
      put(p, 2, p.size() - 4, 2);
      append(b, p);
    } else if (word == "selftest-log") {
      Bytes p = {0x10, 0, 0x01, 0x90};
      std::vector<std::string> results;
      for (std::string r; in >> r;) results.push_back(r);
      if (results.size() > 20) throw LineError("more than twenty self-test results");
      for (unsigned number = 1; number <= 20; ++number) {
        Bytes header = {0, static_cast<std::uint8_t>(number), 0x03, 0x10};
        append(p, header);
        Bytes v(16, 0);
        if (number <= results.size()) {
          const Bytes given = digitBytes(results[number - 1], 16, "self-test result");
          std::copy(given.begin(), given.end(), v.begin());
        }
        append(p, v);
      }
      append(b, p);
    } else if (word == "toc-track") {
      const auto number = hexOf(in, 0xFF, "track"), control = hexOf(in, 0xFF, "control");
      const auto start = decimalOf(in, 0xFFFFFFFFu, "start");
      blob.kind = Blob::Kind::Toc;
      if (b.empty()) b.assign(4, 0);
      Bytes d(8, 0);
      d[1] = static_cast<std::uint8_t>(control);
      d[2] = static_cast<std::uint8_t>(number);
      put(d, 4, start, 4);
      append(b, d);
    } else if (word == "config") {
      const auto profile = hexOf(in, 0xFFFF, "profile");
      blob.kind = Blob::Kind::Config;
      b.assign(8, 0);
      put(b, 6, profile, 2);
    } else if (word == "feature") {
      const auto code = hexOf(in, 0xFFFF, "feature code"), flags = hexOf(in, 0xFF, "flags");
      Bytes data = hexBytes(in);
      if (data.size() > 255) throw LineError("a feature longer than 255 bytes");
      Bytes f(4, 0);
      put(f, 0, code, 2);
      f[2] = static_cast<std::uint8_t>(flags);
      f[3] = static_cast<std::uint8_t>(data.size());
      append(f, data);
      append(b, f);
    } else if (word == "raw") {
      append(b, hexBytes(in));
    } else if (word == "at") {
      const auto offset = static_cast<std::size_t>(decimalOf(in, maxBlob, "offset"));
      const Bytes bytes = hexBytes(in);
      grow(b, offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    } else if (word == "media") {
      blob.kind = Blob::Kind::Media;
      blob.blockSize = static_cast<std::size_t>(decimalOf(in, 65536, "block size"));
      if (blob.blockSize == 0) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": a bad block size\n";
        return 1;
      }
    } else if (word == "mbr") {
      const auto slot = decimalOf(in, 0xFF, "slot");
      const auto type = hexOf(in, 0xFF, "partition type");
      const auto start = decimalOf(in, 0xFFFFFFFFu, "start"), count = decimalOf(in, 0xFFFFFFFFu, "count");
      if (slot > 3) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": an MBR has four slots\n";
        return 1;
      }
      grow(b, std::max<std::size_t>(blob.blockSize, 512));
      std::size_t at = 446 + 16 * slot;
      b[at + 4] = static_cast<std::uint8_t>(type);
      // Addresses past what CHS can say are given as the maximum.
      b[at + 1] = b[at + 5] = 0xFE, b[at + 2] = b[at + 6] = 0xFF, b[at + 3] = b[at + 7] = 0xFF;
      putLe(b, at + 8, start, 4);
      putLe(b, at + 12, count, 4);
      b[510] = 0x55, b[511] = 0xAA;
    } else if (word == "stamp") {
      const auto lba = decimalOf(in, maxBlob, "LBA");
      const std::string text = blanks(nextWord(in, "text"));
      std::size_t at = static_cast<std::size_t>(lba) * blob.blockSize;
      grow(b, at + blob.blockSize);
      for (std::size_t i = 0; i < text.size() && i < blob.blockSize; ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
    } else if (word == "iso-label") {
      // An ISO 9660 primary volume descriptor at block 16 and the set's terminator at 17.
      const std::string label = nextWord(in, "label");
      const auto volumeBlocks = static_cast<std::uint32_t>(decimalOf(in, 0xFFFFFFFFu, "blocks"));
      if (blob.blockSize != 2048 || label.empty() || label.size() > 32) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": an ISO label needs 2048-byte blocks and 1-32 characters\n";
        return 1;
      }
      if (b.size() < 18u * 2048) b.resize(18u * 2048, 0);
      std::uint8_t* d = &b[16u * 2048];
      const char magic[] = "\x01" "CD001" "\x01";
      std::copy(magic, magic + 7, d);
      std::fill(d + 8, d + 72, ' ');
      std::copy(label.begin(), label.end(), d + 40);
      auto both = [d](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
          d[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
          d[at + 2 * bytes - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
      };
      both(80, volumeBlocks, 4);
      both(120, 1, 2);
      both(124, 1, 2);
      both(128, 2048, 2);
      // The root directory record: its extent is block 18, one block long.
      d[156] = 34;
      both(158, 18, 4);
      both(166, 2048, 4);
      d[181] = 0x02;
      both(184, 1, 2);
      d[188] = 1;
      d[881] = 1;
      std::uint8_t* end = &b[17u * 2048];
      const char terminator[] = "\xFF" "CD001" "\x01";
      std::copy(terminator, terminator + 7, end);
    } else if (word == "ses-enclosure") {
      const std::string id = nextWord(in, "logical identifier");
      if (id.size() != 16) throw LineError("bad logical identifier \"" + id + "\": sixteen hexadecimal digits");
      blob.kind = Blob::Kind::Ses;
      blob.enclosure.logicalId = numberOf(id, 16, ~0ull, "logical identifier");
      blob.enclosure.vendor = nextWord(in, "vendor");
      blob.enclosure.product = nextWord(in, "product");
      blob.enclosure.revision = nextWord(in, "revision");
    } else if (word == "ses-type" || word == "ses-overall" || word == "ses-element") {
      auto& types = blob.enclosure.types;
      if (blob.kind != Blob::Kind::Ses || (word != "ses-type" && types.empty())) {
        std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": " << word << " follows a ses-enclosure and its type\n";
        return 1;
      }
      std::string first, text;
      in >> first >> text;
      if (word == "ses-type") {
        types.push_back(SesType{static_cast<std::uint8_t>(numberOf(first, 16, 0xFF, "element type")), blanks(text),
                                Bytes(4, 0), {}});
      } else if (word == "ses-overall") {
        types.back().overall = fourBytes(first);
      } else {
        types.back().elements.push_back({fourBytes(first), blanks(text)});
      }
    } else if (word == "cut") {
      blob.cut = static_cast<long>(decimalOf(in, maxBlob, "size"));
    } else {
      std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": unknown setting " << word << "\n";
      return 1;
    }
    // A word left over is a value the setting does not take ("mbr 0 83 1 100 7").
    std::string rest;
    if (in >> rest && word != "raw" && word != "mode" && word != "feature" && word != "at" && word != "log" &&
        word != "selftest-log" && word != "inquiry-versions")
      throw LineError("\"" + rest + "\" past the " + word + " setting");
  } catch (const LineError& error) {
    std::cerr << "ostrelscsipages: " << argv[1] << ": line " << lineNumber << ": " << error.what() << "\n";
    return 1;
  }
  if (flush(blob, dir)) return 0;
  std::cerr << "ostrelscsipages: cannot write " << dir << "/" << blob.name << "\n";
  return 1;
}
