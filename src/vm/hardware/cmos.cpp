/*
 * Reads and writes the clock's CMOS RAM one byte per driver request, and builds range images,
 * dumps and clock reads on top of that. Image reads go through ReadCmosByte to ReadCMOSKernel, and
 * image writes go through WriteCmosByte to WriteCMOSKernel. One protection table, shared by all
 * images and filled when the first is constructed, decides which bytes Write, Randomize and
 * Compare skip. An image has to be read, randomized or set before its dump or comparison means
 * anything. The clock reader bypasses images and polls the update flag around its register reads.
 */
#include "vm/hardware/cmos.h"

#include <cstdio>
#include <mutex>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/hexdumpline.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/dazedav_layout.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/portio.h"

namespace {

// The clock's time and status registers: never read into an image, never shown.
constexpr std::uint16_t firstOrdinaryIndex = 14;

std::uint8_t cmosProtectedBytes[128] = {};
bool cmosProtectionFilled = false;

// Filling starts by clearing every flag, so protection changed before the first image exists or
// InitCmosProtection has run is lost. Custom changes belong after either of them.
void fillProtectionOnce() {
  if (!cmosProtectionFilled) InitCmosProtection();
}

// A byte the driver failed to read shows as "??" and "?" in its dump line, never as a 0 that was read.
void markUnread(std::string& line, const bool* unread, std::size_t count) {
  // Each byte takes three columns and each group of four adds two more, and the text part starts
  // two columns after the last group. With count 16 the text starts at 48 + 8 + 2 = 58, so byte 5
  // has its hex digits at 15 + 2 = 17 and its character at 63. This must stay in step with the
  // layout formatHexDumpLine produces.
  const std::size_t text = count * 3 + ((count + 3) / 4) * 2 + 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (!unread[i]) continue;
    const std::size_t hex = i * 3 + (i / 4) * 2;
    if (hex + 1 < line.size()) line[hex] = line[hex + 1] = '?';
    if (text + i < line.size()) line[text + i] = '?';
  }
}

constexpr std::uint16_t rtcStatusA = 0x0A;
constexpr std::uint8_t rtcUpdateInProgress = 0x80;
constexpr int rtcAttempts = 100000;

}  // namespace

std::uint32_t ReadCMOSKernel(std::uint16_t index, std::uint8_t& out) {
  dazedav::CmosByteRequest request{};
  request.index = index;
  request.width = 1;
  request.value = 0;
  if (index < firstOrdinaryIndex) debugPrint("ReadCMOSKernel Offset: 0x%x \n", index);
  std::uint32_t returned = 0;
  // The same struct serves as input and output, so value goes out as 0 and holds the reply
  // afterwards.
  std::uint32_t status =
      ZunDeviceIoControl(ioctlReadCmosKernel, &request, sizeof request, &request, sizeof request, &returned);
  out = static_cast<std::uint8_t>(request.value & 0xFF);
  return status;
}

std::uint8_t ReadCmosByte(std::uint16_t index, bool& ok) {
  std::uint8_t value = 0;
  std::uint32_t status = ReadCMOSKernel(index, value);
  ok = status == 0;
  if (!ok) debugPrint("ReadCMOSKernel failed with status %x\n", status);
  return value;
}

std::uint8_t ReadCmosByte(std::uint16_t index) {
  bool ok = false;
  return ReadCmosByte(index, ok);
}

std::uint32_t WriteCMOSKernel(std::uint16_t index, std::uint8_t value) {
  dazedav::CmosByteRequest request{};
  request.index = index;
  request.width = 1;
  request.value = value;
  // The throw comes before the driver call. The default protection covers exactly these indexes,
  // so CmosImage::Write gets here only if a caller has lifted it, and the exception then leaves
  // the higher indexes unwritten.
  if (index < firstOrdinaryIndex) {
    char text[80];
    std::snprintf(text, sizeof text, "WriteCMOSKernel Offset: 0x%x value: 0x%x\n", index, value);
    debugPrint("%s", text);
    throw ZunError(text, "", "");
  }
  std::uint32_t returned = 0;
  return ZunDeviceIoControl(ioctlWriteCmosKernel, &request, sizeof request, &request, sizeof request, &returned);
}

