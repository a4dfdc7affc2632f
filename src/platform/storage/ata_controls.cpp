// The ATA roads of the storage tree's drives: the SMART controls, the IDE pass-through and the
// miniport's SMART log channel each carry a task file; it goes to the target's simulated drive (its
// state kept in "ata-<key>") or, on this host, out as ATA PASS-THROUGH(16).
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/storage/ata_drive.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

using namespace storage;

AtaTaskFile taskFileAt(const std::uint8_t* p) {
  AtaTaskFile tf;
  tf.features = p[taskFeatures];
  tf.count = p[taskCount];
  tf.lbaLow = p[taskNumber];
  tf.lbaMid = p[taskCylinderLow];
  tf.lbaHigh = p[taskCylinderHigh];
  tf.device = p[taskDriveHead];
  tf.command = p[taskCommand];
  return tf;
}

void putTaskFile(std::uint8_t* p, const AtaTaskFile& tf) {
  p[taskFeatures] = tf.features;
  p[taskCount] = tf.count;
  p[taskNumber] = tf.lbaLow;
  p[taskCylinderLow] = tf.lbaMid;
  p[taskCylinderHigh] = tf.lbaHigh;
  p[taskDriveHead] = tf.device;
  p[taskCommand] = tf.command;
  p[7] = 0;
}

bool failed(const AtaTaskFile& tf) { return (tf.command & 0x01) != 0; }

// A copy of `n` bytes that may be none (an empty buffer has no address).
void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n) std::memcpy(to, from, n);
}

std::map<std::string, std::string> stateLines(const std::string& content) {
  std::map<std::string, std::string> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) lines[line] = "";
    else lines[line.substr(0, space)] = line.substr(space + 1);
  }
  return lines;
}

std::string stateText(const AtaDriveState& state) {
  std::string text;
  for (const auto& [key, value] : state.lines()) text += key + " " + value + "\n";
  return text;
}

// One command on a simulated drive, its state read and written back under the machine-state lock. A
// new item holding the state a missing one reads as (what an identification leaves) is not synced: a
// crash that loses it, or leaves it empty, leaves the drive as it was.
int simulatedCommand(const StorageTarget& target, AtaTaskFile& tf, std::uint8_t* data, std::uint32_t length,
                     std::uint32_t& moved) {
  const StorageAta& description = *target.ata;
  int error = 0;
  const std::string item = "ata-" + target.key();
  bool made = false;
  const bool stored = updateMachineState(currentWriteDirectory(), item, [&](std::string& content, bool exists) {
    made = !exists;
    AtaDriveState state;
    if (!AtaDriveState::fromLines(stateLines(content), state)) {
      // A damaged state is refused whole: the drive fails every command until it is removed, and the
      // run that met it names it.
      error = errorIoDevice;
      noteStateRefusal("the machine state " + joinPath(machineStateDirectory(currentWriteDirectory()), item) +
                       " is damaged: it is not the drive's SMART, self-test and log lines; the drive fails its "
                       "commands until it is removed");
      return false;
    }
    AtaDrive drive(description, state, scaledCountMs());
    moved = drive.execute(tf, data, length);
    std::string text = stateText(drive.state());
    if (text == content) return false;
    content = text;
    return true;
  }, [&made](const std::string& content) {
    static const std::string missing = stateText(AtaDriveState{});
    return !made || content != missing;
  });
  if (error) return error;
  // The drive's state could not be kept (no lock, no write): the command counts as not done.
  return stored ? 0 : errorIoDevice;
}

