// SMART log sectors through the miniport's "SCSIDISK" channel, and the drive-protection (DRS) record
// kept in the drive's host log at address 128: cleared, written with a self test's outcome, read back.
// Each function opens the drive path, sends its requests and closes it; none throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ataio {

inline constexpr std::uint8_t drsLogAddress = 128;
inline constexpr std::size_t drsRecordSize = 50;
inline constexpr std::size_t miniportBufferSize = 4096;

// One 512-byte log sector; the bytes at the reply's data are copied to `out` whatever the outcome.
bool ReadSmartLog(const std::string& drivePath, std::uint8_t logAddress, std::uint8_t* out);
// Writes one log sector: at 128 and 129 the first 500 bytes of `data` (none: all zero), at any other
// address the selective self-test log (revision 1, off-line scan after it); checksum in byte 511.
bool DoLogSelfTest(const std::string& drivePath, std::uint8_t logAddress, const std::uint8_t* data);
bool ClearDrsLog(const std::string& drivePath);
// The DRS record of a local time, a test type and the self-test status of 512 bytes of SMART data.
void buildDrsRecord(const std::tm& local, std::uint8_t testType, const std::uint8_t* smartData,
                    std::uint8_t record[drsRecordSize]);
// Writes the record (on the operating systems 5.1 and 5.2 only; elsewhere 1, nothing sent).
bool LogDrsResult(const std::string& drivePath, const std::uint8_t* smartData, std::uint8_t testType);
// 1 when a failed self test is recorded or a log sector did not read (or the drive does not open).
int CheckDrsLog(const std::string& drivePath);

}  // namespace ataio
