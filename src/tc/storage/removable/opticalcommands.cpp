#include "tc/storage/removable/opticalcommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/storagedevice.h"

namespace storageio {
namespace {

// The two forms of the request buffer: SCSI_PASS_THROUGH, a filler, the sense area, the data area.
struct Form {
  std::uint32_t total;
  std::uint32_t dataOffset;
  bool wholeBuffer;  // input and output lengths are the whole buffer
};
constexpr Form shortSense{33120, 92, false};
constexpr Form longSense{33344, 316, true};

struct Command {
  Form form = longSense;
  std::uint8_t cdb[16] = {};
  std::uint8_t cdbLength = 10;
  std::uint8_t senseInfoLength = 0;
  std::uint32_t senseInfoOffset = 0;
  std::uint8_t dataIn = storage::dataIn;
  std::uint32_t dataLength = 0;
  // Overrides the data length in DataTransferLength (READ CAPACITY asks for 80).
  std::uint32_t transferLength = 0;
  std::uint32_t timeout = 5000;
  const std::uint8_t* dataOut = nullptr;
};

struct Outcome {
  bool sent = false;
  std::uint8_t status = 0xFF;
  std::uint32_t returned = 0;
  std::vector<std::uint8_t> buffer;
  bool good() const { return sent && status == storage::statusGood; }
  const std::uint8_t* data(const Form& form) const { return buffer.data() + form.dataOffset; }
  const std::uint8_t* sense() const { return buffer.data() + 60; }
};

Outcome send(platform::Device& device, const Command& c) {
  Outcome o;
  o.buffer.assign(c.form.total, 0);
  std::uint8_t* b = o.buffer.data();
  platform::writeLe16(b, storage::passThroughSize);
  b[storage::passThroughCdbLength] = c.cdbLength;
  b[storage::passThroughSenseInfoLength] = c.senseInfoLength;
  b[storage::passThroughDataIn] = c.dataIn;
  platform::writeLe32(b + storage::passThroughDataTransferLength, c.transferLength ? c.transferLength : c.dataLength);
  platform::writeLe32(b + storage::passThroughTimeOutValue, c.timeout);
  platform::writeLe32(b + storage::passThroughDataBuffer, c.form.dataOffset);
  platform::writeLe32(b + storage::passThroughSenseInfoOffset, c.senseInfoOffset);
  std::memcpy(b + storage::passThroughCdb, c.cdb, c.cdbLength);
  if (c.dataOut && c.dataLength) std::memcpy(b + c.form.dataOffset, c.dataOut, c.dataLength);
  std::uint32_t inSize = c.form.wholeBuffer ? c.form.total : storage::passThroughSize;
  std::uint32_t outSize = c.form.wholeBuffer ? c.form.total : c.form.dataOffset + c.dataLength;
  o.sent = storageControl(device, storage::ioctlScsiPassThrough, b, inSize, b, outSize, &o.returned);
  o.status = b[storage::passThroughScsiStatus];
  return o;
}

// Opens the path for one command; throws the function's open failure.
std::unique_ptr<platform::Device> openOrThrow(const std::string& path, const char* function) {
  auto device = openStoragePath(path);
  if (!device) throw ZunError(std::string("Driver Open Failed in ") + function, "", "");
  return device;
}

Outcome sendOne(const std::string& path, const char* function, const Command& c) {
  auto device = openOrThrow(path, function);
  return send(*device, c);
}

void putBe(std::uint8_t* p, std::uint64_t value, std::size_t width) { storage::writeBe(p, value, width); }

Command transferCommand(std::uint8_t opcode, std::uint32_t address, std::uint16_t blocks) {
  Command c;
  c.cdb[0] = opcode;
  putBe(&c.cdb[2], address, 4);
  putBe(&c.cdb[7], blocks, 2);
  return c;
}

void summaryOf(const Outcome& o, std::uint8_t summary[6]) {
  const std::uint8_t* s = o.sense();
  const std::uint8_t picked[6] = {s[2], s[12], s[13], s[15], s[16], s[17]};
  std::memcpy(summary, picked, 6);
}

// Reads `length` bytes into a buffer pre-filled with DDh; a length over the data area is refused with
// the pattern left.
bool readInto(const std::string& path, const char* function, Command c, std::uint8_t* buffer, std::uint32_t length,
              Outcome* outcome = nullptr) {
  if (buffer) std::memset(buffer, 0xDD, length);
  if (length > maxBufferedData) return false;
  c.dataLength = length;
  Outcome o = sendOne(path, function, c);
  if (outcome) *outcome = o;
  if (!o.good()) return false;
  if (buffer) std::memcpy(buffer, o.data(c.form), length);
  return true;
}

// The drive's own count of the bytes it sent, never more than was asked for.
std::uint32_t sentCount(const Outcome& o, std::uint32_t length) {
  const std::uint32_t count = platform::readLe32(o.buffer.data() + storage::passThroughDataTransferLength);
  return count < length ? count : length;
}

}  // namespace

bool IdeCdromTestUnitReady(const std::string& drivePath, std::uint32_t timeout, std::uint8_t* summary) {
  Command c;
  c.form = shortSense;
  c.cdbLength = 6;
  c.senseInfoLength = 32;
  c.senseInfoOffset = 60;
  c.timeout = timeout * 1000;
  if (summary) std::memset(summary, 0, 6);
  Outcome o = sendOne(drivePath, "IdeCdromTestUnitReady", c);
  if (summary && o.sent && o.status == storage::statusCheckCondition) summaryOf(o, summary);
  return o.good();
}

int CheckUnitReady(const std::string& caption, const std::string& drivePath) {
  setLastStorageError(0);
  if (IdeCdromTestUnitReady(drivePath, 2, nullptr)) return 1;
  // The last error is a system code: its own text, not the C library's for the same number. A command
  // that completed with CHECK CONDITION left none: the unit is not ready.
  int code = lastStorageError() ? lastStorageError() : storage::errorNotReady;
  throw ZunError("Unit is not ready", caption + ": " + platform::storageErrorText(code), "");
}

bool ReadTocTrackAddress(const std::string& path, std::uint8_t track, std::uint32_t& address) {
  address = 0;
  Command c;
  c.cdb[0] = storage::op::readToc;
  c.cdb[6] = track;
  putBe(&c.cdb[7], 256, 2);
  c.dataLength = 256;
  Outcome o = sendOne(path, "GetConfiguration", c);
  if (!o.good()) return false;
  address = storage::readBe(o.data(c.form) + 8, 4);
  return true;
}

bool PlayAudio(const std::string& path, std::uint32_t startAddress, std::uint16_t blocks) {
  return sendOne(path, "GetConfiguration", transferCommand(storage::op::playAudio10, startAddress, blocks)).good();
}

bool StopPlayScan(const std::string& path) {
  Command c;
  c.cdb[0] = storage::op::stopPlayScan;
  return sendOne(path, "GetConfiguration", c).good();
}

bool PauseAudio(const std::string& path) {
  Command c;
  c.cdb[0] = storage::op::pauseResume;
  return sendOne(path, "GetConfiguration", c).good();
}

bool GetConfiguration(const std::string& path, std::uint8_t* buffer, std::uint32_t length, std::uint8_t requestType,
                      std::uint16_t startFeature) {
  Command c;
  c.cdb[0] = storage::op::getConfiguration;
  c.cdb[1] = requestType;
  putBe(&c.cdb[2], startFeature, 2);
  putBe(&c.cdb[7], length, 2);
  c.senseInfoLength = 32;
  c.senseInfoOffset = 60;
  Outcome o;
  if (readInto(path, "GetConfiguration", c, buffer, length, &o)) return true;
  std::uint8_t s[6] = {};
  if (o.sent) summaryOf(o, s);
  debugPrint("*** GetConfiguration OP FAILED!!! SenseInfo = 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", s[0], s[1],
             s[2], s[3], s[4], s[5]);
  return false;
}

bool MODESense(const std::string& path, std::uint8_t* buffer, std::uint32_t length, std::uint8_t pageCode,
               bool disableBlockDescriptors, std::uint8_t pageControl, std::uint32_t* transferred) {
  Command c;
  c.cdb[0] = storage::op::modeSense10;
  c.cdb[1] = disableBlockDescriptors ? 0x08 : 0;
  c.cdb[2] = static_cast<std::uint8_t>(pageCode | pageControl << 6);
  putBe(&c.cdb[7], length, 2);
  Outcome o;
  const bool good = readInto(path, "MODESense", c, buffer, length, &o);
  if (transferred) *transferred = good ? sentCount(o, length) : 0;
  return good;
}

bool MODESelect(const std::string& path, const std::uint8_t* data, std::uint32_t length) {
  if (length > maxBufferedData) return false;
  Command c;
  c.cdb[0] = storage::op::modeSelect10;
  c.cdb[1] = 0x10;
  putBe(&c.cdb[7], length, 2);
  c.dataIn = storage::dataOut;
  c.dataLength = length;
  c.dataOut = data;
  return sendOne(path, "MODESelect", c).good();
}

bool GetMediaBGFormat(const std::string& path, std::uint8_t& state) {
  Command c;
  c.cdb[0] = storage::op::readDiscInformation;
  putBe(&c.cdb[7], 36, 2);
  c.dataLength = 36;
  Outcome o = sendOne(path, "GetMediaBGFormat", c);
  if (!o.good()) return false;
  state = o.data(c.form)[7] & 0x03;
  return true;
}

bool READCapacity(const std::string& path, std::uint32_t values[2]) {
  values[0] = values[1] = 0;
  auto device = openOrThrow(path, "READCapacity");
  storageio::DriveCapacity capacity;
  if (!storageio::readDriveCapacity(*device, capacity)) return false;
  values[0] = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity.blocks - 1, 0xFFFFFFFFu));
  values[1] = capacity.blockSize;
  return true;
}

