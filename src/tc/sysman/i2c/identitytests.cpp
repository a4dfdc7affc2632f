#include "tc/sysman/i2c/identitytests.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/framework/files/namedfile.h"
#include "tc/sysman/i2c/eepromdevice.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(FbtTrackingTest);
ZUN_REGISTER_PERSISTENT(FruSerialNumberProgramming);
ZUN_REGISTER_PERSISTENT(PcaSerialNumberTest);
ZUN_REGISTER_PERSISTENT(AutoRevVersionTest);
ZUN_REGISTER_PERSISTENT(SerialNumberTest);

namespace {

ZunError failure(const char* caption) { return ZunError(caption, "", ""); }
// The operator's path decides the file: the failure names it and says what went wrong with it.
ZunError fileOpenFailed(const std::string& file, const std::string& why) {
  return ZunError("File open failed", file + " " + why, "");
}
std::string tooLong(std::size_t limit) {
  return "cannot be opened: the path parameter holds more than " + std::to_string(limit) + " characters";
}

// What the test reads from the chip: `count` bytes from `start`, each position modulo 256.
std::string readBack(EEPromDevice& eeprom, std::uint8_t start, std::size_t count) {
  std::string text;
  std::uint8_t position = start;
  for (std::size_t j = 0; j < count; ++j) {
    text += static_cast<char>(eeprom.ReadByte(position++));
    platform::sleepMs(1);
  }
  // Compared as a zero-terminated text.
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

// At most `limit` characters of a line, the line feed kept when it comes within them.
std::string readLine(const std::string& content, std::size_t& at, std::size_t limit) {
  std::string line;
  while (at < content.size() && line.size() < limit) {
    line += content[at++];
    if (line.back() == '\n') break;
  }
  return line;
}

std::uint8_t checksumOf(EEPromDevice& eeprom, unsigned from, unsigned to) {
  std::uint8_t sum = 0;
  for (unsigned i = from; i <= to; ++i) sum = static_cast<std::uint8_t>(sum + eeprom.ReadByte(i));
  return static_cast<std::uint8_t>(0 - sum);
}

}  // namespace

FbtTrackingTest::FbtTrackingTest(Device* device) : NvramFamily<FbtTrackingTest>("FbtTrackingTest", device) {
  Describe("FBT Tracking Test", "Confirm FBT Tracking string present in EEPROM");
  singleThread = true;
}

void FbtTrackingTest::SetParameters() {
  trackingString.Init("trackingstring", getLocalizedString("Tracking String"),
                      getLocalizedString("Text string to write or verify"), "");
  AddParameter(&trackingString);
  partNumber.Init("partnumber", getLocalizedString("Part Number"), getLocalizedString("Part Number for error message"), "");
  AddParameter(&partNumber);
  write.Init("write", getLocalizedString("Write"), getLocalizedString("Write text string to FBT tracking"), false);
  AddParameter(&write);
  verify.Init("verify", getLocalizedString("Verify"), getLocalizedString("Text string to verify in FBT tracking"), false);
  AddParameter(&verify);
  length.Init("length", getLocalizedString("Length"), getLocalizedString("Length of text string to write or verify"), 0,
              0, 0);
  AddParameter(&length);
  startByte.Init("startbyte", getLocalizedString("Start byte"),
                 getLocalizedString("Byte or character of text string to start at - from 0"), 0, 0, 0);
  AddParameter(&startByte);
}

bool FbtTrackingTest::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  // The working texts hold 21 characters and their zero fill.
  const std::size_t count = std::min<std::size_t>(static_cast<std::uint8_t>(length.GetValue()), textLength);
  const std::uint8_t start = static_cast<std::uint8_t>(startByte.GetValue());
  std::string tracking = trackingString.GetValue().substr(0, textLength);
  tracking.resize(textLength + 1, '\0');
  if (eeprom.LacksPcaHeader(pca::minimumRevision)) throw failure("PCA revision incorrect.");
  i2cdump::DumpImageHalf(eeprom.GetImage());
  const pca::Field field = eeprom.FindTag(pca::trackingTag);
  if (!field.found) throw failure("PCA TAG not found in EEPROM contents");
  const std::uint8_t fieldStart = static_cast<std::uint8_t>(field.offset + 12);
  std::string stored;
  for (std::size_t i = fieldStart; i < std::size_t{fieldStart} + textLength && i < eeprom.GetImageSize(); ++i) {
    if (!eeprom.GetImage()[i]) break;
    stored += static_cast<char>(eeprom.GetImage()[i]);
  }
  const std::string wanted = tracking.c_str();
  debugPrint("EEPROM FBTstring = %s Test FBTstring = %s\n", stored.c_str(), wanted.c_str());
  const std::uint8_t first = static_cast<std::uint8_t>(fieldStart + start);
  if (write.GetValue()) {
    eeprom.WithWriteProtectLifted(nvram::writeMismatch, [&] {
      std::uint8_t position = first;
      for (std::size_t j = 0; j < count; ++j) {
        eeprom.WriteByte(position++, static_cast<std::uint8_t>(tracking[j]));
        platform::sleepMs(1);
      }
    });
    if (readBack(eeprom, first, count) != wanted) throw failure(nvram::writeMismatch);
  } else if (verify.GetValue()) {
    if (readBack(eeprom, first, count) != wanted) throw failure("FBT tracking string is incorrect or does not match.");
  }
  return true;
}

