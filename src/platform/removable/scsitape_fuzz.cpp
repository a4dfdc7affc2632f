// The simulated tape's stream. An even first byte writes records and filemarks the input describes and
// reads them back after a rewind: each one as written, then end of data. An odd one puts the rest's head
// in the cartridge's machine state as it stands, then sends the commands the rest describes with damaged
// counts, codes and buffers. A refusal is expected; a record read back wrong, an answer longer than its
// buffer, or a read or write outside a buffer is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/removable/tape_layout.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace {

namespace tl = platform::tapelayout;
using Bytes = std::vector<std::uint8_t>;

// Made by the first install() and kept for the life of the process. The target that install()
// returns is a reference into this tree's targets vector, so a later push_back there would leave
// it dangling.
std::shared_ptr<platform::MachineStorage> tree;

const platform::StorageTarget& install() {
  if (tree) return tree->targets[0];
  tree = std::make_shared<platform::MachineStorage>();
  platform::StorageController controller;
  controller.port = 2;
  tree->controllers.push_back(controller);
  platform::StorageTarget tape;
  tape.port = 2;
  tape.type = platform::StorageTargetType::Tape;
  tape.driveNumber = 0;
  tape.removable = true;
  tape.mediaPresent = true;
  // 36 bytes is the length of standard INQUIRY data, and type 1 in byte 0 marks a
  // sequential-access device.
  tape.inquiry = Bytes(36, 0);
  tape.inquiry[0] = 1;
  auto parameters = std::make_shared<platform::StorageTape>();
  // 64 << 10 is 65536, small enough that a long input may fill the cartridge; wrote() therefore
  // takes an overflow as an ordinary end of writing.
  parameters->capacity = 64u << 10;
  tape.tape = parameters;
  tree->targets.push_back(tape);
  platform::setMachineStorage(tree);
  return tree->targets[0];
}

std::string tapeItem(const platform::StorageTarget& t) { return "storage-" + t.key() + "-tape"; }

// The callback ignores the old content and replaces the whole item, so a run starts from its own
// text and not from what the last run stored.
void putState(const platform::StorageTarget& t, const std::string& text) {
  platform::updateMachineState(platform::currentWriteDirectory(), tapeItem(t), [&](std::string& content, bool) {
    content = text;
    return true;
  });
}

platform::sim::ScsiReply send(const platform::StorageTarget& t, const Bytes& cdb, std::uint8_t direction, Bytes& buffer) {
  platform::sim::ScsiRequest r;
  std::memcpy(r.cdb, cdb.data(), std::min<std::size_t>(cdb.size(), sizeof r.cdb));
  r.cdbLength = static_cast<std::uint8_t>(cdb.size());
  r.direction = direction;
  // A command without data passes a null pointer with length 0, whatever data() returns for an
  // empty vector.
  r.data = buffer.empty() ? nullptr : buffer.data();
  r.dataLength = static_cast<std::uint32_t>(buffer.size());
  r.timeoutSeconds = 60;
  platform::sim::ScsiReply reply = platform::sim::simulateScsi(*tree, t, r);
  // Both modes send through here, so the length checks cover every command, also where the caller
  // drops the reply.
  if (reply.transferred > buffer.size() || reply.sense.size() > 252) __builtin_trap();
  return reply;
}

// The count goes big-endian into bytes 2 to 4, so 256 becomes 00 01 00; bits above the 24th are
// dropped.
Bytes six(std::uint8_t opcode, std::uint8_t flags, std::uint32_t count) {
  return {opcode, flags, static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count), 0};
}

// A loaded cartridge, its unit attention taken.
void ready(const platform::StorageTarget& t) {
  Bytes none;
  send(t, {tl::op::loadUnload, 0, 0, 0, tl::cdbLoad, 0}, storage::dataUnspecified, none);
  // A pending unit attention fails a command once and is then cleared, so early refusals are
  // tolerated; three in a row trap.
  for (int i = 0; i < 3; ++i)
    if (send(t, {storage::op::testUnitReady, 0, 0, 0, 0, 0}, storage::dataUnspecified, none).status == 0) return;
  __builtin_trap();
}

struct Written {
  bool mark = false;
  Bytes data;
};

// A write either goes whole or overflows the cartridge, leaving it as it was.
bool wrote(const platform::sim::ScsiReply& reply) {
  if (reply.status == 0) return true;
  // The low nibble is the sense key. The flags above it may be set too: end of medium with
  // overflow is 4Dh, which masks to 0Dh.
  if (reply.sense.size() < 14 || (reply.sense[2] & 0x0F) != tl::senseVolumeOverflow) __builtin_trap();
  return false;
}

