#include "vm/hardware/dvm.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <string>

#include "common/config/configfile.h"
#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "platform/os/env.h"
#include "vm/hardware/machine.h"

namespace {

// The configuration's text is read once per process; it is parsed into `dvmDiagConfig()` when a query
// needs more than to know that a name does not occur in it.
bool diagConfigLoaded = false;
bool diagConfigRead = false;
std::string diagConfigText;

// 2: not asked yet, 0: under Windows PE, 1: not.
std::int32_t winPeState = 2;

bool isDefined(const char* name) { return platform::getEnvironmentVariable(name).has_value(); }

void readDiagConfigText() {
  if (diagConfigRead) return;
  // A missing or empty file leaves the configuration empty and still counts as loaded; one that is there
  // but cannot be read is refused (readConfigFile) and read again by the next query.
  std::string text;
  if (readConfigFile("diagconfig.xml", text)) {
    // As a file load reads it: up to a zero byte, without trailing blanks.
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  }
  diagConfigText = std::move(text);
  diagConfigRead = true;
}

// Whether the text may hold an element of that name: one must start with "<", blanks and the name, in
// any case, as names are matched. Mentions elsewhere (in a comment, a value) only cost the parse.
bool mayHoldElement(const std::string& text, const char* name) {
  const std::size_t length = std::strlen(name);
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    std::size_t start = at + 1;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (text.size() - start >= length && strncasecmp(text.c_str() + start, name, length) == 0) return true;
  }
  return false;
}

bool rootHasChild(const char* name) {
  if (!diagConfigLoaded) {
    // Most processes ask only whether the installation is a factory one, and learn that it is not
    // without parsing the configuration.
    readDiagConfigText();
    if (!mayHoldElement(diagConfigText, name)) return false;
  }
  dvmLoadDiagConfig();
  return dvmDiagConfig().selectNode(name, "") != nullptr;
}

}  // namespace

XmlObject& dvmDiagConfig() {
  static XmlObject config;
  return config;
}

void dvmLoadDiagConfig() {
  if (diagConfigLoaded) return;
  // A file that is there but cannot be read fails the query: taken for none, it would silently turn
  // factory mode off. Past that the queries never fail: whoever reads the configuration for itself
  // reports what is wrong with it.
  readDiagConfigText();
  try {
    if (!diagConfigText.empty()) {
      dvmDiagConfig().clear();
      dvmDiagConfig().parseText(diagConfigText.c_str(), nullptr, false);
    }
    diagConfigLoaded = true;
  } catch (const XmlObjectParsingError& error) {
    // Malformed: it stays so for this process, and the queries answer as for an empty configuration.
    debugPrint("%s\n", error.what());
    dvmDiagConfig() = XmlObject();
    diagConfigLoaded = true;
  } catch (const std::exception& error) {
    // Tried again, file and all, by the next query; meanwhile the queries answer as for an empty
    // configuration.
    debugPrint("%s\n", error.what());
    dvmDiagConfig() = XmlObject();
    diagConfigRead = false;
  }
}

extern "C" {

std::int32_t dvmIsEmberlin() { return isDefined("EMBERLIN") ? 1 : 0; }

std::int32_t dvmIsDiagsCD() { return isDefined("OSTREL_CD") ? 1 : 0; }

std::int32_t dvmIsOnline() { return (!dvmIsEmberlin() && !dvmIsDiagsCD()) ? 1 : 0; }

std::int32_t dvmIsFactory() { return rootHasChild("factory") ? 1 : 0; }

std::int32_t dvmIsTrebuk() { return rootHasChild("trebuk") ? 1 : 0; }

std::int32_t dvmIsSurveyOnly() {
  dvmLoadDiagConfig();
  const char* environment = dvmIsFactory()   ? "factory"
                            : dvmIsDiagsCD() ? "diagscd"
                            : dvmIsEmberlin() ? "emberlin"
                                              : "online";
  const XmlObject& config = dvmDiagConfig();
  return (config.getValue("mode/@surveyOnly", "") == "1" && config.getValue("mode/@envior", "") == environment)
             ? 1
             : 0;
}

std::int32_t dvmUseHealthDriver() {
  dvmLoadDiagConfig();
  return dvmDiagConfig().getValue("vm/@healthDriver", "") == "0" ? 0 : 1;
}

std::int32_t dvmIsWinPE() {
  if (winPeState == 2) {
    // The simulated registry is part of the machine description; a description that cannot be read
    // counts like a key that does not open.
    bool opens = false;
    try {
      opens = vm::MachineDescription::current().hasRegistryKey(
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPe");
    } catch (const std::exception& error) {
      debugPrint("%s\n", error.what());
    }
    winPeState = opens ? 0 : 1;
  }
  return winPeState == 0 ? 1 : 0;
}

}  // extern "C"

namespace vm::detail {
void resetDiagConfigForTests() {
  dvmDiagConfig() = XmlObject();
  diagConfigLoaded = false;
  diagConfigRead = false;
  diagConfigText.clear();
}
}  // namespace vm::detail
