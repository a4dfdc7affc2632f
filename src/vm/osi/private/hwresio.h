// The operating system's hardware resource summary ("osHWResources"), built once per process from the
// one process-wide resource viewer, and the index-based accessors it reads the viewer through. The
// serial component reads its ports from the same summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vm/osi/hwresourceviewer.h"

class XmlObject;

// What GetDeviceResource fills: the viewer's own record.
using HardwareResourceRecord = HardwareResource;

// The name area of GetResourceDevice's buffer; the two flag bytes follow it.
inline constexpr std::size_t resourceDeviceNameSize = 256;
inline constexpr std::size_t resourceDeviceBufferSize = resourceDeviceNameSize + 2;
// GetDeviceDriver's buffer: the name, then 256 bytes on the description.
inline constexpr std::size_t resourceDriverBufferSize = 512;

bool EnsureResourceViewer();
void ReleaseResourceViewer();
// For tests: the viewer the accessors read, in place of the factory's (the holder takes it).
void SetResourceViewer(VHardwareResourceViewer* viewer);

std::uint32_t GetResourceDeviceCount();
bool GetResourceDevice(std::uint32_t device, char buffer[resourceDeviceBufferSize]);
std::uint32_t GetDeviceResourceCount(std::uint32_t device);
bool GetDeviceResource(std::uint32_t device, std::uint32_t resource, HardwareResourceRecord& record);
std::uint32_t GetDeviceDriverCount(std::uint32_t device);
bool GetDeviceDriver(std::uint32_t device, std::uint32_t driver, char buffer[resourceDriverBufferSize]);
std::uint32_t GetDevicePropertyCount(std::uint32_t device);
bool GetDeviceProperty(std::uint32_t device, std::uint32_t property, std::size_t size, char* key, char* value);
bool FindDeviceProperty(std::uint32_t device, std::size_t size, const char* key, char* value);

// The summary's XML text; the first call's text is kept and returned by every later one.
std::string GetHardwareResourceSummary();
// For tests: forgets the kept summary.
void ForgetHardwareResourceSummary();
std::string GetResourceTypeName(std::uint32_t kind);
std::string GetResourcePropertyCaption(const std::string& key);
// A "property" whose value is the format applied to one argument.
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& propertyClass,
                          const std::string& caption, const char* format, std::uint64_t argument, int filterKind);
void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& propertyClass,
                          const std::string& caption, const char* format, const std::string& argument,
                          int filterKind);
