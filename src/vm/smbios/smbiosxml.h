// The machine's SMBIOS document: one `structure` element named "SMBIOS" holding one child per SMBIOS
// structure (vm/smbios/smbiosstructure.h). The table is read from the BIOS area through the kernel driver, or
// from WMI when there is no driver or that way fails, once per process under a cross-process lock;
// callers get copies.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"
#include "vm/smbios/smbiosstructure.h"

// A copy of the process's SMBIOS element, built on first use.
XmlObject GetSmbiosXml();
// The element as XML text; while debug output is on also written to "smbios.xml" in the current
// directory, unless `debugCopy` is false (a caller that writes the text into an answer of its own).
std::string GetSmbiosXmlText(bool debugCopy = true);
// The element's text appended to `out` as it stands `level` levels deep in a document of the caller's
// (every line indented by two blanks a level), without a copy of the text apart.
void AppendSmbiosXmlText(std::string& out, int level);
// The same for callers that name it so, and for those that fill a node of their own.
inline std::string getSmbiosXmlText() { return GetSmbiosXmlText(); }
inline void GetSmbiosXml(XmlObject& document) { document = GetSmbiosXml(); }
// The same element read afresh with only the structures of the given types decoded, for a caller that
// needs a few values and not the whole table.
XmlObject GetSmbiosXmlOfTypes(const SmbiosTypeSet& types);
// What the supported-systems check compares: the first system information structure's manufacturer
// and product name ("???" when absent) and the server system id ("" when absent), from a walk that
// decodes only those structures. The answer is kept in machine-state keyed by the firmware's table, so
// a process whose table is unchanged reads one small item instead.
struct SmbiosIdentity {
  std::string manufacturer;
  std::string productName;
  std::string serverSystemId;
};
SmbiosIdentity GetSmbiosIdentity();
// Chooses the source and fills the element (with `types`, only structures of those types).
void FillSmbiosXml(XmlObject& element, const SmbiosTypeSet* types = nullptr);
// The BIOS area source: throws std::runtime_error "Failed to find the SMBIOS entry point" when the area
// holds no sound entry point.
void PrintSmbios(XmlObject& element, const SmbiosTypeSet* types = nullptr);
// The WMI source.
void GetSmbiosTableBytesFromWmi(XmlObject& element, const SmbiosTypeSet* types = nullptr);
// The raw table from WMI (new[]-allocated, the caller deletes it) with the number of bytes it holds and the
// version, or null.
std::uint8_t* ReadRawSmbiosTablesFromWmi(std::uint32_t& size, std::uint8_t& majorVersion, std::uint8_t& minorVersion);

// The 32-bit entry point as it lies in the image.
class SmbiosEntryPoint {
 public:
  static constexpr std::size_t length = 0x1F;
  // The length some SMBIOS 2.1 firmware states, after an error in that version's own text.
  static constexpr std::size_t erratumLength = 0x1E;
  explicit SmbiosEntryPoint(const std::uint8_t* bytes) : bytes_(bytes) {}
  // A whole entry point with sound checksums, inside `available` bytes.
  static bool isSound(const std::uint8_t* bytes, std::size_t available);

  void addProperties(XmlObject& element) const;
  void decodeTable(XmlObject& element, const SmbiosTypeSet* types = nullptr) const;
  void walkStructures(const std::uint8_t* table, XmlObject& element, const SmbiosTypeSet* types = nullptr) const;

  std::uint16_t tableLength() const;
  std::uint32_t tableAddress() const;
  std::uint16_t structureCount() const;

 private:
  const std::uint8_t* bytes_;
};

namespace vm::detail {
// Forgets the process's SMBIOS element, so a test can build it again.
void resetSmbiosForTests();
}  // namespace vm::detail
