// One NVRAM area ("part") read or written whole through its array controller: a controller area (local,
// manufacturing, bootstrap, cache, SPD, battery, flash-backed write cache) over the controller's I2C
// pass-through, or an enclosure's NVRAM buffer through the enclosure services. The part finds its
// address and size from its code and the controller's family. Not persistent; made for one use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QaciDevice;

class NvramPart {
 public:
  // Controller areas.
  static constexpr std::uint8_t localNvram = 128;
  static constexpr std::uint8_t mfgNvram = 129;
  static constexpr std::uint8_t bootstrapNvram = 130;
  static constexpr std::uint8_t cacheNvram = 131;
  static constexpr std::uint8_t controllerSpd = 132;
  static constexpr std::uint8_t battery1Nvram = 133;
  static constexpr std::uint8_t battery2Nvram = 134;
  static constexpr std::uint8_t battery3Nvram = 135;
  static constexpr std::uint8_t fbwcNvram = 136;
  static constexpr std::uint8_t i2cRead = 0x26;
  static constexpr std::uint8_t i2cWrite = 0x27;

  NvramPart() = default;
  NvramPart(QaciDevice* device, std::uint8_t partCode) : device(device), partCode(partCode) {}
  NvramPart(const NvramPart& other);
  NvramPart& operator=(const NvramPart&) = delete;
  virtual ~NvramPart() = default;

  // The whole part into the caller's buffer of `length` bytes (a battery area: its upper half). False
  // when the part has no location, the data do not fit, or the transfer was not sent or failed.
  virtual bool ReadNVRAM(std::uint8_t* buffer, std::uint16_t& length);
  // False when the part has no location or the bytes would run past it; nothing is sent then.
  virtual bool WriteNVRAM(const std::uint8_t* data, std::uint16_t length);
  virtual std::uint8_t GetPartCode() const { return partCode; }
  virtual std::uint16_t GetSize() const { return size; }
  virtual std::uint8_t GetAddress() const { return address; }
  virtual const std::uint8_t* GetBuffer() const { return data.empty() ? nullptr : data.data(); }
  virtual void SetEnclosureIndex(std::int32_t index) { enclosureIndex = index; }
  virtual bool SetNVRAMlocation();
  virtual bool AllocateBuffer();
  virtual void SetKnownLocation();
  virtual void SetExtendedLocation();
  virtual void SetSpecialLocation();
  virtual void SetEnclosureLocation();
  virtual bool IsEnclosurePart() const { return partCode < 128; }
  // The enclosure's buffer through the controller's enclosure services; false when the index is past
  // the enclosure list or the transfer failed.
  virtual bool ReadNvramFromEnclosuer();
  virtual bool WriteNvramToEnclosure();
  // True when the transfer was sent and the controller took it.
  virtual bool ReadNvramFromDevice();
  virtual bool WriteNvramToDevice();
  virtual bool SetWriteData(const std::uint8_t* bytes, std::uint16_t length);

 private:
  QaciDevice* device = nullptr;
  std::uint8_t partCode = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t size = 0;
  std::uint8_t address = 0;
  std::int32_t enclosureIndex = -1;
  std::vector<std::uint8_t> writeData;
};

// The wellness log: the large tag-4 record of an NVRAM image; from byte 12 of its data, station entries
// of three letters ("ICT", "FBT", "SYS", "CTO") and a status letter ("S", "P" or "F").
namespace wellnesslog {
inline constexpr std::uint8_t tag = 4;
inline constexpr std::size_t firstEntry = 12;
inline constexpr std::size_t lastEntryStart = 31;
// The station's status letter: its three letters at data positions 12 to 31, the first match; 0 when
// they are not there (or the letter would lie past the data).
char StationStatus(const std::uint8_t* logData, std::size_t length, const std::string& station);
// The station's status (0 when it has no entry) in the wellness log of an image's first 256 bytes, or
// of all of a shorter image; false when they hold no wellness log.
bool StatusInImage(const std::uint8_t* image, std::size_t size, const std::string& station, char& status);
}  // namespace wellnesslog
