// ATA drives' answers as blobs, from a readable description:
//   <ataDrives>
//     <identify blob="NAME" hdparm="NAME" model="" serial="" firmware="" sectors="N" smart="on|off|none"
//               udma="0x7f" udmaMode="6" rpm="7200" packet="no|yes" damage="checksum" cut="N">
//       <word index="N" value="0xHHHH"/>            a word set as it stands, before the checksum
//     </identify>
//     <smart data="NAME" thresholds="NAME" offlineStatus="0x82" selfTest="0x00" offlineSeconds="N"
//            capability="0x5b" short="2" extended="N" conveyance="N" damage="checksum" cut="N">
//       <attribute id="N" flags="0xHHHH" value="N" worst="N" raw="N" threshold="N"/>
//     </smart>
//     <selfTestLog blob="NAME" damage="checksum" cut="N">
//       <entry test="1" status="0x72" hours="N" lba="N"/>   oldest first
//     </selfTestLog>
//   </ataDrives>
// IDENTIFY words follow the ATA command set (word 255: signature A5h and the checksum); an extended
// self-test time past 254 minutes is FFh at byte 373 and the minutes at bytes 375-376.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace atadrive {

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Blob name -> bytes (an hdparm text blob holds its text).
std::map<std::string, std::vector<std::uint8_t>> buildFromXml(const std::string& xmlText);

// 256 words, four hex digits each, eight a line (the form hdparm --Istdin reads).
std::string hdparmText(const std::vector<std::uint8_t>& identify);

// The byte that makes the 8-bit sum of the 511 bytes before it 0.
std::uint8_t checksumByte(const std::vector<std::uint8_t>& block);

}  // namespace atadrive
