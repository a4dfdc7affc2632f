#include "tc/qrb/identity/identityeeprom.h"

#include <mutex>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/component/device.h"
#include "tc/framework/run/test.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/framework/xmc/xmctest.h"

namespace identity {

std::uint32_t checksumSum(const Image& image) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < checksummed; i += 2) sum += static_cast<std::uint32_t>(image[i] | image[i + 1] << 8);
  return sum;
}

std::uint16_t storedChecksum(const Image& image) {
  return static_cast<std::uint16_t>(image[checksumOffset] | image[checksumOffset + 1] << 8);
}

std::uint32_t storeChecksum(Image& image) {
  const std::uint32_t sum = checksumSum(image);
  image[checksumOffset] = static_cast<std::uint8_t>(sum);
  image[checksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
  return sum;
}

std::string fieldText(const Image& image, std::size_t offset, std::size_t size) {
  std::string text;
  for (std::size_t i = offset; i < offset + size && i < image.size() && image[i]; ++i)
    text += static_cast<char>(image[i]);
  return text;
}

namespace {
struct PasswordSetting {
  std::mutex mutex;
  std::string text = "bruvel";
};
PasswordSetting& passwordSetting() {
  static PasswordSetting setting;
  return setting;
}
}  // namespace

const std::string& defaultAdministratorPassword() {
  PasswordSetting& setting = passwordSetting();
  std::lock_guard<std::mutex> hold(setting.mutex);
  return setting.text;
}

void setDefaultAdministratorPassword(const std::string& text) {
  PasswordSetting& setting = passwordSetting();
  std::lock_guard<std::mutex> hold(setting.mutex);
  setting.text = text.substr(0, passwordSize);
}

std::string capitals(std::string text) {
  XMCTest::toUpperInPlace(text.data());
  return text;
}

std::string masked(const std::string& secret) { return std::string(secret.size(), '*'); }

Image readLowerHalf(Test& test, const char* caption) {
  auto* xmc = test.GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError(caption, "The device has no management-processor channel", "");
  Image image{};
  xmc->ReadBlock128(eepromBus, eepromAddress, false, image.data());
  return image;
}

EepromSession::EepromSession() : lock(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true) {
  controller.PowerSupplyDiagnosisChannelOpen();
  open = true;
}

EepromSession::~EepromSession() {
  if (!open) return;
  try {
    controller.PowerSupplyDiagnosisChannelClose();
  } catch (...) {
    debugPrint("identity EEPROM: closing the diagnosis channel failed\n");
  }
}

std::uint8_t EepromSession::read(std::uint8_t offset) {
  return controller.PowerSupplyDiagnosisReadRegister(eepromBus, eepromAddress, offset);
}

Image EepromSession::readHalf() {
  Image image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = read(static_cast<std::uint8_t>(i));
  return image;
}

void EepromSession::write(const Image& image, const Image& original, const std::vector<std::uint8_t>& offsets) {
  std::size_t done = 0;
  try {
    for (; done < offsets.size(); ++done)
      controller.PowerSupplyDiagnosisWriteRegister(eepromBus, eepromAddress, offsets[done], image[offsets[done]]);
  } catch (...) {
    debugPrint("identity EEPROM: a write failed after %u bytes; putting them back\n", static_cast<unsigned>(done));
    // The byte that failed may have been taken too.
    for (std::size_t i = 0; i <= done && i < offsets.size(); ++i) {
      try {
        controller.PowerSupplyDiagnosisWriteRegister(eepromBus, eepromAddress, offsets[i], original[offsets[i]]);
      } catch (...) {
        debugPrint("identity EEPROM: byte %u could not be put back\n", offsets[i]);
      }
    }
    throw;
  }
}

std::uint8_t leadingByte(const std::string& text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    value &= 0xFFFF;  // only the low 8 bits are kept; no overflow on a long run of digits
  }
  return static_cast<std::uint8_t>(value);
}

bool readOperatorFile(const std::string& path, std::string& content) {
  const platform::PlacedFile file = readNamedFile(path, content);
  using Problem = platform::PlacedFile::Problem;
  if (file.problem == Problem::missing) return false;
  if (file.problem != Problem::none && file.problem != Problem::empty)
    throw ZunError("File Open Failed", (file.path.empty() ? path : file.path) + " cannot be read: " + file.reason, "");
  return true;
}

bool readFirstWord(const std::string& path, std::string& word) {
  std::string content;
  if (!readOperatorFile(path, content)) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t start = 0;
  while (start < content.size() && blank(content[start])) ++start;
  std::size_t end = start;
  while (end < content.size() && !blank(content[end]) && content[end] != '\0') ++end;
  word = content.substr(start, end - start);
  return true;
}

bool readFirstLine(const std::string& path, std::string& line) {
  std::string content;
  if (!readOperatorFile(path, content)) return false;
  line = content.substr(0, content.find_first_of(std::string("\n\0", 2)));
  // Read as text, where a carriage return and line feed are one line end; a carriage return alone stays.
  if (!line.empty() && line.back() == '\r' && line.size() < content.size() && content[line.size()] == '\n')
    line.pop_back();
  return true;
}

ZunError fileOpenFailed(const std::string& path, const std::string& remedy) {
  const bool relative = path.empty() || path[0] != '/';
  return ZunError("File Open Failed",
                  path + " cannot be read" + (relative ? " (a relative name is read from the current directory)" : "") +
                      "; " + remedy,
                  "");
}

std::string writeDirectory() { return platform::currentWriteDirectory(); }

std::string snFileName(const std::string& path) {
  if (!path.empty()) return path + "sn.txt";
  const std::string written = platform::joinPath(writeDirectory(), "sn.txt");
  return platform::entryExists(written) ? written : "sn.txt";
}

}  // namespace identity
