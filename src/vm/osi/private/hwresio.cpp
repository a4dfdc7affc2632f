#include "vm/osi/private/hwresio.h"

#include <boost/format.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsmutex.h"
#include "common/xml/xmlobject.h"
#include "vm/osi/hwresourceviewer.h"

namespace {

// Kept for the life of the process; a component library that is unloaded takes it with it.
struct ViewerHolder {
  VHardwareResourceViewer* viewer = nullptr;
  ~ViewerHolder() { DestroyHardwareResourceViewer(viewer); }
} holder;
VHardwareResourceViewer*& viewerHolder = holder.viewer;
std::string summaryCache;

WindowsMutex captionTableMutex;
constexpr unsigned long captionTableWaitMs = 9999;
const char* const captionTable[][2] = {
    {"class", "Class"},          {"bus", "Bus"},           {"detached", "Detached"},
    {"driver", "Driver"},        {"vendorId", "Vendor ID"}, {"deviceId", "Device ID"},
    {"subVendorId", "Subvendor ID"}, {"subDeviceId", "Subdevice ID"}, {"pciType", "PCI Type"},
};

constexpr std::size_t propertyTextLimit = 128;

HardwareResourceDevice* deviceAt(std::uint32_t index) {
  if (!EnsureResourceViewer() || index >= viewerHolder->deviceCount()) return nullptr;
  return viewerHolder->device(index);
}

// Cut at a whole character, as the texts are UTF-8.
void copyCut(char* target, std::size_t size, const char* text) {
  if (size == 0) return;
  const std::size_t length = wholeCharacterCut(text, size - 1);
  std::memcpy(target, text, length);
  target[length] = '\0';
}

std::string rangeText(const char* format, std::uint64_t start, std::uint64_t end) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
  return text;
}

XmlObject& addPropertyElement(XmlObject& parent, const std::string& name, const std::string& propertyClass,
                              const std::string& caption, const std::string& value, int filterKind) {
  XmlObject property;
  property.setName("property");
  property.setAttribute("name", name.c_str());
  if (!propertyClass.empty()) property.setAttribute("class", propertyClass.c_str());
  property.setAttribute("caption", caption.c_str());
  property.setAttribute("value", value.c_str());
  property.setFilterFlag(filterKind);
  return *parent.addChild(std::move(property));
}

}  // namespace

bool EnsureResourceViewer() {
  if (viewerHolder == nullptr) viewerHolder = CreateHardwareResourceViewer();
  return viewerHolder != nullptr;
}

void ReleaseResourceViewer() { DestroyHardwareResourceViewer(viewerHolder); }

void SetResourceViewer(VHardwareResourceViewer* viewer) {
  ReleaseResourceViewer();
  viewerHolder = viewer;
}

std::uint32_t GetResourceDeviceCount() {
  return EnsureResourceViewer() ? static_cast<std::uint32_t>(viewerHolder->deviceCount()) : 0;
}

bool GetResourceDevice(std::uint32_t device, char buffer[resourceDeviceBufferSize]) {
  const HardwareResourceDevice* record = deviceAt(device);
  if (record == nullptr) return false;
  copyCut(buffer, resourceDeviceNameSize, record->name);
  buffer[resourceDeviceNameSize] = static_cast<char>(record->systemDevice);
  buffer[resourceDeviceNameSize + 1] = static_cast<char>(record->phantomDevice);
  return true;
}

std::uint32_t GetDeviceResourceCount(std::uint32_t device) {
  const HardwareResourceDevice* record = deviceAt(device);
  return record ? static_cast<std::uint32_t>(record->resources.count()) : 0;
}

bool GetDeviceResource(std::uint32_t device, std::uint32_t resource, HardwareResourceRecord& out) {
  const HardwareResourceDevice* record = deviceAt(device);
  if (record == nullptr || resource >= record->resources.count()) return false;
  const HardwareResource* source = record->resource(resource);
  out.kind = source->kind;
  out.reserved = 0;
  out.number = source->number;
  out.start = source->start;
  out.end = source->end;
  return true;
}

std::uint32_t GetDeviceDriverCount(std::uint32_t device) {
  const HardwareResourceDevice* record = deviceAt(device);
  return record ? static_cast<std::uint32_t>(record->drivers.count()) : 0;
}

bool GetDeviceDriver(std::uint32_t device, std::uint32_t driver, char buffer[resourceDriverBufferSize]) {
  const HardwareResourceDevice* record = deviceAt(device);
  if (record == nullptr || driver >= record->drivers.count()) return false;
  const HardwareResourceDriver* source = record->driver(driver);
  copyCut(buffer, 256, source->name);
  copyCut(buffer + 256, 256, source->description);
  return true;
}

std::uint32_t GetDevicePropertyCount(std::uint32_t device) {
  const HardwareResourceDevice* record = deviceAt(device);
  return record ? static_cast<std::uint32_t>(record->properties.count()) : 0;
}

bool GetDeviceProperty(std::uint32_t device, std::uint32_t property, std::size_t size, char* key, char* value) {
  const HardwareResourceDevice* record = deviceAt(device);
  if (record == nullptr || property >= record->properties.count() || size == 0) return false;
  const HardwareResourceProperty* source = record->property(property);
  copyCut(key, size, source->key);
  copyCut(value, size, source->value);
  return true;
}

