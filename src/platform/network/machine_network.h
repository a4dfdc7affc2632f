// What the machine's network adapters are: one tree, read from the description above the platform
// layer (vm/hardware/machinenetwork.h) and installed here. The NDIS endpoint of each adapter
// (network/ndis_adapter.cpp), its SetupAPI node with its driver key (windows/setupapi.cpp) and its TCP/IP
// registry key are views of it; nothing of it is kept in the machine state.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A fault of one object identifier: the request fails, or answers with another length.
struct NdisFault {
  std::uint32_t oid = 0;
  bool fails = false;
  // The length the answer claims (-1: the object's own).
  int length = -1;
};

// What an adapter's vendor libraries answer (the 14E4 row's management library, the 8086 row's kit).
struct AdapterDiagnostics {
  // Statuses by vendor test id (0 passes); ids without an entry pass.
  std::map<unsigned, std::uint32_t> statuses;
  // The management library: chip class (4 and 101 the 5706 class, 5 the 57710 class), link status
  // (4 active) and line speed code (3 1000 Mbit/s) of the NIC information record.
  std::uint32_t chipClass = 1;
  std::uint32_t linkStatus = 4;
  std::uint32_t lineSpeed = 3;
  // Firmware texts of the records (boot code 1 and 2, PXE, UMP, iSCSI, NCSI; the general record's
  // revision, PXE, management version and flags; the ASF table's revision).
  std::string bootCode1, bootCode2, pxe, ump, iscsi, ncsi;
  std::string firmware, management, asf;
  std::uint32_t managementFlags = 0;
  // Statuses of the library's initialisation, the diagnostic mode, a driver suspend and a resume.
  std::uint32_t initStatus = 0, initDiagStatus = 0, suspendStatus = 0, resumeStatus = 0;
  // The kit lists the adapter (an 8086 adapter it does not know is left out).
  bool kitListed = true;
  // How often the NIC information record was read: a driver's link polls, counted where a clock
  // cannot tell them under load.
  mutable std::uint32_t nicInfoReads = 0;
};

struct NetworkAdapter {
  // The adapter's PCI function; a virtual adapter has none and names its parent adapter instead.
  int bus = -1;
  int device = -1;
  int function = -1;
  int parent = -1;
  // A virtual adapter's instance id (a PCI one has its function's).
  std::string instanceId;
  std::string description;
  std::array<std::uint8_t, 6> mac{};
  // An adapter that is registered for the interface class but gone opens nothing.
  bool present = true;
  bool link = false;
  // The link comes up only after this many media-state queries of one process.
  int linkUpAfter = 0;
  std::uint64_t speedBitsPerSecond = 0;
  // The firmware version in the form its vendor's row gives ("2.7.3100", "4.2.17", "1.0.69", a text);
  // an Intel adapter may give its raw version word instead (-1: none).
  std::string firmware;
  std::int64_t firmwareWord = -1;
  // A non-zero status the Intel control device answers with.
  std::uint32_t intelStatus = 0;
  bool wakeOnLan = false;
  // The interface GUID, the driver key's NetCfgInstanceId, with its braces.
  std::string guid;
  std::string ipv4;
  bool dhcp = false;
  std::string dhcpServer;
  std::string driver;
  // The legacy bus type SetupAPI gives (5 PCI); -1 makes the property unreadable.
  int legacyBusType = 5;
  // Texts answered without their NUL (the Emulex version, the Intel control device's name).
  bool textsWithoutNul = false;
  std::vector<NdisFault> faults;
  AdapterDiagnostics diagnostics;
  // A host adapter (read only): its interface name and the sysfs directory it came from.
  std::string hostInterface;
  // A host adapter's maker as the PCI ID list names its vendor; empty when it does not.
  std::string vendorName;
};

struct MachineNetwork {
  std::vector<NetworkAdapter> adapters;
  // Taken from this host (nothing is ever changed on it).
  bool host = false;
  // The peers of a simulated machine's adapters, on loopback: the NIC hub (its discovery and request
  // ports) and the file server's port. A host machine's tests keep the real segment's values.
  std::string hubAddress = "127.0.0.1";
  int hubDiscoveryPort = 65212;
  int hubRequestPort = 65213;
  std::string serverAddress = "127.0.0.1";
  int serverPort = 80;
  // The operating system refuses a power-off or shutdown request.
  bool refusePowerOff = false;
  // The status the kit's connection to its driver answers with (0: connected).
  std::uint32_t kitConnectionStatus = 0;
  // The adapters of the description left out because they are damaged, each naming the adapter and why.
  std::vector<std::string> descriptionErrors;
};

void setMachineNetwork(std::shared_ptr<const MachineNetwork> network);
std::shared_ptr<const MachineNetwork> machineNetwork();

// "\\.\" and the adapter's GUID: the name its NDIS endpoint opens by, which its interface path also
// reaches.
std::string ndisAdapterName(const NetworkAdapter& adapter);
// The adapter's node in the device tree ends its interface path with "\" and its GUID, so that the path
// names the adapter, not the interface class.
std::string ndisInterfacePath(const std::string& instanceId, const NetworkAdapter& adapter);
// The registry key of the adapter's TCP/IP settings.
std::string tcpipInterfaceKey(const std::string& guid);
// A value of a TCP/IP interface key as the registry would give it (REG_DWORD texts in decimal, the first
// string of a multi-string); false for a key or value the tree does not have.
bool networkRegistryValue(const std::string& fullPath, const std::string& name, std::string& data);

// Brings the interface of a simulated adapter (named by its GUID, the driver key's NetCfgInstanceId)
// up or down. The name is data: nothing runs a command. The change is recorded in the machine state
// ("network-interfaces", one "name up|down" line each). A host adapter, or a name of no adapter, is
// refused: false.
bool setAdapterInterfaceState(const std::string& interfaceName, bool up);
// The recorded changes, oldest first.
std::vector<std::string> adapterInterfaceChanges();

// The PCI vendor id of an adapter (a virtual one's from its parent); 0 when unknown.
std::uint16_t adapterPciVendor(const MachineNetwork& network, const NetworkAdapter& adapter);

// A vendor library took an adapter's driver off it or gave it back ("network-drivers": "GUID suspended"
// or "GUID resumed"), or switched an adapter's LED ("network-leds": "GUID on|off <scaled ms>").
bool recordAdapterDriver(const NetworkAdapter& adapter, bool suspended);
bool recordAdapterLed(const NetworkAdapter& adapter, bool on);
std::vector<std::string> adapterDriverChanges();
std::vector<std::string> adapterLedChanges();
// Whether the adapter's LED was last switched on (none recorded: off).
bool adapterLedLit(const NetworkAdapter& adapter);

}  // namespace platform
