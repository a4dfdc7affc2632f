#include "tc/qrb/identity/passwordtests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/namedfile.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "tc/qrb/identity/inifile.h"

ZUN_REGISTER_PERSISTENT(ReadPasswordTest);
ZUN_REGISTER_PERSISTENT(VerifyXMCTagPasswordTest);
ZUN_REGISTER_PERSISTENT(WritePasswordTest);
ZUN_REGISTER_PERSISTENT(VerifyPasswordTest);

using namespace identity;

namespace {

const char* const badParameter = "Bad or missing parameter";
const char* const passwordIncorrect = "Password in XMC controller EEPROM is incorrect";
const char* const checksumIncorrect = "Checksum in XMC controller EEPROM is incorrect";

// The bytes 64-88 as the log shows them: the characters, each password byte as an asterisk.
std::string maskedBytes(const Image& image, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += image[passwordOffset + i] ? '*' : ' ';
  return text;
}

}  // namespace

namespace identity {

std::string settingsFilePath(const std::string& path, const char* defaultDirectory) {
  return platform::joinPath(path.empty() ? std::string(defaultDirectory) : path, "diaginfo.ini");
}

std::string settingsFilePassword(const std::string& file) {
  // A relative name is read where the write test puts it, in the write directory, when it is there;
  // else in the agent directory, where an installation may ship it.
  const std::string written = platform::joinPath(writeDirectory(), file);
  const std::string read = !file.empty() && file[0] != '/' && platform::entryExists(written) ? written : file;
  // Under the rule for files named from outside, as the password confirmation reads it: a link or a
  // folder out of the allowed places fails by name, never lends another file's password.
  std::string content;
  if (!readOperatorFile(read, content)) return "";
  char value[passwordSize + 1] = {};
  ReadIniValueInText("UNIT", "XmcPassword", "", value, sizeof value, content);
  return value;
}

}  // namespace identity

ReadPasswordTest::ReadPasswordTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  caption = getLocalizedString("Read XMC Default Password Test");
  description = getLocalizedString("Read Default Administrator Password in EEPROM");
}

bool ReadPasswordTest::DoRun(XmlObject&) {
  const Image image = readLowerHalf(*this, "Read XMC Default Password Test");
  debugPrint("Password = %s\n", masked(fieldText(image, passwordOffset, passwordSize)).c_str());
  return true;
}

VerifyXMCTagPasswordTest::VerifyXMCTagPasswordTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Verify XMC Tag Password Test");
  description = getLocalizedString("Verify XMC Administrator Password in XMC tag");
}

bool VerifyXMCTagPasswordTest::DoRun(XmlObject&) {
  const std::string tag = Prompt(getLocalizedString("Please scan XMC Tag Password"), {}, "text", "500", "200", "");
  // Canceled, the empty answer is no scanned tag to judge.
  if (IsCanceled()) return false;
  debugPrint("Tag Password: %s\n", masked(tag).c_str());
  const Image image = readLowerHalf(*this, "Password in XMC Tag is incorrect");
  const std::string stored = fieldText(image, passwordOffset, passwordSize);
  debugPrint("XMC EEPROM Password: %s\n", masked(stored).c_str());
  if (stored != tag) {
    debugPrint("Passwords DO NOT Match\n");
    throw ZunError("Password in XMC Tag is incorrect", "", "");
  }
  debugPrint("Passwords MATCH\n");
  return true;
}

WritePasswordTest::WritePasswordTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  destructive = true;
  caption = getLocalizedString("Write XMC Password Test");
  description = getLocalizedString("Write default XMC administrator password");
}

void WritePasswordTest::SetParameters() {
  passwordString.Init("passwordString", getLocalizedString("Password"), getLocalizedString("Password to be verified"), "");
  length.Init("length", getLocalizedString("Length"), getLocalizedString("Length of Password"), 0, 0, 0);
  uppercase.Init("uppercase", getLocalizedString("Uppercase option"),
                 getLocalizedString("Option to convert all alphabetic characters to uppercase"), false);
  scan.Init("scan", getLocalizedString("Scan Prompt Option"), getLocalizedString("Option for User prompt to scan input"),
            false);
  writetofile.Init("writetofile", getLocalizedString("Write to diaginfo.ini"),
                   getLocalizedString("Option to write password to a file instead of EEPROM"), false);
  readfromfile.Init("readfromfile", getLocalizedString("Read from diaginfo.ini"),
                    getLocalizedString("Option to read password from a file"), false);
  path.Init("path", getLocalizedString("Path"), getLocalizedString("Path for diaginfo.ini file"), "");
  for (Parameter* parameter : std::initializer_list<Parameter*>{&passwordString, &length, &uppercase, &scan,
                                                                &writetofile, &readfromfile, &path})
    AddParameter(parameter);
}