// Host drives: ATA PASS-THROUGH(16) with the task file; only the commands that read reach the drive.
int hostCommand(const StorageTarget& target, AtaTaskFile& tf, std::uint8_t* data, std::uint32_t length,
                bool dataOut, std::uint32_t& moved) {
  if (dataOut) return errorAccessDenied;
  const bool dataIn = length != 0;
  ScsiRequest r;
  r.cdb[0] = op::ataPassThrough16;
  // PIO data-in (4) or non-data (3); CK_COND returns the task file of a command without data.
  r.cdb[1] = static_cast<std::uint8_t>((dataIn ? 4 : 3) << 1);
  r.cdb[2] = dataIn ? 0x0E : 0x20;  // T_DIR in, BYT_BLOK, length in the sector count
  r.cdb[4] = tf.features;
  // The transfer is counted in the sector count field, which IDENTIFY leaves at 0.
  r.cdb[6] = dataIn ? static_cast<std::uint8_t>(length / ataSectorSize) : tf.count;
  r.cdb[8] = tf.lbaLow;
  r.cdb[10] = tf.lbaMid;
  r.cdb[12] = tf.lbaHigh;
  r.cdb[13] = tf.device;
  r.cdb[14] = tf.command;
  r.cdbLength = 16;
  r.direction = dataIn ? storage::dataIn : dataUnspecified;
  r.data = data;
  r.dataLength = length;
  r.timeoutSeconds = 10;
  if (!hostCommandAllowed(target.type, r.cdb, r.cdbLength, r.direction)) return errorAccessDenied;
  ScsiReply reply = hostScsi(target, r);
  if (reply.error) return reply.error;
  moved = reply.transferred;
  // The ATA Return descriptor (09h) of descriptor-format sense carries the output registers.
  const auto& s = reply.sense;
  if (s.size() >= 22 && (s[0] & 0x7F) == 0x72 && s[8] == 0x09) {
    tf.features = s[11];
    tf.count = s[13];
    tf.lbaLow = s[15];
    tf.lbaMid = s[17];
    tf.lbaHigh = s[19];
    tf.device = s[20];
    tf.command = s[21];
    return 0;
  }
  tf.features = 0;
  tf.command = reply.status == statusGood ? 0x50 : 0x51;
  if (reply.status != statusGood) tf.features = 0x04;
  return 0;
}

// The data span a command moves, in sectors.
std::uint32_t dataSectors(const AtaTaskFile& tf) {
  if (tf.command == 0xEC || tf.command == 0xA1) return 1;
  if (tf.command != 0xB0) return 0;
  switch (tf.features) {
    case 0xD0: case 0xD1: return 1;
    case 0xD5: case 0xD6: return tf.count;
    default: return 0;
  }
}

// ATA PASS-THROUGH (12) or (16) on the drive: the task file from the CDB, the data in the request's
// buffer. A failed command, or one that asks for its registers (CK_COND), ends in CHECK CONDITION with
// the ATA Return descriptor in descriptor-format sense.
ScsiReply satPassThrough(const MachineStorage& tree, const StorageTarget& t, const ScsiRequest& r) {
  const bool sixteen = r.cdb[0] == op::ataPassThrough16;
  if (r.cdbLength < (sixteen ? 16 : 12)) return illegalField();
  const std::uint8_t* c = r.cdb;
  const std::uint8_t protocol = (c[1] >> 1) & 0x0F;
  const bool checkCondition = (c[2] & 0x20) != 0;
  AtaTaskFile tf;
  tf.features = c[sixteen ? 4 : 3];
  tf.count = c[sixteen ? 6 : 4];
  tf.lbaLow = c[sixteen ? 8 : 5];
  tf.lbaMid = c[sixteen ? 10 : 6];
  tf.lbaHigh = c[sixteen ? 12 : 7];
  tf.device = c[sixteen ? 13 : 8];
  tf.command = c[sixteen ? 14 : 9];
  // Non-data (3), PIO data-in (4) and PIO data-out (5); the data direction must agree with it.
  const bool dataIn = protocol == 4, dataOutProtocol = protocol == 5;
  if ((protocol != 3 && !dataIn && !dataOutProtocol) || (dataIn && r.direction != storage::dataIn) ||
      (dataOutProtocol && r.direction != storage::dataOut))
    return illegalField();
  const std::uint32_t length = protocol == 3 ? 0 : r.dataLength;
  std::vector<std::uint8_t> data(length, 0);
  if (dataOutProtocol && length) copyBytes(data.data(), r.data, length);
  std::uint32_t moved = 0;
  ScsiReply reply;
  if (int error = ataCommand(tree, t, tf, data.data(), length, dataOutProtocol, moved)) {
    reply.error = error;
    return reply;
  }
  if (dataIn && moved) copyBytes(r.data, data.data(), std::min(moved, r.dataLength));
  reply.transferred = dataIn ? std::min(moved, r.dataLength) : dataOutProtocol && !failed(tf) ? length : 0;
  if (!failed(tf) && !checkCondition) return reply;
  reply.status = statusCheckCondition;
  // Sense key ABORTED COMMAND for a failure, RECOVERED ERROR for registers asked for; ASC/ASCQ 00h/1Dh.
  reply.sense = {0x72, static_cast<std::uint8_t>(failed(tf) ? 0x0B : 0x01), 0x00, 0x1D, 0, 0, 0, 14,
                 0x09, 0x0C, 0, tf.features, 0, tf.count, 0, tf.lbaLow, 0, tf.lbaMid, 0, tf.lbaHigh,
                 tf.device, tf.command};
  return reply;
}

