// A controller's miniport answering the management interface through its SCSI port: driver and
// controller information, status, RAID sets and phys from the description, and the SSP and STP
// pass-through to the target attached at the request's SAS address (a SATA drive answers SSP through
// SAT, STP with its ATA drive). Every reply is computed from the description; nothing is kept.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/arrays/csmi_layout.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/ata_drive.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

using namespace csmi;

// A controller with its management part.
struct Controller : StorageController {
  StorageCsmi csmiPart;
};

// The signature the interface expects for a function.
const char* expectedSignature(std::uint32_t code) {
  if (code >= 1 && code <= 4) return "CSMIALL";
  if (code == 10 || code == 11) return "CSMIARY";
  if (code == 60) return "CSMIPHY";
  return "CSMISAS";
}

void putText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void putAddress(std::uint8_t* field, std::uint64_t address) { storage::writeBe(field, address, 8); }

std::uint64_t addressOf(const Controller& c, const StorageTarget& t) {
  return t.ata ? c.csmiPart.sasAddress + 1 + static_cast<std::uint64_t>(t.phy) : t.sasAddress;
}

// The attached targets of a controller, by phy.
const StorageTarget* targetAtPhy(const MachineStorage& tree, const Controller& c, int phy) {
  for (const StorageTarget& t : tree.targets)
    if (t.port == c.port && t.phy == phy && t.type != StorageTargetType::Floppy) return &t;
  return nullptr;
}

const StorageTarget* targetAtAddress(const MachineStorage& tree, const Controller& c, const std::uint8_t* field) {
  std::uint64_t address = storage::readBe64(field);
  if (address == 0) return nullptr;
  for (const StorageTarget& t : tree.targets)
    if (t.port == c.port && t.phy >= 0 && t.type != StorageTargetType::Floppy && addressOf(c, t) == address) return &t;
  return nullptr;
}

const StorageTarget* targetById(const MachineStorage& tree, const Controller& c, std::uint8_t id) {
  for (const StorageTarget& t : tree.targets)
    if (t.port == c.port && t.target == id && t.lun == 0 && t.type != StorageTargetType::Floppy) return &t;
  return nullptr;
}

// INQUIRY vendor and product, or the ATA model for a SATA drive.
std::string modelOf(const StorageTarget& t) {
  if (t.ata && t.ata->identify.size() >= 94) {
    const std::vector<std::uint8_t>& id = t.ata->identify;
    std::string model;
    for (std::size_t i = 54; i < 94; i += 2) model += {static_cast<char>(id[i + 1]), static_cast<char>(id[i])};
    while (!model.empty() && model.back() == ' ') model.pop_back();
    return model;
  }
  if (t.inquiry.size() < 32) return {};
  return std::string(t.inquiry.begin() + 8, t.inquiry.begin() + 32);
}

// The ATA firmware revision, or the INQUIRY product revision.
std::string firmwareOf(const StorageTarget& t) {
  std::string firmware;
  if (t.ata && t.ata->identify.size() >= 54) {
    for (std::size_t i = 46; i < 54; i += 2)
      firmware += {static_cast<char>(t.ata->identify[i + 1]), static_cast<char>(t.ata->identify[i])};
  } else if (t.inquiry.size() >= 36) {
    firmware.assign(t.inquiry.begin() + 32, t.inquiry.begin() + 36);
  }
  while (!firmware.empty() && firmware.back() == ' ') firmware.pop_back();
  return firmware;
}

std::uint32_t driverInfo(const Controller& c, std::uint8_t* payload, std::uint32_t length) {
  if (length < sizeof(DriverInfo)) return statusInvalidParameter;
  DriverInfo info{};
  putText(info.name, sizeof info.name, "ostsas");
  putText(info.description, sizeof info.description, c.description);
  info.majorRevision = 2;
  info.csmiMajorRevision = 0;
  info.csmiMinorRevision = 89;
  std::memcpy(payload, &info, sizeof info);
  return statusSuccess;
}

std::uint32_t controllerConfig(const Controller& c, std::uint8_t controllerClass, std::uint8_t* payload,
                               std::uint32_t length) {
  if (length < cntlrConfigSize) return statusInvalidParameter;
  CntlrConfig config{};
  config.slotNumber = c.csmiPart.slot;
  config.controllerClass = controllerClass;
  config.ioBusType = busTypePci;
  config.busNumber = c.pciBus;
  config.deviceNumber = c.pciDevice;
  config.functionNumber = c.pciFunction;
  putText(config.serialNumber, sizeof config.serialNumber, "OST" + std::to_string(c.pciBus * 256 + c.pciDevice));
  config.revisions[0] = 1;
  config.controllerFlags = c.csmiPart.flags;
  std::memcpy(payload, &config, sizeof config);
  return statusSuccess;
}

