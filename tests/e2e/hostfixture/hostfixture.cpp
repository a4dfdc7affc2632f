// A bare component library for the host's tests: the C interface without the framework. It answers
// id/cdmID with one device, passes every test but "crashTest", which kills the process, and on load
// leaves a marker file (HOSTFIXTURE_MARKER) so a test can tell whether the host loaded it at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::vector<char*> results;

const char* keep(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  results.push_back(copy);
  return copy;
}

bool contains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

__attribute__((constructor)) void markLoaded() {
  if (const char* marker = std::getenv("HOSTFIXTURE_MARKER")) {
    if (std::FILE* f = std::fopen(marker, "w")) std::fclose(f);
  }
}

}  // namespace

FIXTURE_EXPORT void Initialize(const char*) {}
FIXTURE_EXPORT void Uninitialize(const char*) {}

FIXTURE_EXPORT const char* ExecuteXMLCommand(const char* command) {
  if (contains(command, "<cdmID") || contains(command, "<id"))
    return keep("<discovery component=\"fixture\"><device name=\"fixture0\" class=\"fixture\"/></discovery>");
  if (contains(command, "<runTest") && contains(command, "test=\"crashTest\"")) std::abort();
  if (contains(command, "<runTest"))
    return keep("<testResult device=\"fixture0\" test=\"okTest\" currentState=\"passed\"><output>ok</output></testResult>");
  return keep("");
}

FIXTURE_EXPORT void FreeLastExecuteXMLCommandResult() {
  if (results.empty()) return;
  std::free(results.back());
  results.pop_back();
}
