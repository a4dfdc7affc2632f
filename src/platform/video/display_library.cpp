// "atipdlxx.dll", the graphics vendor's display library, over the adapters whose drivers answer it, and
// the desktop's display devices it is found among. A configuration switches the adapter's outputs on
// and off in the `video` state; a host's adapters are never found.
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/video/display_settings.h"
#include "platform/video/video_libraries.h"

namespace platform {
namespace {

// The adapter at a display index whose driver answers the library, with the tree it belongs to.
struct Found {
  // Shares ownership of the tree that adapter points into, so the raw pointer stays valid as long
  // as this Found lives.
  std::shared_ptr<const MachineVideo> video;
  const GraphicsAdapter* adapter = nullptr;
  const GraphicsAdapter* operator->() const { return adapter; }
  // Tests the adapter, not the tree: a Found may hold a description and still count as not found.
  explicit operator bool() const { return adapter != nullptr; }
};
// No description, a host's description, an index outside the list and an adapter without the
// library all give the same empty answer, so callers need one failure path.
Found libraryAdapter(int index) {
  Found found{machineVideo()};
  if (!found.video || found.video->host || index < 0 || static_cast<std::size_t>(index) >= found.video->adapters.size())
    return found;
  const GraphicsAdapter& a = found.video->adapters[static_cast<std::size_t>(index)];
  if (a.displayLibrary) found.adapter = &a;
  return found;
}

// Returns 0 for success. A non-null adapterId is written even on failure, with 0. Bus 1, device 0
// gives 0x10020100.
int getAdapterId(int displayIndex, std::uint32_t* adapterId) {
  if (!adapterId) return 1;
  const Found a = libraryAdapter(displayIndex);
  *adapterId = a ? 0x1002u << 16 | static_cast<std::uint32_t>(a->bus) << 8 | a->device : 0;
  return a ? 0 : 1;
}

// Here 1 means success and 0 failure, the reverse of getAdapterId. Ordinal 2 yields the mask 4;
// ordinals above 31 are refused because the shift would leave the 32-bit mask.
int enumDisplays(int adapter, int ordinal, std::uint32_t* display) {
  const Found a = libraryAdapter(adapter);
  if (!a || !display || ordinal < 0 || static_cast<std::size_t>(ordinal) >= a->outputs.size() || ordinal > 31) return 0;
  *display = 1u << ordinal;
  return 1;
}

int getConnectedDisplays(int, std::uint32_t* connected) {
  if (connected) *connected = 0;
  return 0;
}

// Writes both counts or neither, since the checks come before the first write.
int getCapabilities(int adapter, std::uint32_t* capabilities, std::uint32_t* displayCount) {
  const Found a = libraryAdapter(adapter);
  if (!a || !capabilities || !displayCount) return 1;
  *capabilities = static_cast<std::uint32_t>(a->outputs.size());
  *displayCount = static_cast<std::uint32_t>(a->outputs.size());
  return 0;
}

int getConfiguration(int, std::uint32_t, std::uint32_t*) { return 1; }

// Only the first 32-bit word of the configuration is read, hence the minimum of 4 bytes; further
// words are ignored.
int setConfiguration(int adapter, std::uint32_t bytes, const std::uint32_t* configuration) {
  const Found a = libraryAdapter(adapter);
  if (!a || !configuration || bytes < 4 || a->outputs.empty()) return 1;
  // One bit per output. With two outputs, 3 passes (3 >> 2 is 0) and 4 is refused (4 >> 2 is 1).
  // The size test skips the shift at 32 outputs or more, where it would be undefined.
  const std::uint32_t active = configuration[0];
  // The set must keep a display on and name only displays the adapter has.
  if (active == 0 || (a->outputs.size() < 32 && active >> a->outputs.size())) return 1;
  const bool recorded = updateMachineState(currentWriteDirectory(), videoStateItem, [&](std::string& content, bool) {
    // The closing space keeps adapter 1 from matching the lines of adapter 10.
    const std::string prefix = "output " + std::to_string(adapter) + " ";
    std::string kept, line;
    std::istringstream lines(content);
    while (std::getline(lines, line))
      if (line.compare(0, prefix.size(), prefix) != 0) kept += line + "\n";
    // Writes a line for each output the mask can address, off ones included: mask 1 with two
    // outputs records the first as on and the second as off.
    for (std::size_t i = 0; i < a->outputs.size() && i < 32; ++i)
      kept += prefix + a->outputs[i].name + (active >> i & 1 ? " on" : " off") + "\n";
    content = kept;
    return true;
  });
  return recorded ? 0 : 1;
}

// Deduces the signature so that functions of different types fit one symbol table; a caller must
// cast the address back to the exact type before calling.
template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

// False for an index past the last adapter lets a caller count up from 0 until the list ends.
bool enumDisplayDevices(std::uint32_t index, DisplayDevice& device) {
  const auto video = machineVideo();
  if (!video || video->host || index >= video->adapters.size()) return false;
  const auto primary = primaryDisplayAdapter();
  device.deviceName = displaysettings::displayDeviceName(index);
  device.deviceString = video->adapters[index].description;
  device.stateFlags = displayAttachedToDesktop | (primary && *primary == index ? displayPrimaryDevice : 0);
  return true;
}

// Lines come back whole, prefix included; the item's other lines, such as display modes, are
// passed over.
std::vector<std::string> displayOutputStates() {
  std::vector<std::string> out;
  for (const std::string& line : machineStateLines(videoStateItem))
    if (line.rfind("output ", 0) == 0) out.push_back(line);
  return out;
}

void installDisplayLibrary(const MachineVideo* video) {
  StandInSymbols symbols = {{"ATIDL_GetAdapterID", fn(&getAdapterId)},       {"EnumDisplays", fn(&enumDisplays)},
                            {"GetConnectedDisplays", fn(&getConnectedDisplays)}, {"GetCapabilities", fn(&getCapabilities)},
                            {"SetConfiguration", fn(&setConfiguration)},     {"GetConfiguration", fn(&getConfiguration)}};
  // erase invalidates the current iterator, so the loop continues from the one it returns and
  // steps forward only when the entry stays.
  for (auto it = symbols.begin(); it != symbols.end();)
    it = exportMissing(video, videolibraries::displayLibrary, it->first) ? symbols.erase(it) : std::next(it);
  registerStandInModule(videolibraries::displayLibrary, symbols);
  // A null video is allowed: the symbols are registered either way, and this flag tells whether
  // the module counts as absent.
  setModuleAbsent(videolibraries::displayLibrary, !video || video->host);
}

}  // namespace platform
