// One NVRAM image of tagged records (controllers, cache and battery modules, backplanes, enclosures):
// finds, reads and overwrites records by tag and subtag and keeps the image's checksum. It never reaches
// hardware: the caller reads the image, hands a copy over and writes the changed one back itself.
// Every walk stays inside the image; a record whose length runs past the end ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class VKNvramParser {
 public:
  static constexpr std::uint8_t copyStart = 0x0A;  // a small tag-1 record of 2 bytes
  static constexpr std::uint8_t subtagTag = 13;
  static constexpr std::uint8_t endTag = 15;
  static constexpr std::uint8_t zoningSubtag = 30;
  static constexpr std::uint8_t checksumSubtag = 62;
  static constexpr std::uint8_t worldWideNameSubtag = 60;
  static constexpr std::uint8_t serialNumberSubtag = 61;

  VKNvramParser() = default;
  // The length is taken as a 16-bit count.
  VKNvramParser(const std::uint8_t* bytes, int length);
  VKNvramParser(const VKNvramParser&) = default;
  VKNvramParser& operator=(const VKNvramParser&) = default;
  virtual ~VKNvramParser() = default;

  virtual const std::uint8_t* GetImage() const { return image.data(); }
  virtual void SetImage(const std::uint8_t* bytes, std::uint16_t length);
  virtual VKNvramParser GetFirstCopy() const;
  virtual VKNvramParser GetSecondCopy() const;
  virtual bool SetFirstCopy(VKNvramParser copy);
  virtual bool SetSecondCopy(VKNvramParser copy);
  virtual std::uint16_t GetLength() const { return static_cast<std::uint16_t>(image.size()); }
  // `isLarge` 1 selects large records; the subtag counts only for tag 13. `length` is the buffer's
  // capacity in, the data's length out. A sub-record search with a `subtagSize` takes only that length
  // (a world wide name is the 8-byte subtag-60 sub-record, not the MAC address's 6-byte one).
  virtual bool GetTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint8_t* buffer,
                          std::uint16_t& length, std::uint8_t subtagSize);
  virtual bool GetZoningTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint8_t* buffer,
                                std::uint16_t& length, std::uint8_t subtagSize);
  // A record that is not there leaves the image as it is (true); a write past the image is refused.
  virtual bool SetTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, const std::uint8_t* source,
                          std::uint16_t count);
  virtual bool SetZoningTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag,
                                const std::uint8_t* source, std::uint16_t count);
  virtual bool GetTagLocation(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint16_t& offset,
                              std::uint16_t& length);
  virtual std::uint8_t ComputeChecksum() const;
  virtual bool UpdateChecksum();
  virtual bool UpdateFirstCopyChecksum();
  virtual bool UpdateChecksums();
  virtual std::uint8_t CountEndTags() const;
  virtual std::uint8_t GetStoredChecksum();
  virtual std::uint16_t GetCopyOffset() const;

  bool IsBlank() const;

 private:
  void Reset();
  bool FindRecord(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint8_t subtagSize);
  bool FindZoningRecord(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag);
  bool find(bool large, std::uint8_t tag, std::uint8_t subtag, std::uint8_t subtagSize, bool zoning);
  // The bytes the record at `offset` occupies; 0 when it runs past the image.
  std::size_t recordSize(std::size_t offset, bool smallRule) const;
  bool readFound(std::uint8_t* buffer, std::uint16_t& length, bool found);
  bool writeFound(const std::uint8_t* source, std::uint16_t count, bool found);

  std::vector<std::uint8_t> image;
  std::size_t walk = 0;
  std::size_t subRecord = 0;
  std::uint8_t current = 0;
  std::size_t foundOffset = 0;
  std::uint16_t foundLength = 0;
};
