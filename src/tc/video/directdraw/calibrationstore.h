// The calibration store "JX_VIDEO.DAT" of the on-screen tests, in the write directory (where the
// system's working directory holds what it writes, videoWorkFile): a plain run of
// 32-byte little-endian records, no header, one expected checksum per display controller, test and
// display mode. A lookup takes the first record whose key (the first five fields) matches; a
// calibration overwrites that record in place or appends one. A store that is not whole records, is
// larger than any calibration makes, or cannot be read (a link, not a file) is damaged: its whole records
// before the damage are read, a failing test names the damage, and a calibration writes the store anew
// from those records and its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestDataRec {
  std::uint32_t ControllerId = 0;
  std::uint32_t TestId = 0;
  std::uint32_t BitsPerPixel = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t ChecksumValue = 0;
  std::uint8_t reserved[8] = {};
  bool sameKey(const TestDataRec& other) const {
    return ControllerId == other.ControllerId && TestId == other.TestId && BitsPerPixel == other.BitsPerPixel &&
           Width == other.Width && Height == other.Height;
  }
};

inline constexpr const char* calibrationStoreFile = "JX_VIDEO.DAT";
inline constexpr std::size_t calibrationRecordSize = 32;
inline constexpr std::size_t maxCalibrationStoreBytes = 32768 * calibrationRecordSize;

// A file the on-screen tests name relative to the working directory ("JX_VIDEO.DAT", "videotest.log",
// the captures): in the write directory, so nothing is written beside the programs.
std::string videoWorkFile(const std::string& name);

// The desktop's mode ("width height bits") while a run has the display in a test mode: a host killed
// meanwhile leaves it, and the next pattern run puts that mode back before it reads the desktop's.
inline constexpr const char* keptDesktopModeFile = "displaybench.desktopmode";

// The whole records of the store's bytes before any damage; false when there is damage.
bool parseCalibrationStore(const std::string& bytes, std::vector<TestDataRec>& records);
// What is wrong with the store as it is now, naming it; empty when it is whole or missing.
std::string CalibrationStoreDamage();
// For a checksum's failure: "; " and what is wrong with the store (none yet, or its damage), or nothing;
// for one of a calibrating run, why its calibration left the store unwritten, or nothing.
std::string withStoreState(bool calibrating);
std::string calibrationStoreBytes(const std::vector<TestDataRec>& records);
// The key's record written with the checksum; false when the store cannot be written.
bool WriteCalibrationRecord(const TestDataRec& key, std::uint32_t checksum);
// The checksum of the key's first record; none without one.
std::optional<std::uint32_t> ReadCalibrationRecord(const TestDataRec& key);
