// An array controller's QACI firmware: requests addressed to the controller's own LUN answer its
// INQUIRY, the LACI commands of its identity (11h identify controller, 66h subsystem information, C1h
// cache configuration), the LUN reports, the 42h vendor commands and sense reporting, all computed from
// the description; a LUN the controller does not have ends with a target status. Faults of the
// description replace the command status of every request.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "platform/laci_layout.h"
#include "platform/qaci_layout.h"
#include "platform/sim/storage_sim.h"
#include "platform/storage_layout.h"

namespace platform::sim {
namespace {

struct Answer {
  std::uint16_t status = qaci::statusSuccess;
  std::uint8_t scsiStatus = 0;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0;
  std::uint8_t offenseSize = 0, offenseNumber = 0;
  std::uint32_t residual = 0;
};

Answer invalidField(std::uint8_t byte) {
  Answer a;
  a.status = qaci::statusInvalidCommand;
  a.offenseSize = 1;
  a.offenseNumber = byte;
  return a;
}

Answer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Answer a;
  a.status = qaci::statusTarget;
  a.scsiStatus = 0x02;
  a.senseKey = key;
  a.asc = asc;
  a.ascq = ascq;
  return a;
}

void putText(std::uint8_t* field, std::size_t size, const std::string& text, char pad) {
  std::memset(field, pad, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

// Only what the room holds is written; the rest is counted as residual.
struct Room {
  std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t put(const std::uint8_t* bytes, std::uint32_t size) const {
    const std::uint32_t n = std::min(size, length);
    std::memcpy(data, bytes, n);
    return size > length ? 0 : length - n;
  }
};

Answer inquiry(const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  if (cdb[1] & 0x01) return invalidField(1);
  std::uint8_t reply[36] = {};
  reply[0] = 0x0C;  // storage array controller
  reply[2] = 0x05;
  reply[3] = 0x02;
  reply[4] = sizeof reply - 5;
  putText(reply + 8, 8, q.vendor, ' ');
  putText(reply + 16, 16, q.product, ' ');
  putText(reply + 32, 4, q.revision, ' ');
  Answer a;
  const std::uint32_t asked = std::min<std::uint32_t>(room.length, storage::readBe(cdb + 3, 2));
  a.residual = Room{room.data, asked}.put(reply, sizeof reply);
  return a;
}

Answer identifyController(const StorageQaci& q, const Room& room) {
  std::uint8_t reply[laci::identifyControllerSize] = {};
  putText(reply + laci::firmwareRevision, 4, q.firmware, ' ');
  writeLe32(reply + laci::boardId, q.boardId);
  reply[laci::scsiChipCount] = 1;
  reply[laci::drivesPerScsiBus] = q.drivesPerBus;
  reply[qaci::redundancyMode] = q.inactive ? 1 : 0;
  reply[qaci::redundantStatus] = q.inactive ? 0 : qaci::activeController;
  Answer a;
  a.residual = room.put(reply, sizeof reply);
  return a;
}

Answer subsystemInfo(const StorageQaci& q, const Room& room) {
  std::uint8_t reply[laci::subsystemInfoSize] = {};
  storage::writeBe(reply + qaci::worldWideName, q.worldWideName, 8);
  std::memcpy(reply + qaci::serialNumber, q.serial.data(), std::min<std::size_t>(q.serial.size(), 31));
  Answer a;
  a.residual = room.put(reply, sizeof reply);
  return a;
}

Answer lunList(const StorageQaci& q, const Room& room) {
  // No drives or volumes are described yet: the lists are empty unless a fault claims otherwise.
  std::uint8_t head[8] = {};
  storage::writeBe(head, q.claimedListLength, 4);
  std::memset(room.data, 0, room.length);
  Answer a;
  a.residual = room.put(head, sizeof head);
  return a;
}

Answer vendor(const StorageQaci& q, const std::uint8_t* cdb, const Room& room) {
  switch (cdb[8]) {
    case qaci::diagnosticData:
    case qaci::diagnosticResult:
      std::memset(room.data, 0, room.length);
      return {};
    case qaci::runDiagnostic: return {};
    case qaci::i2cAccess: {
      // Writes are taken and not kept; a read gives the area's bytes, zeros past them.
      if (cdb[0] != qaci::laciRead) return {};
      std::memset(room.data, 0, room.length);
      auto area = q.i2cAreas.find(cdb[9]);
      if (area == q.i2cAreas.end()) return checkCondition(0x05, 0x21, 0x00);
      room.put(area->second.data(), static_cast<std::uint32_t>(area->second.size()));
      return {};
    }
    case qaci::expanderWorldWideName: {
      std::memset(room.data, 0, room.length);
      std::uint8_t name[8];
      storage::writeBe(name, q.expanderWorldWideName, 8);
      room.put(name, sizeof name);
      return {};
    }
    default: return invalidField(8);
  }
}

Answer controllerCommand(const StorageQaci& q, const std::uint8_t* cdb, std::uint8_t cdbLength, const Room& room) {
  if (cdbLength == 0) return invalidField(0);
  switch (cdb[0]) {
    case 0x00: return {};  // TEST UNIT READY
    case 0x12: return cdbLength < 6 ? invalidField(0) : inquiry(q, cdb, room);
    case qaci::reportLogicalLuns:
    case qaci::reportPhysicalLuns: return cdbLength < 12 ? invalidField(0) : lunList(q, room);
    case qaci::laciRead:
    case qaci::laciWrite: break;
    default: return invalidField(0);
  }
  if (cdbLength < 10) return invalidField(0);
  switch (cdb[6]) {
    case qaci::vendorCommand: return vendor(q, cdb, room);
    case qaci::senseReportingOff:
    case qaci::senseReportingOn: return {};
    case laci::identifyController: return identifyController(q, room);
    case laci::senseSubsystemInfo: return subsystemInfo(q, room);
    case laci::senseCacheConfiguration:
      std::memset(room.data, 0, room.length);
      return {};
    default: return invalidField(6);
  }
}

}  // namespace

std::uint32_t simulateQaci(const MachineStorage&, const StorageQaci& q, std::uint8_t* request, std::uint32_t size) {
  if (size < qaci::minimumSize) return 1;
  const std::uint8_t cdbLength = std::min<std::uint8_t>(request[qaci::cdbLength], 16);
  std::uint8_t cdb[16] = {};
  std::memcpy(cdb, request + qaci::cdb, cdbLength);
  const Room room{request + qaci::data, size - static_cast<std::uint32_t>(qaci::data)};
  Answer a;
  if (q.commandStatus != 0) {
    a.status = q.commandStatus;
    if (q.commandStatus == qaci::statusTarget) a = checkCondition(q.senseKey, q.asc, q.ascq);
    a.offenseSize = q.offenseSize;
    a.offenseNumber = q.offenseNumber;
  } else if (std::memcmp(request + qaci::lunAddress, qaci::controllerLun, 8) == 0) {
    a = controllerCommand(q, cdb, cdbLength, room);
  } else {
    // LOGICAL UNIT NOT SUPPORTED: nothing is described behind the controller yet.
    a = checkCondition(0x05, 0x25, 0x00);
  }
  request[qaci::scsiStatus] = a.scsiStatus;
  writeLe16(request + qaci::commandStatus, a.status);
  writeLe32(request + qaci::residual, a.residual);
  std::memset(request + qaci::additional, 0, 8);
  request[qaci::additional + 2] = a.offenseSize;
  request[qaci::additional + 3] = a.offenseNumber;
  std::memset(request + qaci::sense, 0, qaci::senseSize);
  request[qaci::senseLength] = 0;
  if (a.scsiStatus == 0x02) {
    std::uint8_t* sense = request + qaci::sense;
    sense[0] = 0x70;
    sense[2] = a.senseKey;
    sense[7] = 10;
    sense[12] = a.asc;
    sense[13] = a.ascq;
    request[qaci::senseLength] = 18;
  }
  return 0;
}

}  // namespace platform::sim
