#include "tc/storage/arrays/qaci/vknvramparser.h"

#include <algorithm>
#include <cstring>

#include "common/text/debugoutput.h"

namespace {

bool isLargeHeader(std::uint8_t h) { return (h & 0x80) != 0; }

}  // namespace

VKNvramParser::VKNvramParser(const std::uint8_t* bytes, int length) {
  const auto count = static_cast<std::uint16_t>(length);
  if (bytes && count) image.assign(bytes, bytes + count);
}

void VKNvramParser::SetImage(const std::uint8_t* bytes, std::uint16_t length) {
  image.clear();
  if (bytes && length) image.assign(bytes, bytes + length);
}

VKNvramParser VKNvramParser::GetFirstCopy() const {
  const std::size_t half = image.size() / 2;
  return VKNvramParser(image.data(), static_cast<int>(half));
}

VKNvramParser VKNvramParser::GetSecondCopy() const {
  const std::size_t half = image.size() / 2;
  return VKNvramParser(image.data() + half, static_cast<int>(half));
}

bool VKNvramParser::SetFirstCopy(VKNvramParser copy) {
  const std::size_t half = image.size() / 2;
  if (image.empty() || copy.image.size() < half) return false;
  std::copy_n(copy.image.begin(), half, image.begin());
  return true;
}

bool VKNvramParser::SetSecondCopy(VKNvramParser copy) {
  const std::size_t half = image.size() / 2;
  if (image.empty() || copy.image.size() < half) return false;
  std::copy_n(copy.image.begin(), half, image.begin() + static_cast<std::ptrdiff_t>(half));
  return true;
}

bool VKNvramParser::IsBlank() const {
  return std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0x00; }) ||
         std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::uint16_t VKNvramParser::GetCopyOffset() const {
  const std::size_t half = image.size() / 2;
  if (!image.empty() && image[0] != copyStart && image[half] == copyStart) return static_cast<std::uint16_t>(half);
  return 0;
}

void VKNvramParser::Reset() {
  walk = GetCopyOffset();
  subRecord = 0;
  current = 0;
}

std::size_t VKNvramParser::recordSize(std::size_t offset, bool smallRule) const {
  const std::uint8_t h = image[offset];
  std::size_t size = 0;
  if (smallRule || !isLargeHeader(h)) {
    size = 1 + (h & 7u);
  } else {
    if (offset + 3 > image.size()) return 0;
    size = 3 + (image[offset + 1] | image[offset + 2] << 8);
  }
  return offset + size <= image.size() ? size : 0;
}

bool VKNvramParser::find(bool large, std::uint8_t tag, std::uint8_t subtag, std::uint8_t subtagSize, bool zoning) {
  if (IsBlank()) return false;
  while (walk + 1 < image.size()) {
    const std::uint8_t h = image[walk];
    current = h;
    // The zoning search steps over a record with bit 7 set by the small rule while it seeks the flag.
    const bool smallRule = zoning && !large && tag == subtagTag && subtag == zoningSubtag && isLargeHeader(h);
    const std::size_t size = recordSize(walk, smallRule);
    if (size == 0) return false;
    if (large && isLargeHeader(h) && (h & 0x7F) == tag) {
      const std::size_t dataLength = size - 3;
      if (tag != subtagTag) {
        foundOffset = walk + 3;
        foundLength = static_cast<std::uint16_t>(dataLength);
        return true;
      }
      const std::size_t data = walk + 3;
      for (subRecord = 0; subRecord < dataLength;) {
        if (subRecord + 3 > dataLength) break;
        const std::uint8_t id = image[data + subRecord];
        const std::size_t s = image[data + subRecord + 1] | image[data + subRecord + 2] << 8;
        if (subRecord + 3 + s > dataLength) break;
        if ((id & 0x3F) == subtag) {
          if (subtag == serialNumberSubtag && !zoning) debugPrint("subtagsize is %d\n", subtagSize);
          if (subtagSize == 0 || s == subtagSize) {
            foundOffset = data + subRecord + 3;
            foundLength = static_cast<std::uint16_t>(s);
            return true;
          }
        }
        subRecord += 3 + s;
      }
    } else if (!large && !isLargeHeader(h) && ((h >> 3) & 0x0F) == tag) {
      const std::size_t n = h & 7u;
      if (tag != subtagTag) {
        foundOffset = walk + 1;
        foundLength = static_cast<std::uint16_t>(n);
        return true;
      }
      // A tag-13 record of length 0 has no subtag byte: it is stepped over.
      if (n >= 1 && (image[walk + 1] & 0x3F) == subtag) {
        foundOffset = walk + 2;
        foundLength = static_cast<std::uint16_t>(n - 1);
        return true;
      }
    }
    walk += size;
  }
  return false;
}

