// The stand-in of the disc-labelling library: its four exports answer from the installed description.
#include "platform/removable/disc_labelling.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/process/library.h"

namespace platform {
namespace {

std::mutex labellingMutex;
std::shared_ptr<const DiscLabellingDescription> installed;
// The media checks since the library was last prepared.
std::atomic<std::size_t> launches{0};

std::shared_ptr<const DiscLabellingDescription> current() {
  std::lock_guard<std::mutex> guard(labellingMutex);
  return installed;
}

void createTest() { launches = 0; }
void deleteTest() {}

std::int32_t launchTest(std::int32_t, char* text) {
  auto library = current();
  if (!library) return 0;
  if (text && !library->text.empty()) {
    const std::size_t n = std::min(library->text.size(), labelling::textSize - 1);
    std::memcpy(text, library->text.data(), n);
    text[n] = '\0';
  }
  const std::size_t turn = launches++;
  if (library->launchResults.empty()) return 0;
  return library->launchResults[std::min(turn, library->launchResults.size() - 1)];
}

std::int32_t checkDrives(char* list, std::int32_t size) {
  auto library = current();
  if (!library || !list || size <= 0) return 0;
  const auto bytes = static_cast<std::size_t>(size);
  std::memset(list, 0, bytes);
  std::int32_t count = 0;
  for (const std::string& name : library->drives) {
    const std::size_t at = static_cast<std::size_t>(count) * labelling::driveNameSize;
    if (count == static_cast<std::int32_t>(labelling::driveSlots) || at + labelling::driveNameSize > bytes) break;
    std::memcpy(list + at, name.data(), std::min(name.size(), labelling::driveNameSize - 1));
    ++count;
  }
  return count;
}

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

namespace sim {

void installDiscLabelling(std::shared_ptr<const DiscLabellingDescription> library) {
  StandInSymbols symbols = {{"CreateInklumeTest", fn(&createTest)},
                            {"LaunchInklumeTest", fn(&launchTest)},
                            {"DeleteInklumeTest", fn(&deleteTest)},
                            {"CheckInklumeDrive", fn(&checkDrives)}};
  const bool present = library != nullptr;
  if (library)
    for (const std::string& name : library->missingExports) symbols.erase(name);
  {
    std::lock_guard<std::mutex> guard(labellingMutex);
    installed = std::move(library);
  }
  registerStandInModule(labelling::libraryName, symbols);
  setModuleAbsent(labelling::libraryName, !present);
}

}  // namespace sim
}  // namespace platform
