// The monitor identification test: a started monitor that the display enumeration keeps with its EDID,
// of maker code CE2Eh and product 0110h, or the identity file under the system drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/run/test.h"

class MonSNTest : public Test {
 public:
  MonSNTest() = default;
  explicit MonSNTest(Device* device);
  MonSNTest(const MonSNTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "MonSNTest"; }
  Persistent* Clone() const override { return new MonSNTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

namespace monitorid {

inline constexpr const char* displayEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Enum\\Display";
// The blocks examined and the model keys walked.
inline constexpr std::size_t examinedBlocks = 4;
inline constexpr std::size_t modelKeys = 20;
// The name buffers of the three enumerations: a longer name ends its enumeration.
inline constexpr std::size_t modelNameRoom = 280, instanceNameRoom = 250, subkeyNameRoom = 512;
// The buffer an EDID value is read into; a longer value is cut, a shorter one padded with zeros.
inline constexpr std::size_t edidRoom = 256;
// The identity file, "c:\Diags\EDID.ini", relative to the system drive, and how much of it is read.
inline constexpr const char* identityFile = "Diags/EDID.ini";
inline constexpr std::size_t identityFileBytes = 140;

// An EDID value as the test's buffer holds it.
std::vector<std::uint8_t> edidBuffer(const std::string& value);
// Bytes 8 to 11 are 2Eh CEh 10h 01h.
bool carriesIdentity(const std::vector<std::uint8_t>& buffer);
// The buffers of the started instances with device parameters and a resource configuration, in
// enumeration order.
std::vector<std::vector<std::uint8_t>> collectedEdids();
// The identity file's first bytes name the maker and the product (exact case).
bool identityTextMatches(const std::string& text);

}  // namespace monitorid