bool GetTracksNextWritableAddress(const std::string& path, std::uint8_t* info) {
  Command c;
  c.form = shortSense;
  c.cdb[0] = storage::op::readTrackInformation;
  c.cdb[1] = 1;
  putBe(&c.cdb[2], 0xFF, 4);
  putBe(&c.cdb[7], 36, 2);
  c.senseInfoLength = 32;
  c.senseInfoOffset = 60;
  c.dataLength = 36;
  Outcome o = sendOne(path, "GetTracksNextWritableAddress", c);
  if (!o.good() || o.returned < c.form.dataOffset + 36) return false;
  if (info) std::memcpy(info, o.data(c.form), 36);
  return true;
}

bool WriteOpticalDriveBlocks(const std::string& path, const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t address, std::uint16_t blocks) {
  if (length > maxBufferedData) return false;
  Command c = transferCommand(storage::op::write10, address, blocks);
  c.dataIn = storage::dataOut;
  c.dataLength = length;
  c.dataOut = data;
  Outcome o = sendOne(path, "WriteOpticalDriveBlocks", c);
  if (!o.sent) debugPrint("WriteOpticalDriveBlocks: error %d\n", lastStorageError());
  return o.good();
}

bool SynchronizeCache(const std::string& path, std::uint32_t address, std::uint16_t blocks) {
  Command c = transferCommand(storage::op::synchronizeCache10, address, blocks);
  c.dataIn = storage::dataUnspecified;
  return sendOne(path, "SynchronizeCache", c).good();
}

bool ReadOpticalDriveBlocks(const std::string& path, std::uint8_t* buffer, std::uint32_t length, std::uint32_t address,
                            std::uint16_t blocks, std::uint32_t* transferred) {
  Outcome o;
  const bool good = readInto(path, "ReadOpticalDriveBlocks", transferCommand(storage::op::read10, address, blocks),
                             buffer, length, &o);
  if (transferred) *transferred = good ? sentCount(o, length) : 0;
  return good;
}

bool WriteDiagnosticStamps(const std::string& drivePath) {
  auto device = openStoragePath(drivePath);
  if (!device) return false;
  for (std::uint32_t n = 0; n <= 1000; ++n) {
    std::uint8_t block[512] = {};
    std::time_t now = std::time(nullptr);
    const char* when = std::ctime(&now);
    std::snprintf(reinterpret_cast<char*>(block), sizeof block, "Pellix Diagnostics %s", when ? when : "");
    Command c = transferCommand(storage::op::write10, n, 1);
    c.dataIn = storage::dataOut;
    c.dataLength = 512;
    c.dataOut = block;
    if (!send(*device, c).good()) return false;
  }
  return true;
}

}  // namespace storageio
