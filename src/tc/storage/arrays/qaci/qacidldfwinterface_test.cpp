/*
 * Exercises the diagnostics interface at two levels: against a scripted port that records requests
 * and makes up replies, and against simulated machine storage whose described diagnostics answer
 * by themselves. The scripted cases compare whole CDBs and request blocks, and the copy checks
 * fill the destination with EEh first, so a byte written past the promised count shows.
 * Constructing the device already sends requests, so tests that count traffic note the total
 * beforehand and look only at what follows.
 */
#include "tc/storage/arrays/qaci/qacidldfwinterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/machine/machine.h"
#include "platform/storage/machine_storage.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/discovery/discoverystate.h"
#include "testsupport.h"

namespace {

using qacitest::Bytes;
using qacitest::QaciPort;
using qacitest::Reply;
using qacitest::Request;

// Byte 8 carries the subcode and byte 9 is 1 for a start, 0 for a read. The 16-byte length matters
// too: the scripted controller reacts only to CDBs of that size.
const Bytes startCdb = {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xD1, 0x01, 0, 0, 0, 0, 0, 0};
const Bytes readCdb = {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xD3, 0x00, 0, 0, 0, 0, 0, 0};

// A controller whose D3h result is 0..259 with `code` in byte 1; `failing` refuses that subcode.
struct Controller {
  // Declared before the device, so it is built first and destroyed last; the device's constructor
  // already talks through it.
  QaciPort port;
  std::unique_ptr<QaciDevice> device;
  std::uint8_t code = 0;
  // Looked up at each request, so a test can set it after the constructor has identified the
  // controller.
  std::uint8_t failing = 0;
  Controller() {
    // The script captures this object's address, so a Controller has to stay where it was built.
    port.answer = [this](const Request& r, std::uint8_t* data, Reply& reply) {
      if (r.cdb.size() == 16 && r.cdb[8] == failing) reply.commandStatus = 4;
      if (r.cdb.size() == 16 && r.cdb[8] == 0xD3)
        for (std::size_t i = 0; i < r.data.size(); ++i) data[i] = static_cast<std::uint8_t>(i == 1 ? code : i);
      // Counts down from FFh, unlike the D3h pattern, so the two replies cannot be mistaken for
      // each other; byte 4 is FBh.
      if (r.cdb.size() == 16 && r.cdb[8] == 0xE3)
        for (std::size_t i = 0; i < r.data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xFF - i);
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
  }
  // The requests after the controller's own identification.
  std::vector<Request> sent(std::size_t before) const {
    auto all = port.requests();
    return std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
};

TEST(QaciDiagnostics, TheThresholdsGoAloneInOneSixteenByteBlock) {
  Controller c;
  QaciDldFwInterface dld(c.device.get(), 0, 0xFFFF, 1);
  const std::size_t before = c.port.requests().size();
  for (bool flag : {true, false}) {
    dld.SetErrorThresholds(10, 20, flag);
    const auto sent = c.sent(before);
    // The starting count is taken once, outside the loop, so the total grows: 1 after the first
    // pass, 2 after the second. A result read would already make it 2 on the first.
    ASSERT_EQ(sent.size(), flag ? 1u : 2u);
    EXPECT_EQ(sent.back().cdb, startCdb);
    EXPECT_EQ(sent.back().direction, arraychannel::qaciDataOut);
    // Multi-byte fields go low byte first: FF20h becomes 20 FF, and the thresholds 10 and 20
    // become 0A 00 00 00 and 14 00 00 00. The flag is inverted on the wire: true sends 0, false
    // sends 1.
    EXPECT_EQ(sent.back().data, (Bytes{0x0B, 0, 0x20, 0xFF, static_cast<std::uint8_t>(flag ? 0 : 1), 0, 0, 0, 0x0A, 0, 0, 0, 0x14, 0, 0, 0}));
  }
}

TEST(QaciDiagnostics, EachStructureReadRunsItsTestAndCopiesItsBytes) {
  struct Case {
    const char* name;
    // The two void readers return a fixed true here, which is why their entries are not judged.
    bool (*read)(QaciDldFwInterface&, std::uint8_t*);
    std::uint8_t test;
    std::uint16_t subtest;
    std::size_t copied;
    bool judged;  // returns the result code's verdict
  } cases[] = {
      {"GetExpPhySpeedMap", [](QaciDldFwInterface& d, std::uint8_t* b) { d.GetExpPhySpeedMap(b); return true; }, 10,
       0xFF02, 68, false},
      {"GetCtrlPhySpeedMap", [](QaciDldFwInterface& d, std::uint8_t* b) { d.GetCtrlPhySpeedMap(b); return true; }, 10,
       0xFF03, 12, false},
      {"PrintDriveMap32", [](QaciDldFwInterface& d, std::uint8_t* b) { return d.PrintDriveMap32(b); }, 11, 0xFF05, 8,
       true},
      {"PrintDriveMap64", [](QaciDldFwInterface& d, std::uint8_t* b) { return d.PrintDriveMap64(b); }, 11, 0xFF06, 68,
       true},
      {"ReadDriveMap32", [](QaciDldFwInterface& d, std::uint8_t* b) { return d.ReadDriveMap32(b); }, 11, 0xFF05, 68,
       true},
      {"ReadDriveMap64", [](QaciDldFwInterface& d, std::uint8_t* b) { return d.ReadDriveMap64(b); }, 11, 0xFF06, 68,
       true},
      {"ReadPhyRateMap32", [](QaciDldFwInterface& d, std::uint8_t* b) { return d.ReadPhyRateMap32(b); }, 11, 0xFF09,
       68, true},
      {"ReadPhyRateMap64", [](QaciDldFwInterface& d, std::uint8_t* b) { return d.ReadPhyRateMap64(b); }, 11, 0xFF0A,
       68, true},
  };
  for (std::uint8_t code : {0x00, 0x05}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      SCOPED_TRACE(int(code));
      Controller c;
      c.code = code;
      // None of these numbers may reach the request: the expected block carries the entry's own
      // test and subtest, and parameter 1 rather than 7.
      QaciDldFwInterface dld(c.device.get(), 0, 0xFFFF, 7);
      const std::size_t before = c.port.requests().size();
      std::uint8_t destination[100];
      std::memset(destination, 0xEE, sizeof destination);
      const bool verdict = k.read(dld, destination);
      if (k.judged) {
        EXPECT_EQ(verdict, code == 0);
      }
      const auto sent = c.sent(before);
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[0].cdb, startCdb);
      EXPECT_EQ(sent[0].data, (Bytes{k.test, 0, static_cast<std::uint8_t>(k.subtest), static_cast<std::uint8_t>(k.subtest >> 8),
                                     1, 0, 0, 0}));
      EXPECT_EQ(sent[1].cdb, readCdb);
      EXPECT_EQ(sent[1].direction, arraychannel::qaciDataIn);
      EXPECT_EQ(sent[1].data.size(), 260u);
      for (std::size_t i = 0; i < sizeof destination; ++i) {
        // Up to the copied count the bytes equal their index, except byte 1, which is the result
        // code; from there on the EEh fill must survive. A failing code 05h does not stop the
        // copy.
        ASSERT_EQ(destination[i], i >= k.copied ? 0xEE : i == 1 ? code : i) << i;
      }
    }
  }
}

TEST(QaciDiagnostics, OnlyAFailureWithDetailsCopiesTheDetails) {
  struct Case {
    std::uint8_t code;
    bool passed;
    std::size_t copied;
  } cases[] = {{0x00, true, 0}, {0x89, false, 54}, {0x88, false, 0}, {0x01, false, 0}};
  for (const Case& k : cases) {
    Controller c;
    c.code = k.code;
    QaciDldFwInterface dld(c.device.get(), 0, 0xFFFF, 1);
    std::uint8_t details[60];
    std::memset(details, 0xEE, sizeof details);
    // A value that none of the cases returns, so an output left unwritten would show.
    std::uint8_t code = 0x77;
    EXPECT_EQ(dld.RunDiagnostic(0xFF11, code, details), k.passed) << int(k.code);
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(c.port.requests().back().cdb, readCdb);
    for (std::size_t i = 0; i < sizeof details; ++i) {
      // The details are the first 54 bytes of the same result, so byte 1 of the copy is the code
      // 89h again.
      ASSERT_EQ(details[i], i >= k.copied ? 0xEE : i == 1 ? k.code : i) << int(k.code) << " byte " << i;
    }
  }
}

TEST(QaciDiagnostics, ThePicLineConditionCopiesAtMost256Bytes) {
  // Lengths well below, just below, at and above the 256-byte limit; the transfer itself is 256
  // bytes for each of them.
  for (std::uint32_t length : {4u, 255u, 256u, 300u}) {
    Controller c;
    QaciDldFwInterface dld(c.device.get(), 0, 0xFFFF, 1);
    std::uint8_t destination[310];
    std::memset(destination, 0xEE, sizeof destination);
    const std::string dump = testsupport::debugOutputOf([&] { dld.GetPicLineInterruptCondition(destination, length); });
    const Request sent = c.port.requests().back();
    EXPECT_EQ(sent.cdb, (Bytes{0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xE3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent.data.size(), 256u);
    const std::size_t copied = std::min<std::uint32_t>(length, 256);
    for (std::size_t i = 0; i < sizeof destination; ++i) {
      ASSERT_EQ(destination[i], i >= copied ? 0xEE : 0xFF - i) << length << " byte " << i;
    }
    EXPECT_EQ(dump.find("Printing PIC line interrup condition\n"), 0u) << dump;
    if (length == 4) {
      EXPECT_EQ(dump.find("fb"), std::string::npos) << "only four bytes are dumped: " << dump;
    }
  }
}

TEST(QaciDiagnostics, ARejectedCommandReachesTheCallerAndNothingFollowsIt) {
  Controller c;
  c.failing = 0xD1;
  QaciDldFwInterface dld(c.device.get(), 0, 0xFFFF, 1);
  const std::size_t before = c.port.requests().size();
  std::uint8_t map[68];
  EXPECT_THROW(dld.ReadPhyRateMap64(map), ZunError);
  // Only the refused start went out; the result read must not follow it.
  EXPECT_EQ(c.sent(before).size(), 1u);
  // A default-constructed interface has no controller, which must surface as a ZunError too.
  QaciDldFwInterface none;
  EXPECT_THROW(none.ReadDriveMap64(map), ZunError);
}

// The simulated firmware: a described diagnostic answers its result; one not described is refused; the
// thresholds are kept; a failing start is the controller's error.
struct SimulatedController : storageiotest::Installed {
  testsupport::TempWriteDir write;
  // Kept here as well as installed, so a test can go on changing the machine after start().
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();
  SimulatedController() {
    g_claimedScsiPorts.clear();
    platform::StorageController c;
    c.kind = "raid";
    // The port number ties the description together: the csmi and qaci entries and the device in
    // start() all use 6.
    c.port = 6;
    tree->controllers.push_back(c);
    tree->csmi[6].vendorSignatures["DIRAVAD"] = 4;
    tree->qaci[6].boardId = 0x3245103D;
  }
  // Uninstalls the machine so that the next test does not inherit it; the test's device is
  // declared later and is therefore gone already.
  ~SimulatedController() { platform::setMachineStorage(nullptr); }
  std::unique_ptr<QaciDevice> start() {
    platform::setMachineStorage(tree);
    return std::make_unique<QaciDevice>(6, "QACI0");
  }
};

TEST(QaciDiagnostics, TheSimulatedFirmwareAnswersItsDescribedDiagnostics) {
  SimulatedController m;
  platform::StorageQaci::Diagnostic failed;
  failed.test = 11;
  failed.subtest = 0xFF11;
  failed.result = 0x89;
  // Byte 1 of these is 5Ah, yet the code read back below is 89h: the result field decides the
  // code.
  failed.bytes = Bytes(54, 0x5A);
  m.tree->qaci[6].diagnostics.push_back(failed);
  platform::StorageQaci::Diagnostic rates;
  rates.test = 11;
  rates.subtest = 0xFF0A;
  rates.bytes = {0x0B, 0x00, 0x06, 0x06, 0x05};
  m.tree->qaci[6].diagnostics.push_back(rates);
  m.tree->qaci[6].picLineCondition = {0x01, 0x02};
  auto controller = m.start();
  QaciDldFwInterface dld(controller.get(), 0, 0xFFFF, 1);

  std::uint8_t details[54] = {};
  std::uint8_t code = 0;
  EXPECT_FALSE(dld.RunDiagnostic(0xFF11, code, details));
  EXPECT_EQ(code, 0x89);
  EXPECT_EQ(details[0], 0x5A);
  EXPECT_EQ(details[53], 0x5A);

  std::uint8_t map[68] = {};
  EXPECT_TRUE(dld.ReadPhyRateMap64(map));
  EXPECT_EQ(Bytes(map, map + 6), (Bytes{0x0B, 0x00, 0x06, 0x06, 0x05, 0x00}));
  // No drive behind the controller: an empty drive map.
  std::memset(map, 0xEE, sizeof map);
  // FF06h is answered although no diagnostic describes it, whereas FF30h below is refused. The EEh
  // fill proves that the zeros were really written.
  EXPECT_TRUE(dld.ReadDriveMap64(map));
  EXPECT_EQ(Bytes(map, map + 68), Bytes(68, 0));

  EXPECT_THROW(dld.RunDiagnostic(0xFF30, code, details), ZunError);
  dld.SetErrorThresholds(10, 20, true);

  std::uint8_t condition[4] = {};
  dld.GetPicLineInterruptCondition(condition, sizeof condition);
  EXPECT_EQ(Bytes(condition, condition + 4), (Bytes{0x01, 0x02, 0, 0}));

  platform::StorageQaci::CommandFault fault;
  fault.status = 4;
  // Keyed by the start subcode, so the map read that succeeded above now fails.
  m.tree->qaci[6].vendorFaults[0xD1] = fault;
  EXPECT_THROW(dld.ReadPhyRateMap64(map), ZunError);
}

}  // namespace
