// What the machine's graphics adapters are: one tree, read from the description above the platform
// layer (vm/hardware/machinevideo.h) and installed here. Win32_VideoController, the video device map,
// each adapter's driver key, the display enumeration and the Direct3D probe library are views of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct VideoMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t hertz = 0;
};

struct VideoMonitor {
  // The E-EDID bytes, whole blocks of 128 as the description's blob gives them (unchecked here: a
  // damaged one is a fault the readers must see).
  std::vector<std::uint8_t> edid;
  // The instance is started (its Control subkey is there).
  bool active = true;
  // Never answers on the display bus (no EDID reaches the registry).
  bool silent = false;
  // The instance's Device Parameters and LogConf subkeys are there.
  bool deviceParameters = true;
  bool logConf = true;
};

struct VideoOutput {
  std::string name;
  bool hasMonitor = false;
  VideoMonitor monitor;
};

struct GraphicsAdapter {
  // The display function (class 03h) this adapter is.
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t function = 0;
  std::string description;
  std::string compatibility;
  // What WMI's AdapterRAM says (0 sends the reader to the driver key) and what the driver key's
  // MemorySize holds (absent when -1).
  std::uint64_t adapterRam = 0;
  std::int64_t registryMemory = -1;
  std::string biosText;
  // The plug-and-play id WMI gives; empty for the function's own instance id.
  std::string pnpDeviceId;
  std::vector<VideoMode> modes;
  bool primary = false;
  // The Direct3D generation the adapter's driver offers (9: the probe library loads).
  int d3d = 0;
  std::vector<VideoOutput> outputs;
  // Faults the screen tests meet: a stuck pixel ("x,y,rrggbb"), modes that never set, a stuck bit of
  // video memory (bit number, -1 none).
  std::string stuckPixel;
  std::vector<std::string> deadModes;
  int memoryFault = -1;
  // Its driver answers the graphics vendor's display library.
  bool displayLibrary = false;
};

// An add-on DVI card's display model key (NA-389 or SI-164, as the registry spells it).
struct AimModel {
  std::string model;
  std::string instance;
  bool active = true;
};

struct MachineVideo {
  std::vector<GraphicsAdapter> adapters;
  std::vector<AimModel> aimModels;
  // Taken from this host, read only.
  bool host = false;
  // The test libraries' exports left out, "library:export" each, and the video memory test's cap.
  std::vector<std::string> missingExports;
  std::uint64_t vramTestBytes = 1u << 20;
  // The adapters of the description left out because they are damaged, each naming the adapter and why
  // (a monitor's EDID file by its path).
  std::vector<std::string> descriptionErrors;
};
// Runs the hook on the installed tree now and on each one installed later (the libraries built outside
// this one register their stand-ins so).
void addMachineVideoHook(void (*hook)(const MachineVideo* video));
// Whether the section leaves the library's export out.
bool exportMissing(const MachineVideo* video, const std::string& library, const std::string& name);

void setMachineVideo(std::shared_ptr<const MachineVideo> video);
// Null when the machine has no video section.
std::shared_ptr<const MachineVideo> machineVideo();

// The adapter's mode text, WxHxbits@Hz.
std::string videoModeText(const VideoMode& mode);
// A monitor's display model from its EDID (the three letters and the product code, "SQN0110"); empty
// when the EDID is too short to carry them.
std::string monitorModelOf(const std::vector<std::uint8_t>& edid);

// The machine state item "video" holds what the system set on the adapters, one line each ("mode 0
// 800x600x16@60", "power 0 standby", ...). Returning to the registry's display mode drops every "mode"
// line; false when it cannot be recorded, and on a host machine, whose displays nothing changes.
inline constexpr const char* videoStateItem = "video";
bool restoreRegistryDisplayMode();

// A value of the registry's video views: its type (the registry's REG_ numbers) and its bytes.
struct VideoRegistryValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};
// The views' keys: the device map, the adapters' driver keys and the display enumeration.
bool videoRegistryKeyExists(const std::string& fullPath);
bool videoRegistrySubkeys(const std::string& fullPath, std::vector<std::string>& names);
bool videoRegistryValues(const std::string& fullPath, std::vector<VideoRegistryValue>& values);

}  // namespace platform
