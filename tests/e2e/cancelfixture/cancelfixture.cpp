// A component library exporting the eight functions of a component without the framework, whose
// cancelTest raises its own exception type to the caller instead of answering. Its "promptTest" asks the
// operator until an answer comes; a cancel raised inside the host's callback unwinds into the test, which
// then ends canceled. An answer the host gives is never freed here: it stays the host's.
#include <cstring>
#include <string>

#include "fixturecomponent.h"

namespace {

using fixturecomponent::contains;
using fixturecomponent::keep;

using Callback = const char* (*)(const char*);
Callback hostCallback = nullptr;

struct FixtureCanceled {};

std::string runPromptTest() {
  try {
    while (hostCallback) {
      const char* answer = hostCallback("<diagPrompt caption=\"Fixture\" type=\"text\">Press a key</diagPrompt>\n");
      if (answer && std::strstr(answer, "promptResponse"))
        return "<testResult device=\"fixture0\" test=\"promptTest\" currentState=\"passed\"/>";
    }
  } catch (const FixtureCanceled&) {
    return "<testResult device=\"fixture0\" test=\"promptTest\" currentState=\"canceled\"/>";
  }
  return "<testResult device=\"fixture0\" test=\"promptTest\" currentState=\"failed\"/>";
}

}  // namespace

FIXTURE_EXPORT void InitializeTCTranslator(const char*) {}
FIXTURE_EXPORT bool IsInitialized() { return true; }

FIXTURE_EXPORT const char* SetCallback(Callback callback) {
  hostCallback = callback;
  return "OK";
}

FIXTURE_EXPORT void FreeLastSetCallbackResult() {}

FIXTURE_EXPORT const char* ExecuteXMLCommand(const char* command) {
  if (contains(command, "<cancelTest")) throw FixtureCanceled();
  if (contains(command, "<id"))
    return keep("<idResult><device name=\"fixture0\" class=\"fixture\"/></idResult>");
  if (contains(command, "<runTest")) return keep(runPromptTest());
  return keep("");
}
