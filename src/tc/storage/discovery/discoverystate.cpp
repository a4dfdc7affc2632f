#include "tc/storage/discovery/discoverystate.h"

#include <algorithm>
#include <stdexcept>

#include "common/streams/ptstream.h"

XmlObject g_pciSummary;
std::vector<PersistentByProxy*> g_reservedObjects;
std::array<std::uint8_t, reservedBlockSize> g_reservedBlock{};
bool g_portAddressesLoaded = false;
std::vector<ScsiPortAddress> g_portAddresses;
std::set<std::int32_t> g_claimedScsiPorts;

std::uint64_t readBoundedCount(iptstream& in, std::size_t elementSize) {
    std::uint64_t count = in.readUInt64();
    if (count > in.remaining() / elementSize) throw std::runtime_error("Stream damaged: count larger than the data");
    return count;
}

void writeReservedAndPortState(optstream& out) {
    out.writeUInt64(g_reservedObjects.size());
    for (const PersistentByProxy* object : g_reservedObjects) out.writeProxiedPointer(object);
    for (std::uint8_t byte : g_reservedBlock) out.writeByte(byte);
    out.writeByte(g_portAddressesLoaded ? 1 : 0);
    out.writeUInt64(g_portAddresses.size());
    for (const ScsiPortAddress& record : g_portAddresses) {
        out.writeByte(record.port);
        for (int i = 0; i < 3; ++i) out.writeByte(0);
        out.writeUInt32(record.ioAddress);
    }
    out.writeUInt64(g_claimedScsiPorts.size());
    for (std::int32_t port : g_claimedScsiPorts) out.writeInt32(port);
}

void ReservedAndPortState::read(iptstream& in) {
    for (std::uint64_t n = readBoundedCount(in, 1); n > 0; --n) {
        PersistentByProxy* object = nullptr;
        in.readProxiedPointer(object);
        reservedObjects.push_back(object);
    }
    reservedBlock.resize(reservedBlockSize);
    for (std::uint8_t& byte : reservedBlock) byte = in.readByte();
    portAddressesLoaded = in.readByte() != 0;
    portAddresses.resize(readBoundedCount(in, 8));
    for (ScsiPortAddress& record : portAddresses) {
        record.port = in.readByte();
        for (int i = 0; i < 3; ++i) in.readByte();
        record.ioAddress = in.readUInt32();
    }
    for (std::uint64_t n = readBoundedCount(in, 4); n > 0; --n)
        claimedScsiPorts.push_back(static_cast<std::int32_t>(in.readUInt32()));
}

void ReservedAndPortState::commit() {
    // The objects stay for the life of the process: the stream may hand out one it also gave another
    // holder, so this list never deletes them.
    g_reservedObjects.insert(g_reservedObjects.end(), reservedObjects.begin(), reservedObjects.end());
    std::copy(reservedBlock.begin(), reservedBlock.end(), g_reservedBlock.begin());
    g_portAddressesLoaded = portAddressesLoaded;
    g_portAddresses = portAddresses;
    g_claimedScsiPorts.insert(claimedScsiPorts.begin(), claimedScsiPorts.end());
}
