/*
 * Checks byte by byte what LaciDriver and QaciDriver put into a SCSI miniport request and what
 * they copy back once the driver has overwritten the same buffer. Several tests use a recording
 * device whose callback edits the request in place, so the offsets asserted on the way out and
 * written on the way back describe one layout. Others run against a simulated storage tree, whose
 * controllers decide which port answers to which signature. Channels open lazily at the first
 * Send, and the port lists share the global set g_claimedScsiPorts.
 */
#include "tc/storage/passthrough/arraydrivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "recordingdevice.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"

namespace {

using csmitest::Bytes;
using testsupport::fieldAt;
using namespace arraychannel;

constexpr std::uint16_t recordedPort = 9;  // csmitest::recordedPath

std::string signatureOf(const Bytes& request) { return std::string(reinterpret_cast<const char*>(&request[4]), 8); }

// A controller's miniport: it keeps the requests and answers through `reply` (the request in place).
struct Miniport {
  storageiotest::Installed installed;
  std::function<void(std::uint8_t*, std::uint32_t)> reply;
  // The callback captures `this`, so a Miniport must stay where it was constructed; a copied one
  // would still call the old object's `reply`. With `reply` unset the request comes back
  // unchanged, which is enough for tests that look only at the sent bytes.
  testsupport::RecordingDevice device{csmitest::recordedPath,
                                      [this](std::uint32_t, const Bytes&, std::uint8_t* out, std::uint32_t size) {
                                        if (reply) reply(out, size);
                                        return 0;
                                      }};
  // Needs at least one recorded request, since back() on an empty list is undefined. The bytes are
  // those sent, before `reply` changed them.
  Bytes last() const { return device.requests().back().in; }
};

// Both channels put the same 28-byte header before the body: header length at 0, signature at 4,
// timeout at 12, control code at 16 and body length at 24. The body length excludes the header, so
// a 96-byte request carries 68. `signature` must point at eight readable bytes, the zero at its
// end included.
void expectHeader(const Bytes& sent, const char* signature, std::uint32_t control) {
  EXPECT_EQ(signatureOf(sent), std::string(signature, 8));
  EXPECT_EQ(fieldAt(sent, 0, 4), 28u);
  EXPECT_EQ(fieldAt(sent, 12, 4), 180u);
  EXPECT_EQ(fieldAt(sent, 16, 4), control);
  EXPECT_EQ(fieldAt(sent, 24, 4), sent.size() - 28);
}

TEST(LaciChannel, CommandGoesByteExactAndReturnsInPlace) {
  Miniport port;
  LaciDriver channel(recordedPort);
  EXPECT_EQ(channel.GetDevicePath(), csmitest::recordedPath);
  EXPECT_FALSE(channel.IsOpen());

  LaciRequest r;
  r.unit = 3;
  r.command = 0x26;
  r.blockCount = 0x0102;
  r.blockNumber = 0xA1B2C3D4;
  channel.Send(r, nullptr, 0);
  Bytes sent = port.last();
  // Data begins at 92 and four bytes follow it: 92 + 0 + 4 = 96 here, and 92 + 4 + 4 = 100 for the
  // four-byte command further down.
  ASSERT_EQ(sent.size(), 96u);
  expectHeader(sent, "ZAVOREZ\0", 1);
  EXPECT_EQ(port.device.requests().back().code, csmi::ioctlScsiMiniport);
  EXPECT_EQ(sent[28], 3);
  EXPECT_EQ(sent[29], 0x26);
  EXPECT_EQ(fieldAt(sent, 30, 2), 0x0102u);
  EXPECT_EQ(fieldAt(sent, 32, 4), 0xA1B2C3D4u);
  for (std::size_t i = 36; i < sent.size(); ++i) EXPECT_EQ(sent[i], 0) << i;
  EXPECT_TRUE(channel.IsOpen());

  // The completion status and the data come back from the driver's overwrite.
  port.reply = [](std::uint8_t* out, std::uint32_t) {
    out[60] = 0x11;
    for (int i = 0; i < 4; ++i) out[92 + i] = static_cast<std::uint8_t>(out[92 + i] + 1);
  };
  Bytes data{1, 2, 3, 4};
  channel.Send(r, data.data(), 4);
  sent = port.last();
  ASSERT_EQ(sent.size(), 100u);
  // The recorded request still holds 1 to 4 while the caller's buffer has the raised values, so
  // data travels both ways through offset 92.
  EXPECT_EQ(Bytes(sent.begin() + 92, sent.begin() + 96), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(r.completionStatus, 0x11);
  EXPECT_EQ(data, (Bytes{2, 3, 4, 5}));
}

TEST(LaciChannel, PassThroughCopiesSenseOnlyForCheckCondition) {
  Miniport port;
  LaciDriver channel(recordedPort);
  std::uint8_t status = 0;
  port.reply = [&](std::uint8_t* out, std::uint32_t) {
    out[92] = 0x7E;
    platform::writeLe32(out + 96, 0x200);
    platform::writeLe32(out + 100, 0xDEADBEEF);
    out[104] = status;
    out[105] = 0x44;
    out[106] = 0x11;
    out[107] = 0x03;
    out[108] = 0x70;
    out[109] = 0x05;
    out[124] = 0xAB;
  };
  // Status 2 is CHECK CONDITION, the one of the two for which sense fields are copied. Status 0
  // gets the same sense bytes in its reply, so a copy made without looking at the status would
  // overwrite the preset values.
  for (std::uint8_t s : {std::uint8_t{0}, std::uint8_t{2}}) {
    status = s;
    LaciRequest r;
    LaciScsiRequest scsi;
    scsi.bus = 1;
    scsi.targetId = 4;
    scsi.lun = 2;
    scsi.timeout = 30;
    scsi.cdbLength = 10;
    scsi.cdb[0] = 0x28;
    scsi.cdb[9] = 0x99;
    // Values that the reply does not contain, so an untouched field can be told from a copied one.
    scsi.senseKey = scsi.asc = scsi.ascq = scsi.senseCode = 0xEE;
    scsi.senseInformation = 7;
    Bytes data(512, 0x5A);
    channel.Send(r, data.data(), 512, &scsi);
    Bytes sent = port.last();
    ASSERT_EQ(sent.size(), 640u);
    expectHeader(sent, "ZAVOREZ\0", 2);
    EXPECT_EQ(Bytes(sent.begin() + 28, sent.begin() + 32), (Bytes{1, 4, 2, 10}));
    EXPECT_EQ(sent[32], 0x28);
    EXPECT_EQ(sent[41], 0x99);
    EXPECT_EQ(fieldAt(sent, 48, 4), 30u);
    EXPECT_EQ(sent[124], 0x5A);
    EXPECT_EQ(r.completionStatus, 0x7E);
    EXPECT_EQ(scsi.scsiStatus, s);
    EXPECT_EQ(scsi.machineError, 0x44);
    EXPECT_EQ(scsi.residualCount, 0x200u);
    EXPECT_EQ(data[0], 0xAB);
    if (s == 2) {
      EXPECT_EQ(scsi.senseKey, 0x03);
      EXPECT_EQ(scsi.senseCode, 0x70);
      EXPECT_EQ(scsi.asc, 0x11);
      EXPECT_EQ(scsi.ascq, 0x05);
      EXPECT_EQ(scsi.senseInformation, 0xDEADBEEFu);
    } else {
      EXPECT_EQ(scsi.senseKey, 0xEE);
      EXPECT_EQ(scsi.asc, 0xEE);
      EXPECT_EQ(scsi.senseInformation, 7u);
    }
  }
}

// READ(10) and WRITE(10) of a LACI controller's member drive through the simulated controller: a read
// fills the caller's buffer with the blocks it moved and zeros after them, whatever the buffer held.
TEST(LaciChannel, MemberReadsFillTheCallersBufferAndClearWhatTheyDoNotMove) {
  csmitest::CsmiFixture f;
  platform::StorageTarget& member = f.tree->targets[0];
  member.arrayMember = true;
  platform::StorageFault shortRead;
  shortRead.opcode = 0x28;
  shortRead.lba = 200;
  shortRead.count = 4;
  shortRead.shortBytes = 700;
  member.faults.push_back(shortRead);
  f.tree->laci[1] = {};
  f.install();
  LaciDriver channel(1);
  // The length passed down is the buffer's size and not blocks * 512, which is what lets a case
  // use a buffer larger than its read.
  auto command = [&](std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks, Bytes& data) {
    LaciRequest r;
    LaciScsiRequest scsi;
    scsi.cdbLength = 10;
    scsi.cdb[0] = opcode;
    // The CDB holds the block address with its high byte first: 200 (C8h) becomes 00 00 00 C8 in
    // bytes 2 to 5. The block count fills bytes 7 and 8 in the same order.
    for (int i = 0; i < 4; ++i) scsi.cdb[2 + i] = static_cast<std::uint8_t>(lba >> (24 - 8 * i));
    scsi.cdb[7] = static_cast<std::uint8_t>(blocks >> 8);
    scsi.cdb[8] = static_cast<std::uint8_t>(blocks);
    channel.Send(r, data.data(), static_cast<std::uint32_t>(data.size()), &scsi);
    return std::make_pair(r.completionStatus, scsi);
  };
  // The pattern depends on address and offset, so data from a wrong block or at a shifted position
  // shows up. For block 10, byte 0 is 10, byte 1 is 17, and byte 512 is 10 + 1 + 3584 = 3595,
  // which is 11 once cut to eight bits.
  auto stamped = [](std::uint32_t lba, std::size_t bytes) {
    Bytes b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(lba + i / 512 + i * 7);
    return b;
  };
  // The ranges that are read back with data have to be written first; the two failing cases move
  // nothing and need no stamp.
  for (std::uint32_t lba : {10u, 200u}) {
    Bytes written = stamped(lba, 4 * 512);
    ASSERT_EQ(command(0x2A, lba, 4, written).first, 0) << lba;
  }
  const struct {
    const char* what;
    std::uint32_t lba;
    std::uint16_t blocks;
    std::size_t bufferBytes, moved;
    std::uint8_t scsiStatus;
  } cases[] = {
      {"a whole read", 10, 4, 4 * 512, 4 * 512, 0},
      {"a buffer larger than the read", 10, 2, 4 * 512, 2 * 512, 0},
      {"a short read", 200, 4, 4 * 512, 700, 0},
      {"a medium error", 100, 1, 512, 0, 2},
      {"past the medium's end", 999, 2, 2 * 512, 0, 2},
  };
  for (const auto& c : cases) {
    Bytes data(c.bufferBytes, 0xEE);
    const auto [completion, scsi] = command(0x28, c.lba, c.blocks, data);
    EXPECT_EQ(scsi.scsiStatus, c.scsiStatus) << c.what;
    EXPECT_EQ(completion != 0, c.scsiStatus != 0) << c.what;
    Bytes expected = stamped(c.lba, c.moved);
    expected.resize(c.bufferBytes, 0);
    EXPECT_EQ(data, expected) << c.what;
    if (c.scsiStatus == 0) {
      // The residual is measured against the buffer, not the blocks asked for: two blocks into
      // 2048 bytes leave 1024, and the short read leaves 2048 - 700 = 1348.
      EXPECT_EQ(scsi.residualCount, c.bufferBytes - c.moved) << c.what;
    }
  }
}

TEST(QaciChannel, RequestSizeDirectionAndResults) {
  Miniport port;
  QaciDriver channel(recordedPort);
  // The two top bits of `type` select the direction sent at 56: 0 and 3 give 4, 1 gives 2, and 2
  // gives 1. Data starts at 148 and takes up at least four bytes, so lengths 0 and 2 both give 152
  // while 8 gives 156.
  const struct {
    std::uint8_t bits;
    std::uint32_t dataLength;
    std::uint32_t direction;
    std::size_t size;
  } cases[] = {{0, 0, 4, 152}, {1, 8, 2, 156}, {2, 2, 1, 152}, {3, 0, 4, 152}};
  for (const auto& c : cases) {
    QaciCommand command;
    const std::uint8_t lun[8] = {0x40, 0, 0, 0, 0, 0, 0, 0x01};
    std::memcpy(command.lunAddress, lun, 8);
    command.type = static_cast<std::uint8_t>(0x20 | c.bits << 6);
    command.timeout = 60;
    command.cdbLength = 6;
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0xF0, 0};
    std::memcpy(command.cdb, cdb, 6);
    Bytes data(c.dataLength, 0x33);
    command.data = data.empty() ? nullptr : data.data();
    command.dataLength = c.dataLength;
    QaciErrorInfo info;
    command.errorInfo = command.driverErrorInfo = &info;
    channel.Send(command);
    Bytes sent = port.last();
    ASSERT_EQ(sent.size(), c.size) << int(c.bits);
    expectHeader(sent, "ZIVIDUZ\0", 2);
    EXPECT_EQ(Bytes(sent.begin() + 28, sent.begin() + 36), Bytes(lun, lun + 8));
    EXPECT_EQ(fieldAt(sent, 36, 2), 60u);
    EXPECT_EQ(sent[38], 6);
    EXPECT_EQ(Bytes(sent.begin() + 40, sent.begin() + 46), Bytes(cdb, cdb + 6));
    EXPECT_EQ(fieldAt(sent, 56, 4), c.direction) << int(c.bits);
    if (c.dataLength) {
      EXPECT_EQ(Bytes(sent.begin() + 148, sent.begin() + 148 + c.dataLength), data);
    }
  }

  port.reply = [](std::uint8_t* out, std::uint32_t size) {
    // Error information starts at 76: SCSI status, sense length, a 16-bit command status at 78,
    // residual count at 80, eight additional bytes at 84 and sense bytes from 92. Data fills the
    // rest from 148.
    out[76] = 2;
    out[77] = 18;
    platform::writeLe16(out + 78, 0x0104);
    platform::writeLe32(out + 80, 12);
    for (int i = 0; i < 8; ++i) out[84 + i] = static_cast<std::uint8_t>(0xA0 + i);
    for (int i = 0; i < 32; ++i) out[92 + i] = static_cast<std::uint8_t>(i);
    for (std::uint32_t i = 148; i < size; ++i) out[i] = 0xC5;
  };
  QaciCommand command;
  // A0h has 2 in its top bits, the case sent with direction 1, and here the reply's data must
  // reach the caller's buffer.
  command.type = 0xA0;
  Bytes data(16, 0);
  command.data = data.data();
  command.dataLength = 16;
  QaciErrorInfo callers, drivers;
  command.errorInfo = &callers;
  command.driverErrorInfo = &drivers;
  channel.Send(command);
  EXPECT_EQ(drivers.scsiStatus, 2);
  EXPECT_EQ(drivers.senseLength, 18);
  EXPECT_EQ(drivers.commandStatus, 0x0104);
  EXPECT_EQ(drivers.residualCount, 12u);
  EXPECT_EQ(drivers.additional[7], 0xA7);
  EXPECT_EQ(drivers.sense[31], 31);
  EXPECT_EQ(data, Bytes(16, 0xC5));
  // The results go through the driver-side address only.
  EXPECT_EQ(callers.commandStatus, 0);
}

TEST(ArrayChannels, OpenFailureNamesThePathAndIsRetried) {
  storageiotest::Installed installed;
  const char* path = "\\\\.\\SCSI77:";
  LaciDriver laci(77);
  QaciDriver qaci(77);
  LaciRequest r;
  QaciCommand command;
  // Two attempts show that a failed open leaves no lasting state: the second one fails in the same
  // way, with the same message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      laci.Send(r, nullptr, 0);
      ADD_FAILURE() << "no error";
    } catch (const ZunError& e) {
      EXPECT_EQ(e.caption, "Driver reported problem");
      EXPECT_EQ(e.text, std::string(path) + " : Cannot open driver");
    }
    EXPECT_THROW(qaci.Send(command), ZunError);
  }
  // Once the port is there, the next command opens it.
  testsupport::RecordingDevice device(path);
  laci.Send(r, nullptr, 0);
  qaci.Send(command);
  EXPECT_EQ(device.requests().size(), 2u);
  EXPECT_TRUE(laci.IsOpen());
}