// VPD page 89h, ATA Information: the translator's identification, the drive's signature and its
// IDENTIFY data.
std::vector<std::uint8_t> ataInformationPage(const StorageTarget& t) {
  std::vector<std::uint8_t> page(572, 0);
  page[0] = t.inquiry.empty() ? 0 : t.inquiry[0];
  page[1] = 0x89;
  writeBe(&page[2], page.size() - 4, 2);
  std::memcpy(&page[8], "OSTREL  ", 8);
  std::memcpy(&page[16], "SAT             ", 16);
  std::memcpy(&page[32], "1.0 ", 4);
  // The device-to-host register FIS of the drive's signature.
  page[36] = 0x34;
  page[38] = 0x50;
  page[40] = 0x01;
  page[44] = 0x01;
  page[48] = 0x01;
  page[56] = 0xEC;
  copyBytes(&page[60], t.ata->identify.data(), std::min<std::size_t>(t.ata->identify.size(), ataSectorSize));
  return page;
}

}  // namespace

namespace {

// IDENTIFY word `w` (little-endian in the data); 0 past its end.
std::uint16_t identifyWord(const StorageTarget& t, std::size_t w) {
  const std::vector<std::uint8_t>& id = t.ata->identify;
  return 2 * w + 1 < id.size() ? static_cast<std::uint16_t>(id[2 * w] | id[2 * w + 1] << 8) : 0;
}

// IDENTIFY text words as ATA strings are stored: each word's high byte first.
void identifyText(const StorageTarget& t, std::size_t first, std::size_t words, std::vector<std::uint8_t>& out) {
  for (std::size_t w = first; w < first + words; ++w) {
    out.push_back(static_cast<std::uint8_t>(identifyWord(t, w) >> 8));
    out.push_back(static_cast<std::uint8_t>(identifyWord(t, w)));
  }
}

std::vector<std::uint8_t> pageHeader(const StorageTarget& t, std::uint8_t code) {
  return {t.inquiry.empty() ? std::uint8_t(0) : t.inquiry[0], code, 0, 0};
}

void endPage(std::vector<std::uint8_t>& page) { writeBe(&page[2], page.size() - 4, 2); }

// Unit serial number: IDENTIFY words 10-19.
std::vector<std::uint8_t> serialPage(const StorageTarget& t) {
  std::vector<std::uint8_t> page = pageHeader(t, 0x80);
  identifyText(t, 10, 10, page);
  endPage(page);
  return page;
}

// Device identification: the T10 vendor ID designator ("ATA", the model of words 27-46 and the serial
// of words 10-19), and the NAA designator of the world wide name (words 108-111) when word 87 says the
// drive has one.
std::vector<std::uint8_t> identificationPage(const StorageTarget& t) {
  std::vector<std::uint8_t> page = pageHeader(t, 0x83);
  std::vector<std::uint8_t> vendor = {'A', 'T', 'A', ' ', ' ', ' ', ' ', ' '};
  identifyText(t, 27, 20, vendor);
  identifyText(t, 10, 10, vendor);
  page.insert(page.end(), {0x02, 0x01, 0x00, static_cast<std::uint8_t>(vendor.size())});
  page.insert(page.end(), vendor.begin(), vendor.end());
  const std::uint16_t word87 = identifyWord(t, 87);
  if ((word87 & 0xC000) == 0x4000 && (word87 & 0x0100)) {
    page.insert(page.end(), {0x01, 0x03, 0x00, 0x08});
    for (std::size_t w = 108; w < 112; ++w) {
      page.push_back(static_cast<std::uint8_t>(identifyWord(t, w) >> 8));
      page.push_back(static_cast<std::uint8_t>(identifyWord(t, w)));
    }
  }
  endPage(page);
  return page;
}

// Block device characteristics: the rotation rate of word 217 and the form factor of word 168.
std::vector<std::uint8_t> characteristicsPage(const StorageTarget& t) {
  std::vector<std::uint8_t> page = pageHeader(t, 0xB1);
  page.resize(64, 0);
  writeBe(&page[4], identifyWord(t, 217), 2);
  page[7] = static_cast<std::uint8_t>(identifyWord(t, 168) & 0x0F);
  endPage(page);
  return page;
}

// The pages the translator makes from the drive where the description gives none.
std::optional<std::vector<std::uint8_t>> translatedPage(const StorageTarget& t, std::uint8_t code) {
  if (t.vpdPages.count(code)) return std::nullopt;
  switch (code) {
    case 0x80: return serialPage(t);
    case 0x83: return identificationPage(t);
    case 0x89: return ataInformationPage(t);
    case 0xB1: return characteristicsPage(t);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ScsiReply> satCommand(const MachineStorage& tree, const StorageTarget& t, const ScsiRequest& r) {
  if (!t.ata || t.type != StorageTargetType::Disk) return std::nullopt;
  if (r.cdb[0] == op::ataPassThrough16 || r.cdb[0] == op::ataPassThrough12) return satPassThrough(tree, t, r);
  // INQUIRY of the VPD pages SAT makes from IDENTIFY, and of 00h to list them, unless the description
  // gives them.
  if (r.cdb[0] != op::inquiry || !(r.cdb[1] & 0x01) || r.direction != storage::dataIn) return std::nullopt;
  std::vector<std::uint8_t> answer;
  if (auto page = translatedPage(t, r.cdb[2])) {
    answer = std::move(*page);
  } else if (r.cdb[2] == 0 && !t.vpdPages.count(0)) {
    std::set<std::uint8_t> codes = {0, 0x80, 0x83, 0x89, 0xB1};
    for (const auto& [code, bytes] : t.vpdPages) codes.insert(code);
    answer = pageHeader(t, 0);
    answer.insert(answer.end(), codes.begin(), codes.end());
    endPage(answer);
  } else {
    return std::nullopt;
  }
  ScsiReply reply;
  const std::uint32_t n = std::min<std::uint32_t>({static_cast<std::uint32_t>(answer.size()), readBe(&r.cdb[3], 2), r.dataLength});
  copyBytes(r.data, answer.data(), n);
  reply.transferred = n;
  return reply;
}

int ataCommand(const MachineStorage& tree, const StorageTarget& target, AtaTaskFile& tf, std::uint8_t* data,
               std::uint32_t length, bool dataOut, std::uint32_t& moved) {
  moved = 0;
  if (!target.ata) return errorInvalidFunction;
  if (tree.host) return hostCommand(target, tf, data, length, dataOut, moved);
  if (target.ata->hangs) return errorSemTimeout;
  return simulatedCommand(target, tf, data, length, moved);
}

bool isAtaControl(std::uint32_t code) {
  return code == ioctlSmartGetVersion || code == ioctlSmartRcvDriveData || code == ioctlSmartSendDriveCommand ||
         code == ioctlIdePassThrough || code == ioctlScsiMiniport;
}

int ataControl(const MachineStorage& tree, const StorageTarget& target, std::uint32_t code, const std::uint8_t* in,
               std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize, std::uint32_t* returned) {
  if (!target.ata) return errorInvalidFunction;
  auto answer = [&](std::uint32_t size) {
    if (returned) *returned = size;
  };
  if (code == ioctlSmartGetVersion) {
    // GETVERSIONINPARAMS: version 1.1, IDE device map bit 0, capabilities ATA, ATAPI and SMART.
    if (outSize < 24) return errorInsufficientBuffer;
    std::memset(out, 0, 24);
    out[0] = 1;
    out[1] = 1;
    out[2] = 0;
    out[3] = 1;
    writeLe32(out + 4, 7);
    answer(24);
    return 0;
  }
  if (code == ioctlSmartRcvDriveData || code == ioctlSmartSendDriveCommand) {
    if (inSize < sendCmdInSize) return errorInvalidParameter;
    AtaTaskFile tf = taskFileAt(in + sendCmdInTaskFile);
    const std::uint32_t sectors = dataSectors(tf);
    const bool write = tf.command == 0xB0 && tf.features == 0xD6;
    if ((code == ioctlSmartRcvDriveData) != (sectors && !write)) return errorInvalidParameter;
    const std::uint32_t bytes = sectors * static_cast<std::uint32_t>(ataSectorSize);
    const bool status = tf.command == 0xB0 && tf.features == 0xDA;
    const std::uint32_t replySize = static_cast<std::uint32_t>(sendCmdOutSize) + (write ? 0 : status ? 8 : bytes);
    if (outSize < replySize) return errorInsufficientBuffer;
    if (write && (readLe32(in + sendCmdInBufferSize) < bytes || inSize - sendCmdInSize < bytes))
      return errorInvalidParameter;
    std::vector<std::uint8_t> data(bytes, 0);
    if (write) copyBytes(data.data(), in + sendCmdInSize, bytes);
    std::uint32_t moved = 0;
    if (int error = ataCommand(tree, target, tf, data.data(), bytes, write, moved)) return error;
    std::memset(out, 0, replySize);
    if (failed(tf)) {
      out[sendCmdOutDriverError] = smartIdeError;
      out[sendCmdOutIdeError] = tf.features;
      answer(static_cast<std::uint32_t>(sendCmdOutSize));
      return errorIoDevice;
    }
    if (status) {
      writeLe32(out + sendCmdOutBufferSize, 8);
      putTaskFile(out + sendCmdOutSize, tf);
    } else if (!write) {
      writeLe32(out + sendCmdOutBufferSize, bytes);
      copyBytes(out + sendCmdOutSize, data.data(), bytes);
    }
    answer(replySize);
    return 0;
  }
  if (code == ioctlIdePassThrough) {
    if (inSize < idePassThroughHeader || outSize < idePassThroughHeader) return errorInvalidParameter;
    const std::uint32_t length = readLe32(in + idePassThroughDataLength);
    if (length > inSize - idePassThroughHeader || length > outSize - idePassThroughHeader) return errorInvalidParameter;
    AtaTaskFile tf = taskFileAt(in);
    const std::uint32_t bytes = dataSectors(tf) * static_cast<std::uint32_t>(ataSectorSize);
    const bool write = tf.command == 0xB0 && tf.features == 0xD6;
    if (length < bytes) return errorInvalidParameter;
    std::vector<std::uint8_t> data(in + idePassThroughHeader, in + idePassThroughHeader + length);
    std::uint32_t moved = 0;
    if (int error = ataCommand(tree, target, tf, data.data(), bytes, write, moved)) return error;
    std::memset(out, 0, idePassThroughHeader + length);
    putTaskFile(out, tf);
    writeLe32(out + idePassThroughDataLength, length);
    if (!write) copyBytes(out + idePassThroughHeader, data.data(), std::min(moved, length));
    answer(idePassThroughHeader + length);
    return failed(tf) ? errorIoDevice : 0;
  }
  // The miniport channel: SRB_IO_CONTROL, then SENDCMDINPARAMS and the sector, answered in place.
  if (inSize < srbIoControlSize || outSize < srbIoControlSize) return errorInvalidParameter;
  if (std::memcmp(in + srbSignature, smartSignature, 8) != 0) return errorInvalidFunction;
  const std::uint32_t control = readLe32(in + srbControlCode);
  const std::uint32_t length = readLe32(in + srbLength);
  if (control != ioctlScsiMiniportReadSmartLog && control != ioctlScsiMiniportWriteSmartLog) return errorInvalidFunction;
  if (length > inSize - srbIoControlSize || length > outSize - srbIoControlSize || length < sendCmdInSize)
    return errorInvalidParameter;
  const bool write = control == ioctlScsiMiniportWriteSmartLog;
  const std::uint8_t* params = in + srbIoControlSize;
  AtaTaskFile tf = taskFileAt(params + sendCmdInTaskFile);
  if (tf.command != 0xB0 || tf.features != (write ? 0xD6 : 0xD5)) return errorInvalidParameter;
  const std::uint32_t bytes = tf.count * static_cast<std::uint32_t>(ataSectorSize);
  if ((write ? sendCmdInSize : sendCmdOutSize) + bytes > length) return errorInvalidParameter;
  std::vector<std::uint8_t> data(bytes, 0);
  if (write) copyBytes(data.data(), params + sendCmdInSize, bytes);
  std::uint32_t moved = 0;
  if (int error = ataCommand(tree, target, tf, data.data(), bytes, write, moved)) return error;
  std::vector<std::uint8_t> reply(in, in + srbIoControlSize + length);
  std::uint8_t* r = reply.data() + srbIoControlSize;
  std::memset(r, 0, length);
  writeLe32(reply.data() + srbReturnCode, failed(tf) ? 1 : 0);
  if (failed(tf)) {
    r[sendCmdOutDriverError] = smartIdeError;
    r[sendCmdOutIdeError] = tf.features;
  } else if (!write) {
    writeLe32(r + sendCmdOutBufferSize, bytes);
    copyBytes(r + sendCmdOutSize, data.data(), bytes);
  }
  copyBytes(out, reply.data(), reply.size());
  answer(static_cast<std::uint32_t>(reply.size()));
  return failed(tf) ? errorIoDevice : 0;
}

}  // namespace platform::sim
