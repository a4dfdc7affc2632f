#include "tc/storage/arrays/qaci/nvrampart.h"

#include <algorithm>
#include <cstring>

#include "common/text/debugoutput.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/enclosures/sesdiagapi.h"

namespace {

struct Location {
  std::uint8_t address;
  std::uint16_t size;
};

// Controller areas 128 to 136 by family; size 0: no location.
constexpr Location knownAreas[] = {{0xA0, 1024}, {0xA1, 256}, {0xA8, 256}, {0xA9, 256}, {0xAB, 256},
                                   {0xC1, 256},  {0xC3, 256}, {0xC5, 256}, {0x00, 0}};
constexpr Location extendedAreas[] = {{0x00, 1024}, {0x02, 256}, {0x01, 1024}, {0x03, 256}, {0x07, 256},
                                      {0x04, 256},  {0x05, 256}, {0x06, 256},  {0x08, 16}};
constexpr Location specialAreas[] = {{0xA1, 1024}, {0xAD, 256}, {0xA8, 256}, {0xA9, 256}, {0xAB, 256},
                                     {0xC1, 256},  {0xC3, 256}, {0xC5, 256}, {0x00, 0}};

bool isBatteryArea(std::uint8_t code) {
  return code == NvramPart::battery1Nvram || code == NvramPart::battery2Nvram || code == NvramPart::battery3Nvram;
}

}  // namespace

NvramPart::NvramPart(const NvramPart& other)
    : device(other.device), partCode(other.partCode), data(other.data), size(other.size), address(other.address),
      enclosureIndex(other.enclosureIndex) {
  SetWriteData(other.writeData.data(), static_cast<std::uint16_t>(other.writeData.size()));
}

namespace {
void setFrom(const Location (&table)[9], std::uint8_t code, std::uint8_t& address, std::uint16_t& size) {
  if (code < NvramPart::localNvram || code > NvramPart::fbwcNvram) return;
  const Location& l = table[code - NvramPart::localNvram];
  if (l.size == 0) return;
  address = l.address;
  size = l.size;
}
}  // namespace

void NvramPart::SetKnownLocation() { setFrom(knownAreas, partCode, address, size); }
void NvramPart::SetExtendedLocation() { setFrom(extendedAreas, partCode, address, size); }
void NvramPart::SetSpecialLocation() { setFrom(specialAreas, partCode, address, size); }

void NvramPart::SetEnclosureLocation() {
  address = partCode;
  size = 256;
}

bool NvramPart::AllocateBuffer() {
  if (size == 0) return false;
  data.assign(size, 0);
  return true;
}

bool NvramPart::SetNVRAMlocation() {
  if (device->IsExtendedSubsystem()) {
    if (IsEnclosurePart())
      SetEnclosureLocation();
    else
      SetExtendedLocation();
    return AllocateBuffer();
  }
  if (!device->IsKnownSubsystem()) {
    if (!device->IsSpecialSubsystem()) return false;
    // Family C has no enclosure parts: they keep no location.
    SetSpecialLocation();
    return AllocateBuffer();
  }
  if (IsEnclosurePart())
    SetEnclosureLocation();
  else
    SetKnownLocation();
  return AllocateBuffer();
}

bool NvramPart::SetWriteData(const std::uint8_t* bytes, std::uint16_t length) {
  writeData.clear();
  if (length == 0 || !bytes) return false;
  writeData.assign(bytes, bytes + length);
  return true;
}

// The enclosure's buffer of this part's id, at its place in the controller's enclosure list.
bool NvramPart::ReadNvramFromEnclosuer() {
  SESDiagApi api(device);
  api.EnumerateEnclosures();
  return api.ReadBufferByIndex(static_cast<std::uint16_t>(enclosureIndex), partCode, 0, data.data(), size);
}

bool NvramPart::WriteNvramToEnclosure() {
  SESDiagApi api(device);
  api.EnumerateEnclosures();
  return api.WriteBufferByIndex(static_cast<std::uint16_t>(enclosureIndex), partCode, 0, writeData.data(),
                                static_cast<std::uint16_t>(writeData.size()));
}

bool NvramPart::ReadNvramFromDevice() {
  if (IsEnclosurePart()) return ReadNvramFromEnclosuer();
  return device->ReadWriteI2CDevice(i2cRead, address, data.data(), size, 0) == 0;
}

bool NvramPart::WriteNvramToDevice() {
  if (IsEnclosurePart()) return WriteNvramToEnclosure();
  return device->ReadWriteI2CDevice(i2cWrite, address, writeData.data(),
                                    static_cast<std::uint16_t>(writeData.size()), 0) == 0;
}

bool NvramPart::ReadNVRAM(std::uint8_t* buffer, std::uint16_t& length) {
  if (!buffer) return false;
  std::memset(buffer, 0, length);
  if (length < size) return false;
  if (!device) return false;
  if (!SetNVRAMlocation()) return false;
  // A read that was not sent or that the controller refused brought nothing: no success.
  if (!ReadNvramFromDevice()) return false;
  std::size_t start = 0;
  if (isBatteryArea(partCode)) {
    size = 128;
    start = 128;
  }
  if (length < size) {
    length = 0;
    return false;
  }
  std::memcpy(buffer, data.data() + start, size);
  length = size;
  return true;
}

bool NvramPart::WriteNVRAM(const std::uint8_t* bytes, std::uint16_t length) {
  if (!device) return false;
  debugPrint("NvramPart::WriteNVRAM() address %02x, length %u\n", address, unsigned{length});
  debugHexDump(bytes, length, 16);
  if (!SetNVRAMlocation()) return false;
  // Bytes past the part would land in whatever follows it on the bus.
  if (length > size) return false;
  SetWriteData(bytes, length);
  WriteNvramToDevice();
  return true;
}

char wellnesslog::StationStatus(const std::uint8_t* logData, std::size_t length, const std::string& station) {
  if (!logData || station.size() != 3) return 0;
  for (std::size_t i = firstEntry; i <= lastEntryStart && i + 3 < length; ++i)
    if (std::memcmp(logData + i, station.data(), 3) == 0) return static_cast<char>(logData[i + 3]);
  return 0;
}

bool wellnesslog::StatusInImage(const std::uint8_t* image, std::size_t size, const std::string& station,
                                char& status) {
  status = 0;
  if (!image) return false;
  VKNvramParser parser(image, static_cast<int>(std::min<std::size_t>(size, 256)));
  std::uint8_t log[256] = {};
  std::uint16_t length = sizeof log;
  if (!parser.GetTagData(1, tag, 0, log, length, 0)) return false;
  status = StationStatus(log, length, station);
  return true;
}