void WriteCmosByte(std::uint16_t index, std::uint8_t value) {
  std::uint32_t status = WriteCMOSKernel(index, value);
  if (status != 0) debugPrint("WriteCmosKernel failed with status %x\n", status);
}

void InitCmosProtection() {
  for (std::uint8_t& flag : cmosProtectedBytes) flag = 0;
  SetCmosRangeProtection(0x00, 0x0D, true);
  SetCmosByteProtection(0x13, true);
  SetCmosRangeProtection(0x2E, 0x2F, true);
  SetCmosByteProtection(0x32, true);
  SetCmosRangeProtection(0x37, 0x3F, true);
  SetCmosRangeProtection(0x57, 0x7F, true);
  cmosProtectionFilled = true;
}

void SetCmosByteProtection(std::uint16_t index, bool protect) {
  if (index < 128) cmosProtectedBytes[index] = protect ? 1 : 0;
}

void SetCmosRangeProtection(std::uint16_t first, std::uint16_t last, bool protect) {
  // A last index past 7Fh is clipped, and first above last changes nothing.
  for (std::uint32_t i = first; i <= last && i < 128; ++i) cmosProtectedBytes[i] = protect ? 1 : 0;
}

bool IsCmosByteProtected(std::uint16_t index) { return index < 128 && cmosProtectedBytes[index] != 0; }

CmosImage::CmosImage() { fillProtectionOnce(); }

CmosImage::CmosImage(std::uint16_t first, std::uint16_t last) {
  fillProtectionOnce();
  // The order is tested before clipping, so first_ <= last_ <= 127 holds afterwards, and the loops
  // over data_ and unread_ rely on that. For example, 20h to 90h becomes 20h to 7Fh with length
  // 96, while 90h to 95h becomes the whole RAM.
  if (first > last) {
    first_ = 0;
    last_ = 127;
  } else {
    first_ = first <= 127 ? first : 0;
    last_ = last <= 127 ? last : 127;
  }
  length_ = static_cast<std::uint16_t>(last_ - first_ + 1);
}

void CmosImage::Read() {
  bool allRead = true;
  for (std::uint32_t index = 0; index < 128; ++index) data_[index] = 0, unread_[index] = false;
  // A failed byte does not stop the loop; the rest are still read, and unread_ records which ones
  // failed. A range wholly below 14 sends no request and ends up valid with zeros.
  for (std::uint32_t index = first_; index <= last_; ++index)
    if (index >= firstOrdinaryIndex) {
      bool ok = false;
      data_[index] = ReadCmosByte(static_cast<std::uint16_t>(index), ok);
      unread_[index] = !ok;
      allRead = allRead && ok;
    }
  // Mend: zeros from a failed read are no contents; an image holding them is not valid.
  valid_ = allRead ? 1 : 0;
}

void CmosImage::Write() const {
  for (std::uint32_t index = first_; index <= last_; ++index)
    if (!IsCmosByteProtected(static_cast<std::uint16_t>(index)))
      WriteCmosByte(static_cast<std::uint16_t>(index), data_[index]);
}

void CmosImage::Randomize(const std::function<std::uint8_t()>& next) {
  for (std::uint32_t index = 0; index < 128; ++index) data_[index] = 0, unread_[index] = false;
  // The generator is called once per unprotected index, so the same sequence lands on different
  // bytes if the range or the protection changes.
  for (std::uint32_t index = first_; index <= last_; ++index)
    if (!IsCmosByteProtected(static_cast<std::uint16_t>(index))) data_[index] = next();
  valid_ = 1;
}

bool CmosImage::Compare(const CmosImage& other) const {
  if (first_ != other.first_ || last_ != other.last_) return false;
  for (std::uint32_t index = first_; index <= last_; ++index) {
    // Protection is looked up now, not when the images were filled, so changing the table between
    // two reads changes what counts as equal.
    const bool isProtected = IsCmosByteProtected(static_cast<std::uint16_t>(index));
    if (isProtected || data_[index] == other.data_[index]) continue;
    debugPrint(" \t!!.....CMOS data miscompare at index %x !!\n", index);
    debugPrint("Protected = %x, SaveBuffer= %x, compare.SaveBuffer= %x\n", isProtected ? 1u : 0u, data_[index],
               other.data_[index]);
    return false;
  }
  return true;
}