bool FindDeviceProperty(std::uint32_t device, std::size_t size, const char* key, char* value) {
  const HardwareResourceDevice* record = deviceAt(device);
  if (record == nullptr || size == 0) return false;
  for (std::size_t i = 0; i < record->properties.count(); ++i) {
    const HardwareResourceProperty* source = record->property(i);
    if (compareStringsNoCase(source->key, key, 0) == 0) {
      copyCut(value, size, source->value);
      return true;
    }
  }
  return false;
}

std::string GetResourceTypeName(std::uint32_t kind) {
  static const char* const names[] = {"IRQ", "DMA", "I/O", "MEM"};
  std::string name = getLocalizedString(kind >= 1 && kind <= 4 ? names[kind - 1] : "Unknown");
  return name.substr(0, 32);
}

std::string GetResourcePropertyCaption(const std::string& key) {
  std::unique_ptr<WindowsMutexLock> hold;
  try {
    hold = std::make_unique<WindowsMutexLock>(captionTableMutex, captionTableWaitMs);
  } catch (const std::runtime_error&) {
    // The wait gave up; the table is never changed, so the lookup goes on.
  }
  for (const auto& entry : captionTable)
    if (key == entry[0]) return getLocalizedString(entry[1]);
  return getLocalizedString(key);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& propertyClass,
                          const std::string& caption, const char* format, std::uint64_t argument, int filterKind) {
  addPropertyElement(parent, name, propertyClass, caption, (boost::format(format) % argument).str(), filterKind);
}

void AddFormattedProperty(XmlObject& parent, const std::string& name, const std::string& propertyClass,
                          const std::string& caption, const char* format, const std::string& argument,
                          int filterKind) {
  addPropertyElement(parent, name, propertyClass, caption, (boost::format(format) % argument).str(), filterKind);
}

std::string GetHardwareResourceSummary() {
  if (!summaryCache.empty()) return summaryCache;
  XmlObject root;
  root.setName("structure");
  root.setAttribute("name", "osHWResources");
  root.setAttribute("caption", getLocalizedString("Operating System Hardware Resource Summary").c_str());
  const std::string yes = getLocalizedString("Yes"), no = getLocalizedString("No");
  std::uint32_t devices = GetResourceDeviceCount();
  for (std::uint32_t i = 0; i < devices; ++i) {
    char buffer[resourceDeviceBufferSize] = {};
    if (!GetResourceDevice(i, buffer)) continue;
    std::uint32_t resources = GetDeviceResourceCount(i), drivers = GetDeviceDriverCount(i),
                  properties = GetDevicePropertyCount(i);
    if (resources == 0 && drivers == 0) continue;
    XmlObject device;
    device.setName("structure");
    device.setAttribute("name", ("regDevice" + std::to_string(i)).c_str());
    device.setAttribute("caption", buffer);
    bool system = buffer[resourceDeviceNameSize] != 0, phantom = buffer[resourceDeviceNameSize + 1] != 0;
    if (system || phantom) device.setAttribute("techDetail", "1");
    AddFormattedProperty(device, "systemDevice", "flag", getLocalizedString("System Device"), "%s",
                         system ? yes : no, 0);
    AddFormattedProperty(device, "phantomDevice", "flag", getLocalizedString("Phantom Device"), "%s",
                         phantom ? yes : no, 0);
    for (std::uint32_t r = 0; r < resources; ++r) {
      HardwareResourceRecord record;
      if (!GetDeviceResource(i, r, record)) continue;
      std::string caption = GetResourceTypeName(record.kind);
      switch (record.kind) {
        case resourceKindIrq:
          AddFormattedProperty(device, "IRQ" + std::to_string(record.number), "IRQ", caption, "%u",
                               std::uint64_t{record.number}, 0);
          break;
        case resourceKindDma:
          AddFormattedProperty(device, "DMA" + std::to_string(record.number), "DMA", caption, "%u",
                               std::uint64_t{record.number}, 0);
          break;
        case resourceKindIo:
          AddFormattedProperty(device, rangeText("IO%04llxh%04llxh", record.start, record.end), "IO", caption, "%s",
                               rangeText("%04llxh-%04llxh", record.start, record.end), 0);
          break;
        case resourceKindMemory:
          AddFormattedProperty(device, rangeText("MEM%04llxh%04llxh", record.start, record.end), "MEM", caption,
                               "%s", rangeText("%04llxh-%04llxh", record.start, record.end), 0);
          break;
        default:
          break;
      }
    }
    for (std::uint32_t d = 0; d < drivers; ++d) {
      char driver[resourceDriverBufferSize] = {};
      if (!GetDeviceDriver(i, d, driver) || compareStringsNoCase(driver, "Unknown", 0) == 0) continue;
      XmlObject& property = addPropertyElement(device, driver, "driver", getLocalizedString("Driver"), driver, 0);
      property.setAttribute("description", driver + 256);
    }
    for (std::uint32_t p = 0; p < properties; ++p) {
      char key[propertyTextLimit] = {}, value[propertyTextLimit] = {};
      if (!GetDeviceProperty(i, p, propertyTextLimit, key, value)) continue;
      std::string caption = GetResourcePropertyCaption(key);
      if (compareStringsNoCase(caption, "Driver", 0) == 0 && compareStringsNoCase(value, "Unknown", 0) == 0) continue;
      addPropertyElement(device, key, "", caption, value, 0);
    }
    root.addChild(std::move(device));
  }
  std::ostringstream text;
  root.write(text);
  summaryCache = text.str();
  return summaryCache;
}

void ForgetHardwareResourceSummary() { summaryCache.clear(); }
