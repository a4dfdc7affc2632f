// How an ended controller firmware diagnostic decides its test: the result codes and their messages,
// the drive-map and phy-map comparisons, the controller LED question and the link speed check, on the
// 260-byte result the controller returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class LaciDevice;
class Test;

inline constexpr std::size_t raidDiagResultSize = 260;

// The maps a diagnostic is expected to return, as upper-case hexadecimal texts; an empty text is not
// compared. Drive maps for 8.1, phy maps for 8.16.
struct RaidDiagMaps {
  std::string internal[2];
  std::string external[6];
};

// The message of a result code from 2 to 255, or null for a code without one.
const char* raidDiagMessage(std::uint8_t code);

// Returns when diagnostic `testNumber`.`subtest` passed on `controller`, throws ZunError otherwise. The
// LED diagnostic (5.1) asks the operator through `test`.
void evaluateRaidDiagResult(Test& test, int testNumber, int subtest, const LaciDevice& controller,
                            const std::uint8_t* result, const RaidDiagMaps& expected);