std::uint32_t raidInfo(const Controller& c, std::uint8_t* payload, std::uint32_t length) {
  if (length < sizeof(RaidInfo)) return statusInvalidParameter;
  RaidInfo info{};
  info.numRaidSets = static_cast<std::uint32_t>(c.csmiPart.raidSets.size());
  for (const auto& set : c.csmiPart.raidSets)
    info.maxDrivesPerSet = std::max<std::uint32_t>(info.maxDrivesPerSet, static_cast<std::uint32_t>(set.size()));
  std::memcpy(payload, &info, sizeof info);
  return statusSuccess;
}

std::uint32_t raidConfig(const MachineStorage& tree, const Controller& c, std::uint8_t* payload,
                         std::uint32_t length) {
  if (length < raidConfigHeadSize) return statusInvalidParameter;
  std::uint32_t index = readLe32(payload);
  if (index >= c.csmiPart.raidSets.size()) return statusInvalidParameter;
  const auto& members = c.csmiPart.raidSets[index];
  if (length < raidConfigHeadSize + members.size() * raidDriveSize) return statusInvalidParameter;
  RaidConfigHead head{};
  head.raidSetIndex = index;
  head.raidType = 1;
  head.stripeSize = 128;
  head.driveCount = static_cast<std::uint8_t>(members.size());
  std::uint64_t capacity = 0;
  std::memset(payload, 0, raidConfigHeadSize + members.size() * raidDriveSize);
  for (std::size_t i = 0; i < members.size(); ++i) {
    RaidDrive drive{};
    if (const StorageTarget* t = targetById(tree, c, members[i])) {
      std::memcpy(drive.model, modelOf(*t).c_str(), std::min<std::size_t>(modelOf(*t).size(), sizeof drive.model));
      const std::string firmware = firmwareOf(*t);
      std::memcpy(drive.firmware, firmware.data(), std::min(firmware.size(), sizeof drive.firmware));
      capacity = capacity ? std::min(capacity, t->blocks) : t->blocks;
      // A SATA member is known by its phy, not by an address of its own.
      if (!t->ata) putAddress(drive.sasAddress, t->sasAddress);
    }
    std::memcpy(payload + raidConfigHeadSize + i * raidDriveSize, &drive, sizeof drive);
  }
  head.capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity / 2048, 0xFFFFFFFFu));
  std::memcpy(payload, &head, sizeof head);
  return statusSuccess;
}

std::uint32_t phyInfo(const MachineStorage& tree, const Controller& c, std::uint8_t* payload,
                      std::uint32_t length) {
  if (length < phyInfoSize) return statusInvalidParameter;
  PhyInfo info{};
  info.numberOfPhys = std::min<std::uint8_t>(c.csmiPart.phys, 32);
  for (int n = 0; n < info.numberOfPhys; ++n) {
    PhyEntity& phy = info.phy[n];
    phy.identify.deviceType = endDevice;
    phy.identify.initiatorPortProtocol = protocolSsp | protocolStp;
    putAddress(phy.identify.sasAddress, c.csmiPart.sasAddress);
    phy.identify.phyIdentifier = static_cast<std::uint8_t>(n);
    phy.portIdentifier = static_cast<std::uint8_t>(n);
    phy.negotiatedLinkRate = 0x0A;
    if (const StorageTarget* t = targetAtPhy(tree, c, n)) {
      phy.negotiatedLinkRate = t->linkRate;
      phy.attached.deviceType = endDevice;
      phy.attached.targetPortProtocol = t->ata ? protocolSata : protocolSsp;
      putAddress(phy.attached.sasAddress, addressOf(c, *t));
    }
  }
  std::memcpy(payload, &info, sizeof info);
  return statusSuccess;
}

std::uint8_t directionOf(std::uint32_t flags) {
  if (flags & flagRead) return storage::dataIn;
  if (flags & flagWrite) return storage::dataOut;
  return storage::dataUnspecified;
}