TEST(ArrayChannels, CopiesAndRestoredChannelsStartClosed) {
  Miniport port;
  LaciDriver laci(recordedPort);
  QaciDriver qaci(recordedPort);
  LaciRequest r;
  QaciCommand command;
  laci.Send(r, nullptr, 0);
  qaci.Send(command);
  ASSERT_TRUE(laci.IsOpen() && qaci.IsOpen());

  // Clone() hands over ownership, hence the unique_ptr. The copy keeps port and path but not the
  // open state, so it has to open the device for itself.
  std::unique_ptr<Persistent> clone(laci.Clone());
  auto* copy = dynamic_cast<LaciDriver*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPortNumber(), recordedPort);
  EXPECT_EQ(copy->GetDevicePath(), csmitest::recordedPath);
  EXPECT_FALSE(copy->IsOpen());
  QaciDriver assigned;
  qaci.Send(command);
  EXPECT_THROW(assigned.Send(command), ZunError);  // port 0 is not there
  // `qaci` is open at this point, so a closed `assigned` shows that Assign leaves the open state
  // behind.
  assigned.Assign(qaci);
  EXPECT_EQ(assigned.GetPortNumber(), recordedPort);
  EXPECT_FALSE(assigned.IsOpen());

  // The LACI record keeps a handle field; whatever it holds, the restored channel is closed.
  optstream out;
  laci.Serialize(out, true, 0);
  ASSERT_EQ(out.buffer().size(), 2 + 4 + std::strlen(csmitest::recordedPath) + 8);
  iptstream in(out.buffer(), iptstream::memory);
  LaciDriver restored;
  restored.Serialize(in, false, 0);
  EXPECT_EQ(restored.GetPortNumber(), recordedPort);
  EXPECT_EQ(restored.GetDevicePath(), csmitest::recordedPath);
  EXPECT_FALSE(restored.IsOpen());
  restored.Send(r, nullptr, 0);
  EXPECT_TRUE(restored.IsOpen());

  optstream qout;
  qaci.Serialize(qout, true, 0);
  iptstream qin(qout.buffer(), iptstream::memory);
  QaciDriver qrestored;
  qrestored.Serialize(qin, false, 0);
  EXPECT_EQ(qrestored.GetDevicePath(), csmitest::recordedPath);
  EXPECT_FALSE(qrestored.IsOpen());

  for (const char* name : {"LaciDriver", "QaciDriver"}) {
    PersistentFactory factory = findPersistentClass(name);
    ASSERT_NE(factory, nullptr) << name;
    std::unique_ptr<Persistent> made(factory());
    EXPECT_STREQ(made->GetClassName(), name);
  }
}

