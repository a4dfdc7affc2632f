// The C interface that every bare fixture component of the end-to-end tests shares: answers are kept
// until the host frees them, and Initialize/Uninitialize do nothing. Include it in one file per library.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fixturecomponent {

// The answers not yet freed, the latest last.
inline std::vector<char*> results;

// A copy of the text that stays valid until the host frees it.
inline const char* keep(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  results.push_back(copy);
  return copy;
}

inline bool contains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

}  // namespace fixturecomponent

FIXTURE_EXPORT void Initialize(const char*) {}
FIXTURE_EXPORT void Uninitialize(const char*) {}

FIXTURE_EXPORT void FreeLastExecuteXMLCommandResult() {
  auto& results = fixturecomponent::results;
  if (results.empty()) return;
  std::free(results.back());
  results.pop_back();
}
