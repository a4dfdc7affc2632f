// What the code under fuzzing writes (locks, the machine state, recordings) never reaches the system's
// default write directory, and targets running side by side never share one.
#include "fuzzwritedir.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Plain characters: the removal at exit runs after the static objects are gone.
char directory[64];

}  // namespace

const char* fuzzWriteDirectory() { return directory; }

// In memory where the machine has it: some targets rewrite and sync a state file at every input.
__attribute__((constructor(101))) static void makeFuzzWriteDirectory() {
  const char* pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/ostrelfuzz.XXXXXX" : "/tmp/ostrelfuzz.XXXXXX";
  std::strcpy(directory, pattern);
  if (!::mkdtemp(directory)) std::abort();
  ::setenv("OSTRELWRITEDIR", directory, 1);
}

__attribute__((destructor)) static void removeFuzzWriteDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}