// Keeps a list of what the tape should hold, one entry for each record or filemark, and checks the
// tape against it object by object.
void roundTrip(const platform::StorageTarget& t, const std::uint8_t* data, std::size_t size) {
  putState(t, "position 0\n");
  ready(t);
  std::vector<Written> written;
  Bytes none;
  for (std::size_t i = 0; i < size;) {
    std::uint8_t b = data[i++];
    if (b >= 0xF0) {
      // F3h writes three filemarks and adds three entries; F0h writes none and adds none. On
      // overflow the loop ends before the insert, so the list holds only what is on the tape.
      std::uint32_t marks = b - 0xF0;
      if (!wrote(send(t, six(tl::op::writeFilemarks6, 0, marks), storage::dataUnspecified, none))) break;
      written.insert(written.end(), marks, Written{true, {}});
      continue;
    }
    // Bytes below F0h give records of 1 to 240 bytes, which fit the 256-byte buffer of the
    // read-back. Once the input runs out, the index fills the rest of the record.
    Bytes record(b + 1u);
    for (std::size_t k = 0; k < record.size(); ++k) record[k] = i < size ? data[i++] : static_cast<std::uint8_t>(k);
    if (!wrote(send(t, six(tl::op::write6, 0, static_cast<std::uint32_t>(record.size())), storage::dataOut, record)))
      break;
    written.push_back({false, record});
  }
  if (send(t, {tl::op::rewind, 0, 0, 0, 0, 0}, storage::dataUnspecified, none).status) __builtin_trap();
  for (const Written& w : written) {
    Bytes buffer(256, 0);
    // The request is longer than any record written, so SILI is needed: without it the short
    // record would be reported as an incorrect length and not with good status.
    auto reply = send(t, six(tl::op::read6, tl::cdbSili, 256), storage::dataIn, buffer);
    if (w.mark) {
      // Reading a filemark ends in a check condition with the filemark flag, and the tape is then
      // past the mark, so the next read meets the next entry.
      if (reply.status == 0 || reply.sense.size() < 14 || !(reply.sense[2] & tl::senseFilemark)) __builtin_trap();
      continue;
    }
    if (reply.status || reply.transferred != w.data.size() ||
        !std::equal(w.data.begin(), w.data.end(), buffer.begin()))
      __builtin_trap();
  }
  Bytes buffer(16, 0);
  auto end = send(t, six(tl::op::read6, 0, 16), storage::dataIn, buffer);
  if (end.status == 0 || end.sense.size() < 14 || (end.sense[2] & 0x0F) != tl::senseBlankCheck) __builtin_trap();
  Bytes position(tl::readPositionShortSize, 0);
  send(t, {tl::op::readPosition, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataIn, position);
  // Bytes 4 to 7 hold the block position, where a filemark counts like a record: two records and
  // three marks give 5. The read that failed at end of data must not have moved it.
  if (storage::readBe(&position[4], 4) != written.size()) __builtin_trap();
}

const std::uint8_t opcodes[] = {tl::op::read6,         tl::op::write6,     tl::op::writeFilemarks6,
                                tl::op::space6,        tl::op::rewind,     tl::op::readPosition,
                                tl::op::readBlockLimits, tl::op::loadUnload, storage::op::testUnitReady,
                                storage::op::requestSense};

void damaged(const platform::StorageTarget& t, const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  // The first byte asks for a state length and is capped by what follows: 10 with four bytes left
  // takes those four and leaves no commands.
  std::size_t stateSize = std::min<std::size_t>(data[0], size - 1);
  putState(t, std::string(reinterpret_cast<const char*>(data + 1), stateSize));
  // Even a damaged state text has to load: ready() traps if the drive does not come up.
  ready(t);
  data += 1 + stateSize;
  size -= 1 + stateSize;
  // Each command: its code and direction, CDB bytes 1 to 5, the buffer's size in 16-byte steps.
  for (; size >= 7; data += 7, size -= 7) {
    std::uint8_t pick = data[0];
    // The low seven bits pick from the ten codes by remainder and the top bit turns the direction
    // round. 8Bh gives 11 % 10 = 1, a WRITE(6) sent as a data-in command.
    Bytes cdb = {opcodes[(pick & 0x7F) % sizeof opcodes], data[1], data[2], data[3], data[4], data[5]};
    // READ POSITION has a ten-byte CDB; the added bytes are zero.
    if (cdb[0] == tl::op::readPosition) cdb.resize(10, 0);
    std::uint8_t direction = cdb[0] == tl::op::write6 ? storage::dataOut : storage::dataIn;
    if (pick & 0x80) direction = direction == storage::dataIn ? storage::dataOut : storage::dataIn;
    // From 0 to 4080 bytes, chosen independently of the count in the CDB, so the two often
    // disagree.
    Bytes buffer(static_cast<std::size_t>(data[6]) * 16, 0xA5);
    send(t, cdb, direction, buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::StorageTarget& t = install();
  if (size < 1) return 0;
  if (data[0] & 1)
    damaged(t, data + 1, size - 1);
  else
    roundTrip(t, data + 1, size - 1);
  return 0;
}