std::uint32_t ssp(const MachineStorage& tree, const Controller& c, std::uint8_t* buffer, std::uint32_t size) {
  if (size < sspDataOffset) return statusInvalidParameter;
  SspPassthruBuffer b;
  std::memcpy(&b, buffer, sspDataOffset);
  if (b.dataLength > size - sspDataOffset || b.cdbLength == 0 || b.cdbLength > 16) return statusInvalidParameter;
  const StorageTarget* t = targetAtAddress(tree, c, b.destinationSasAddress);
  std::memset(buffer + offsetof(SspPassthruBuffer, connectionStatus), 0, sspDataOffset - offsetof(SspPassthruBuffer, connectionStatus));
  if (!t) {
    buffer[offsetof(SspPassthruBuffer, connectionStatus)] = openRejectNoDestination;
    return statusFailed;
  }
  ScsiRequest r;
  std::memcpy(r.cdb, b.cdb, b.cdbLength);
  r.cdbLength = b.cdbLength;
  r.direction = directionOf(b.flags);
  r.data = buffer + sspDataOffset;
  r.dataLength = b.dataLength;
  r.timeoutSeconds = b.header.timeout;
  if (r.direction == storage::dataIn) std::memset(r.data, 0, r.dataLength);
  ScsiReply reply = simulateScsi(tree, *t, r);
  if (reply.error) return statusFailed;
  buffer[offsetof(SspPassthruBuffer, status)] = reply.status;
  if (reply.status == storage::statusCheckCondition && !reply.sense.empty()) {
    std::size_t n = std::min<std::size_t>(reply.sense.size(), 256);
    buffer[offsetof(SspPassthruBuffer, dataPresent)] = senseData;
    storage::writeBe(buffer + offsetof(SspPassthruBuffer, responseLength), n, 2);
    std::memcpy(buffer + offsetof(SspPassthruBuffer, response), reply.sense.data(), n);
  }
  std::uint32_t moved = std::min(reply.transferred, b.dataLength);
  writeLe32(buffer + offsetof(SspPassthruBuffer, dataBytes), c.csmiPart.overclaim ? b.dataLength + 512 : moved);
  return statusSuccess;
}

std::uint32_t stp(const MachineStorage& tree, const Controller& c, std::uint8_t* buffer, std::uint32_t size) {
  if (size < stpDataOffset) return statusInvalidParameter;
  StpPassthruBuffer b;
  std::memcpy(&b, buffer, stpDataOffset);
  if (b.dataLength > size - stpDataOffset) return statusInvalidParameter;
  const StorageTarget* t = targetAtAddress(tree, c, b.destinationSasAddress);
  std::memset(buffer + offsetof(StpPassthruBuffer, connectionStatus), 0, stpDataOffset - offsetof(StpPassthruBuffer, connectionStatus));
  if (!t || !t->ata) {
    buffer[offsetof(StpPassthruBuffer, connectionStatus)] = openRejectNoDestination;
    return statusFailed;
  }
  // A host-to-device register FIS: command at 2, features 3, LBA 4-6, device 7, count 12.
  const std::uint8_t* fis = b.commandFis;
  if (fis[0] != 0x27) return statusInvalidParameter;
  AtaTaskFile tf;
  tf.command = fis[2];
  tf.features = fis[3];
  tf.lbaLow = fis[4];
  tf.lbaMid = fis[5];
  tf.lbaHigh = fis[6];
  tf.device = fis[7];
  tf.count = fis[12];
  std::uint8_t* data = buffer + stpDataOffset;
  bool read = b.flags & flagRead, write = b.flags & flagWrite;
  if (read) std::memset(data, 0, b.dataLength);
  std::uint32_t moved = 0;
  if (ataCommand(tree, *t, tf, read || write ? data : nullptr, read || write ? b.dataLength : 0, write, moved))
    return statusFailed;
  std::uint8_t* status = buffer + offsetof(StpPassthruBuffer, statusFis);
  status[0] = 0x34;
  status[2] = tf.command;
  status[3] = tf.features;
  status[4] = tf.lbaLow;
  status[5] = tf.lbaMid;
  status[6] = tf.lbaHigh;
  status[7] = tf.device;
  status[12] = tf.count;
  // SStatus: a device present, communication established.
  writeLe32(buffer + offsetof(StpPassthruBuffer, scr), 0x123);
  writeLe32(buffer + offsetof(StpPassthruBuffer, dataBytes), moved);
  return statusSuccess;
}

