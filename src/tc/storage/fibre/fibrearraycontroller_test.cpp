/*
 * Drives a FibreArrayController against simulated LACI firmware in place of a real fabric. A
 * SanTree builds the volume the firmware answers for, and a SanAdapter records each CDB the
 * controller sends, then answers it itself or hands it to the simulation. The controller already
 * sends commands while it is constructed, so a test that identifies makes the tree first, then the
 * adapter that refers to it, then the controller that points to the adapter. The tests cover
 * identification, the errors of a failed command, the transfer limit, port selection, port
 * ownership among copies and the round trip through a persistent stream.
 */
#include "tc/storage/fibre/fibrearraycontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/process/library.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/raid_fixture.h"
#include "platform/storage/storage_sim.h"
#include "tc/storage/fibre/fibreadapter.h"
#include "tc/storage/fibre/hbafixture.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using hbatest::propertyValue;

// Printed as pairs of bytes, high byte first, this is the 5000-1fe1-5000-1234 that the WWName
// property and the error texts below are checked for.
const std::uint8_t nodeWwn[8] = {0x50, 0x00, 0x1f, 0xe1, 0x50, 0x00, 0x12, 0x34};
const std::uint8_t portAddress[3] = {0x01, 0x02, 0xef};

// Port 7's LACI firmware: a RAID 1 volume over bus 0 targets 0 and 1; a summary library that lists
// no board.
struct SanTree {
  testsupport::TempWriteDir write;
  platform::MachineStorage tree;
  static const char* emptySummary() { return "<pciSummary/>"; }
  ~SanTree() { vm::detail::resetHardwareSummaryLibraryForTests(); }
  SanTree() {
    platform::registerStandInModule("fibre-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&emptySummary)}});
    vm::detail::resetHardwareSummaryLibraryForTests("fibre-summary.dll");
    // RAID 1 keeps each block on both members, so two members of 64 blocks hold a volume of 64
    // blocks, not 128.
    storagetest::addLaciVolume(tree, {.level = 1, .members = 2, .memberBlocks = 64, .volumeBlocks = 64, .media = {}});
  }
};

// An adapter that carries the controller's CDBs to the simulated LACI firmware; INQUIRY answers a
// revision of its own, so that the INQUIRY's and the identify reply's revisions can be told apart.
class SanAdapter : public FibreAdapter {
 public:
  // Keeps a reference to the tree, which must therefore outlive the adapter.
  explicit SanAdapter(const platform::MachineStorage& storage) : FibreAdapter("FibreChannel"), tree(storage) {}

  // Answers with a SCSI status, 0 for good and 2 for check condition. The command is recorded
  // before anything can fail it, so a test can count rejected commands too.
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                           std::uint32_t length, int) override {
    cdbs.emplace_back(cdb, cdb + cdbLength);
    devices.push_back(&device);
    if (forcedStatus) return forcedStatus;
    if (cdb[0] == 0x12) {
      std::memset(buffer, 0, length);
      // Standard INQUIRY data has the vendor in 8 bytes at offset 8, the product in 16 at 16 and
      // the revision in 4 at 32, so these 28 characters end with revision 2.10. Byte 4 counts what
      // follows it: 31 more bytes make 36.
      std::memcpy(buffer + 8, "ORVID   FC ARRAY        2.10", 28);
      buffer[4] = 31;
      return 0;
    }
    if (cdb[0] != 0x26 && cdb[0] != 0x27) return 2;
    // The CDB's length is big-endian in bytes 7 and 8: 4096 arrives as 0x10, 0x00. The smaller of
    // it and the buffer length bounds what is written from here on.
    const std::uint32_t asked = std::min<std::uint32_t>(length, cdb[7] << 8 | cdb[8]);
    // These two commands are answered here, not by the simulation: zeros throughout, except for a
    // usable cache size of 300, which the first test expects back unscaled.
    if (cdb[6] == laci::senseSubsystemInfo || cdb[6] == laci::senseCacheConfiguration) {
      std::memset(buffer, 0, asked);
      if (cdb[6] == laci::senseCacheConfiguration) platform::writeLe16(buffer + laci::cacheUsableSize, 300);
      return 0;
    }
    const int status = platform::sim::laciArrayCommand(tree, 7, tree.laci.at(7), cdb[6], cdb[1],
                                                       platform::readLe32(cdb + 2), buffer, asked);
    return status == 0 ? 0 : 2;
  }

  const platform::MachineStorage& tree;
  std::vector<Bytes> cdbs;
  std::vector<ScsiDevice*> devices;
  // A nonzero value is returned for every command, before any data is written.
  std::uint8_t forcedStatus = 0;
};

