// The user-interface library's display-settings calls ("User32.DLL": EnumDisplaySettingsA,
// ChangeDisplaySettingsA) and the 156-byte mode record they exchange, as the system calls them; and the
// display mode each adapter is in, which the drawing and DirectDraw stand-ins read. Simulated
// (video/display_settings.cpp) over the machine's graphics adapters: the primary display is the adapter
// marked primary (else the first), "\\.\DISPLAYn" is adapter n - 1, the registry's mode is an adapter's
// first listed mode. A mode set is a "mode <adapter> WxHxbits@Hz" line of the machine state `video`, and
// every change and return is logged there as "<scaled ms> mode <adapter> ..." (the last 200).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/library.h"
#include "platform/video/machine_video.h"

namespace displaysettings {

inline constexpr const char* userLibrary = "User32.DLL";
inline constexpr const char* enumDisplaySettingsEntry = "EnumDisplaySettingsA";
inline constexpr const char* changeDisplaySettingsEntry = "ChangeDisplaySettingsA";

// The mode record (DEVMODEA): little-endian fields at these offsets.
inline constexpr std::size_t devModeSize = 156;
inline constexpr std::size_t dmDeviceName = 0;  // 32 bytes, NUL-terminated
inline constexpr std::size_t dmDeviceNameBytes = 32;
inline constexpr std::size_t dmSize = 36;         // 16-bit
inline constexpr std::size_t dmDriverExtra = 38;  // 16-bit
inline constexpr std::size_t dmFields = 40;
inline constexpr std::size_t dmBitsPerPel = 104;
inline constexpr std::size_t dmPelsWidth = 108;
inline constexpr std::size_t dmPelsHeight = 112;
inline constexpr std::size_t dmDisplayFlags = 116;
inline constexpr std::size_t dmDisplayFrequency = 120;
// The smallest record these calls read or fill: up to the frequency.
inline constexpr std::size_t smallestDevMode = dmDisplayFrequency + 4;

// dmFields bits.
inline constexpr std::uint32_t dmFieldBitsPerPel = 0x40000;
inline constexpr std::uint32_t dmFieldPelsWidth = 0x80000;
inline constexpr std::uint32_t dmFieldPelsHeight = 0x100000;
inline constexpr std::uint32_t dmFieldDisplayFlags = 0x200000;
inline constexpr std::uint32_t dmFieldDisplayFrequency = 0x400000;

// ChangeDisplaySettingsA flags.
inline constexpr std::uint32_t cdsUpdateRegistry = 0x1;
inline constexpr std::uint32_t cdsTest = 0x2;
inline constexpr std::uint32_t cdsFullscreen = 0x4;
inline constexpr std::uint32_t cdsGlobal = 0x8;
inline constexpr std::uint32_t cdsNoReset = 0x10000000;
inline constexpr std::uint32_t cdsReset = 0x40000000;

// ChangeDisplaySettingsA results.
inline constexpr std::int32_t dispChangeSuccessful = 0;
inline constexpr std::int32_t dispChangeFailed = -1;
inline constexpr std::int32_t dispChangeBadMode = -2;
inline constexpr std::int32_t dispChangeNotUpdated = -3;
inline constexpr std::int32_t dispChangeBadFlags = -4;
inline constexpr std::int32_t dispChangeBadParam = -5;

// EnumDisplaySettingsA's mode numbers beside the list's indexes.
inline constexpr std::uint32_t enumCurrentSettings = 0xFFFFFFFFu;
inline constexpr std::uint32_t enumRegistrySettings = 0xFFFFFFFEu;

// EnumDisplayDevicesA and its 424-byte record (DISPLAY_DEVICEA): the adapters, then each adapter's
// monitors; and the graphics vendor's display library that attaches an adapter to the desktop.
inline constexpr const char* enumDisplayDevicesEntry = "EnumDisplayDevicesA";
inline constexpr std::size_t displayDeviceSize = 424;
inline constexpr std::size_t ddCb = 0, ddDeviceName = 4, ddDeviceString = 36, ddStateFlags = 164, ddDeviceId = 168,
                             ddDeviceKey = 296;
inline constexpr std::size_t ddNameBytes = 32, ddStringBytes = 128;
inline constexpr std::uint32_t displayAttachedToDesktop = 0x1, displayPrimaryDevice = 0x4,
                               displayMirroringDriver = 0x8, displayRemote = 0x4000000;
inline constexpr std::uint32_t monitorActive = 0x1, monitorAttached = 0x2;
inline constexpr const char* displayLibrary = "ActDisplay.dll";
inline constexpr const char* activateEntry = "ActivateDeactivateDisplay";
using EnumDisplayDevicesFunction = int (*)(const char* device, std::uint32_t index, void* displayDevice,
                                           std::uint32_t flags);
using ActivateDisplayFunction = int (*)(const char* deviceName, int attach);

// The display device name of adapter n (from 0): "\\.\DISPLAY<n + 1>".
std::string displayDeviceName(std::size_t adapter);

// The entry points as the library exports them.
using EnumDisplaySettingsFunction = int (*)(const char* deviceName, std::uint32_t modeNumber, void* devMode);
using ChangeDisplaySettingsFunction = std::int32_t (*)(void* devMode, std::uint32_t flags);

}  // namespace displaysettings

namespace platform {

// The adapter of the primary display; none without a simulated adapter (no section, or a host's).
std::optional<std::size_t> primaryDisplayAdapter();
// The adapter's mode now: its "mode" line, else the registry's; none for no such simulated adapter.
std::optional<VideoMode> currentDisplayMode(std::size_t adapter);
std::optional<VideoMode> registryDisplayMode(std::size_t adapter);
// Whether the adapter's description lists the mode among the ones that never set.
bool isDeadMode(const GraphicsAdapter& adapter, const VideoMode& mode);
// Puts the adapter in one of its modes (the registry's mode drops its line) and logs it; false when it
// cannot be recorded.
bool setDisplayMode(std::size_t adapter, const VideoMode& mode);
// The display-settings entry points of the "User32.DLL" stand-in, and the display library's.
StandInSymbols displaySettingsSymbols();
StandInSymbols displayLibrarySymbols();
// Whether the adapter is part of the desktop: the primary and an adapter with a monitor are, until the
// display library detaches them ("attach N 0|1" in `video`, each change logged).
bool adapterAttached(std::size_t adapter);
// The logged changes of the `video` item, oldest first: "<scaled ms> mode <adapter> ...".
std::vector<std::string> displayModeChanges();

}  // namespace platform
