#include "tc/qrb/identity/serialnumbertests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/qrb/identity/identityeeprom.h"

ZUN_REGISTER_PERSISTENT(VerifySerialNumberTest);
ZUN_REGISTER_PERSISTENT(WriteSerialNumberTest);
ZUN_REGISTER_PERSISTENT(ReadSerialNumberTest);

using namespace identity;
using namespace qrbtests;

namespace {

const char* const badParameter = "Bad or missing parameter";

std::vector<CatalogParameter> serialParameters(const char* serialDescription) {
  // The start byte names a byte of the 24-byte field, or its end: the catalog says so, and the framework
  // holds the value to it.
  return {{"startbyte",
           {{"type", "int"}, {"min", "0"}, {"max", "24"}, {"defaultValue", "0"}, {"caption", "Start Byte"},
            {"description", "Byte or Character to start on counting from 0"}}},
          {"serialnumber",
           {{"type", "dword"}, {"caption", "Serial Number"}, {"description", serialDescription}, {"defaultValue", ""}}},
          {"path", {{"type", "dword"}, {"caption", "Path"}, {"description", "Path for SN.TXT file"}, {"defaultValue", ""}}},
          {"uppercase",
           {{"caption", "Uppercase option"},
            {"description", "Option to convert all alphabetic characters to uppercase"},
            {"type", "bool"},
            {"defaultValue", "0"}}}};
}

// The start byte of the run; one past the field names no byte of it.
std::uint8_t startByte(const XmlObject& command) {
  const std::uint8_t start = leadingByte(command.getAttribute("startbyte", "0"));
  if (start > serialSize)
    throw ZunError(badParameter, formatString("The start byte %u lies past the %u-byte serial number", start,
                                              static_cast<unsigned>(serialSize)),
                   "");
  return start;
}

// The serial number of "sn.txt" (the path's text and the name, no separator between them).
std::string fileSerialNumber(const std::string& fileName) {
  std::string word;
  if (!readFirstWord(fileName, word))
    throw fileOpenFailed(fileName, "the parameter serialnumber gives the number, or path names the file's directory; "
                                   "without a path, the write directory's sn.txt is read first");
  return word;
}

std::string skipped(const std::string& text, std::size_t count) { return text.substr(std::min(count, text.size())); }

}  // namespace

VerifySerialNumberTest::VerifySerialNumberTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  caption = getLocalizedString("Verify XMC Serial Number Test");
  description = getLocalizedString("Verify XMC Controller Serial Number in EEPROM");
}

std::string VerifySerialNumberTest::ToXml() {
  return catalogWithParameters(Test::ToXml(), serialParameters("Serial Number to be verified"));
}

bool VerifySerialNumberTest::DoRun(XmlObject& command) {
  const std::uint8_t start = startByte(command);
  const bool uppercase = booleanParameter(command, "uppercase", "0");
  std::string serial = command.getAttribute("serialnumber", "");
  std::string fileName;
  if (!serial.empty()) {
    if (uppercase) serial = capitals(serial);
  } else {
    fileName = snFileName(command.getAttribute("path", ""));
    serial = fileSerialNumber(fileName);
  }
  debugPrint("path = %s \n", fileName.c_str());
  debugPrint("startbyte = %x \n", start);
  debugPrint("SerialNumber = %s\n", serial.c_str());
  const Image image = readLowerHalf(*this, "Serial number in XMC controller EEPROM is incorrect");
  const std::string stored = fieldText(image, serialOffset, serialSize - start);
  debugPrint("EEPROM Serial Number = %s\n", stored.c_str());
  if (stored != skipped(serial, start)) {
    debugPrint("Serial Numbers DO NOT Match\n");
    throw ZunError("Serial number in XMC controller EEPROM is incorrect", "", "");
  }
  debugPrint("Serial Numbers MATCH\n");
  return true;
}

WriteSerialNumberTest::WriteSerialNumberTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  destructive = true;
  caption = getLocalizedString("Write XMC Serial Number Test");
  description = getLocalizedString("Write XMC Controller Serial Number in EEPROM");
}