// A port that counts its deletions.
struct CountedPort : FibrePort {
  explicit CountedPort(int& deleted, std::uint32_t index) : FibrePort(nodeWwn, portAddress, index), count(deleted) {}
  ~CountedPort() override { ++count; }
  int& count;
};

// Builds the expected bytes with laciRequestCdb itself, so the tests check which request is sent
// and with what length, not the layout of the CDB.
Bytes cdbOf(std::uint8_t command, std::uint16_t length) {
  const auto cdb = laciRequestCdb(command, length, 0, 0);
  return Bytes(cdb.begin(), cdb.end());
}

TEST(FibreArrayController, IdentifiesAndReportsThroughItsOwner) {
  SanTree san;
  SanAdapter adapter(san.tree);
  FibreArrayController controller(0, "FibreArray", nodeWwn, &adapter, 0, 3, 0);
  // Construction alone sends these two requests, in this order; nothing else has been called yet.
  ASSERT_EQ(adapter.cdbs.size(), 2u);
  EXPECT_EQ(adapter.cdbs[0], cdbOf(laci::identifyController, 4096));
  EXPECT_EQ(adapter.cdbs[1], cdbOf(laci::senseSubsystemInfo, laci::subsystemInfoSize));
  for (ScsiDevice* device : adapter.devices) EXPECT_EQ(device, &controller);
  EXPECT_EQ(controller.GetIdController()[laci::configLogicalDrive], 1);

  controller.AddPort(new FibrePort(nodeWwn, portAddress, 0));
  XmlObject element("<device/>");
  controller.DoID(element, false);
  EXPECT_EQ(element.getAttribute("class"), "FibreArrayController");
  EXPECT_EQ(propertyValue(element, "NumLogicalDrives"), "1");
  // The revision is the INQUIRY's, not the identify reply's "1.00".
  EXPECT_EQ(propertyValue(element, "Firmware"), "2.10");
  // The cache figure is taken as it stands, not in KB.
  EXPECT_EQ(controller.UsableCache, 300);
  EXPECT_EQ(propertyValue(element, "WWName"), "5000-1fe1-5000-1234");
  auto ports = element.findChildren("structure");
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0]->getAttribute("name"), "PORT1");
}

TEST(FibreArrayController, CommandsThatCannotBeCarriedFail) {
  SanTree san;
  struct Case {
    const char* name;
    std::unique_ptr<FibreAdapter> adapter;
    bool hasOwner;
    const char* caption;
    const char* text;
  };
  auto failing = std::make_unique<SanAdapter>(san.tree);
  failing->forcedStatus = 2;
  Case cases[] = {
      {"check condition", std::move(failing), true, "LACI driver reported problem", "SCSI status 02h"},
      {"plain adapter", std::make_unique<FibreAdapter>("FibreChannel"), true, "SCSI adapter not implemented", ""},
      {"no owner", nullptr, false, "No Fibre Channel adapter", "5000-1fe1-5000-1234"},
  };
  for (Case& c : cases) {
    try {
      FibreArrayController controller(0, "FibreArray", nodeWwn, c.adapter.get(), 0, 3, 0);
      ADD_FAILURE() << c.name << ": identified";
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, c.caption) << c.name;
      EXPECT_NE(error.text.find(c.text), std::string::npos) << c.name << ": " << error.text;
    }
  }
}

// The CDB has 16 bits for the length: 0xFFFF still fits, while 0x10000, 128 blocks of 512 bytes,
// would be cut to 0.
TEST(FibreArrayController, ALongerTransferThanTheCdbCarriesIsRefusedUnsent) {
  SanTree san;
  SanAdapter adapter(san.tree);
  FibreArrayController controller(0, "FibreArray", nodeWwn, &adapter, 0, 3, 0);
  const std::size_t sent = adapter.cdbs.size();
  std::vector<std::uint8_t> buffer(0x10000);
  EXPECT_THROW(controller.SendLaci(laci::readBlocks, buffer.data(), 0x10000, 0, 128, 0, LaciDevice::fromController),
               ZunError);
  EXPECT_EQ(adapter.cdbs.size(), sent);
  EXPECT_EQ(controller.SendLaci(laci::identifyLogicalDrive, buffer.data(), 0xFFFF, 0, 1, 0, LaciDevice::fromController), 0);
  ASSERT_EQ(adapter.cdbs.size(), sent + 1);
  EXPECT_EQ(adapter.cdbs.back(), cdbOf(laci::identifyLogicalDrive, 0xFFFF));
}

