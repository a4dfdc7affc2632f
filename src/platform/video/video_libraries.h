// The graphics vendors' and test makers' libraries the video tests load by name, as stand-ins over the
// machine's graphics adapters, and the desktop's display-device enumeration they start from. Each
// library lacks the exports the `video` section's `missing` names ("VRAM.DLL:DeleteVRAMTest ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/video/machine_video.h"

namespace videolibraries {

// "VRAM.DLL" (video/vram_library.cpp): create, launch, delete; 0 is failure. The launch writes and reads
// back its patterns over the primary adapter's memory, at most the section's `vramTestBytes`.
inline constexpr const char* vramLibrary = "VRAM.DLL";
using VramFunction = int (*)();

// "atipdlxx.dll" (video/display_library.cpp): the adapters marked `displayLibrary`; their outputs in
// order are the displays (the first the front one, the second the back one). A configuration keeps the
// displays of its first value's bits active (1 front, 2 back) and is recorded in `video` as
// "output <adapter> <name> on|off".
inline constexpr const char* displayLibrary = "atipdlxx.dll";
using GetAdapterIdFunction = int (*)(int displayIndex, std::uint32_t* adapterId);
using EnumDisplaysFunction = int (*)(int adapter, int ordinal, std::uint32_t* display);
using GetConnectedDisplaysFunction = int (*)(int zero, std::uint32_t* connected);
using GetCapabilitiesFunction = int (*)(int adapter, std::uint32_t* capabilities, std::uint32_t* displayCount);
using SetConfigurationFunction = int (*)(int adapter, std::uint32_t bytes, const std::uint32_t* configuration);

}  // namespace videolibraries

namespace platform {

// EnumDisplayDevicesA(NULL, index): "\\.\DISPLAYn" of adapter n - 1, its description, attached to the
// desktop (1) and, for the primary one, primary (4). False past the last; a host's adapters have none.
inline constexpr std::uint32_t displayAttachedToDesktop = 1;
inline constexpr std::uint32_t displayPrimaryDevice = 4;
struct DisplayDevice {
  std::string deviceName;
  std::string deviceString;
  std::uint32_t stateFlags = 0;
};
bool enumDisplayDevices(std::uint32_t index, DisplayDevice& device);

// Registers the libraries over the tree (graphics_adapter.cpp calls them when a tree is installed).
void installVramLibrary(const MachineVideo* video);
void installDisplayLibrary(const MachineVideo* video);
// Where the last launch of "VRAM.DLL" found memory that did not keep a pattern ("00000000h reads
// FFFFFF7Fh after FFFFFFFFh"); empty when none did since the machine was installed.
std::string vramFailure();
// The `output` lines of the `video` state: "output <adapter> <name> on|off".
std::vector<std::string> displayOutputStates();

}  // namespace platform