std::string WriteSerialNumberTest::ToXml() {
  std::vector<CatalogParameter> parameters = serialParameters("Serial Number to be written");
  parameters.push_back({"scan",
                        {{"caption", "Scan Prompt Option"},
                         {"description", "Option for User prompt to scan input"},
                         {"type", "bool"},
                         {"defaultValue", "0"}}});
  return catalogWithParameters(Test::ToXml(), parameters);
}

std::string WriteSerialNumberTest::scanSerialNumber() {
  auto ask = [&](const char* text) { return Prompt(getLocalizedString(text), {}, "text", "500", "200", ""); };
  // A text that begins with the prefix is the processor's DNS name, not its serial number.
  auto dnsName = [](const std::string& text) { return CompareNoCase(text.c_str(), "XMC", 3) == 0; };
  // Canceled, the empty answer is no scan: nothing more is asked, and the caller writes nothing.
  std::string answer = ask("Please Scan Serial Number");
  debugPrint("return from PromptUser\n");
  if (IsCanceled()) return "";
  if (answer.empty())
    answer = ask("Scan Serial Number Again");
  else if (dnsName(answer))
    answer = ask("Scan Serial Number - Not DNS name");
  if (IsCanceled()) return "";
  if (!answer.empty() && !dnsName(answer)) return answer;
  answer = ask("Re-Scan Serial Number - Last Chance");
  if (IsCanceled()) return "";
  if (!answer.empty() && !dnsName(answer)) return answer;
  throw ZunError(badParameter, "", "");
}

bool WriteSerialNumberTest::DoRun(XmlObject& command) {
  debugPrint("In WriteSerialNumberTest::DoRun\n");
  const std::string path = command.getAttribute("path", "");
  const std::string uppercaseText = command.getAttribute("uppercase", "0");
  const std::uint8_t start = startByte(command);
  const bool uppercase = booleanParameter(command, "uppercase", "0");
  debugPrint("path = %s \n", path.c_str());
  debugPrint("startbyte = %x \n", start);
  debugPrint("uppercase = %s\n", uppercaseText.c_str());
  std::string serial;
  if (booleanParameter(command, "scan", "0")) {
    serial = scanSerialNumber();
    if (IsCanceled()) return false;
  } else {
    serial = command.getAttribute("serialnumber", "");
  }
  if (!serial.empty()) {
    if (uppercase) serial = capitals(serial);
  } else {
    const std::string fileName = snFileName(path);
    debugPrint("path = %s \n", fileName.c_str());
    serial = fileSerialNumber(fileName);
  }
  debugPrint("SerialNumber = %s\n", serial.c_str());
  // The field holds 24 characters: a longer number would be cut, so nothing is written.
  if (serial.size() > serialSize)
    throw ZunError(badParameter, formatString("The serial number has %u characters, more than %u",
                                              static_cast<unsigned>(serial.size()), static_cast<unsigned>(serialSize)),
                   "");

  EepromSession eeprom;
  const Image original = eeprom.readHalf();
  Image image = original;
  debugPrint("Checksum before = %x\n", checksumSum(image));
  const std::string part = skipped(serial, start);
  std::vector<std::uint8_t> offsets;
  for (std::size_t i = 0; i < serialSize - start; ++i) {
    image[serialOffset + i] = i < part.size() ? static_cast<std::uint8_t>(part[i]) : 0;
    offsets.push_back(static_cast<std::uint8_t>(serialOffset + i));
  }
  debugPrint("Checksum after = %x\n", storeChecksum(image));
  offsets.push_back(checksumOffset);
  offsets.push_back(checksumOffset + 1);
  eeprom.write(image, original, offsets);
  return true;
}

ReadSerialNumberTest::ReadSerialNumberTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  caption = getLocalizedString("Read XMC Serial Number Test");
  description = getLocalizedString("Read XMC Controller Serial Number in EEPROM");
}

bool ReadSerialNumberTest::DoRun(XmlObject&) {
  const Image image = readLowerHalf(*this, "Read XMC Serial Number Test");
  debugPrint("SerialNumber = %s\n", fieldText(image, serialOffset, serialSize).c_str());
  return true;
}
