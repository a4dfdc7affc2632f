#include "tc/qrb/identity/confirmpasswordtest.h"

#include <cstdio>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/component/device.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "tc/qrb/identity/passwordtests.h"

ZUN_REGISTER_PERSISTENT(ConfirmPasswordTest);

using namespace identity;
using namespace qrbtests;

namespace {
const char* const badParameter = "Bad or missing parameter";
}  // namespace

ConfirmPasswordTest::ConfirmPasswordTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Confirm XMC Administrator Password Test");
  description = getLocalizedString("Log in with Administrator Password");
}

std::string ConfirmPasswordTest::ToXml() {
  auto flag = [](const char* name, const char* caption, const char* description) {
    return CatalogParameter{
        name, {{"caption", caption}, {"description", description}, {"type", "bool"}, {"defaultValue", "0"}}};
  };
  return catalogWithParameters(
      Test::ToXml(),
      {{"password", {{"type", "dword"}, {"caption", "Password"}, {"description", "Password to be confirmed"}, {"defaultValue", ""}}},
       {"length", {{"type", "int"}, {"min", "0"}, {"defaultValue", "8"}, {"caption", "Length"}, {"description", "Length of Password"}}},
       flag("uppercase", "Uppercase option", "Option to convert all alphabetic characters to uppercase"),
       flag("scan", "Scan Prompt Option", "Option for User prompt to scan input"),
       {"scanRetryCount",
        {{"type", "int"}, {"min", "0"}, {"defaultValue", "5"}, {"caption", "Scan retry count"},
         {"description", "Option for number of retries to be performed for scan prompt"}}},
       {"path", {{"type", "dword"}, {"caption", "Path"}, {"description", "Path for diaginfo.ini file"}, {"defaultValue", ""}}},
       flag("comparetofile", "Comapre to diaginfo.ini", "Option to compare password to a file instead of XMC"),
       {"filename",
        {{"type", "dword"}, {"caption", "Save password to File"},
         {"description", "Saves the password entered to the file mentioned"}, {"defaultValue", "pwdfile.txt"}}}});
}

std::string ConfirmPasswordTest::scannedPassword(std::uint8_t length, std::uint8_t retries) {
  auto bad = [&](const std::string& answer) { return answer.empty() || (length != 0 && answer.size() != length); };
  auto ask = [&](const char* text) { return Prompt(formatString(text, length), {}, "text", "500", "200", ""); };
  std::string answer = ask("Please Scan Password %d character in length");
  // Canceled, the empty answer is no scan: asked no more (up to 255 times), and the caller logs nothing in.
  for (unsigned again = 0; bad(answer) && again < retries && !IsCanceled(); ++again)
    answer = ask("Please Scan Password Again %d character in length");
  if (IsCanceled()) return "";
  if (!bad(answer)) return answer;
  if (answer.size() == length) throw ZunError(badParameter, "", "");
  throw ZunError("The XMC password length mismatch error", formatString("Expected password length: %d", length), "");
}

std::string ConfirmPasswordTest::filedPassword(const std::string& file) {
  // Under the rule for files named from outside, as the serial-number files are.
  std::string content;
  if (!identity::readOperatorFile(file, content))
    throw identity::fileOpenFailed(file, "the parameter path names the file's directory");
  if (content.empty()) throw ZunError(badParameter, "", "");
  std::FILE* in = ::fmemopen(content.data(), content.size(), "rb");
  if (!in) throw identity::fileOpenFailed(file, "the parameter path names the file's directory");
  struct Closer {
    std::FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{in};
  char token[31] = {};
  bool section = false;
  while (!section && GetToken(in, token)) section = CompareNoCase(token, "[XMC", 4) == 0;
  if (!section) throw ZunError(badParameter, "", "");
  bool key = false;
  while (!key && GetToken(in, token)) key = CompareNoCase(token, "Password=", 9) == 0;
  if (!key) throw ZunError(badParameter, "", "");
  return std::string(token).substr(std::string(token).find('=') + 1);
}

void ConfirmPasswordTest::logIn(const std::string& password) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("XMC Login Password Incorrect", "The device has no management-processor channel", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), dwek::sizeOffset, dwek::login::requestSize);
  put16(request.data(), dwek::commandOffset, dwek::login::command);
  const std::string user = "Administrator";
  std::copy(user.begin(), user.end(), request.begin() + dwek::login::userOffset);
  std::copy(password.begin(), password.end(), request.begin() + dwek::login::credentialOffset);
  xmc->SendPacket(request.data(), reply.data());
  std::fill(request.begin(), request.end(), 0);
  if (get32(reply.data(), dwek::errorCodeOffset) != 0) {
    debugPrint("Invalid Login Name\n");
    throw ZunError("XMC Login Password Incorrect", "", "");
  }
}

bool ConfirmPasswordTest::DoRun(XmlObject& command) {
  const bool uppercase = booleanParameter(command, "uppercase", "0");
  const bool scan = booleanParameter(command, "scan", "0");
  const bool compareToFile = booleanParameter(command, "comparetofile", "0");
  const std::uint8_t length = leadingByte(command.getAttribute("length", "8"));
  const std::uint8_t retries = leadingByte(command.getAttribute("scanRetryCount", "5"));
  const std::string path = command.getAttribute("path", "");
  const std::string fileName = command.getAttribute("filename", "");
  std::string answer = scan || compareToFile ? scannedPassword(length, retries) : command.getAttribute("password", "");
  if (IsCanceled()) return false;
  std::string password;
  if (answer.empty()) {
    password = defaultAdministratorPassword();
  } else {
    password = answer.substr(0, passwordSize);
    if (uppercase) password = capitals(password);
  }
  if (!fileName.empty()) {
    // The record is for the production process: the password as entered, in a file only its owner reads.
    const std::string record = namedFileToWrite(fileName, "Bad or missing parameter");
    if (!platform::writeFile(record, formatString("The password enterd by the user is %s\n ", password.c_str()),
                             platform::WriteOpen::replace))
      debugPrint("ConfirmPasswordTest: the record file %s cannot be written\n", record.c_str());
  }
  if (compareToFile) {
    const std::string file = settingsFilePath(path, "/opt/korvane/diags");
    debugPrint("path = %s \n", file.c_str());
    return password == filedPassword(file);
  }
  logIn(uppercase ? capitals(password) : password);
  return true;
}