FruSerialNumberProgramming::FruSerialNumberProgramming(Device* device)
    : NvramFamily<FruSerialNumberProgramming>("FRUSerialNumberProgramming", device) {
  Describe("FRU Serial Number Programming Function",
           "This function programs an FRU EEPROM with a serial number and SKU prefix provided by the user in SN.TXT.");
  singleThread = true;
}

void FruSerialNumberProgramming::SetParameters() {
  path.Init("path", getLocalizedString("Path"), getLocalizedString("Path for SN.TXT file"), "");
  AddParameter(&path);
}

namespace {

// The factory's serial-number file: a relative name is the write directory's, as every file the system
// writes; the operator's copy is read from there, else from beside the programs.
std::string serialFileToWrite(const std::string& name) {
  return !name.empty() && name[0] == platform::pathSeparator ? name : joinPath(platform::currentWriteDirectory(), name);
}
std::string serialFileToRead(const std::string& name) {
  return !name.empty() && name[0] == platform::pathSeparator ? name : writtenOrShippedFile(name);
}

}  // namespace

bool FruSerialNumberProgramming::DoRun(XmlObject&) {
  const std::string folder = path.GetValue();
  // The path is put straight before the name, as the factory's scripts give it.
  const std::string name = folder + "sn.txt";
  if (folder.size() > maxPathLength) throw fileOpenFailed(name, tooLong(maxPathLength));
  std::string content;
  // The operator's file is named from outside: read under that rule, so that a link at its name or a
  // path out of the allowed places does not put another file's text into the chip. An empty file is
  // still a serial number of zero bytes.
  const std::string looked = serialFileToRead(name);
  const platform::PlacedFile file = readNamedFile(looked, content);
  using Problem = platform::PlacedFile::Problem;
  if (file.problem == Problem::missing) {
    // A relative name was looked for in the write directory, then beside the programs.
    const std::string both = looked != serialFileToWrite(name) ? serialFileToWrite(name) + " or " + looked : looked;
    throw fileOpenFailed(both, "cannot be read");
  }
  if (file.problem != Problem::none && file.problem != Problem::empty)
    throw fileOpenFailed(looked, "cannot be read: " + file.reason);
  std::size_t at = 0;
  std::string serial = readLine(content, at, 13), sku = readLine(content, at, 6);
  serial.resize(25, '\0');
  sku.resize(20, '\0');
  EEPromDevice& eeprom = Eeprom();
  for (unsigned i = 0; i < 12; ++i) eeprom.WriteByte(26 + i, static_cast<std::uint8_t>(serial[i]));
  for (unsigned i = 0; i < 12; ++i) eeprom.WriteByte(166 + i, static_cast<std::uint8_t>(serial[i]));
  eeprom.WriteByte(55, checksumOf(eeprom, 16, 54));
  eeprom.WriteByte(163, checksumOf(eeprom, 165, 179));
  eeprom.WriteByte(164, checksumOf(eeprom, 160, 163));
  for (unsigned i = 0; i < 6; ++i) eeprom.WriteByte(142 + i, static_cast<std::uint8_t>(sku[i]));
  eeprom.WriteByte(159, checksumOf(eeprom, 120, 158));
  return true;
}

