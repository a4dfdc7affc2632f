// A simulated tape drive as the sequential-access command set defines it: a cartridge of variable-length
// records and filemarks, read and written at one position, loaded and unloaded by LOAD UNLOAD's own
// bits. Its INQUIRY, mode and log pages are the target's page answers (storage/scsi_target.cpp); the tape
// controls of platform/removable/tape.h reach it through the same commands, as a tape driver sends them.
//
// The cartridge's records and position are machine state, "storage-<key>-tape": "position N", then one
// line per object, "record <hex>" or "mark". A damaged item is refused whole: the cartridge is blank.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/removable/tape.h"
#include "platform/removable/tape_layout.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {
namespace {

using namespace storage;
namespace tl = tapelayout;

struct TapeObject {
  bool mark = false;
  std::vector<std::uint8_t> data;
};

struct TapeState {
  std::uint64_t position = 0;
  std::vector<TapeObject> objects;
};

std::string tapeItem(const StorageTarget& t) { return "storage-" + t.key() + "-tape"; }

bool parseTape(const std::string& content, TapeState& tape) {
  std::istringstream in(content);
  bool positioned = false;
  for (std::string line; std::getline(in, line);) {
    unsigned long long n = 0;
    if (!positioned && std::sscanf(line.c_str(), "position %llu", &n) == 1) {
      tape.position = n;
      positioned = true;
    } else if (line == "mark") {
      tape.objects.push_back({true, {}});
    } else if (line.rfind("record ", 0) == 0) {
      TapeObject record;
      if (!parseStateHexText(line.substr(7), record.data) || record.data.empty()) return false;
      tape.objects.push_back(std::move(record));
    } else {
      return false;
    }
  }
  return positioned && tape.position <= tape.objects.size();
}

std::string encodeTape(const TapeState& tape) {
  std::string s = "position " + std::to_string(tape.position) + "\n";
  for (const TapeObject& o : tape.objects)
    s += o.mark ? std::string("mark\n") : "record " + stateHexText(o.data.data(), o.data.size()) + "\n";
  return s;
}

TapeState loadTape(const StorageTarget& t) {
  TapeState tape;
  std::string content;
  if (readMachineState(currentWriteDirectory(), tapeItem(t), content) && !parseTape(content, tape)) tape = {};
  return tape;
}

// Changes the cartridge under the machine-state lock; `change` returns false to leave it.
template <class Change>
bool changeTape(const StorageTarget& t, Change change) {
  return updateMachineState(currentWriteDirectory(), tapeItem(t), [&](std::string& content, bool exists) {
    TapeState tape;
    if (exists && !parseTape(content, tape)) tape = {};
    if (!change(tape)) return false;
    content = encodeTape(tape);
    return true;
  });
}

// A filemark takes room on the cartridge as a record does, so its count is bounded by the capacity too.
constexpr std::uint64_t filemarkBytes = 512;

std::uint64_t bytesBefore(const TapeState& tape, std::uint64_t position) {
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < position && i < tape.objects.size(); ++i)
    total += tape.objects[i].mark ? filemarkBytes : tape.objects[i].data.size();
  return total;
}

// The sense's INFORMATION field (VALID set): a residue, signed as SSC counts it.
ScsiReply withInformation(ScsiReply reply, std::int64_t information, std::uint8_t flags = 0) {
  reply.sense[0] |= 0x80;
  writeBe(&reply.sense[3], static_cast<std::uint32_t>(information), 4);
  reply.sense[2] |= flags;
  return reply;
}

ScsiReply noMedium() { return senseReply(senseNotReady, 0x3A, 0x00); }
ScsiReply illegal() { return senseReply(senseIllegalRequest, 0x24, 0x00); }
ScsiReply endOfData(std::int64_t residue) { return withInformation(senseReply(tl::senseBlankCheck, 0x00, 0x05), residue); }
ScsiReply filemark(std::int64_t residue) { return withInformation(senseReply(0, 0x00, 0x01), residue, tl::senseFilemark); }
ScsiReply beginning(std::int64_t residue) { return withInformation(senseReply(0, 0x00, 0x04), residue, tl::senseEom); }

std::uint32_t transferLength(const ScsiRequest& r) { return readBe(&r.cdb[2], 3); }

// A 24-bit two's-complement count.
std::int64_t signedCount(const ScsiRequest& r) {
  std::int64_t n = readBe(&r.cdb[2], 3);
  return n & 0x800000 ? n - 0x1000000 : n;
}

