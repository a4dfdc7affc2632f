#include "vm/hardware/cmos.h"

#include <cstdio>
#include <mutex>
#include <sstream>

#include "common/debugoutput.h"
#include "common/hexdumpline.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "platform/dazedav_layout.h"
#include "vm/hardware/driver.h"

namespace {

// The clock's time and status registers: never read into an image, never shown.
constexpr std::uint16_t firstOrdinaryIndex = 14;

std::uint8_t cmosProtectedBytes[128] = {};
bool cmosProtectionFilled = false;

void fillProtectionOnce() {
  if (!cmosProtectionFilled) InitCmosProtection();
}

}  // namespace

std::uint32_t ReadCMOSKernel(std::uint16_t index, std::uint8_t& out) {
  dazedav::CmosByteRequest request{};
  request.index = index;
  request.width = 1;
  request.value = 0;
  if (index < firstOrdinaryIndex) debugPrint("ReadCMOSKernel Offset: 0x%x \n", index);
  std::uint32_t returned = 0;
  std::uint32_t status =
      ZunDeviceIoControl(ioctlReadCmosKernel, &request, sizeof request, &request, sizeof request, &returned);
  out = static_cast<std::uint8_t>(request.value & 0xFF);
  return status;
}

std::uint8_t ReadCmosByte(std::uint16_t index) {
  std::uint8_t value = 0;
  std::uint32_t status = ReadCMOSKernel(index, value);
  if (status != 0) debugPrint("ReadCMOSKernel failed with status %x\n", status);
  return value;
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
  for (std::uint32_t i = first; i <= last && i < 128; ++i) cmosProtectedBytes[i] = protect ? 1 : 0;
}

bool IsCmosByteProtected(std::uint16_t index) { return index < 128 && cmosProtectedBytes[index] != 0; }

CmosImage::CmosImage() { fillProtectionOnce(); }

CmosImage::CmosImage(std::uint16_t first, std::uint16_t last) {
  fillProtectionOnce();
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
  for (std::uint8_t& byte : data_) byte = 0;
  for (std::uint32_t index = first_; index <= last_; ++index)
    if (index >= firstOrdinaryIndex) data_[index] = ReadCmosByte(static_cast<std::uint16_t>(index));
  valid_ = 1;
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
    std::size_t hidden = row < firstOrdinaryIndex ? firstOrdinaryIndex - row : 0;
    std::string value = formatHexDumpLine(data_ + row, end - row + 1, hidden);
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
