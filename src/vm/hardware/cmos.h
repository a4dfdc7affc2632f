// The clock's 128-byte CMOS RAM read through the diagnostics driver (never through ports 70h and 71h),
// an image of a range of it, and its dump as a "cmosDump" structure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class XmlObject;

inline constexpr std::uint32_t ioctlReadCmosKernel = 0x220020;
inline constexpr std::uint32_t ioctlWriteCmosKernel = 0x220024;

// 0 on success, else the driver's status (1 when it cannot be opened); `out` gets the request's low
// value byte either way, so a failed read gives 0. Indexes below 14 are read, with a debugger line.
std::uint32_t ReadCMOSKernel(std::uint16_t index, std::uint8_t& out);
// ReadCMOSKernel, with a debug line for a failure.
std::uint8_t ReadCmosByte(std::uint16_t index);
// The same, telling a failed read apart from a byte 0.
std::uint8_t ReadCmosByte(std::uint16_t index, bool& ok);
// 0 on success, else the driver's status. The clock's registers (below 14) are refused with a ZunError
// and never reach the driver.
std::uint32_t WriteCMOSKernel(std::uint16_t index, std::uint8_t value);
// WriteCMOSKernel, with a debug line for a failure.
void WriteCmosByte(std::uint16_t index, std::uint8_t value);

// The bytes that tests leave alone: the clock and status registers 0-0Dh, 13h, 2Eh-2Fh, 32h, 37h-3Fh
// and 57h-7Fh.
void InitCmosProtection();
void SetCmosByteProtection(std::uint16_t index, bool protect);
void SetCmosRangeProtection(std::uint16_t first, std::uint16_t last, bool protect);
bool IsCmosByteProtected(std::uint16_t index);

class CmosImage {
 public:
  // The whole RAM.
  CmosImage();
  // first > last takes the whole RAM; an end past 7Fh becomes 0 (first) or 7Fh (last).
  CmosImage(std::uint16_t first, std::uint16_t last);

  // Every index of the range above 13 (the clock's registers are never read); the rest stays 0. A byte
  // the driver failed to read leaves the image invalid, so nobody takes the zeros for contents.
  void Read();
  // Each unprotected index of the range, ascending.
  void Write() const;
  // Each unprotected index of the range from `next` (0-FFh), ascending; the rest 0.
  void Randomize(const std::function<std::uint8_t()>& next);
  // Same range and the same unprotected bytes; the first difference goes to the debug output.
  bool Compare(const CmosImage& other) const;
  // Rows of 8 indexes to the debug output, protected bytes as "PR".
  void Print() const;
  // Turns the node into the dump: rows of 16 indexes from the first, the clock's bytes as "XX".
  void FillXml(XmlObject& node) const;

  bool valid() const { return valid_ != 0; }
  std::uint16_t first() const { return first_; }
  std::uint16_t last() const { return last_; }
  std::uint16_t length() const { return length_; }
  std::uint8_t byteAt(std::uint16_t index) const { return data_[index & 0x7F]; }
  void setByte(std::uint16_t index, std::uint8_t value) { data_[index & 0x7F] = value; }

 private:
  std::uint8_t valid_ = 0;
  std::uint16_t first_ = 0;
  std::uint16_t last_ = 127;
  std::uint16_t length_ = 128;
  std::uint8_t data_[128] = {};
  bool unread_[128] = {};
};

// The whole RAM read and dumped, as XML text.
std::string GetCmosDumpXml();

// Seconds, minutes, hours, day, month, year and century as the clock keeps them, read between updates;
// false and zeros when the clock stays in update for every attempt.
bool ReadRtcDateTime(unsigned char buffer[7]);
std::uint8_t BcdToBinary(std::uint8_t value);
std::uint8_t BinaryToBcd(std::uint8_t value);
// One read of port 84h, to let an update pass.
void CmosSettleDelay();
