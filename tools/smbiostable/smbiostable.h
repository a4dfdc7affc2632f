// Builds an SMBIOS table dump from a readable description, laid out as the dump files of the common
// decoding tools: the entry point at offset 0 with its table address set to 20h, the structure table at
// 20h. The description:
//
//   <smbiosTable version="2.8" anchor="_SM_">          anchor "_SM_" (32-bit, default) or "_SM3_" (64-bit)
//     <structure type="1" handle="0x0100" length="0x1B">  length: the formatted area (default: up to the
//                                                         last field written, at least 4); a shorter one
//                                                         cuts the fields past it, its strings kept
//       <string offset="0x04">Korvane</string>         the next string; its number goes to the byte at offset
//       <string>text</string>                          a string no field names
//       <string offset="0x06" hex="20 20 41"/>          a string given by its bytes
//       <byte offset="0x18" value="6"/>                 also word, dword, qword (little-endian)
//       <bytes offset="0x08" hex="00 11 22 33"/>        a run of bytes
//     </structure>
//     <damage kind="badChecksum"/>                     see SmbiosDamage
//   </smbiosTable>
//
// Numbers are decimal or 0x-hexadecimal. Structures go into the table as listed (an end-of-table
// structure, type 127, only when the description lists one).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace smbiostable {

// Damage kinds: "badChecksum" (entry point checksum off by one), "badIntermediateChecksum" (the "_DMI_"
// part's), "strayAnchor" (an entry-point anchor with nothing valid behind it, at the first 16-byte boundary
// after the table), "lengthPastEnd" (the last structure's length byte points past the table),
// "cutStrings" (the last structure's final NUL bytes are cut off), "countTooHigh" (the structure count
// says two more than there are).
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The dump bytes for a description given as XML text. Throws BuildError for a description that cannot
// be built (unknown element, field past 255, more than 255 strings, a bad number).
std::vector<std::uint8_t> buildFromXml(const std::string& xmlText);

// A description of `count` structures for large tables: the structures of `description` over and over
// (new handles, counted from 1), then the end-of-table structure; SMBIOS 3.0, as a large table must be.
std::string repeatedDescription(const std::string& description, std::size_t count);

// The structure table alone (the dump from offset 20h), for callers that need the raw table.
std::vector<std::uint8_t> tableOf(const std::vector<std::uint8_t>& dump);

}  // namespace smbiostable
