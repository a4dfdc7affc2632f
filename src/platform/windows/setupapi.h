// The device installation service and the Configuration Manager as the system asks them: device sets by
// setup class or device interface, typed registry properties of a device, the interface paths (which open
// the device's node, platform/machine/device.h), and the device tree (instance id, parent, child, sibling).
//
// Nothing on this platform keeps such a tree, so it is one tree derived from the machine: the PCI
// functions (each under the bridge whose bus range holds its bus, else under the root bus) and the
// storage tree's drives under their controller's function. A test may install a tree of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/device_resources.h"
#include "platform/machine/machine_hardware.h"
#include "platform/network/machine_network.h"
#include "platform/storage/machine_storage.h"

namespace platform {

// Registry property codes.
inline constexpr std::uint32_t spdrpDeviceDesc = 0;
inline constexpr std::uint32_t spdrpHardwareId = 1;
inline constexpr std::uint32_t spdrpDriver = 9;
inline constexpr std::uint32_t spdrpClass = 7;
inline constexpr std::uint32_t spdrpMfg = 11;
inline constexpr std::uint32_t spdrpFriendlyName = 12;
inline constexpr std::uint32_t spdrpLocationInformation = 13;
inline constexpr std::uint32_t spdrpUiNumber = 16;
inline constexpr std::uint32_t spdrpLegacyBusType = 20;
inline constexpr std::uint32_t spdrpEnumeratorName = 22;

// Registry value types.
inline constexpr std::uint32_t regNone = 0;
inline constexpr std::uint32_t regSz = 1;
inline constexpr std::uint32_t regExpandSz = 2;
inline constexpr std::uint32_t regDword = 4;
inline constexpr std::uint32_t regMultiSz = 7;

// Set flags.
inline constexpr std::uint32_t digcfPresent = 0x2;
inline constexpr std::uint32_t digcfAllClasses = 0x4;
inline constexpr std::uint32_t digcfProfile = 0x8;
inline constexpr std::uint32_t digcfDeviceInterface = 0x10;

// The service's error codes (its last error).
inline constexpr int setupErrorInvalidData = 13;
inline constexpr int setupErrorInvalidHandle = 6;
inline constexpr int setupErrorInvalidParameter = 87;
inline constexpr int setupErrorInsufficientBuffer = 122;
inline constexpr int setupErrorNoMoreItems = 259;
inline constexpr int setupErrorNoSuchDevinst = static_cast<int>(0xE000020B);

// The Configuration Manager's results (crNoSuchValue: a property the node does not have).
inline constexpr std::uint32_t crSuccess = 0;
inline constexpr std::uint32_t crInvalidDevnode = 0x05;
inline constexpr std::uint32_t crNoSuchDevnode = 0x0D;
inline constexpr std::uint32_t crFailure = 0x13;
inline constexpr std::uint32_t crNoMoreLogConf = 0x0E;
inline constexpr std::uint32_t crBufferSmall = 0x1A;
inline constexpr std::uint32_t crNoSuchValue = 0x25;

// A device node's status bits and the problem code of a device the hardware has switched off.
inline constexpr std::uint32_t dnDriverLoaded = 0x2;
inline constexpr std::uint32_t dnStarted = 0x8;
inline constexpr std::uint32_t dnHasProblem = 0x400;
inline constexpr std::uint32_t cmProbHardwareDisabled = 29;

// Kinds of logical configuration.
inline constexpr std::uint32_t allocLogConf = 2;
inline constexpr std::uint32_t bootLogConf = 3;
inline constexpr std::uint32_t forcedLogConf = 4;

// Setup classes and device interfaces the storage tree's drives have.
inline constexpr const char* guidDevclassDiskDrive = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* guidDevclassCdrom = "{4D36E965-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* guidDevclassFloppyDisk = "{4D36E980-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* guidDevclassTapeDrive = "{6D807884-7D21-11CF-801C-08002BE10318}";
inline constexpr const char* guidDevinterfaceDisk = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
inline constexpr const char* guidDevinterfaceCdrom = "{53F56308-B6BF-11D0-94F2-00A0C91EFB8B}";
inline constexpr const char* guidDevinterfaceFloppy = "{53F56311-B6BF-11D0-94F2-00A0C91EFB8B}";
inline constexpr const char* guidDevinterfaceTape = "{53F5630B-B6BF-11D0-94F2-00A0C91EFB8B}";

struct DeviceProperty {
  std::uint32_t type = regSz;
  // The value's bytes as the registry keeps them (texts with their NUL, a multi-string ending in two).
  std::vector<std::uint8_t> data;
};

struct DeviceNode {
  std::string instanceId;
  std::string classGuid;
  // Device interfaces the device exposes (GUIDs); one interface path serves them all.
  std::vector<std::string> interfaces;
  std::string interfacePath;
  // The node of the device I/O layer the interface path opens ("\\.\PHYSICALDRIVE1").
  std::string opens;
  std::map<std::uint32_t, DeviceProperty> properties;
  // Index of the parent in the tree; -1 for the root.
  int parent = -1;
  // What the node is on the machine: a PCI function (bus << 8 | device << 3 | function) or a drive
  // (index of the storage tree's target); -1 for neither.
  int pciAddress = -1;
  int target = -1;
  // What the machine makes fail: reading these properties, and every Configuration Manager call.
  std::vector<std::uint32_t> failingProperties;
  bool failsConfigurationManager = false;
  // Its problem code (0 for none) and logical configurations by kind, each its resources in order.
  std::uint32_t problem = 0;
  std::map<std::uint32_t, std::vector<DeviceResource>> configurations;
  // The values of its driver key (a network adapter's NetCfgInstanceId); none: the key does not open.
  std::map<std::string, std::string> driverKey;

  // A text or multi-string (entries joined by NULs) property.
  void setText(std::uint32_t code, const std::string& text, std::uint32_t type = regSz);
  void setMultiText(std::uint32_t code, const std::vector<std::string>& entries);
  void setDword(std::uint32_t code, std::uint32_t value);
};

struct DeviceTree {
  // Parents come before their children.
  std::vector<DeviceNode> nodes;
  // Class or interface GUIDs whose sets do not open.
  std::vector<std::string> failingSets;
};

// The instance id the operating system gives a PCI function: the described one, else made from its
// identifiers and place.
std::string pciInstanceId(const PciFunctionInfo& function, const std::uint8_t space[256]);
// "\\?\" and the instance id with "#" for "\", a "#" and the interface GUID, in lower case.
std::string interfacePathOf(const std::string& instanceId, const std::string& interfaceGuid);
// The base address registers a header of this type holds: six for a device, two for a bridge, one for a
// CardBus bridge; a reserved type's layout is unknown, so none.
int pciBarCount(const std::uint8_t space[256]);
// The ranges and interrupt line a function's configuration space allocates: the memory and I/O ranges of
// its base address registers in register order (of the sizes given, else the usual ones), then its
// interrupt.
std::vector<DeviceResource> pciAllocatedResources(const std::uint8_t space[256], const std::vector<std::uint64_t>& barSizes);
// The tree of the machine's PCI functions (with their configuration space and allocated resources), its
// legacy devices, USB root hubs and the devices below them (each controller's function exposing the host
// controller interface and naming its driver key; a switched-off device and what lies below it absent),
// storage and network adapters (each PCI one's function exposes the NDIS LAN interface;
// a virtual one is a node of its own under its parent adapter, or the root bus).
DeviceTree deriveDeviceTree(const MachineHardware* hardware, const MachineStorage* storage,
                            const MachineNetwork* network = nullptr);

// Serves the WMI classes of the tree (disk, optical and diskette drives, Plug and Play entities, buses,
// controllers, their associations and allocated resources, logical disks, system slots) in root\cimv2;
// described objects of these classes give way, but for logical disks, which are served only while the
// description lists none.
void installStorageWmiProviders();

// Installs a tree (null: the machine's, derived when asked). Thread-safe.
void setDeviceTree(std::shared_ptr<const DeviceTree> tree);
std::shared_ptr<const DeviceTree> currentDeviceTree();
// The node that an interface path opens, or empty.
std::string deviceNodeOfInterfacePath(const std::string& path);

// A device instance handle (0 is none).
using DevInst = std::uint32_t;

struct DeviceInfoSet;

struct DeviceInfoData {
  DevInst devInst = 0;
  std::string classGuid;
};

struct DeviceInterfaceData {
  std::string interfaceGuid;
  DevInst devInst = 0;
};

// The last error of the calling thread's SetupAPI call.
int setupLastError();

// A set of present devices: of one setup class, or (digcfDeviceInterface) exposing one interface, or
// (digcfAllClasses) all; with an enumerator ("PCI"), only the devices whose instance id it begins. Null
// when it cannot be opened.
DeviceInfoSet* setupDiGetClassDevs(const std::string& guid, std::uint32_t flags, const std::string& enumerator = {});
void setupDiDestroyDeviceInfoList(DeviceInfoSet* set);
bool setupDiEnumDeviceInfo(const DeviceInfoSet* set, std::uint32_t index, DeviceInfoData& data);
// Copies the value into `buffer` when it fits; `type` and `required` (when given) are set on success and
// when the buffer is too small (error 122). A property the device does not have fails with 13.
bool setupDiGetDeviceRegistryProperty(const DeviceInfoSet* set, const DeviceInfoData& data, std::uint32_t code,
                                      std::uint32_t* type, std::uint8_t* buffer, std::uint32_t size,
                                      std::uint32_t* required);
// The index-th interface of that class among the set's devices (`device` null), or of one device.
bool setupDiEnumDeviceInterfaces(const DeviceInfoSet* set, const DeviceInfoData* device, const std::string& guid,
                                 std::uint32_t index, DeviceInterfaceData& data);
// The interface's path, NUL included, into `buffer` when it fits (else error 122 with `required`).
bool setupDiGetDeviceInterfaceDetail(const DeviceInfoSet* set, const DeviceInterfaceData& data, char* buffer,
                                     std::uint32_t size, std::uint32_t* required, DeviceInfoData* device);

// A value of the device's driver key (SetupDiOpenDevRegKey, then a value read); false when the key does
// not open (error 13) or has no such value (error 2).
bool setupDiGetDriverKeyValue(const DeviceInfoSet* set, const DeviceInfoData& data, const std::string& name,
                              std::string& value);

// The Configuration Manager on the same tree.
std::uint32_t cmGetDeviceId(DevInst devInst, char* buffer, std::uint32_t size);
std::uint32_t cmGetParent(DevInst& parent, DevInst devInst);
std::uint32_t cmGetChild(DevInst& child, DevInst devInst);
std::uint32_t cmGetSibling(DevInst& sibling, DevInst devInst);
// An empty identifier locates the root of the tree.
std::uint32_t cmLocateDevNode(DevInst& devInst, const std::string& instanceId);
// The node's status bits (dnHasProblem when it has a problem) and problem code.
std::uint32_t cmGetDevNodeStatus(std::uint32_t& status, std::uint32_t& problem, DevInst devInst);
// A registry property of the node by its SetupAPI code (the Configuration Manager's CM_DRP_ code is
// that plus one): copied into `buffer` when it fits, `size` set to its length either way.
std::uint32_t cmGetDevNodeRegistryProperty(DevInst devInst, std::uint32_t code, std::uint32_t* type, std::uint8_t* buffer,
                                           std::uint32_t& size);
// The resources of the node's logical configuration of one kind, in order; crNoMoreLogConf when it has
// none of that kind.
std::uint32_t cmGetLogConf(DevInst devInst, std::uint32_t kind, std::vector<DeviceResource>& resources);

}  // namespace platform
