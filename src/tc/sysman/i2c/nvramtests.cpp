#include "tc/sysman/i2c/nvramtests.h"

#include <cstdint>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/sysman/i2c/eepromdevice.h"

ZUN_REGISTER_PERSISTENT(NvramTest);
ZUN_REGISTER_PERSISTENT(CheckSumTest);
ZUN_REGISTER_PERSISTENT(PcaRevisionTest);
ZUN_REGISTER_PERSISTENT(SerialNumberNonZeroTest);
ZUN_REGISTER_PERSISTENT(NvramDump);
ZUN_REGISTER_PERSISTENT(EepromReadByte);
ZUN_REGISTER_PERSISTENT(EepromWriteByte);

EEPromDevice* NvramTest::GetEEPromDevice() const { return GetDeviceAs<EEPromDevice>(); }

EEPromDevice& NvramTest::Eeprom() const {
  EEPromDevice* device = GetEEPromDevice();
  if (!device) throw ZunError("Fail to get valid controllers", "", "");
  return *device;
}

void NvramTest::Describe(const char* captionText, const char* descriptionText) {
  caption = getLocalizedString(captionText);
  description = getLocalizedString(descriptionText);
}

namespace {

std::uint16_t wordSum(const std::uint8_t* image, std::size_t from, std::size_t words) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < words; ++i)
    sum = static_cast<std::uint16_t>(sum + (image[from + 2 * i] | image[from + 2 * i + 1] << 8));
  return sum;
}

// One word checksum of the older layout: the sum of `words` words from `from`, against the word after them.
bool olderWordChecksum(const std::uint8_t* image, std::size_t from, std::size_t words) {
  const std::uint16_t sum = wordSum(image, from, words);
  const std::size_t at = from + 2 * words;
  const std::uint16_t expected = static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
  debugPrint("\nCalculated Checksum: %x\n", unsigned{sum});
  debugPrint("Expected Checksum: %x\n", unsigned{expected});
  return sum == expected;
}

}  // namespace

CheckSumTest::CheckSumTest(Device* device) : NvramFamily<CheckSumTest>("CheckSumTest", device) {
  Describe("Checksum Test", "This test confirms a correct checksum of the data in non-volatile memory");
  singleThread = true;
}

bool CheckSumTest::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  const std::uint8_t* image = eeprom.GetImage();
  std::uint16_t sum = 0;
  int zeros = 0;
  for (int i = 128; i <= 252; ++i) {
    sum = static_cast<std::uint16_t>(sum + image[i]);
    if (image[i] == 0) ++zeros;
  }
  debugPrint("calc sum = %x zero count = %d\n", unsigned{sum}, zeros);
  enum { good, bad, blank } status = zeros == 125 ? blank : good;
  if (status == good) {
    if (eeprom.LacksPcaHeader(pca::minimumRevision)) {
      const std::uint16_t stored = static_cast<std::uint16_t>(image[254] << 8 | image[255]);
      debugPrint("read sum = %x\n", unsigned{stored});
      if (stored != sum) status = bad;
    } else {
      sum = static_cast<std::uint16_t>(sum % 256);
      debugPrint("calc sum = %x\n", unsigned{sum});
      if (sum != 0) status = bad;
    }
  }
  if (status != good && eeprom.LacksPcaHeader(pca::minimumRevision))
    status = olderWordChecksum(image, 128, 21) && olderWordChecksum(image, 0, 60) ? good : bad;
  if (status != good) throw ZunError("EEPROM checksum is incorrect", "", "");
  return true;
}

PcaRevisionTest::PcaRevisionTest(Device* device) : NvramFamily<PcaRevisionTest>("PcaRevisionTest", device) {
  Describe("PCA Revision Test", "This test confirms the revision of the PCA data format in non-volatile memory");
}

bool PcaRevisionTest::DoRun(XmlObject&) {
  if (Eeprom().LacksPcaHeader(pca::minimumRevision)) throw ZunError("PCA revision does not match.", "", "");
  return true;
}

