// The C interface that every bare fixture component of the end-to-end tests shares: answers are kept
// until the host frees them, Initialize does nothing and Uninitialize leaves a state file where it is
// asked to save one. Include it in one file per library.
#pragma once

#include <cstdio>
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

// Set by a fixture that failed as a component that could not initialise does: it has nothing to save.
inline bool nothingToSave = false;

}  // namespace fixturecomponent

FIXTURE_EXPORT void Initialize(const char*) {}
// Asked to save, a fixture leaves a state file (it has no state), replaced whole as components do.
FIXTURE_EXPORT void Uninitialize(const char* init) {
  static const char key[] = "persistentFilename=\"";
  const char* at = init ? std::strstr(init, key) : nullptr;
  if (!at || fixturecomponent::nothingToSave) return;
  at += sizeof key - 1;
  const char* end = std::strchr(at, '"');
  if (!end || end == at) return;
  const std::string path(at, end);
  const std::string temporary = path + ".fixture";
  if (FILE* file = std::fopen(temporary.c_str(), "w")) {
    std::fputs("fixture\n", file);
    if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
  }
}

FIXTURE_EXPORT void FreeLastExecuteXMLCommandResult() {
  auto& results = fixturecomponent::results;
  if (results.empty()) return;
  std::free(results.back());
  results.pop_back();
}
