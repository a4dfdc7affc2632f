// A discovered device's caption and description by its type, identifier and property values, and the
// location of a drive.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "tc/thermal/descriptors/descriptormanagers.h"

class DiscoveryRepository;
class PCI_BoardsFileReader;

class DeviceDescriptorManagerImpl : public DeviceDescriptorManager {
 public:
  // None owned; each must outlive the manager.
  DeviceDescriptorManagerImpl(UserMessageStringifier* stringifier, DiscoveryRepository* repository,
                              PCI_BoardsFileReader* boards);
  // A type without a rule: the identifier and no description.
  std::string getCaption(const DiscoveredDevice& device) const override;
  std::string getDescription(const DiscoveredDevice& device) const override;
  // Connector, enclosure and bay of a drive, then the storage controller it hangs from.
  std::string getLocation(const DiscoveredDevice& device) const override;
  // The board list's name for the device's PCI ids; false (description untouched) when it names none
  // or the ids cannot be read.
  bool getDescription_PCI_Boards(const DiscoveredDevice& device, std::string& description) const;

 private:
  std::string text(std::uint64_t key, std::initializer_list<std::string> arguments = {}) const;
  // ", " and the slot of the first storage-controller parent that has one; nothing without.
  std::string slotSuffix(const DiscoveredDevice& device) const;
  std::string controllerCaption(const DiscoveredDevice& controller) const;
  std::string controllerLocation(const DiscoveredDevice& controller) const;

  UserMessageStringifier* stringifier_;
  DiscoveryRepository* repository_;
  PCI_BoardsFileReader* boards_;
};
