// The texts of a SCSI device's last status and sense data, as the device's GetStatusText and
// GetSenseText give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t scsiSenseSize = 256;

struct SenseFields {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool sksv = false;
    std::uint16_t field = 0;  // the sense-key-specific field
};

// Fixed sense (70h, 71h and anything else) at its fixed offsets; descriptor sense (72h, 73h) from its
// header and its sense-key-specific descriptor. sense holds scsiSenseSize bytes.
SenseFields readSenseFields(const std::uint8_t* sense);
// The INFORMATION field when the device marked it valid (fixed sense: VALID and bytes 3-6; descriptor
// sense: its information descriptor), as a transfer's sense names the block it failed at.
bool readSenseInformation(const std::uint8_t* sense, std::uint64_t& information);
// The decoded sense data, ending in a line feed.
std::string scsiSenseText(const std::uint8_t* sense);
// The status name (with the sense text after CHECK CONDITION), then the CDB and the first 18 sense bytes.
std::string scsiStatusText(std::uint8_t status, const std::uint8_t* cdb, std::uint32_t cdbLength,
                           const std::uint8_t* sense);