TEST(FibreArrayController, PassThroughNeedsAPortAndSelectsTheFirst) {
  SanTree san;
  SanAdapter adapter(san.tree);
  FibreArrayController controller(0, "FibreArray", nodeWwn, &adapter, 0, 3, 0);
  ScsiDevice drive("Drive", &controller, 0, 1, 0, nullptr, true);
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  std::uint8_t data[36] = {};
  try {
    controller.PassThrough(drive, inquiry, 6, data, sizeof data, ScsiDevice::dataIn);
    ADD_FAILURE() << "sent without a port";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "No fibre channel port selected");
    EXPECT_NE(error.text.find("5000-1fe1-5000-1234"), std::string::npos) << error.text;
  }
  // The failed call leaves the controller usable; adding ports is enough for the same request to
  // go through.
  auto* first = new FibrePort(nodeWwn, portAddress, 0);
  controller.AddPort(first);
  controller.AddPort(new FibrePort(nodeWwn, portAddress, 1));
  EXPECT_EQ(controller.PassThrough(drive, inquiry, 6, data, sizeof data, ScsiDevice::dataIn), 0);
  EXPECT_EQ(controller.GetSelectedPort(), first);
  // The drive itself reaches the adapter, not the controller that passes the command on.
  EXPECT_EQ(adapter.devices.back(), &drive);
}

// A copy shares the ports; whichever goes last deletes them, once.
TEST(FibreArrayController, CopiesShareThePortsTheLastOneDeletesThem) {
  // Both orders of deletion are tried, since either object may be the last holder of the ports.
  for (bool originalFirst : {true, false}) {
    int deleted = 0;
    auto original = std::make_unique<FibreArrayController>();
    original->AddPort(new CountedPort(deleted, 0));
    original->AddPort(new CountedPort(deleted, 1));
    std::unique_ptr<Persistent> copy(original->Clone());
    ASSERT_NE(dynamic_cast<FibreArrayController*>(copy.get()), nullptr);
    EXPECT_EQ(dynamic_cast<FibreArrayController*>(copy.get())->GetPorts(), original->GetPorts());
    if (originalFirst) original.reset(); else copy.reset();
    EXPECT_EQ(deleted, 0) << originalFirst;
    if (originalFirst) copy.reset(); else original.reset();
    EXPECT_EQ(deleted, 2) << originalFirst;
  }
}

TEST(FibreArrayController, RestoredFromItsClassNameWithNodeAndControllerParts) {
  SanTree san;
  SanAdapter adapter(san.tree);
  FibreArrayController controller(4, "FibreArray", nodeWwn, &adapter, 0, 3, 0);
  auto* port = new FibrePort(nodeWwn, portAddress, 2);
  port->SetFunction(true, true);
  controller.AddPort(port);
  optstream out;
  out.writeObjectPointer(&controller);
  iptstream in(out.buffer(), iptstream::memory);
  Persistent* object = nullptr;
  in.readPersistentPointer(object);
  // The stream creates a new object and leaves it to the caller, so it is owned from here on.
  std::unique_ptr<Persistent> back(object);
  auto* restored = dynamic_cast<FibreArrayController*>(back.get());
  ASSERT_NE(restored, nullptr);
  // The controller's adapter came along as an object of its own; a component's device list would hold it.
  std::unique_ptr<ScsiDevice> adapterBack(restored->GetAdapter());
  EXPECT_NE(dynamic_cast<FibreAdapter*>(adapterBack.get()), nullptr);
  EXPECT_STREQ(restored->GetClassName(), "FibreArrayController");
  // Through its FibreNode part the same object answers with that part's name, so the static type
  // decides which name is returned.
  EXPECT_STREQ(static_cast<FibreNode*>(restored)->GetClassName(), "FibreNode");
  EXPECT_EQ(restored->GetControllerNumber(), 4);
  EXPECT_EQ(std::memcmp(restored->GetWwn(), nodeWwn, 8), 0);
  EXPECT_EQ(std::memcmp(restored->GetIdController(), controller.GetIdController(), laci::identifyControllerSize), 0);
  ASSERT_EQ(restored->GetPorts().size(), 1u);
  EXPECT_EQ(propertyValue(restored->GetPorts().front()->ToXml(), "Function"), "Initiator / Target");
  // The restored controller has an adapter but no owner: the two are separate links, and reading
  // the stream does not set the second.
  EXPECT_EQ(restored->GetOwner(), nullptr);
}

}  // namespace
