/*
 * Translates between device ids and their type names through one table, in which a name's position
 * in the list is its id. Both directions read that table, by key from id to name and by a scan
 * from name to id, and both throw when nothing matches. Streaming a device type goes through the
 * same lookup, so it can throw too.
 */
#include "tc/thermal/base/devicetype.h"

#include <map>
#include <stdexcept>

namespace {

// Built once, on first use, and only read afterwards.
const std::map<int, std::string>& typeNames() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together, and the returned reference stays good for as long as the static lives.
  static const std::map<int, std::string> names = [] {
    // Order is meaning here: batteryModule is 0, hardDrive is 12 and the last entry is 55, the
    // value of DeviceType::UNSUPPORTED. A name inserted or removed before the end shifts the ids
    // after it and parts that constant from its name.
    const char* const list[] = {"batteryModule",
                                "backplane",
                                "bmcDevice",
                                "bpNVMe",
                                "discoveryServiceInterface",
                                "expressBaySwitch",
                                "hardDriveOtherPort",
                                "fanSlot",
                                "fanGroup",
                                "fibreChannelAdapter",
                                "fibreChannelPort",
                                "flashDrive",
                                "hardDrive",
                                "internalHealthLED_Device",
                                "powerSupplyGroup",
                                "tresmark",
                                "ioAccelerator",
                                "keyboard",
                                "logicalDrive",
                                "mouse",
                                "nonDiskDevice",
                                "nvmeDrive",
                                "nvmePassThroughCard",
                                "oaStorageExpander",
                                "offlinePhysicalDrive",
                                "opticalDrive",
                                "powerManagementPIC",
                                "powerSlot",
                                "powerSupply",
                                "processorPackage",
                                "processorSubsystem",
                                "rdxRemovableDrive",
                                "removableDrive",
                                "redundantSupplyMode",
                                "sasCable",
                                "sdCard",
                                "pennock",
                                "pennocks",
                                "storageController",
                                "storageControllerCache",
                                "storageControllerCacheBackupPower",
                                "storageEnclosure",
                                "storageEnclosureCoolingFan",
                                "storageEnclosure_Port_A1_SAS_Connector",
                                "storageEnclosure_Port_A2_SAS_Connector",
                                "storageEnclosure_Port_B1_SAS_Connector",
                                "storageEnclosure_Port_B2_SAS_Connector",
                                "storageEnclosurePowerSupply",
                                "storageEnclosureProcessor",
                                "storageEnclosureTemperatureSensor",
                                "storageExpander",
                                "tapeDrive",
                                "temp",
                                "trustedPlatformModule",
                                "uidDevice",
                                "UNSUPPORTED"};
    std::map<int, std::string> table;
    int id = 0;
    for (const char* name : list) table.emplace(id++, name);
    return table;
  }();
  return names;
}

}  // namespace

std::string DeviceType::toString(int deviceTypeID) {
  const auto& names = typeNames();
  const auto found = names.find(deviceTypeID);
  // The constructor takes any int unchecked, so an id such as 56 or -1 is first noticed here.
  if (found == names.end())
    throw std::invalid_argument("DeviceType::toString(): deviceTypeID not found in map of known TypeNames");
  return found->second;
}

DeviceType DeviceType::fromString(const std::string& typeName) {
  // The table is keyed by id, so a name is found by walking it in id order. Case counts: "fanslot"
  // does not match "fanSlot".
  for (const auto& [id, name] : typeNames())
    if (name == typeName) return DeviceType(id);
  throw std::invalid_argument("DeviceType::fromString(): typeName not found in list of known TypeNames");
}

// The name is looked up before anything is written, so an unknown id throws and leaves the stream
// without partial output.
std::ostream& operator<<(std::ostream& out, const DeviceType& type) { return out << DeviceType::toString(type); }