ScsiReply readRecord(const StorageTarget& t, const ScsiRequest& r) {
  if (r.cdb[1] & tl::cdbFixed) return illegal();
  std::uint32_t length = transferLength(r);
  if (length == 0) return {};
  if (r.direction != dataIn || length > r.dataLength) return illegal();
  ScsiReply reply;
  changeTape(t, [&](TapeState& tape) {
    if (tape.position >= tape.objects.size()) {
      reply = endOfData(length);
      return false;
    }
    const TapeObject& o = tape.objects[tape.position++];
    if (o.mark) {
      reply = filemark(length);
      return true;
    }
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(o.data.size(), length));
    if (n) std::memcpy(r.data, o.data.data(), n);
    reply = {};
    // A record of another length than asked for: INCORRECT LENGTH, unless suppressed for a shorter one.
    bool shorter = o.data.size() < length;
    if (o.data.size() != length && !(shorter && (r.cdb[1] & tl::cdbSili)))
      reply = withInformation(senseReply(0, 0, 0), static_cast<std::int64_t>(length) - static_cast<std::int64_t>(o.data.size()),
                              tl::senseIli);
    reply.transferred = n;
    return true;
  });
  return reply;
}

// Writing at a position ends the cartridge's records there.
ScsiReply writeObjects(const StorageTarget& t, const ScsiRequest& r, bool marks) {
  if (!marks && (r.cdb[1] & tl::cdbFixed)) return illegal();
  std::uint32_t count = transferLength(r);
  if (heldMedium(t).writeProtected) return senseReply(senseDataProtect, 0x27, 0x00);
  if (count == 0) return {};
  if (!marks && (r.direction != dataOut || count > r.dataLength)) return illegal();
  const std::uint64_t capacity = t.tape ? t.tape->capacity : 0;
  ScsiReply reply;
  bool changed = changeTape(t, [&](TapeState& tape) {
    std::uint64_t used = bytesBefore(tape, tape.position);
    if (used + (marks ? count * filemarkBytes : count) > capacity) {
      reply = withInformation(senseReply(tl::senseVolumeOverflow, 0x00, 0x02), count, tl::senseEom);
      return false;
    }
    tape.objects.resize(tape.position);
    if (marks) {
      tape.objects.insert(tape.objects.end(), count, TapeObject{true, {}});
      tape.position += count;
    } else {
      tape.objects.push_back({false, std::vector<std::uint8_t>(r.data, r.data + count)});
      ++tape.position;
    }
    reply = {};
    reply.transferred = marks ? 0 : count;
    return true;
  });
  if (!changed && reply.status == 0) return senseReply(senseMediumError, 0x0C, 0x00);
  return reply;
}

ScsiReply space(const StorageTarget& t, const ScsiRequest& r) {
  std::uint8_t code = r.cdb[1] & 0x0F;
  std::int64_t count = signedCount(r);
  if (code != tl::spaceBlocks && code != tl::spaceFilemarks && code != tl::spaceEndOfData) return illegal();
  ScsiReply reply;
  changeTape(t, [&](TapeState& tape) {
    reply = {};
    const std::uint64_t end = tape.objects.size();
    if (code == tl::spaceEndOfData) {
      tape.position = end;
      return true;
    }
    std::int64_t left = count < 0 ? -count : count;
    while (left > 0) {
      if (count > 0) {
        if (tape.position >= end) {
          reply = endOfData(left);
          break;
        }
        bool mark = tape.objects[tape.position++].mark;
        if (mark && code == tl::spaceBlocks) {
          reply = filemark(left);
          break;
        }
        if (mark || code == tl::spaceBlocks) --left;
      } else {
        if (tape.position == 0) {
          reply = beginning(-left);
          break;
        }
        bool mark = tape.objects[--tape.position].mark;
        // Spacing back over a filemark stops before it (on its beginning-of-partition side).
        if (mark && code == tl::spaceBlocks) {
          reply = filemark(-left);
          break;
        }
        if (mark || code == tl::spaceBlocks) --left;
      }
    }
    return true;
  });
  return reply;
}

ScsiReply readPosition(const StorageTarget& t, const ScsiRequest& r) {
  // The short form only.
  if ((r.cdb[1] & 0x1F) != 0) return illegal();
  TapeState tape = loadTape(t);
  std::vector<std::uint8_t> answer(tl::readPositionShortSize, 0);
  if (tape.position == 0) answer[0] |= tl::positionBop;
  if (t.tape && bytesBefore(tape, tape.position) >= t.tape->capacity) answer[0] |= tl::positionEop;
  writeBe(&answer[4], tape.position, 4);
  writeBe(&answer[8], tape.position, 4);
  return dataInReply(r, answer, tl::readPositionShortSize);
}

