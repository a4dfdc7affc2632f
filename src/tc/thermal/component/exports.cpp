// The component's C interface. Each export but the last checks that a set-up has run and forwards to the
// adapter; exceptions pass to the host, which is built to catch them.
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/component/setup.h"
#include "tc/thermal/component/tcadapter.h"

namespace {

boost::shared_ptr<TC_Adapter> checkedAdapter(const char* exportName) {
  boost::shared_ptr<TC_Adapter> adapter = tcAdapter();
  if (!adapter) throw std::runtime_error(std::string(exportName) + "(): tcAdapter not initialized");
  return adapter;
}

// The "OK" texts handed out and not yet freed, newest last.
std::mutex okTextsMutex;
std::vector<char*> okTexts;

}  // namespace

#define THERMAL_EXPORT extern "C" __attribute__((visibility("default")))

THERMAL_EXPORT void InitializeTCTranslator(const char* language) {
  setupTC_Adapter();
  checkedAdapter("InitializeTCTranslator")->initializeTranslator(language ? language : "");
}

THERMAL_EXPORT void Initialize(const char* configuration) {
  checkedAdapter("Initialize")->initialize(configuration ? configuration : "");
}

THERMAL_EXPORT void Uninitialize(const char* configuration) {
  checkedAdapter("Uninitialize")->uninitialize(configuration ? configuration : "");
  releaseDeviceConnections();
}

THERMAL_EXPORT bool IsInitialized() { return checkedAdapter("IsInitialized")->isInitialized(); }

THERMAL_EXPORT const char* ExecuteXMLCommand(const char* command) {
  return checkedAdapter("ExecuteXMLCommand")->executeXML_Command(command ? command : "").c_str();
}

THERMAL_EXPORT const char* SetCallback(TC_Callback callback) {
  checkedAdapter("SetCallback")->setCallback(callback);
  char* ok = new char[3];
  std::memcpy(ok, "OK", 3);
  std::lock_guard<std::mutex> guard(okTextsMutex);
  okTexts.push_back(ok);
  return ok;
}

THERMAL_EXPORT void FreeLastExecuteXMLCommandResult() {
  checkedAdapter("FreeLastExecuteXMLCommandResult")->freeLastExecuteXML_CommandResult();
}

// Frees the newest "OK" that SetCallback handed out; nothing when none is left.
THERMAL_EXPORT void FreeLastSetCallbackResult() {
  std::lock_guard<std::mutex> guard(okTextsMutex);
  if (okTexts.empty()) return;
  delete[] okTexts.back();
  okTexts.pop_back();
}