std::uint32_t answer(const MachineStorage& tree, const Controller& c, std::uint8_t* buffer, std::uint32_t size) {
  IoctlHeader header;
  std::memcpy(&header, buffer, headerSize);
  std::uint32_t code = header.controlCode;
  std::string signature(header.signature, strnlen(header.signature, sizeof header.signature));
  std::uint8_t controllerClass = c.csmiPart.controllerClass;
  if (signature != expectedSignature(code)) {
    auto vendor = c.csmiPart.vendorSignatures.find(signature);
    if (vendor == c.csmiPart.vendorSignatures.end() || code < 1 || code > 3) return statusFailed;
    controllerClass = vendor->second;
  }
  auto forced = c.csmiPart.returnCodes.find(code);
  if (forced != c.csmiPart.returnCodes.end()) return forced->second;
  std::uint8_t* payload = buffer + headerSize;
  std::uint32_t length = size - headerSize;
  switch (code) {
    case getDriverInfo: return driverInfo(c, payload, length);
    case getCntlrConfig: return controllerConfig(c, controllerClass, payload, length);
    case getCntlrStatus: {
      if (length < sizeof(CntlrStatus)) return statusInvalidParameter;
      CntlrStatus status{};
      status.status = cntlrStatusGood;
      std::memcpy(payload, &status, sizeof status);
      return statusSuccess;
    }
    case getRaidInfo: return raidInfo(c, payload, length);
    case getRaidConfig: return raidConfig(tree, c, payload, length);
    case getPhyInfo: return phyInfo(tree, c, payload, length);
    case sspPassthru: return ssp(tree, c, buffer, size);
    case stpPassthru: return stp(tree, c, buffer, size);
    default: return statusBadCtrlCode;
  }
}

}  // namespace

bool laciDataApart(const std::uint8_t* fixed, std::uint32_t fixedSize, std::uint32_t dataAt) {
  return fixedSize == laci::scsiSize && dataAt == laci::scsiData &&
         std::memcmp(fixed + offsetof(IoctlHeader, signature), "ZAVOREZ\0", 8) == 0 &&
         readLe32(fixed + offsetof(IoctlHeader, controlCode)) == laci::passThroughControl;
}

int simulateMiniport(const MachineStorage& tree, int port, const std::uint8_t* in, std::uint32_t inSize,
                     std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned, std::uint8_t* data) {
  // Linux and a controller without the interface: the miniport takes no such request.
  auto part = tree.csmi.find(static_cast<std::uint8_t>(port));
  if (tree.host || port < 0 || port > 255 || part == tree.csmi.end()) return storage::errorInvalidFunction;
  if (part->second.controlError) return part->second.controlError;
  if (inSize < headerSize || readLe32(in) != headerSize) return storage::errorInvalidParameter;
  std::uint32_t size = static_cast<std::uint32_t>(headerSize) + readLe32(in + 24);
  if (readLe32(in + 24) > inSize - headerSize || size > outSize) return storage::errorInvalidParameter;
  if (data && (out != in || !laciDataApart(in, laci::scsiSize, laci::scsiData))) return storage::errorInvalidParameter;
  // The answer is made in the caller's buffer, which may hold the request already.
  if (out != in) std::memmove(out, in, size);
  std::uint8_t* buffer = out;
  std::uint32_t code = 0;
  // A LACI controller's firmware takes its requests through the same miniport.
  if (std::memcmp(buffer + offsetof(IoctlHeader, signature), "ZAVOREZ\0", 8) == 0) {
    auto laci = tree.laci.find(static_cast<std::uint8_t>(port));
    int error = 0;
    code = laci == tree.laci.end()
               ? statusFailed
               : simulateLaci(tree, static_cast<std::uint8_t>(port), laci->second,
                              readLe32(buffer + offsetof(IoctlHeader, controlCode)), buffer, size,
                              readLe32(buffer + offsetof(IoctlHeader, timeout)), error, data);
    if (error) return error;
  } else if (std::memcmp(buffer + offsetof(IoctlHeader, signature), "ZIVIDUZ\0", 8) == 0) {
    // So does an array controller's firmware its QACI requests.
    auto array = tree.qaci.find(static_cast<std::uint8_t>(port));
    code = array == tree.qaci.end() || readLe32(buffer + offsetof(IoctlHeader, controlCode)) != 2
               ? statusFailed
               : simulateQaci(tree, port, array->second, buffer, size);
  } else {
    // The controller's record with its interface part, as the management functions read them.
    Controller found;
    found.port = static_cast<std::uint8_t>(port);
    for (const StorageController& c : tree.controllers)
      if (c.port == port) static_cast<StorageController&>(found) = c;
    found.csmiPart = part->second;
    code = answer(tree, found, buffer, size);
  }
  writeLe32(buffer + offsetof(IoctlHeader, returnCode), code);
  if (returned) *returned = size;
  return 0;
}

}  // namespace platform::sim