PcaSerialNumberTest::PcaSerialNumberTest(Device* device) : NvramFamily<PcaSerialNumberTest>("PcaSerialNumberTest", device) {
  Describe("PCA Board Serial Number Test", "This test reads the Board serial number from EEPROM");
  interactive = true;
}

void PcaSerialNumberTest::SetParameters() {
  path.Init("path", getLocalizedString("Path"), getLocalizedString("Path for SN.TXT file"), "SN.TXT");
  AddParameter(&path);
}

bool PcaSerialNumberTest::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  if (eeprom.LacksPcaHeader(pca::minimumRevision)) throw failure("PCA revision incorrect.");
  const pca::Field field = eeprom.FindTag(pca::boardSerialTag);
  if (!field.found) throw failure("PCA TAG not found in EEPROM contents");
  // An empty field: this try does not pass, and the retries decide.
  if (field.length == 0) return false;
  if (eeprom.GetImage()[field.offset] == 0) throw failure("Serial number field is blank");
  const std::string serial = pca::FieldText(eeprom.GetImage(), eeprom.GetImageSize(), field);
  debugPrint("EEPROM Board Assembly Serial Number string = %s\n", serial.c_str());
  const std::string folder = path.GetValue();
  const std::string name = folder == "SN.TXT" ? std::string("sn.txt") : folder + "/sn.txt";
  if (folder != "SN.TXT" && folder.size() > maxPathLength) throw fileOpenFailed(name, tooLong(maxPathLength));
  // The operator names the folder: the file still lies only where a named file may.
  const std::string file = namedFileToWrite(name, "File open failed");
  // Replaced whole: the serial-number programming reads this file, and a cut one would put a cut serial
  // number into the chip.
  if (!platform::writeFileAtomic(file, serial)) throw fileOpenFailed(file, "cannot be written");
  return true;
}

AutoRevVersionTest::AutoRevVersionTest(Device* device) : NvramFamily<AutoRevVersionTest>("AutoRevVersionTest", device) {
  Describe("AutoRev Version Test", "This test confirms the AutoRev version of this PCA");
}

void AutoRevVersionTest::SetParameters() {
  revision.Init("Revision", getLocalizedString("Minimum acceptable revision"),
                getLocalizedString("The AutoRev version of the PCA must be equal or greater then this value"), 0, 0, 0);
  AddParameter(&revision);
}

bool AutoRevVersionTest::DoRun(XmlObject&) {
  EEPromDevice& eeprom = Eeprom();
  const std::uint8_t minimum = static_cast<std::uint8_t>(revision.GetValue());
  const std::uint8_t* image = eeprom.GetImage();
  // A marker in the last byte has no version byte in the image: no marker then.
  for (std::size_t i = 128; i + 1 < eeprom.GetImageSize(); ++i) {
    if (image[i] != 0x73) continue;
    if (image[i + 1] >= minimum) return true;
    throw failure("AutoRev version is too low");
  }
  return false;
}

SerialNumberTest::SerialNumberTest(Device* device) : SysManTest("SerialNumberTest", device) {
  caption = getLocalizedString("Serial Number Test");
  description = getLocalizedString("Scan the serial number and compare to the serial number on the system");
  interactive = true;
}

bool SerialNumberTest::DoRun(XmlObject&) {
  const std::string scanned = Prompt(getLocalizedString("Please Scan SerialNumber"), OptionList(), "text", "500", "200", "");
  debugPrint("scanbarcodeString=%s\n", scanned.c_str());
  // A canceled question's empty answer is no scan: the run ends there, unjudged.
  if (IsCanceled()) return true;
  if (scanned.size() < 10 || scanned.size() > 16) throw failure("Scanned serial number has incorrect string length");
  const XmlObject smbios = GetSmbiosXml();
  const std::string serial =
      trimString(smbios.getValue("structure[@type='1']/property[@name='serialNumber']/@value", ""));
  debugPrint("SerialNumber=%s$\n", serial.c_str());
  debugPrint("serialnumber from smbios = %d\n", static_cast<int>(serial.size()));
  if (serial != scanned) {
    debugPrint("ret_val = %d\n", scanned.compare(serial));
    debugPrint("serialnumber from smbios = %d", static_cast<int>(serial.size()));
    debugPrint("scanbarcodeString from scanner = %d\n", static_cast<int>(scanned.size()));
    throw failure("Serial Number Test failed");
  }
  debugPrint("string is the same, test passed\n");
  return true;
}
