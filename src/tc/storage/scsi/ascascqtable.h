// The table of additional sense codes (ASC) and qualifiers (ASCQ) and its look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AscAscqRow {
    std::uint8_t asc;
    std::uint8_t ascq;
    bool anyQualifier;  // the row matches every qualifier of its code
    const char* text;
};

constexpr std::size_t ascAscqRowCount = 439;
// The rows, then the terminator (ASC 00h, "UNKNOWN SENSE CODE").
extern const AscAscqRow ascAscqTable[ascAscqRowCount + 1];

// The first row of the code that matches the qualifier, else the terminator; never fails.
const AscAscqRow& LookupAscText(std::uint8_t asc, std::uint8_t ascq);
// The row's text; an any-qualifier row's "%02Xh" becomes the qualifier in hex ("85h").
std::string ascDescription(const AscAscqRow& row, std::uint8_t ascq);
