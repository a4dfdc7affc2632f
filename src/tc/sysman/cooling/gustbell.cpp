/*
 * Builds get and set packets for the fan and temperature microcontroller, checks the replies and
 * keeps the last read tables in memory. Everything on the memory map goes through transaction(),
 * which calls Send() and lets ReplyAccepted() judge the answer. Table reads first make sure
 * monitoring runs; record writes stop it, change one field of the cached record and send all 32
 * bytes back. A table therefore has to be read before one of its records is set. The APML
 * functions bypass this path and talk to the management processor's platform definitions directly.
 */
#include "tc/sysman/cooling/gustbell.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "common/text/debugoutput.h"
#include "platform/os/clock.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"
#include "vm/mp/tamselinterface.h"

namespace gustbell {
namespace {

// Packet fields are little-endian whatever the host: bytes 34 12 give 0x1234.
std::uint16_t get16(const std::uint8_t* p, std::size_t at) { return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8); }
std::uint32_t get32(const std::uint8_t* p, std::size_t at) {
  // The top byte is widened before the shift, since shifting a byte of 0x80 or more by 24 as an
  // int would run into the sign bit.
  return static_cast<std::uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16) | static_cast<std::uint32_t>(p[at + 3]) << 24;
}
// Takes 32 bits and stores the low 16, which lets put32 pass its value unmasked.
void put16(std::uint8_t* p, std::size_t at, std::uint32_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::size_t at, std::uint32_t v) {
  put16(p, at, v);
  put16(p, at + 2, v >> 16);
}

}  // namespace

// The reply states its own total length (offset 0) and data length (offset 12), and both must fit.
// A get of 64 bytes needs a data length of at least 64 and a total of at least 16 + 64 = 80,
// within the buffer. A set must report no data, and a one-byte get exactly one byte.
bool ReplyAccepted(const std::uint8_t* reply, std::size_t capacity, std::uint32_t wanted, bool set, bool byteGet) {
  // A buffer too short for the header holds no reply.
  if (capacity < replyHeaderSize) return false;
  const std::uint16_t received = get16(reply, 0);
  // Mend: a reply longer than its buffer, or too short for the data it claims, is refused.
  if (received == 0 || received > capacity || get16(reply, 6) != serviceType) return false;
  const std::uint32_t length = get32(reply, 12);
  if (set) return length == 0;
  if (byteGet) return length == 1 && received >= replyHeaderSize + 1;
  return length >= wanted && received >= replyHeaderSize + wanted;
}

}  // namespace gustbell

using namespace gustbell;

bool Gustbell::transaction(bool set, std::uint32_t base, std::uint32_t length, std::uint8_t* data, std::size_t capacity,
                           bool exact, const char* operation) {
  const bool record = set && length == recordSize;
  // The payload area has at least four bytes: a get or a one-byte set makes a 24-byte request, a
  // record set 20 + 32 = 52.
  const std::size_t requestSize = requestHeaderSize + std::max<std::size_t>(4, set ? length : 0);
  std::vector<std::uint8_t> request(requestSize, 0), reply(capacity, 0);
  const std::uint16_t command = set ? setCommand : getCommand;
  put16(request.data(), 0, static_cast<std::uint32_t>(requestSize));
  put16(request.data(), 4, command);
  put16(request.data(), 6, serviceType);
  request[8] = static_cast<std::uint8_t>(command);
  put32(request.data(), 12, base);
  put32(request.data(), 16, length);
  if (set) std::memcpy(request.data() + requestHeaderSize, data, length);
  // The reply goes out with its capacity in the length field. Its service field stays zero, so a
  // buffer that Send leaves untouched is refused by ReplyAccepted.
  put16(reply.data(), 0, static_cast<std::uint32_t>(capacity));
  put32(reply.data(), 12, record ? 0 : 1);
  std::uint32_t status = 1;
  // Set before sending, so that an exception leaves the transaction marked as failed; a status of
  // zero clears it.
  lastFailed = true;
  try {
    status = Send(request.data(), reply.data(), capacity);
  } catch (const std::exception& error) {
    debugPrint("Gustbell::%s %s\n", operation, error.what());
    return false;
  }
  lastFailed = status != 0;
  if (status != 0) debugPrint("Gustbell::%s DWEK transaction status %x\n", operation, status);
  // Without `exact`, a non-zero status is logged and a well-formed reply still counts. Record
  // writes and temperature reads ask for both.
  if ((exact && status != 0) || !ReplyAccepted(reply.data(), capacity, length, set, !set && length == 1)) {
    debugPrint("Gustbell::%s DWEK transaction failed\n", operation);
    return false;
  }
  // ReplyAccepted has shown that header and `length` bytes lie within the buffer. On any failure
  // above, the caller's data is unchanged.
  if (!set) std::memcpy(data, reply.data() + replyHeaderSize, length);
  return true;
}

std::uint32_t Gustbell::Send(std::uint8_t* request, std::uint8_t* reply, std::size_t) {
  return TamselInterface().sendGustbellCommand(request, reply);
}