void CmosImage::Print() const {
  for (std::uint32_t row = first_; row <= last_; row += 8) {
    const std::uint32_t end = row + 7 <= last_ ? row + 7 : last_;
    std::string line;
    char cell[32];
    std::snprintf(cell, sizeof cell, "Offset: %02X   ", row);
    line += cell;
    for (std::uint32_t i = row; i <= end; ++i) {
      if (IsCmosByteProtected(static_cast<std::uint16_t>(i)))
        line += "PR  ";
      else
        std::snprintf(cell, sizeof cell, "%02X  ", data_[i]), line += cell;
    }
    line += "   ";
    for (std::uint32_t i = row; i <= end; ++i) {
      const unsigned char c = data_[i];
      line += !IsCmosByteProtected(static_cast<std::uint16_t>(i)) && c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ';
    }
    debugPrint("%s\n", line.c_str());
  }
}

void CmosImage::FillXml(XmlObject& node) const {
  node.setName("structure");
  node.setAttribute("name", "cmosDump");
  node.setAttribute("caption", getLocalizedString("CMOS Memory Area").c_str());
  node.setFilterFlag(3);
  for (std::uint32_t row = first_; row <= last_; row += 16) {
    std::uint32_t end = row + 15 <= last_ ? row + 15 : last_;
    char range[32];
    std::snprintf(range, sizeof range, "%04X - %04X", row, end);
    // Counts the clock bytes at the start of this row: 14 for a row at 0, 9 for a row at 5, none
    // from 14 on.
    std::size_t hidden = row < firstOrdinaryIndex ? firstOrdinaryIndex - row : 0;
    // Both arrays are indexed by absolute CMOS index, not relative to first_, so row is the offset
    // into each.
    std::string value = formatHexDumpLine(data_ + row, end - row + 1, hidden);
    markUnread(value, unread_ + row, end - row + 1);
    XmlObject property;
    property.setName("property");
    property.setAttribute("name", range);
    property.setAttribute("caption", range);
    property.setFilterFlag(4);
    property.setAttribute("value", value.c_str());
    node.addChild(property);
  }
}

std::string GetCmosDumpXml() {
  CmosImage image;
  image.Read();
  XmlObject node;
  image.FillXml(node);
  std::ostringstream text;
  node.write(text);
  return text.str();
}

bool ReadRtcDateTime(unsigned char buffer[7]) {
  static const std::uint16_t registers[7] = {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32};
  for (int attempt = 0; attempt < rtcAttempts; ++attempt) {
    bool updating = false;
    for (int i = 0; i < 7 && !updating; ++i) {
      // The flag is checked before every register, because an update midway would mix old and new
      // time. If it shows up at the fourth register, the first three are dropped and the next
      // attempt starts again from seconds.
      if (ReadCmosByte(rtcStatusA) & rtcUpdateInProgress) {
        updating = true;
        CmosSettleDelay();
      } else {
        buffer[i] = ReadCmosByte(registers[i]);
      }
    }
    // An update that began during the last register read is caught only here.
    if (!updating && !(ReadCmosByte(rtcStatusA) & rtcUpdateInProgress)) return true;
  }
  for (int i = 0; i < 7; ++i) buffer[i] = 0;
  return false;
}

// 59h gives 5 * 10 + 9 = 59.
std::uint8_t BcdToBinary(std::uint8_t value) { return static_cast<std::uint8_t>((value >> 4) * 10 + (value & 0x0F)); }

// Valid for 0 to 99; 100 would give A0h, which is not BCD.
std::uint8_t BinaryToBcd(std::uint8_t value) { return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10)); }

// The value read is discarded; the port access itself is the delay.
void CmosSettleDelay() { (void)IoportInByte(0x84); }
