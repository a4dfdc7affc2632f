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
// Each blob is written when the next begins and at the end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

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
  for (std::string h; in >> h;) bytes.push_back(static_cast<std::uint8_t>(std::strtoul(h.c_str(), nullptr, 16)));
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
  Bytes b(4, 0);
  for (std::size_t i = 0; i < 4 && 2 * i + 1 < hex.size(); ++i)
    b[i] = static_cast<std::uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
  return b;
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
  std::ofstream out(dir + "/" + blob.name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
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
  int lineNumber = 0;
  for (std::string line; std::getline(source, line);) {
    ++lineNumber;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    Bytes& b = blob.bytes;
    if (word == "blob") {
      if (!flush(blob, dir)) return 1;
      blob = Blob();
      in >> blob.name;
      if (blob.name.empty() || blob.name.find('/') != std::string::npos) {
        std::cerr << "ostrelscsipages: line " << lineNumber << ": a blob needs a plain file name\n";
        return 1;
      }
    } else if (word == "inquiry") {
      unsigned type = 0, rmb = 0;
      std::string vendor, product, revision;
      in >> type >> rmb >> vendor >> product >> revision;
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
        std::cerr << "ostrelscsipages: line " << lineNumber << ": inquiry-version follows an inquiry and names a byte\n";
        return 1;
      }
      b[2] = static_cast<std::uint8_t>(std::strtoul(version.c_str(), nullptr, 16));
    } else if (word == "inquiry-versions") {
      if (b.size() < 36) {
        std::cerr << "ostrelscsipages: line " << lineNumber << ": inquiry-versions follows an inquiry\n";
        return 1;
      }
      std::string feature;
      in >> feature;
      b.resize(std::max<std::size_t>(b.size(), 96), 0);
      b[4] = 96 - 5;
      b[56] = static_cast<std::uint8_t>(std::strtoul(feature.c_str(), nullptr, 16));
      std::size_t at = 58;
      for (std::string d; at + 2 <= 74 && in >> d; at += 2) put(b, at, std::strtoul(d.c_str(), nullptr, 16), 2);
    } else if (word == "vpd-serial") {
      std::string text;
      in >> text;
      Bytes p = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(text.size())};
      p.insert(p.end(), text.begin(), text.end());
      append(b, p);
    } else if (word == "vpd-naa") {
      std::string hex;
      in >> hex;
      Bytes p = {0x00, 0x83, 0x00, 12, 0x01, 0x03, 0x00, 0x08};
      for (std::size_t i = 0; i + 1 < hex.size() && p.size() < 16; i += 2)
        p.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
      p.resize(16, 0);
      append(b, p);
    } else if (word == "vpd-rotation") {
      unsigned rpm = 0;
      in >> rpm;
      Bytes p(64, 0);
      p[1] = 0xB1;
      put(p, 2, 60, 2);
      put(p, 4, rpm, 2);
      p[7] = 0x03;  // 2.5-inch form factor
      append(b, p);
    } else if (word == "mode") {
      std::string code;
      in >> code;
      Bytes params = hexBytes(in);
      Bytes p = {static_cast<std::uint8_t>(std::strtoul(code.c_str(), nullptr, 16)),
                 static_cast<std::uint8_t>(params.size())};
      append(p, params);
      append(b, p);
    } else if (word == "log") {
      std::string code;
      in >> code;
      Bytes p = {static_cast<std::uint8_t>(std::strtoul(code.c_str(), nullptr, 16) & 0x3F), 0, 0, 0};
      for (std::string param; in >> param;) {
        auto eq = param.find('=');
        if (eq == std::string::npos) break;
        unsigned number = static_cast<unsigned>(std::strtoul(param.substr(0, eq).c_str(), nullptr, 16));
        std::string value = param.substr(eq + 1);
        Bytes v;
        for (std::size_t i = 0; i + 1 < value.size(); i += 2)
          v.push_back(static_cast<std::uint8_t>(std::strtoul(value.substr(i, 2).c_str(), nullptr, 16)));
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
      for (unsigned number = 1; number <= 20; ++number) {
        Bytes header = {0, static_cast<std::uint8_t>(number), 0x03, 0x10};
        append(p, header);
        Bytes v(16, 0);
        if (number <= results.size())
          for (std::size_t i = 0; i < 16 && 2 * i + 1 < results[number - 1].size(); ++i)
            v[i] = static_cast<std::uint8_t>(std::strtoul(results[number - 1].substr(2 * i, 2).c_str(), nullptr, 16));
        append(p, v);
      }
      append(b, p);
    } else if (word == "toc-track") {
      std::string number, control;
      std::uint32_t start = 0;
      in >> number >> control >> start;
      blob.kind = Blob::Kind::Toc;
      if (b.empty()) b.assign(4, 0);
      Bytes d(8, 0);
      d[1] = static_cast<std::uint8_t>(std::strtoul(control.c_str(), nullptr, 16));
      d[2] = static_cast<std::uint8_t>(std::strtoul(number.c_str(), nullptr, 16));
      put(d, 4, start, 4);
      append(b, d);
    } else if (word == "config") {
      std::string profile;
      in >> profile;
      blob.kind = Blob::Kind::Config;
      b.assign(8, 0);
      put(b, 6, std::strtoul(profile.c_str(), nullptr, 16), 2);
    } else if (word == "feature") {
      std::string code, flags;
      in >> code >> flags;
      Bytes data = hexBytes(in);
      Bytes f(4, 0);
      put(f, 0, std::strtoul(code.c_str(), nullptr, 16), 2);
      f[2] = static_cast<std::uint8_t>(std::strtoul(flags.c_str(), nullptr, 16));
      f[3] = static_cast<std::uint8_t>(data.size());
      append(f, data);
      append(b, f);
    } else if (word == "raw") {
      append(b, hexBytes(in));
    } else if (word == "at") {
      std::size_t offset = 0;
      in >> offset;
      const Bytes bytes = hexBytes(in);
      if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size(), 0);
      std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    } else if (word == "media") {
      blob.kind = Blob::Kind::Media;
      in >> blob.blockSize;
      if (blob.blockSize == 0 || blob.blockSize > 65536) {
        std::cerr << "ostrelscsipages: line " << lineNumber << ": a bad block size\n";
        return 1;
      }
    } else if (word == "mbr") {
      unsigned slot = 0;
      std::string type;
      std::uint32_t start = 0, count = 0;
      in >> slot >> type >> start >> count;
      if (slot > 3) {
        std::cerr << "ostrelscsipages: line " << lineNumber << ": an MBR has four slots\n";
        return 1;
      }
      if (b.size() < blob.blockSize) b.resize(blob.blockSize, 0);
      std::size_t at = 446 + 16 * slot;
      b[at + 4] = static_cast<std::uint8_t>(std::strtoul(type.c_str(), nullptr, 16));
      // Addresses past what CHS can say are given as the maximum.
      b[at + 1] = b[at + 5] = 0xFE, b[at + 2] = b[at + 6] = 0xFF, b[at + 3] = b[at + 7] = 0xFF;
      putLe(b, at + 8, start, 4);
      putLe(b, at + 12, count, 4);
      b[510] = 0x55, b[511] = 0xAA;
    } else if (word == "stamp") {
      std::uint64_t lba = 0;
      std::string text;
      in >> lba >> text;
      text = blanks(text);
      std::size_t at = static_cast<std::size_t>(lba) * blob.blockSize;
      if (b.size() < at + blob.blockSize) b.resize(at + blob.blockSize, 0);
      for (std::size_t i = 0; i < text.size() && i < blob.blockSize; ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
    } else if (word == "iso-label") {
      // An ISO 9660 primary volume descriptor at block 16 and the set's terminator at 17.
      std::string label;
      std::uint32_t volumeBlocks = 0;
      in >> label >> volumeBlocks;
      if (blob.blockSize != 2048 || label.empty() || label.size() > 32) {
        std::cerr << "ostrelscsipages: line " << lineNumber << ": an ISO label needs 2048-byte blocks and 1-32 characters\n";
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
      std::string id;
      blob.kind = Blob::Kind::Ses;
      in >> id >> blob.enclosure.vendor >> blob.enclosure.product >> blob.enclosure.revision;
      blob.enclosure.logicalId = std::strtoull(id.c_str(), nullptr, 16);
    } else if (word == "ses-type" || word == "ses-overall" || word == "ses-element") {
      auto& types = blob.enclosure.types;
      if (blob.kind != Blob::Kind::Ses || (word != "ses-type" && types.empty())) {
        std::cerr << "ostrelscsipages: line " << lineNumber << ": " << word << " follows a ses-enclosure and its type\n";
        return 1;
      }
      std::string first, text;
      in >> first >> text;
      if (word == "ses-type") {
        types.push_back(SesType{static_cast<std::uint8_t>(std::strtoul(first.c_str(), nullptr, 16)), blanks(text), Bytes(4, 0), {}});
      } else if (word == "ses-overall") {
        types.back().overall = fourBytes(first);
      } else {
        types.back().elements.push_back({fourBytes(first), blanks(text)});
      }
    } else if (word == "cut") {
      in >> blob.cut;
    } else {
      std::cerr << "ostrelscsipages: line " << lineNumber << ": unknown setting " << word << "\n";
      return 1;
    }
  }
  return flush(blob, dir) ? 0 : 1;
}
