// Discovery state of the storage library, one copy per process. The component's state file carries all
// of it, so a component restored from its state file finds the discovery state of the process that
// saved it.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"

// A SCSI port that has an I/O address; 8 bytes in the state file.
struct ScsiPortAddress {
    std::uint8_t port = 0;
    std::uint32_t ioAddress = 0;
    bool operator==(const ScsiPortAddress&) const = default;
};

inline constexpr std::size_t reservedBlockSize = 65664;

// The PCI summary document, replaced by every identification.
extern XmlObject g_pciSummary;
// Carried through the state file as read; nothing else uses them.
extern std::vector<PersistentByProxy*> g_reservedObjects;
extern std::array<std::uint8_t, reservedBlockSize> g_reservedBlock;
// The SCSI port I/O-address list, read once from the registry.
extern bool g_portAddressesLoaded;
extern std::vector<ScsiPortAddress> g_portAddresses;
// SCSI ports already claimed by an array-controller driver.
extern std::set<std::int32_t> g_claimedScsiPorts;

class iptstream;
class optstream;

// A count read from the state file, refused unless that many elements of the given size fit in what is
// left: a damaged count never sizes a list.
std::uint64_t readBoundedCount(iptstream& in, std::size_t elementSize);

// The reserved items and the port lists, as the state file holds them after the QACI list.
void writeReservedAndPortState(optstream& out);
// Read whole before any of it is taken: a state file refused part-way changes nothing in the process.
struct ReservedAndPortState {
    std::vector<PersistentByProxy*> reservedObjects;
    std::vector<std::uint8_t> reservedBlock;
    bool portAddressesLoaded = false;
    std::vector<ScsiPortAddress> portAddresses;
    std::vector<std::int32_t> claimedScsiPorts;

    void read(iptstream& in);
    // Appends the reserved objects and inserts the claimed ports; the rest replaces what was there.
    void commit();
};
