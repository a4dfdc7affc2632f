/*
 * Turns an XML description of ATA drives into a map of named byte blocks. buildFromXml parses the
 * text, checks the root and hands each child to the builder for its element, which fills a zeroed
 * 512-byte block and calls finish last, since the checksum has to cover the final contents. add
 * then files the result under the name an attribute gives. The elements share nothing but that
 * map, and a rejected value ends the whole build with a BuildError.
 */
#include "atadrive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/xml/xmlobject.h"

namespace atadrive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the fallback when the attribute's text is empty, without holding it to the limit. Base 0
// lets strtoull take decimal, 0x-hexadecimal and, after a leading 0, octal: "010" is 8.
std::uint64_t number(const XmlObject& node, const char* attribute, std::uint64_t fallback, std::uint64_t limit) {
  const std::string text = node.getAttribute(attribute);
  if (text.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  const std::uint64_t value = std::strtoull(text.c_str(), &end, 0);
  // strtoull would accept a leading minus and wrap the value round, so it is refused by hand;
  // errno catches a number beyond 64 bits, and *end trailing characters, as in "5k".
  if (text[0] == '-' || errno != 0 || *end != '\0' || value > limit)
    throw BuildError(node.getName() + ": bad " + attribute + " \"" + text + "\"");
  return value;
}

// Low byte first: 0x1234 in word 1 puts 0x34 at byte 2 and 0x12 at byte 3. Callers pass a full
// 512-byte block, so word may be at most 255.
void putWord(Bytes& b, std::size_t word, std::uint16_t value) {
  b[2 * word] = static_cast<std::uint8_t>(value);
  b[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// ATA strings: two characters a word, the first in the high byte, padded with blanks.
void putString(Bytes& b, std::size_t firstWord, std::size_t words, const std::string& text, const char* what) {
  // A longer text would run into the words after the field, so it is refused, not shortened.
  if (text.size() > 2 * words) throw BuildError(std::string("identify: ") + what + " longer than " +
                                                std::to_string(2 * words) + " characters");
  for (std::size_t i = 0; i < 2 * words; ++i) {
    const std::uint8_t c = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    // i ^ 1 swaps the two bytes of each word: for "AB" the A goes to byte 1 of the field and the B
    // to byte 0.
    b[2 * firstWord + (i ^ 1)] = c;
  }
}

// Must run after every other write to the block. The damage comes after the right checksum is in
// place, and the cut comes last because byte 511 must still exist until then.
void finish(Bytes& b, const XmlObject& node) {
  b[511] = checksumByte(b);
  const std::string damage = node.getAttribute("damage");
  if (damage == "checksum") b[511] = static_cast<std::uint8_t>(b[511] + 1);
  else if (!damage.empty()) throw BuildError(node.getName() + ": unknown damage \"" + damage + "\"");
  // The size is both default and limit, so a cut can only shorten the block; 0 leaves it empty.
  const std::uint64_t cut = number(node, "cut", b.size(), b.size());
  b.resize(cut);
}

// Sets the words in layers: those common to both kinds of device, those of a packet or disk
// device, then the <word> children, which therefore override what the attributes produced.
Bytes identify(const XmlObject& node) {
  Bytes b(512, 0);
  const bool packet = node.getAttribute("packet", "no") == "yes";
  const std::string smart = node.getAttribute("smart", packet ? "none" : "on");
  if (smart != "on" && smart != "off" && smart != "none") throw BuildError("identify: smart is on, off or none");
  const std::uint64_t sectors = number(node, "sectors", 0, 0xFFFFFFFFFFFFull);
  const std::uint64_t udma = number(node, "udma", 0x7F, 0x7F);
  const std::uint64_t udmaMode = number(node, "udmaMode", 6, 6);
  // The mode defaults to 6, so udma="0x3f" alone is refused and needs a udmaMode of 5 or less.
  // With udma 0 no mode is selected and word 88 stays zero.
  if (udma != 0 && !(udma & (1u << udmaMode))) throw BuildError("identify: udmaMode is not among the udma modes");
  putString(b, 10, 10, node.getAttribute("serial"), "serial");
  putString(b, 23, 4, node.getAttribute("firmware"), "firmware");
  putString(b, 27, 20, node.getAttribute("model"), "model");
  // Word 0: an ATA device, or an ATAPI CD-ROM (removable, DRQ within 50 us).
  putWord(b, 0, packet ? 0x85C0 : 0x0040);
  putWord(b, 47, packet ? 0x0000 : 0x8010);
  putWord(b, 49, packet ? 0x0F00 : 0x2F00);
  putWord(b, 50, 0x4000);
  putWord(b, 53, 0x0006);
  putWord(b, 63, 0x0007);
  putWord(b, 64, 0x0003);
  for (std::size_t w = 65; w <= 68; ++w) putWord(b, w, 120);
  putWord(b, 80, 0x07F0);
  // Word 82 tells whether SMART is supported, word 85 whether it is enabled: a disk with
  // smart="off" gets 0x7069 and 0x7068.
  const std::uint16_t smartBit = smart == "none" ? 0 : 1;
  if (packet) {
    putWord(b, 82, static_cast<std::uint16_t>(0x4210 | smartBit));
    putWord(b, 83, 0x4000);
    putWord(b, 84, 0x4000);
    putWord(b, 85, static_cast<std::uint16_t>(0x4210 | (smart == "on" ? 1 : 0)));
    putWord(b, 86, 0x0000);
    putWord(b, 87, 0x4000);
  } else {
    // The 28-bit count saturates while words 100 to 103 carry the full one: 0x10000000 sectors
    // give 0xFFFF and 0x0FFF in words 60 and 61, but 0x0000 and 0x1000 in words 100 and 101.
    const std::uint32_t lba28 = sectors > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<std::uint32_t>(sectors);
    putWord(b, 60, static_cast<std::uint16_t>(lba28));
    putWord(b, 61, static_cast<std::uint16_t>(lba28 >> 16));
    putWord(b, 75, 0x001F);
    putWord(b, 82, static_cast<std::uint16_t>(0x7068 | smartBit));
    putWord(b, 83, 0x7400);
    putWord(b, 84, static_cast<std::uint16_t>(0x4000 | (smartBit ? 0x0003 : 0)));
    putWord(b, 85, static_cast<std::uint16_t>(0x7068 | (smart == "on" ? 1 : 0)));
    putWord(b, 86, 0x3400);
    putWord(b, 87, static_cast<std::uint16_t>(0x4000 | (smartBit ? 0x0003 : 0)));
    for (std::size_t i = 0; i < 4; ++i) putWord(b, 100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
    putWord(b, 106, 0x4000);
    putWord(b, 217, static_cast<std::uint16_t>(number(node, "rpm", 7200, 0xFFFE)));
  }
  // The supported modes sit in the low byte, the selected one in the high byte: 0x7F with mode 6
  // gives 0x407F.
  if (udma != 0) putWord(b, 88, static_cast<std::uint16_t>(udma | (0x100u << udmaMode)));
  for (const XmlObject& child : node.getChildren()) {
    if (child.getName().empty()) continue;
    if (child.getName() != "word") throw BuildError("identify: unknown element <" + child.getName() + ">");
    // Index 254 is the limit because word 255 is written below. A repeated index keeps the last
    // value.
    putWord(b, number(child, "index", 0, 254), static_cast<std::uint16_t>(number(child, "value", 0, 0xFFFF)));
  }
  b[510] = 0xA5;
  finish(b, node);
  return b;
}

// Fills both blocks in step: an attribute has its 12-byte entry at the same offset in each, with
// the same id. Damage and cut apply to the data block alone.
void smart(const XmlObject& node, Bytes& data, Bytes& thresholds) {
  data.assign(512, 0);
  thresholds.assign(512, 0);
  putWord(data, 0, 0x0010);
  putWord(thresholds, 0, 0x0010);
  std::size_t slot = 0;
  for (const XmlObject& child : node.getChildren()) {
    if (child.getName().empty()) continue;
    if (child.getName() != "attribute") throw BuildError("smart: unknown element <" + child.getName() + ">");
    // Thirty entries of 12 bytes after the 2-byte revision end at byte 361; one more would
    // overwrite the status fields from 362 on.
    if (slot == 30) throw BuildError("smart: more than 30 attributes");
    const std::size_t at = 2 + 12 * slot++;
    const std::uint64_t id = number(child, "id", 0, 255);
    if (id == 0) throw BuildError("attribute: id 1 to 255");
    data[at] = static_cast<std::uint8_t>(id);
    const std::uint64_t flags = number(child, "flags", 0, 0xFFFF);
    data[at + 1] = static_cast<std::uint8_t>(flags);
    data[at + 2] = static_cast<std::uint8_t>(flags >> 8);
    data[at + 3] = static_cast<std::uint8_t>(number(child, "value", 100, 255));
    // Without its own figure, worst equals the value just stored, so this line must follow that
    // one.
    data[at + 4] = static_cast<std::uint8_t>(number(child, "worst", data[at + 3], 255));
    const std::uint64_t raw = number(child, "raw", 0, 0xFFFFFFFFFFFFull);
    for (std::size_t i = 0; i < 6; ++i) data[at + 5 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    thresholds[at] = data[at];
    thresholds[at + 1] = static_cast<std::uint8_t>(number(child, "threshold", 0, 255));
  }
  data[362] = static_cast<std::uint8_t>(number(node, "offlineStatus", 0x82, 255));
  data[363] = static_cast<std::uint8_t>(number(node, "selfTest", 0, 255));
  putWord(data, 182, static_cast<std::uint16_t>(number(node, "offlineSeconds", 600, 0xFFFF)));
  data[367] = static_cast<std::uint8_t>(number(node, "capability", 0x5B, 255));
  data[368] = 0x03;
  data[370] = 0x01;
  data[372] = static_cast<std::uint8_t>(number(node, "short", 2, 255));
  const std::uint64_t extended = number(node, "extended", 0, 0xFFFF);
  // The single byte can't hold longer times: 300 minutes give 0xFF here and 0x2C, 0x01 at bytes
  // 375 and 376.
  data[373] = extended > 254 ? 0xFF : static_cast<std::uint8_t>(extended);
  data[374] = static_cast<std::uint8_t>(number(node, "conveyance", 0, 255));
  data[375] = static_cast<std::uint8_t>(extended);
  data[376] = static_cast<std::uint8_t>(extended >> 8);
  finish(data, node);
  thresholds[511] = checksumByte(thresholds);
}

// The SMART self-test log: revision 1, up to 21 descriptors (the sub-command, the status byte, the
// power-on hours, the checkpoint, the failing LBA), the index of the latest at 508.
Bytes selfTestLog(const XmlObject& node) {
  Bytes b(512, 0);
  putWord(b, 0, 0x0001);
  std::size_t slot = 0;
  for (const XmlObject& child : node.getChildren()) {
    if (child.getName().empty()) continue;
    if (child.getName() != "entry") throw BuildError("selfTestLog: unknown element <" + child.getName() + ">");
    // Entry 21 ends at byte 505, short of the index at 508.
    if (slot == 21) throw BuildError("selfTestLog: more than 21 entries");
    const std::size_t at = 2 + 24 * slot++;
    b[at] = static_cast<std::uint8_t>(number(child, "test", 1, 255));
    b[at + 1] = static_cast<std::uint8_t>(number(child, "status", 0, 255));
    const std::uint64_t hours = number(child, "hours", 0, 0xFFFF);
    b[at + 2] = static_cast<std::uint8_t>(hours);
    b[at + 3] = static_cast<std::uint8_t>(hours >> 8);
    const std::uint64_t lba = number(child, "lba", 0, 0xFFFFFFFF);
    for (std::size_t i = 0; i < 4; ++i) b[at + 5 + i] = static_cast<std::uint8_t>(lba >> (8 * i));
  }
  // Entries come oldest first, so their count is also the 1-based index of the latest; an empty
  // log has 0.
  b[508] = static_cast<std::uint8_t>(slot);
  finish(b, node);
  return b;
}

// An element without this name attribute is still built and checked, but its blob is dropped.
void add(std::map<std::string, Bytes>& blobs, const XmlObject& node, const char* attribute, Bytes bytes) {
  const std::string name = node.getAttribute(attribute);
  if (name.empty()) return;
  if (name.find('/') != std::string::npos || name == "." || name == "..")
    throw BuildError(node.getName() + ": " + attribute + " is a plain file name");
  // emplace leaves an existing entry alone, so a second use of a name is an error, not an
  // overwrite.
  if (!blobs.emplace(name, std::move(bytes)).second) throw BuildError("blob \"" + name + "\" named twice");
}

}  // namespace

// Byte 511 itself is left out, so its old content doesn't matter. A sum of 0x30 gives 0xD0; a sum
// of 0 gives 0x100, which the cast turns into 0.
std::uint8_t checksumByte(const std::vector<std::uint8_t>& block) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 511 && i < block.size(); ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

std::string hdparmText(const std::vector<std::uint8_t>& identify) {
  std::string text;
  char word[6];
  for (std::size_t w = 0; w < 256; ++w) {
    // A cut block still yields 256 words: one without both its bytes prints as 0000.
    const unsigned value = 2 * w + 1 < identify.size() ? identify[2 * w] | identify[2 * w + 1] << 8 : 0;
    std::snprintf(word, sizeof word, "%04x", value);
    text += word;
    text += w % 8 == 7 ? '\n' : ' ';
  }
  return text;
}

// Parser errors are rethrown as BuildError, the one type the command-line program catches.
std::map<std::string, std::vector<std::uint8_t>> buildFromXml(const std::string& xmlText) {
  XmlObject root;
  try {
    root.parseXml(xmlText);
  } catch (const std::exception& error) {
    throw BuildError(std::string("description: ") + error.what());
  }
  if (root.getName() != "ataDrives") throw BuildError("description: the root must be <ataDrives>");
  std::map<std::string, Bytes> blobs;
  for (const XmlObject& child : root.getChildren()) {
    if (child.getName() == "identify") {
      Bytes bytes = identify(child);
      // The text is taken from the finished block, damage and cut included, and before the block
      // is moved into the map.
      const std::string text = hdparmText(bytes);
      add(blobs, child, "hdparm", Bytes(text.begin(), text.end()));
      add(blobs, child, "blob", std::move(bytes));
    } else if (child.getName() == "smart") {
      Bytes data, thresholds;
      smart(child, data, thresholds);
      add(blobs, child, "data", std::move(data));
      add(blobs, child, "thresholds", std::move(thresholds));
    } else if (child.getName() == "selfTestLog") {
      add(blobs, child, "blob", selfTestLog(child));
    } else if (!child.getName().empty()) {
      throw BuildError("description: unknown element <" + child.getName() + ">");
    }
  }
  return blobs;
}

}  // namespace atadrive