bool Gustbell::GetStatusByte(std::uint8_t& status) {
  return transaction(false, statusBase, 1, &status, replyHeaderSize + 6, false, "GetStatusByte");
}

bool Gustbell::SetCommandByte(std::uint8_t command) {
  return transaction(true, commandBase, 1, &command, replyHeaderSize + 6, false, "SetCommandByte");
}

bool Gustbell::GetOptionsByte(std::uint8_t& options) {
  return transaction(false, optionsBase, 1, &options, replyHeaderSize + 6, false, "GetOptionsByte");
}

bool Gustbell::SetOptionsByte(std::uint8_t options) {
  return transaction(true, optionsBase, 1, &options, replyHeaderSize + 6, false, "SetOptionsByte");
}

bool Gustbell::PollForStatus(std::uint8_t mask, bool& matched) {
  matched = false;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    // The wait comes before the read, giving a command time to act; eight rounds wait four seconds
    // in total.
    platform::sleepMs(500);
    std::uint8_t status = 0;
    const bool read = GetStatusByte(status);
    if (read && (status & mask)) {
      matched = true;
      return true;
    }
    // A failed read is tolerated until the last round. Seven failures followed by a good read
    // without the bit return true with `matched` false.
    if (!read && attempt == 8) return false;
  }
  return true;
}

bool Gustbell::TurnMonitoring(std::uint8_t bit, std::uint8_t command, int attempts) {
  std::uint8_t status = 0;
  if (!GetStatusByte(status)) return false;
  if (status & bit) return true;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // A command that fails uses up an attempt without polling.
    if (!SetCommandByte(command)) continue;
    bool matched = false;
    if (PollForStatus(bit, matched) && matched) return true;
  }
  return false;
}

// Started and stopped have separate status bits (0x01 and 0x02); each function waits for its own
// bit to appear, not for the other to clear.
bool Gustbell::StartXmcMonitoring() { return TurnMonitoring(0x01, 1, 1); }
bool Gustbell::StopXmcMonitoring() { return TurnMonitoring(0x02, 2, 1); }

bool Gustbell::ReadTempSensorData(std::size_t count) {
  // Mend: no more than the table holds.
  if (count == 0 || count > temperatureCount) return false;
  if (!StartXmcMonitoring()) return false;
  const auto length = static_cast<std::uint32_t>(count * recordSize);
  std::vector<std::uint8_t> data(length);
  // The buffer is sized for the whole table, whatever `count` is. The cache is filled after the
  // reply is accepted, so a failed read keeps the earlier records, and a short one keeps those
  // past `count`.
  if (!transaction(false, temperatureBase, length, data.data(), replyHeaderSize + temperatureCount * recordSize, true,
                   "ReadTempSensorData"))
    return false;
  for (std::size_t i = 0; i < count; ++i) std::memcpy(temperatures[i].data(), data.data() + i * recordSize, recordSize);
  return true;
}

bool Gustbell::writeRecord(std::uint32_t base, const Record& record, const char* operation) {
  // transaction() takes a writable pointer because gets fill it, hence the copy.
  Record copy = record;
  if (transaction(true, base, recordSize, copy.data(), replyHeaderSize + 6, true, operation)) return true;
  // The write has failed already, so the result is false even when monitoring restarts. After a
  // successful write monitoring stays stopped until the next table read.
  if (!StartXmcMonitoring()) debugPrint("Gustbell::%s monitoring not restarted\n", operation);
  return false;
}

// Removes the old offset's effect and adds the new one: an adjusted reading of 40 with offset 5
// and a target of 50 gives 50 - 40 + 5 = 15. Both record bytes are signed, so 0xFB counts as -5.
// The caller checks the index.
std::int8_t Gustbell::OffsetFor(std::size_t sensor, std::int8_t temperature) const {
  const Record& record = temperatures[sensor];
  const int offset = temperature - static_cast<std::int8_t>(record[tempAdjusted]) + static_cast<std::int8_t>(record[tempOffset]);
  return static_cast<std::int8_t>(offset);
}

// Unlike writeRecord, leaves monitoring as it is when the write fails; stopping, restarting and
// the index check are the caller's part.
bool Gustbell::WriteTemperatureRecord(std::size_t sensor, const Record& record) {
  Record copy = record;
  return transaction(true, temperatureBase + static_cast<std::uint32_t>(sensor * recordSize), recordSize, copy.data(),
                     replyHeaderSize + 6, true, "SetTemperature");
}

bool Gustbell::SetTemperature(std::size_t sensor, std::int8_t temperature) {
  // The index is tested first, so a refused call does not stop monitoring.
  if (sensor >= temperatureCount || !StopXmcMonitoring()) return false;
  // The cached record is not updated by the write. Calling again without a new read computes from
  // the same old reading and offset.
  Record record = temperatures[sensor];
  record[tempOffset] = static_cast<std::uint8_t>(OffsetFor(sensor, temperature));
  return writeRecord(temperatureBase + static_cast<std::uint32_t>(sensor * recordSize), record, "SetTemperature");
}

