// The SES elements of one type of one enclosure, read, changed and written back whole. Only elements the
// enclosure really sent are kept: a count past the reply would write zeros (every request cleared) over
// elements nobody read, and a type the enclosure does not report has no element 0 to change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SESDiagApi;

class SesElements {
 public:
  SesElements(SESDiagApi& api, std::uint16_t index, std::uint8_t type) : api(&api), index(index), type(type) {}

  // Counts and reads the elements. False, with the reason in Error(), when the enclosure reports none,
  // the read fails or fewer bytes came than the count claims; nothing is kept then.
  bool Read();
  // The buffer as control elements; false when the enclosure refuses them.
  bool Write();

  std::uint16_t Count() const { return static_cast<std::uint16_t>(bytes.size() / elementSize); }
  std::uint8_t* Element(std::size_t i) { return bytes.data() + i * elementSize; }
  std::vector<std::uint8_t>& Bytes() { return bytes; }
  void Clear() { bytes.assign(bytes.size(), 0); }
  const std::string& Error() const { return error; }
  std::uint8_t Type() const { return type; }

  static constexpr std::size_t elementSize = 4;
  // 16-bit transfer lengths hold at most this many elements.
  static constexpr std::uint16_t maxElements = 0xFFFF / elementSize;

 private:
  SESDiagApi* api;
  std::uint16_t index;
  std::uint8_t type;
  std::vector<std::uint8_t> bytes;
  std::string error;
};