ScsiReply readBlockLimits(const StorageTarget& t, const ScsiRequest& r) {
  std::vector<std::uint8_t> answer(tl::readBlockLimitsSize, 0);
  if (t.tape) {
    writeBe(&answer[1], std::min<std::uint32_t>(t.tape->maximumBlockSize, 0xFFFFFF), 3);
    writeBe(&answer[4], std::min<std::uint32_t>(t.tape->minimumBlockSize, 0xFFFF), 2);
  }
  return dataInReply(r, answer, tl::readBlockLimitsSize);
}

// The tape controls of one drive of the tree, as a tape driver answers them: through the drive's own
// commands, its sense turned into the operating system's codes. A host's tape answers only what reads:
// nothing that moves or writes its tape is sent.
class TreeTapeDrive : public TapeControls {
 public:
  TreeTapeDrive(std::shared_ptr<const MachineStorage> tree, const StorageTarget* target)
      : tree_(std::move(tree)), target_(target) {}

  std::uint32_t status() override {
    if (std::uint32_t error = controlError(tapelayout::controlGetStatus)) return error;
    return errorOf(send({op::testUnitReady}, dataUnspecified, nullptr, 0));
  }

  std::uint32_t driveParameters(TapeDriveParameters& record) override {
    if (std::uint32_t error = controlError(tapelayout::controlGetDriveParameters)) return error;
    std::uint8_t limits[tl::readBlockLimitsSize] = {};
    ScsiReply reply = send({tl::op::readBlockLimits}, dataIn, limits, sizeof limits);
    if (std::uint32_t error = errorOf(reply)) return error;
    record = {};
    record.MaximumBlockSize = readBe(&limits[1], 3);
    record.MinimumBlockSize = readBe(&limits[4], 2);
    if (tree_->host || !target_->tape) return tapeSuccess;
    const StorageTape& tape = *target_->tape;
    record.ECC = tape.ecc;
    record.Compression = tape.compression;
    record.DataPadding = tape.padding;
    record.ReportSetmarks = tape.reportSetmarks;
    record.DefaultBlockSize = tape.defaultBlockSize;
    record.MaximumPartitionCount = tape.maximumPartitions;
    record.FeaturesLow = tape.featuresLow;
    record.FeaturesHigh = tape.featuresHigh;
    record.EOTWarningZoneSize = tape.eotWarningZone;
    return tapeSuccess;
  }

  std::uint32_t setPosition(std::uint32_t method, std::uint32_t, std::uint64_t, bool immediate) override {
    if (tree_->host) return tapeErrorAccessDenied;
    if (std::uint32_t error = controlError(tapelayout::controlSetPosition)) return error;
    if (method != tapeRewind) return tapeErrorNotSupported;
    return errorOf(send({tl::op::rewind, static_cast<std::uint8_t>(immediate ? 1 : 0)}, dataUnspecified, nullptr, 0));
  }

  std::uint32_t read(void* buffer, std::uint32_t length, std::uint32_t& done) override {
    return transfer(tl::op::read6, dataIn, static_cast<std::uint8_t*>(buffer), length, done);
  }

  std::uint32_t write(const void* buffer, std::uint32_t length, std::uint32_t& done) override {
    return transfer(tl::op::write6, dataOut, static_cast<std::uint8_t*>(const_cast<void*>(buffer)), length, done);
  }

 private:
  std::uint32_t controlError(std::uint32_t code) const {
    const StorageFault* f = findControlFault(*target_, StorageFault::Kind::Control, code);
    return f ? static_cast<std::uint32_t>(f->error) : 0;
  }