std::string WritePasswordTest::scannedPassword() {
  const int wanted = length.GetValue();
  auto bad = [&](const std::string& answer) {
    return answer.empty() || (wanted != 0 && answer.size() != static_cast<std::size_t>(wanted));
  };
  auto ask = [&](const char* text) { return Prompt(formatLocalized(text, wanted), {}, "text", "500", "200", ""); };
  // Canceled, the empty answer is no scan: not asked again, and the caller writes nothing.
  std::string answer = ask("Please Scan Password %d character in length");
  if (IsCanceled()) return "";
  if (bad(answer)) answer = ask("Please Scan Password Again %d character in length");
  if (IsCanceled()) return "";
  if (bad(answer)) throw ZunError(badParameter, "", "");
  return answer;
}

bool WritePasswordTest::DoRun(XmlObject&) {
  hasPushedBackChar = 0;
  const std::string file = settingsFilePath(path.GetValue(), "/diaginfo");
  std::string password;
  if (scan.GetValue() || writetofile.GetValue()) {
    password = scannedPassword();
    if (IsCanceled()) return false;
  } else if (readfromfile.GetValue()) {
    debugPrint("mgmtbench: path = %s \n", file.c_str());
    password = settingsFilePassword(file);
    debugPrint("mgmtbench: password from diaginfo = %s \n", masked(password).c_str());
    // Writing nothing would leave the processor without a password anyone knows.
    if (password.empty())
      throw ZunError(badParameter, formatString("%s holds no XmcPassword in its UNIT section", file.c_str()), "");
  } else {
    password = passwordString.GetValue();
    if (password.empty()) password = defaultAdministratorPassword();
  }
  if (uppercase.GetValue()) password = capitals(password);
  password = password.substr(0, passwordSize);
  debugPrint("Password = %s\n", masked(password).c_str());
  if (writetofile.GetValue()) {
    debugPrint("mgmtbench: path = %s \n", file.c_str());
    // Written where a test's named files may lie: a path parameter wrote it, and the password with it,
    // into any folder, the agent directory's too.
    const std::string placed = namedFileToWrite(file, "Password could not be written to diaginfo.ini");
    if (!WriteIniValue("UNIT", "XmcPassword", password.c_str(), placed.c_str()))
      throw ZunError("Password could not be written to diaginfo.ini", placed, "");
    return true;
  }
  writeEeprom(password);
  return true;
}

void WritePasswordTest::writeEeprom(const std::string& password) {
  // The block of this write goes to the log whatever happens; the log lies in the write directory.
  struct Log {
    std::string text;
    ~Log() {
      text += "\n" + std::string(88, '-') + "\n";
      const std::string file = platform::joinPath(identity::writeDirectory(), "windowsWritePasswordTestOutput.txt");
      if (!platform::writeFile(file, text, platform::WriteOpen::append))
        debugPrint("WritePasswordTest: the log %s cannot be written\n", file.c_str());
    }
  } log;
  EepromSession eeprom;
  log.text += "\nReading bytes from Tamsel EEPROM: ";
  const Image original = eeprom.readHalf();
  for (std::size_t i = 0; i < original.size(); ++i) {
    const bool secret = i >= passwordOffset && i <= passwordOffset + passwordSize;
    log.text += formatString("\n  Byte %u: ", static_cast<unsigned>(i)) +
                (secret ? std::string("**") : std::to_string(original[i]));
  }
  log.text += "\n\nCurrent password: " + maskedBytes(original, passwordSize + 1);
  Image image = original;
  debugPrint("Checksum before = %x\n", checksumSum(image));
  for (std::size_t i = 0; i < passwordSize; ++i)
    image[passwordOffset + i] = i < password.size() ? static_cast<std::uint8_t>(password[i]) : 0;
  debugPrint("Checksum after = %x\n", storeChecksum(image));
  std::vector<std::uint8_t> offsets;
  for (std::size_t i = passwordOffset; i <= passwordOffset + passwordSize; ++i)
    offsets.push_back(static_cast<std::uint8_t>(i));
  offsets.push_back(checksumOffset);
  offsets.push_back(checksumOffset + 1);
  log.text += "\n\nWriting password back to Tamsel EEPROM: \n";
  log.text += "\n\nWriting checksums back to Tamsel EEPROM: \n";
  eeprom.write(image, original, offsets);
  log.text += "\n\nReading new password from Tamsel EEPROM: \n";
  Image back = image;
  for (std::size_t i = 0; i <= passwordSize; ++i) {
    debugPrint("\n  Byte %d:", static_cast<int>(i));
    back[passwordOffset + i] = eeprom.read(static_cast<std::uint8_t>(passwordOffset + i));
  }
  log.text += "\n\nNew password read from Tamsel EEPROM: " + maskedBytes(back, passwordSize + 1);
  // What the EEPROM holds now must be what was written.
  if (!std::equal(back.begin() + passwordOffset, back.begin() + passwordOffset + passwordSize + 1,
                  image.begin() + passwordOffset))
    throw ZunError(passwordIncorrect, "The password read back differs from the one written", "");
}