bool VKNvramParser::FindRecord(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint8_t subtagSize) {
  return find(isLarge == 1, tag, subtag, subtagSize, false);
}

bool VKNvramParser::FindZoningRecord(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag) {
  return find(isLarge == 1, tag, subtag, 0, true);
}

bool VKNvramParser::readFound(std::uint8_t* buffer, std::uint16_t& length, bool found) {
  if (!found) {
    length = 0;
    return false;
  }
  if (foundLength > length) return false;
  std::memcpy(buffer, image.data() + foundOffset, foundLength);
  length = foundLength;
  return true;
}

bool VKNvramParser::GetTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag, std::uint8_t* buffer,
                               std::uint16_t& length, std::uint8_t subtagSize) {
  if (!buffer || length == 0) return false;
  Reset();
  std::memset(buffer, 0, length);
  return readFound(buffer, length, FindRecord(isLarge, tag, subtag, subtagSize));
}

bool VKNvramParser::GetZoningTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag,
                                     std::uint8_t* buffer, std::uint16_t& length, std::uint8_t) {
  if (!buffer || length == 0) {
    debugPrint("buf is null or bufsize size = %02x\n\n", length);
    return false;
  }
  Reset();
  debugPrint("Memset size = %02x\n\n", length);
  std::memset(buffer, 0, length);
  return readFound(buffer, length, FindZoningRecord(isLarge, tag, subtag));
}

bool VKNvramParser::writeFound(const std::uint8_t* source, std::uint16_t count, bool found) {
  if (!found) return true;
  if (foundOffset + count > image.size()) return false;
  std::memcpy(image.data() + foundOffset, source, count);
  return true;
}

bool VKNvramParser::SetTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag,
                               const std::uint8_t* source, std::uint16_t count) {
  if (!source || count == 0) return false;
  Reset();
  return writeFound(source, count, FindRecord(isLarge, tag, subtag, 0));
}

bool VKNvramParser::SetZoningTagData(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag,
                                     const std::uint8_t* source, std::uint16_t count) {
  if (!source || count == 0) return false;
  Reset();
  return writeFound(source, count, FindZoningRecord(isLarge, tag, subtag));
}

bool VKNvramParser::GetTagLocation(std::uint8_t isLarge, std::uint8_t tag, std::uint8_t subtag,
                                   std::uint16_t& offset, std::uint16_t& length) {
  Reset();
  if (image.empty()) return false;
  if (!FindRecord(isLarge, tag, subtag, 0)) {
    length = 0;
    return false;
  }
  offset = static_cast<std::uint16_t>(foundOffset);
  length = foundLength;
  return true;
}

std::uint8_t VKNvramParser::ComputeChecksum() const {
  unsigned sum = 0;
  for (std::uint8_t b : image) sum += b;
  return static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

bool VKNvramParser::UpdateChecksum() {
  // A checksum record of its subtag alone has no byte to hold the sum: one written there would land on
  // the header of the record after it.
  std::uint16_t offset = 0, length = 0;
  if (GetTagLocation(0, subtagTag, checksumSubtag, offset, length) && length == 0) return false;
  const std::uint8_t zero = 0;
  if (!SetTagData(0, subtagTag, checksumSubtag, &zero, 1)) return false;
  const std::uint8_t sum = ComputeChecksum();
  return SetTagData(0, subtagTag, checksumSubtag, &sum, 1);
}

bool VKNvramParser::UpdateFirstCopyChecksum() {
  VKNvramParser first = GetFirstCopy();
  if (!first.UpdateChecksum()) return false;
  return SetFirstCopy(first);
}

bool VKNvramParser::UpdateChecksums() {
  if (CountEndTags() != 0) {
    VKNvramParser second = GetSecondCopy();
    VKNvramParser first = GetFirstCopy();
    if (second.UpdateChecksum() && first.UpdateChecksum()) {
      SetFirstCopy(first);
      SetSecondCopy(second);
      return true;
    }
  }
  return UpdateChecksum();
}

std::uint8_t VKNvramParser::CountEndTags() const {
  std::uint8_t count = 0;
  for (std::size_t offset = 0; offset + 1 < image.size();) {
    const std::uint8_t h = image[offset];
    const std::size_t size = recordSize(offset, false);
    if (size == 0) break;
    if (!isLargeHeader(h) && ((h >> 3) & 0x0F) == endTag) ++count;
    offset += size;
  }
  return count;
}

std::uint8_t VKNvramParser::GetStoredChecksum() {
  std::uint16_t offset = 0, length = 0;
  // A record of no data holds no checksum (its data would start past the image).
  if (!GetTagLocation(0, subtagTag, checksumSubtag, offset, length) || length == 0) return 0;
  return image[offset];
}