SerialNumberNonZeroTest::SerialNumberNonZeroTest(Device* device) : NvramFamily<SerialNumberNonZeroTest>("SerialNumberNonZeroTest", device) {
  Describe("Serial Number Non-Zero Test", "This test confirms the serial number in non-volatile memory is non-zero");
}

bool SerialNumberNonZeroTest::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  if (eeprom.LacksPcaHeader(pca::minimumRevision)) throw ZunError("PCA revision incorrect.", "", "");
  const pca::Field field = eeprom.FindTag(pca::chassisSerialTag);
  if (!field.found) throw ZunError("PCA TAG not found in EEPROM contents", "", "");
  bool isBlank = true;
  if (field.length >= 1 && field.length <= 31) {
    // Always twelve bytes, whatever the length; the offset is below 127, so they lie in the image.
    std::uint8_t s = 0;
    for (int i = 0; i < 12; ++i) s = static_cast<std::uint8_t>(s + eeprom.GetImage()[field.offset + i]);
    isBlank = s == 0;
  }
  if (isBlank) throw ZunError("Serial number field is blank", "", "");
  return true;
}

namespace nvram {
std::string DumpText(const std::uint8_t* image, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += formatString("%02X ", unsigned{image[i]});
    if (i % 16 == 15) text += "--------------";
  }
  return text;
}
}  // namespace nvram

NvramDump::NvramDump(Device* device) : NvramFamily<NvramDump>("NvramDump", device) {
  Describe("NVRAM Dump Test", "This function displays the first 128 bytes of an EEPROM");
  interactive = true;
}

bool NvramDump::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  PromptButtons(nvram::DumpText(eeprom.GetImage(), eeprom.GetImageSize()), getLocalizedString("OK"));
  return true;
}

EepromReadByte::EepromReadByte(Device* device) : NvramFamily<EepromReadByte>("EepromReadByte", device) {
  Describe("EEPROM Read Byte", "Read a byte from an EEPROM on an I2C bus");
  interactive = true;
}

void EepromReadByte::SetParameters() {
  offset.Init("offset", getLocalizedString("EEPROM Byte Offset"), getLocalizedString("Offset of the byte in the EEPROM"),
              "0");
  AddParameter(&offset);
}

bool EepromReadByte::DoRun(XmlObject&) {
  const std::uint64_t at = parseHexString(offset.GetValue());
  const std::uint8_t value = Eeprom().ReadByte(static_cast<std::uint32_t>(at % 256));
  const std::string text = formatString("EEPROM byte read from offset %llx = %x\n", static_cast<unsigned long long>(at),
                                        unsigned{value});
  debugPrint("%s", text.c_str());
  PromptButtons(text, getLocalizedString("OK"));
  return true;
}

EepromWriteByte::EepromWriteByte(Device* device) : NvramFamily<EepromWriteByte>("EepromWriteByte", device) {
  Describe("EEPROM Write Byte", "Write a byte to an EEPROM on an I2C bus");
  interactive = true;
  destructive = true;
}

void EepromWriteByte::SetParameters() {
  offset.Init("offset", getLocalizedString("EEPROM Byte Offset"), getLocalizedString("Offset of the byte in the EEPROM"),
              "0");
  AddParameter(&offset);
  byte.Init("byte", getLocalizedString("EEPROM Write Data Byte"), getLocalizedString("Byte to be written to the EEPROM"),
            "0");
  AddParameter(&byte);
}

bool EepromWriteByte::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  const std::uint8_t at = static_cast<std::uint8_t>(parseHexString(offset.GetValue()));
  const std::uint8_t value = static_cast<std::uint8_t>(parseHexString(byte.GetValue()));
  std::uint8_t readBack = 0;
  eeprom.WithWriteProtectLifted(nvram::writeMismatch, [&] {
    eeprom.WriteByte(at, value);
    platform::sleepMs(1);
    readBack = eeprom.ReadByte(at);
    platform::sleepMs(1);
    debugPrint("EEPROM byte read from offset %x = %x after writing byte %x\n", unsigned{at}, unsigned{readBack},
               unsigned{value});
  });
  if (readBack != value) throw ZunError(nvram::writeMismatch, "", "");
  return true;
}