VerifyPasswordTest::VerifyPasswordTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  caption = getLocalizedString("Verify XMC Password Test");
  description = getLocalizedString("Verify default XMC administrator password");
}

void VerifyPasswordTest::SetParameters() {
  passwordString.Init("passwordString", getLocalizedString("Password"), getLocalizedString("Password to be verified"), "");
  uppercase.Init("uppercase", getLocalizedString("Uppercase option"),
                 getLocalizedString("Option to convert all alphabetic characters to uppercase"), false);
  checksumonly.Init("checksumonly", getLocalizedString("Checksum Only"),
                    getLocalizedString("Calculate and confirm Checksum only"), false);
  notbruvel.Init("notbruvel", getLocalizedString("Not bruvel"), getLocalizedString("Confirm Password is not -bruvel-"),
                 false);
  readfromfile.Init("readfromfile", getLocalizedString("Read from diaginfo.ini"),
                    getLocalizedString("Option to read password from a file"), false);
  path.Init("path", getLocalizedString("Path"), getLocalizedString("Path for diaginfo.ini file"), "");
  for (Parameter* parameter : std::initializer_list<Parameter*>{&passwordString, &uppercase, &checksumonly, &notbruvel,
                                                                &readfromfile, &path})
    AddParameter(parameter);
}

bool VerifyPasswordTest::DoRun(XmlObject&) {
  std::string expected = passwordString.GetValue();
  bool supplied = true;
  if (!expected.empty()) {
    if (uppercase.GetValue()) expected = capitals(expected);
  } else if (readfromfile.GetValue()) {
    const std::string file = settingsFilePath(path.GetValue(), "/diaginfo");
    debugPrint("mgmtbench: path = %s \n", file.c_str());
    expected = settingsFilePassword(file);
    if (uppercase.GetValue()) expected = capitals(expected);
    debugPrint("mgmtbench: password from diaginfo = %s \n", masked(expected).c_str());
  } else {
    supplied = false;
    expected = defaultAdministratorPassword();
    if (uppercase.GetValue()) expected = capitals(expected);
  }
  expected = expected.substr(0, passwordSize);
  debugPrint("Password = %s \n", masked(expected).c_str());
  const Image image = readLowerHalf(*this, passwordIncorrect);
  const std::string stored = fieldText(image, passwordOffset, passwordSize);
  const std::uint16_t computed = static_cast<std::uint16_t>(checksumSum(image));
  const std::uint16_t kept = storedChecksum(image);
  auto checkChecksum = [&] {
    if (kept == computed) return;
    debugPrint("Checksum NOT correct = %x Should be = %x\n", kept, computed);
    throw ZunError(checksumIncorrect, "", "");
  };
  if (checksumonly.GetValue()) {
    debugPrint("Verify checksum only\n");
    checkChecksum();
  } else {
    if (notbruvel.GetValue()) {
      if (stored == (supplied ? expected : defaultAdministratorPassword())) {
        debugPrint("Passwords MATCH\n");
        throw ZunError(passwordIncorrect, "", "");
      }
      debugPrint("Passwords DO NOT Match\n");
    } else {
      if (stored != expected) {
        debugPrint("Passwords DO NOT Match\n");
        throw ZunError(passwordIncorrect, "", "");
      }
      debugPrint("Passwords MATCH\n");
    }
    checkChecksum();
  }
  debugPrint("Checksum correct = %x calculated = %x\n", kept, computed);
  return true;
}
