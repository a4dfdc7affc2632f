// The operating system's devices and the interrupts, DMA channels, I/O and memory ranges assigned to
// each, as a device manager lists them. Built once, in the viewer's constructor; never refreshed.
#pragma once

#include <cstdint>
#include <string>

#include "common/streams/pointerarray.h"

inline constexpr std::uint32_t resourceKindIrq = 1;
inline constexpr std::uint32_t resourceKindDma = 2;
inline constexpr std::uint32_t resourceKindIo = 3;
inline constexpr std::uint32_t resourceKindMemory = 4;

struct HardwareResource {
  std::uint32_t kind = 0;
  std::uint32_t reserved = 0;
  // Interrupts and DMA channels.
  std::uint32_t number = 0;
  // I/O and memory ranges, the end inclusive.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct HardwareResourceDriver {
  char name[256] = {};
  char description[256] = {};
};

struct HardwareResourceProperty {
  char key[255] = {};
  char value[4096] = {};
};

class HardwareResourceDevice {
 public:
  explicit HardwareResourceDevice(const std::string& deviceName);
  // Deletes every resource, driver and property block.
  ~HardwareResourceDevice();
  HardwareResourceDevice(const HardwareResourceDevice&) = delete;
  HardwareResourceDevice& operator=(const HardwareResourceDevice&) = delete;

  HardwareResource* resource(std::size_t index) const { return static_cast<HardwareResource*>(resources.at(index)); }
  HardwareResourceDriver* driver(std::size_t index) const {
    return static_cast<HardwareResourceDriver*>(drivers.at(index));
  }
  HardwareResourceProperty* property(std::size_t index) const {
    return static_cast<HardwareResourceProperty*>(properties.at(index));
  }

  char name[256] = {};
  std::uint8_t systemDevice = 0;
  std::uint8_t phantomDevice = 0;
  PointerArray resources;
  PointerArray drivers;
  PointerArray properties;
};

class VHardwareResourceViewer {
 public:
  VHardwareResourceViewer() = default;
  virtual ~VHardwareResourceViewer();
  VHardwareResourceViewer(const VHardwareResourceViewer&) = delete;
  VHardwareResourceViewer& operator=(const VHardwareResourceViewer&) = delete;

  std::size_t deviceCount() const { return devices.count(); }
  HardwareResourceDevice* device(std::size_t index) const {
    return static_cast<HardwareResourceDevice*>(devices.at(index));
  }
  // The first device named so, or that has a "device" or "driver" property whose value begins the
  // name; else a new one (name cut to 255 characters) at the end.
  HardwareResourceDevice* FindOrAddDevice(const std::string& displayName);
  HardwareResourceDevice* FindDevice(const std::string& deviceName) const;
  // A device of that name whose "class" property is "NETWORK".
  bool IsNetworkDevice(const std::string& deviceName) const;

 protected:
  PointerArray devices;
};

class VWinHardwareResourceViewer : public VHardwareResourceViewer {
 public:
  VWinHardwareResourceViewer() = default;
  ~VWinHardwareResourceViewer() override;
  virtual void InterpretValue(const std::string& keyPath, const std::string& valueName, const std::uint8_t* data,
                              std::uint32_t size, std::uint32_t type);
  virtual void BeginKey();
  virtual void EndKey();
  // The registry reader: every subkey below the root key's path, depth first; the values of each subkey
  // the key filter lets through (empty: all; else its name, without regard to case) go to the hooks.
  void WalkRegistry(const std::string& rootKey, const std::string& path);
  void ReadKeyValues(const std::string& rootKey, const std::string& keyName, const std::string& keyPath);

 protected:
  std::string keyFilter;
};

// Filled from the device tree's logical configurations. Where the machine's hardware is this host's
// (`<pci source="host">`), the tree is the host's: sysfs and proc (platform/machine/device_resources.h).
class CM32HardwareResourceViewer : public VWinHardwareResourceViewer {
 public:
  CM32HardwareResourceViewer();
  ~CM32HardwareResourceViewer() override;
};

// By the operating system's version: the device-tree viewer from NT 5 on, else an empty viewer.
VHardwareResourceViewer* CreateHardwareResourceViewer();
void DestroyHardwareResourceViewer(VHardwareResourceViewer*& holder);

const char* GetResourceKindName(std::uint32_t kind);
// Every double quote becomes the byte 94h, in place.
char* ReplaceDoubleQuotes(char* text);
