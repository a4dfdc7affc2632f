// Builds a machine's ACPI tables, laid out as the ACPI specification gives them, from a readable
// description, and the blob a machine description names in its `acpi` section: records of an 8-byte
// physical address, a 4-byte length (both little-endian) and that many bytes.
//
//   <acpiTables rsdp="0xE4000" oemId="VK" oemTableId="ASTER" oemRevision="1">   the RSDP's paragraph;
//                                                           identifiers padded with blanks
//     <rsdt address="0x7FFE0000"/>                          lists every other table but the DSDT, in order
//     <facp address="0x7FFE0100" pm1aEvent="0x400" pm1aControl="0x404" pmTimer="0x408" sciInterrupt="9"/>
//     <dsdt address="0x7FFE1000">                            AML: Name (_Sx_, Package () {type, type})
//       <state name="S0" type="0"/>
//     </dsdt>
//     <spmi address="..." interfaceType="1" specRevision="0x0200" baseAddress="0xCA2" space="1"/>
//     <tcpa address="..." logLength="0x10000" logAddress="0x7FF00000"/>
//   </acpiTables>
//
// Every table has an address, and no two (the RSDP among them) overlap. Numbers are decimal or 0x-hexadecimal. Damage for tests: on any table or the RSDP `checksum="bad"`
// (off by one) and `length` (the length field says so; for the RSDP, of revision 2); `listed="no"` leaves
// a table out of the RSDT; `<entry address="..."/>` children of the RSDT add entries that name nothing;
// `padding="N"` on the DSDT puts N bytes of AML before and after the states (a buffer object each);
// `oemId` on a table overrides the machine's; `revision="2"` on `acpiTables` makes a 36-byte RSDP.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace acpitables {

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Placed {
  std::string signature;  // "RSD PTR " for the RSDP
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// The RSDP first, then the tables in description order (the RSDT among them). Throws BuildError.
std::vector<Placed> buildFromXml(const std::string& xmlText);
// The blob of records.
std::vector<std::uint8_t> blobOf(const std::vector<Placed>& placed);

}  // namespace acpitables