  std::uint32_t transfer(std::uint8_t opcode, std::uint8_t direction, std::uint8_t* data, std::uint32_t length,
                         std::uint32_t& done) {
    done = 0;
    if (tree_->host) return tapeErrorAccessDenied;
    // A record at a time: one READ(6) or WRITE(6) moves at most 16 MB - 1.
    if (length > 0xFFFFFF) return tapeErrorInvalidParameter;
    std::uint8_t cdb[6] = {opcode, 0, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length), 0};
    // A shorter record read whole is no error for the caller; the count says how much came.
    if (opcode == tl::op::read6) cdb[1] = tl::cdbSili;
    ScsiReply reply = send({cdb, cdb + 6}, direction, data, length);
    done = reply.transferred;
    return errorOf(reply);
  }

  ScsiReply send(std::vector<std::uint8_t> cdb, std::uint8_t direction, std::uint8_t* data, std::uint32_t length) {
    cdb.resize(6, 0);
    ScsiRequest r;
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.cdbLength = 6;
    r.direction = direction;
    r.data = data;
    r.dataLength = length;
    r.timeoutSeconds = 60;
    if (!tree_->host) return simulateScsi(*tree_, *target_, r);
    if (!hostCommandAllowed(target_->type, r.cdb, r.cdbLength, r.direction)) {
      ScsiReply refused;
      refused.error = errorAccessDenied;
      return refused;
    }
    return hostScsi(*target_, r);
  }

  // The driver's code for the drive's answer.
  static std::uint32_t errorOf(const ScsiReply& reply) {
    if (reply.error) return static_cast<std::uint32_t>(reply.error);
    if (reply.status == 0) return tapeSuccess;
    if (reply.status != statusCheckCondition || reply.sense.size() < 14) return static_cast<std::uint32_t>(errorIoDevice);
    const std::uint8_t flags = reply.sense[2], key = flags & 0x0F, asc = reply.sense[12], ascq = reply.sense[13];
    if (key == senseNotReady && asc == 0x3A) return tapeErrorNoMedia;
    if (key == senseNotReady) return tapeErrorNotReady;
    if (key == senseUnitAttention && asc == 0x28) return tapeErrorMediaChanged;
    if (key == senseUnitAttention && asc == 0x29) return tapeErrorBusReset;
    if (key == senseDataProtect) return tapeErrorWriteProtect;
    if (key == tl::senseBlankCheck || (asc == 0 && ascq == 0x05)) return tapeErrorNoData;
    if (key == tl::senseVolumeOverflow || (flags & tl::senseEom && ascq == 0x02)) return tapeErrorEndOfMedia;
    if (flags & tl::senseEom && ascq == 0x04) return tapeErrorBeginningOfMedia;
    if (flags & tl::senseFilemark) return tapeErrorFilemark;
    if (key == 0 && !(flags & 0xE0)) return tapeSuccess;
    if (flags & tl::senseIli) return tapeErrorInvalidBlockLength;
    return static_cast<std::uint32_t>(errorIoDevice);
  }

  std::shared_ptr<const MachineStorage> tree_;
  const StorageTarget* target_;
};

}  // namespace

std::shared_ptr<TapeControls> storageTapeDrive(const std::string& name) {
  auto tree = machineStorage();
  if (!tree) return nullptr;
  const StorageTarget* target = findStorageTarget(*tree, name);
  if (!target || target->type != StorageTargetType::Tape) return nullptr;
  return std::make_shared<TreeTapeDrive>(tree, target);
}

void rewindTapeState(const StorageTarget& t) {
  changeTape(t, [](TapeState& tape) {
    tape.position = 0;
    return true;
  });
}

std::optional<ScsiReply> tapeCommand(const StorageTarget& t, const ScsiRequest& r) {
  const std::uint8_t opcode = r.cdb[0];
  const HeldMedium medium = heldMedium(t);
  const bool ready = medium.present && !medium.ejected;
  switch (opcode) {
    case op::inquiry: case op::modeSense6: case op::modeSense10: case op::modeSelect6: case op::modeSelect10:
    case op::logSense: case op::logSelect: case op::reportLuns: case op::preventAllow:
      return std::nullopt;
    case op::testUnitReady:
      return ready ? ScsiReply{} : noMedium();
    case op::requestSense: {
      std::vector<std::uint8_t> sense = ready ? senseReply(0, 0, 0).sense : noMedium().sense;
      return dataInReply(r, sense, r.cdb[4]);
    }
    case tl::op::readBlockLimits:
      return readBlockLimits(t, r);
    case tl::op::loadUnload: {
      bool load = r.cdb[4] & tl::cdbLoad;
      if (load && !medium.present) return noMedium();
      if (!load && !ready) return noMedium();
      // Either way the tape winds back to its beginning.
      rewindTapeState(t);
      loadMedium(t, load);
      return ScsiReply{};
    }
    default:
      break;
  }
  if (!ready) return noMedium();
  switch (opcode) {
    case tl::op::rewind:
      rewindTapeState(t);
      return ScsiReply{};
    case tl::op::readPosition:
      return readPosition(t, r);
    case tl::op::read6:
      return readRecord(t, r);
    case tl::op::write6:
      return writeObjects(t, r, false);
    case tl::op::writeFilemarks6:
      return writeObjects(t, r, true);
    case tl::op::space6:
      return space(t, r);
    default:
      return senseReply(senseIllegalRequest, 0x20, 0x00);
  }
}

}  // namespace platform::sim