bool Gustbell::SetTemperatureOffset(std::size_t sensor, std::int8_t offset) {
  if (sensor >= temperatureCount || !StopXmcMonitoring()) return false;
  Record record = temperatures[sensor];
  record[tempOffset] = static_cast<std::uint8_t>(offset);
  return writeRecord(temperatureBase + static_cast<std::uint32_t>(sensor * recordSize), record, "SetTemperatureOffset");
}

// `buffer` must hold all 24 records, 768 bytes; it receives the raw table and the cache gets the
// same data.
bool Gustbell::ReadFanTachsData(std::uint8_t* buffer) {
  if (!StartXmcMonitoring()) return false;
  constexpr auto length = static_cast<std::uint32_t>(tachCount * recordSize);
  if (!transaction(false, tachBase, length, buffer, replyHeaderSize + length, false, "ReadFanTachsData")) return false;
  for (std::size_t i = 0; i < tachCount; ++i) std::memcpy(tachs[i].data(), buffer + i * recordSize, recordSize);
  return true;
}

// `buffer` must hold 16 records, 512 bytes. SetFanPWMSpeed builds on the records cached here.
bool Gustbell::ReadFanPWMData(std::uint8_t* buffer) {
  if (!StartXmcMonitoring()) return false;
  constexpr auto length = static_cast<std::uint32_t>(pwmCount * recordSize);
  if (!transaction(false, pwmBase, length, buffer, replyHeaderSize + length, false, "ReadFanPWMData")) return false;
  for (std::size_t i = 0; i < pwmCount; ++i) std::memcpy(pwms[i].data(), buffer + i * recordSize, recordSize);
  return true;
}

bool Gustbell::SetFanPWMSpeed(std::size_t pwm, std::uint8_t speed) {
  if (pwm >= pwmCount || !StopXmcMonitoring()) return false;
  Record record = pwms[pwm];
  record[pwmLockSpeed] = speed == 255 ? record[pwmBlowout] : speed;
  // The other status bits are kept: status 0x01 with speed 100 becomes 0x21, and speed 0 turns
  // 0x21 back into 0x01.
  record[pwmStatus] = static_cast<std::uint8_t>(speed ? record[pwmStatus] | pwmLocked : record[pwmStatus] & ~pwmLocked);
  return writeRecord(pwmBase + static_cast<std::uint32_t>(pwm * recordSize), record, "SetFanPWMSpeed");
}

std::uint8_t Gustbell::GetSupportedSensorCount() {
  HealthDriverFacade* health = GetHealthDriverFacade();
  return health ? health->tempSensorCount() : 0;
}

bool Gustbell::IsTempSensorValid(std::size_t sensor) {
  HealthDriverFacade* health = GetHealthDriverFacade();
  Temp* temp = health ? health->getTempSensor(static_cast<unsigned>(sensor)) : nullptr;
  return temp && temp->isPresent() && temp->isTemperatureValid();
}

std::uint8_t Gustbell::GetSupportedFanCount() {
  HealthDriverFacade* health = GetHealthDriverFacade();
  return health ? health->fanSlotCount() : 0;
}

bool Gustbell::IsFanValid(std::size_t fan) {
  // A lookup that throws counts as no fan, so callers can probe indexes freely.
  try {
    HealthDriverFacade* health = GetHealthDriverFacade();
    FanSlot* slot = health ? health->getFanSlot(static_cast<unsigned>(fan)) : nullptr;
    return slot && slot->isPresent();
  } catch (...) {
    return false;
  }
}

bool Gustbell::GetFanPWMDeviceRecordIDs(std::vector<std::uint16_t>& ids) {
  ids.clear();
  TamselInterface channel;
  channel.GetAPMLDeviceRecordIDByType(3, ids);
  // The alternative query runs when the first found nothing. Success is judged by the list, not by
  // what the calls return.
  if (ids.empty()) channel.GetAPMLDeviceRecordIDByTypeAlt(3, ids);
  return !ids.empty();
}

bool Gustbell::GetFanPWMPlatDef(std::uint16_t recordId, ApmlRecord& record) {
  return TamselInterface().GetFanPWMDevicePlatDef(recordId, record.data());
}

bool Gustbell::ReadFanPWMDataAPML(std::vector<ApmlRecord>& records) {
  std::vector<std::uint16_t> ids;
  GetFanPWMDeviceRecordIDs(ids);
  for (std::uint16_t id : ids) {
    ApmlRecord record{};
    // Records are appended and unreadable ones skipped; pass an empty list if true is to mean that
    // something was read.
    if (GetFanPWMPlatDef(id, record)) records.push_back(record);
  }
  return !records.empty();
}

bool Gustbell::SetFanPWMSpeedAPML(std::uint16_t recordId, std::uint8_t speed, std::uint8_t defaultSpeed) {
  TamselInterface channel;
  // The speed byte goes first, and the bit is touched when that worked. If the bit then fails, the
  // new speed byte is already in the record.
  if (!channel.PatchFanPWMPlatDefByte(recordId, 99, speed == 255 ? defaultSpeed : speed)) return false;
  return channel.PatchFanPWMPlatDefBit(recordId, 89, 0, speed != 0);
}
