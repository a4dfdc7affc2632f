// Queries of the device tree over one device information set: above all the PCI functions of the machine
// as header records, read only from the texts the system keeps for each device (its hardware ids and its
// location), never from configuration space; and the interface, parent and node-property lookups.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tc/thermal/os/setupdi.h"

namespace PCI {

// The identity of one PCI function; the three reserved fields are always 0.
class PCI_Header {
 public:
  PCI_Header() = default;
  PCI_Header(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t vendorID, std::uint16_t deviceID,
             std::uint16_t subsystemVendorID, std::uint16_t subsystemID, std::uint8_t revisionID, std::uint8_t baseClass,
             std::uint8_t subClass, std::uint8_t programmingInterface)
      : bus_(bus), device_(device), function_(function), vendorID_(vendorID), deviceID_(deviceID),
        subsystemVendorID_(subsystemVendorID), subsystemID_(subsystemID), revisionID_(revisionID),
        baseClass_(baseClass), subClass_(subClass), programmingInterface_(programmingInterface) {}
  std::uint8_t getBus() const { return bus_; }
  std::uint8_t getDevice() const { return device_; }
  std::uint8_t getFunction() const { return function_; }
  std::uint16_t getVendorID() const { return vendorID_; }
  std::uint16_t getDeviceID() const { return deviceID_; }
  std::uint16_t getSubsystemVendorID() const { return subsystemVendorID_; }
  std::uint16_t getSubsystemID() const { return subsystemID_; }
  std::uint8_t getRevisionID() const { return revisionID_; }
  std::uint8_t getBaseClass() const { return baseClass_; }
  std::uint8_t getSubClass() const { return subClass_; }
  std::uint8_t getProgrammingInterface() const { return programmingInterface_; }
  std::uint8_t getReserved(int index) const { return reserved_[index]; }

 private:
  std::uint8_t bus_ = 0, device_ = 0, function_ = 0;
  std::uint16_t vendorID_ = 0, deviceID_ = 0, subsystemVendorID_ = 0, subsystemID_ = 0;
  std::uint8_t revisionID_ = 0, baseClass_ = 0, subClass_ = 0, programmingInterface_ = 0;
  std::uint8_t reserved_[3] = {0, 0, 0};
};

}  // namespace PCI

class WindowsBrowser {
 public:
  using Filter = std::function<bool(const PCI::PCI_Header&)>;
  WindowsBrowser() = default;
  WindowsBrowser(const WindowsBrowser&) = delete;
  WindowsBrowser& operator=(const WindowsBrowser&) = delete;
  virtual ~WindowsBrowser() = default;
  virtual std::vector<PCI::PCI_Header> getPCI_Headers(const Filter& filter) = 0;
  virtual std::vector<std::string> getInterfaceDevicePaths(const ClassGuid& interfaceClass) = 0;
  virtual std::vector<std::vector<std::string>> getDeviceRegistryPropertyStrings(std::uint32_t property) = 0;
  virtual bool systemParametersInfo(std::uint32_t action, std::uint32_t parameter, void* data) = 0;
  virtual std::vector<std::string> getInterfaceDeviceProperty(const ClassGuid& interfaceClass, std::uint32_t property,
                                                              const std::string& devicePath) = 0;
  virtual bool getInterfaceDeviceInfo(const std::string& devicePath, platform::DeviceInfoData& device,
                                      const ClassGuid& interfaceClass) = 0;
  virtual bool getParentInstance(platform::DevInst device, platform::DevInst& parent) = 0;
  // `property` is a Configuration Manager code (the installation service's code plus one).
  virtual bool getDevNodeRegistryProperty(platform::DevInst device, std::uint32_t property, std::string& text) = 0;
};

class WindowsBrowserImpl : public WindowsBrowser {
 public:
  explicit WindowsBrowserImpl(std::shared_ptr<SetupDi> deviceSet);
  // Every function whose hardware ids and location have the expected form, in the set's order; a device
  // whose ids or location cannot be read is left out (traced), a location number above 255 is
  // std::invalid_argument. "PCI Slot n (PCI bus ...)" is read inside the parentheses.
  std::vector<PCI::PCI_Header> getPCI_Headers(const Filter& filter) override;
  std::vector<std::string> getInterfaceDevicePaths(const ClassGuid& interfaceClass) override;
  // One entry per device with a non-empty value; a device without the property is the set's error.
  std::vector<std::vector<std::string>> getDeviceRegistryPropertyStrings(std::uint32_t property) override;
  // Nothing on these roads asks the system's parameters: always false.
  bool systemParametersInfo(std::uint32_t action, std::uint32_t parameter, void* data) override;
  std::vector<std::string> getInterfaceDeviceProperty(const ClassGuid& interfaceClass, std::uint32_t property,
                                                      const std::string& devicePath) override;
  bool getInterfaceDeviceInfo(const std::string& devicePath, platform::DeviceInfoData& device,
                              const ClassGuid& interfaceClass) override;
  bool getParentInstance(platform::DevInst device, platform::DevInst& parent) override;
  bool getDevNodeRegistryProperty(platform::DevInst device, std::uint32_t property, std::string& text) override;

  // A property's bytes cut at every NUL; bytes after the last NUL are dropped.
  static std::vector<std::string> splitStrings(const std::vector<std::uint8_t>& bytes);

 private:
  // The position of the path in the interface list, or -1.
  long positionOfPath(const ClassGuid& interfaceClass, const std::string& devicePath);
  std::shared_ptr<SetupDi> set_;
};
