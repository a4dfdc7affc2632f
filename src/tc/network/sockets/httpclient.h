// The file-transfer client: downloads a data file and its CRC list from a test server over HTTP/1.0,
// checks the file block by block against the list and the transfer rate against an expected one.
// Every failure is a thrown ZunError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the transfer goes and how long a receive may wait. The files land in a private directory made
// inside `workDirectory` for the one transfer, never beside the program.
struct TransferSettings {
    std::uint16_t port = 80;
    // Seconds a receive waits for the server; 0 waits as long as the connection stays.
    int timeoutSeconds = 0;
    std::string workDirectory;
    // Asked before every receive and every 100 ms (scaled) of a wait; true ends the transfer with the
    // error "Cancel", its files removed on the way out.
    std::function<bool()> canceled;
};

// 0 when both files arrived, the data matched its list and the rate was close enough.
int TransferFile(const std::string& dataFilePath, const std::string& crcFilePath, const std::string& server,
                 std::int32_t expectedRateMbps, const TransferSettings& settings);

// The server path's directory part (through the last '/') and file name; true when it holds no '/'.
bool SplitServerPath(const std::string& path, std::string& directory, std::string& name);
// The computed CRC file's name for the server CRC file's name: cut before its first ".txt", "2.txt".
std::string ComputedCrcFileName(const std::string& crcFileName);

void BuildCrcTable();
std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
// The running CRC of the file after each 64 KiB block, one decimal line each, into the output file
// (created new); returns the final CRC.
std::uint32_t ComputeFileCrc(const std::string& dataFile, const std::string& outputFile);
std::vector<std::uint32_t> ReadCrcList(const std::string& file);
// 0 when the lists agree; else the first block that differs (a list that ends early differs).
int CompareCrcLists(const std::string& referenceFile, const std::string& computedFile);
int CompareCrcValues(const std::vector<std::uint32_t>& reference, const std::vector<std::uint32_t>& computed);

// Mbit/s (of 1,048,576 bits) of the bytes over the timed seconds. A time under one millisecond, the tick
// of the clock the transfer was first timed with, is no measurable time: DBL_MAX, which always passes.
inline constexpr double noMeasurableTimeSeconds = 0.001;
double TransferRateMbps(std::uint64_t bytes, double seconds);
// The rate check: false when the rate falls short of the expected one by more than a quarter.
bool RateIsAcceptable(std::int32_t expectedMbps, double actualMbps);
// The remembered receive buffer sizes of the last tuned socket (-1 before one was tuned).
int OldReceiveBufferSize();
int NewReceiveBufferSize();