TEST(ArrayChannels, ControllerListsNeverShareAPort) {
  csmitest::CsmiFixture f;
  // Port 1 answers as a LACI controller (class 1); port 3 as QACI only under "DIRAVAD".
  f.csmi().controllerClass = 1;
  platform::StorageController qaci = f.controller();
  qaci.port = 3;
  qaci.pciBus = 9;
  f.tree->controllers.push_back(qaci);
  f.tree->csmi[3].controllerClass = 1;
  f.tree->csmi[3].vendorSignatures["DIRAVAD"] = 4;
  f.install();

  // The QACI list is asked for first, so port 3 is already claimed when the LACI scan meets it.
  // The value 0xFFFF ends a list.
  const std::uint16_t* q = QaciDriver::GetControllerList();
  EXPECT_EQ(q[0], 3);
  EXPECT_EQ(q[1], 0xFFFF);
  // Port 3 also reports class 1 under "CSMIALL", but the QACI list claimed it.
  const std::uint16_t* l = LaciDriver::GetControllerList();
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 0xFFFF);
  // Index 63 is checked as well, so the terminator also stands at the far end and not only after
  // the last port.
  EXPECT_EQ(l[63], 0xFFFF);
  // A later list of the same kind finds its own ports again (a second identification in one process),
  // never those of the other kind.
  EXPECT_EQ(LaciDriver::GetControllerList()[0], 1);
  EXPECT_EQ(QaciDriver::GetControllerList()[0], 3);
  EXPECT_EQ(QaciDriver::GetControllerList()[1], 0xFFFF);
  // Both kinds record their claims in one set, and the repeated lists add no further entries.
  EXPECT_EQ(g_claimedScsiPorts, (std::set<std::int32_t>{1, 3}));
}

TEST(ArrayChannels, PciLocationByEachSignature) {
  csmitest::CsmiFixture f;
  f.controller().pciDevice = 4;
  f.controller().pciFunction = 1;
  f.install();
  std::uint8_t bus = 1, device = 2, function = 3;
  // Without "DIRAVAD" the QACI query fails and nothing changes.
  QaciDriver qaci(1);
  qaci.GetPciLocation(bus, device, function);
  EXPECT_EQ(bus, 1);
  LaciDriver laci(1);
  laci.GetPciLocation(bus, device, function);
  EXPECT_EQ(bus, 7);
  EXPECT_EQ(device, 4);
  EXPECT_EQ(function, 1);
  f.csmi().vendorSignatures["DIRAVAD"] = 4;
  f.install();
  bus = device = function = 0;
  qaci.GetPciLocation(bus, device, function);
  EXPECT_EQ(bus, 7);
  EXPECT_EQ(device, 4);
  // A port that is not there leaves them unchanged.
  bus = 99;
  // A location query on a port that cannot be opened fails silently, whereas Send throws ZunError.
  LaciDriver(40).GetPciLocation(bus, device, function);
  EXPECT_EQ(bus, 99);
}

}  // namespace
