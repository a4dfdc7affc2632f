#include "tc/storage/arrays/laci/lacidevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "vm/hardware/hardwaresummary.h"

namespace vm::detail {
void resetHardwareSummaryLibraryForTests(const std::string& fileName);
}

namespace {

using lacitest::Bytes;
using lacitest::Command;
using lacitest::LaciPort;

LaciDevice controllerWith(const std::string& model, std::uint8_t perBus) {
  LaciDevice c(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  c.SetModel(model);
  c.IdControllerData()[laci::drivesPerScsiBus] = perBus;
  return c;
}

std::string errorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "LACI driver reported problem");
    return error.text;
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST(LaciDrives, EveryAddressFormNamesTheDrivesMapPosition) {
  struct Case {
    const char* model;
    std::uint8_t perBus, bus, target;
    std::uint32_t identify, other;
  } cases[] = {
      // Bus 0 is the first bus: its drives are not those of another bus, nor negative.
      {"Smart Array", 7, 1, 0, 7, 7},
      {"Smart Array", 7, 0, 3, 3, 3},
      {"Smart Array", 16, 1, 0, 0x90, 0x90},
      {"Smart Array", 16, 0, 0, 0x80, 0x80},
      {"YBX500 Array", 7, 0, 3, 0x73000000, 3},
      {"YBX500 Array", 7, 1, 2, 0x82000000, 9},
      {"YBX Array", 7, 1, 2, 0x09000000, 9},
      {"YBX Array", 8, 0, 5, 0x85000000, 0x85},
      {"YBX1000", 7, 2, 1, 0x0F000000, 15},
  };
  for (const Case& c : cases) {
    LaciDevice controller = controllerWith(c.model, c.perBus);
    EXPECT_EQ(controller.PhysicalDriveAddress(c.bus, c.target), c.identify) << c.model << " " << int(c.bus);
    EXPECT_EQ(controller.DriveAddress(c.bus, c.target), c.other) << c.model << " " << int(c.bus);
  }
  EXPECT_EQ(controllerWith("", 7).GetDriveBit(2, 3), 17);
}

// What each command sends: code, length, parameter, unit and count, and whether the buffer is cleared.
TEST(LaciCommands, EachCommandGoesWithItsCodeSizeAndParameters) {
  LaciPort port;
  LaciDevice controller = controllerWith("Smart Array", 7);
  struct Case {
    const char* name;
    std::function<void(std::uint8_t*)> call;
    std::uint8_t code;
    std::size_t length;
    std::uint32_t block;
    std::uint16_t count;
    std::uint8_t unit;
    bool cleared;
  } cases[] = {
      {"identify logical drive", [&](std::uint8_t* b) { controller.IdentifyLogicalDrive(b, 3); }, 0x10, 512, 0, 1, 3, true},
      {"identify controller", [&](std::uint8_t* b) { controller.IdentifyController(b); }, 0x11, 4096, 0, 1, 0, false},
      {"logical drive status", [&](std::uint8_t* b) { controller.SenseLogicalDriveStatus(b, 2); }, 0x12, 1024, 0, 1, 2, true},
      {"identify physical", [&](std::uint8_t* b) { controller.SendIdPhysical(b, 1, 2); }, 0x15, 2048, 9, 1, 0, true},
      {"read", [&](std::uint8_t* b) { controller.ReadBlocks(b, 1, 0x12345678, 4, 512); }, 0x20, 2048, 0x12345678, 4, 1, true},
      {"write", [&](std::uint8_t* b) { controller.WriteBlocks(b, 1, 77, 2, 512); }, 0x30, 1024, 77, 2, 1, false},
      {"drive parameters", [&](std::uint8_t* b) { controller.SenseLogicalDriveParameters(b, 4); }, 0x50, 512, 0, 1, 4, true},
      {"set configuration", [&](std::uint8_t* b) { controller.SetConfiguration(b, 5); }, 0x51, 512, 0, 1, 5, false},
      {"bus parameters", [&](std::uint8_t* b) { controller.SenseBusParameters(b, 3, 2); }, 0x65, 536, 0x203, 1, 0, false},
      {"subsystem", [&](std::uint8_t* b) { controller.SenseSubsystemInfo(b); }, 0x66, 512, 0, 1, 0, true},
      {"monitor and performance", [&](std::uint8_t* b) { controller.SenseMonitorPerformance(b, 1, 1); }, 0xA0, 256, 0x20008, 1, 0, false},
      {"drive error log", [&](std::uint8_t* b) { controller.ReadDriveErrorLog(b, 0, 6); }, 0xA6, 2048, 6, 1, 0, false},
  };
  for (const Case& c : cases) {
    Bytes buffer(8192, 0xAA);
    c.call(buffer.data());
    const Command sent = port.commands().back();
    EXPECT_EQ(sent.code, c.code) << c.name;
    EXPECT_EQ(sent.data.size(), c.length) << c.name;
    EXPECT_EQ(sent.block, c.block) << c.name;
    EXPECT_EQ(sent.count, c.count) << c.name;
    EXPECT_EQ(sent.unit, c.unit) << c.name;
    EXPECT_EQ(sent.data[0], c.cleared ? 0 : 0xAA) << c.name;
    EXPECT_EQ(sent.data.back(), c.cleared ? 0 : 0xAA) << c.name;
    // Nothing past the command's length is touched.
    EXPECT_EQ(buffer[c.length], 0xAA) << c.name;
  }
  for (auto [call, code] : {std::pair<std::function<void()>, std::uint8_t>{[&] { controller.PauseBackgroundActivity(); }, 0x98},
                            {[&] { controller.ResumeBackgroundActivity(); }, 0x99},
                            {[&] { controller.SenseCacheConfiguration(); }, 0xC1}}) {
    call();
    EXPECT_EQ(port.commands().back().code, code);
  }
}

TEST(LaciCommands, ANonZeroCompletionStatusIsAnErrorNamingTheController) {
  LaciPort port;
  port.command = [](const Command& c, std::uint8_t*) -> std::uint8_t { return c.code == 0x11 ? 5 : 0; };
  LaciDevice controller = controllerWith("", 7);
  Bytes buffer(4096);
  EXPECT_EQ(errorText([&] { controller.IdentifyController(buffer.data()); }), "LACI: LACI_ERROR: 5");
  EXPECT_EQ(controller.SendLaci(0x66, buffer.data(), 512, 0, 1, 0, LaciDevice::fromController), 0);
}

TEST(LaciCommands, TheIdentifyingConstructorLocatesTheBoardAndStopsAtTheFirstRefusal) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
    LaciPort port;
    // The default machine's array controller board, at 3:0.0 in its PCI summary.
    port.command = [](const Command& c, std::uint8_t* data) -> std::uint8_t {
      if (c.code == 0x11) platform::writeLe32(data + laci::boardId, 0x3245103D);
      if (c.code == 0x66) data[0] = 0x83;
      return 0;
    };
    LaciDevice identified(lacitest::port, "LACI", true);
    std::vector<std::uint8_t> codes;
    for (const Command& c : port.commands()) codes.push_back(c.code);
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0x11, 0x66}));
    EXPECT_EQ(identified.GetBoardId(), 0x3245103Du);
    EXPECT_EQ(identified.GetSummaryPciBus(), 3);
    EXPECT_EQ(identified.GetSubsystemInfo()[0], 0x83);
    EXPECT_EQ(identified.GetControllerNumber(), lacitest::port);
  });

  LaciPort refusing;
  refusing.command = [](const Command& c, std::uint8_t*) -> std::uint8_t { return c.code == 0x11 ? 1 : 0; };
  EXPECT_THROW(LaciDevice(lacitest::port, "LACI", true), ZunError);
  ASSERT_EQ(refusing.commands().size(), 1u);
}

TEST(LaciCommands, TheControllerTakesNoScsiCommandOfItsOwn) {
  LaciPort port;
  LaciDevice controller = controllerWith("", 7);
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  std::uint8_t data[36];
  try {
    controller.SendScsi(cdb, 6, data, sizeof data, ScsiDevice::dataIn);
    ADD_FAILURE();
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "SCSI command is not supported");
  }
  EXPECT_TRUE(port.device.requests().empty());
}

// Sense with a valid information field names its block; without the valid bit the field says nothing.
TEST(LaciPassThrough, ASenseWithAValidInformationFieldNamesItsBlock) {
  using namespace arraychannel;
  for (const auto& [code, named] : {std::pair<std::uint8_t, const char*>{0xF0, "LACI -> disk [LBA=1000]: SCSI_CAC: Key=3 Code=240 Asc=17 Acq=0"},
                                    {0x70, "LACI -> disk: SCSI_CAC: Key=3 Code=112 Asc=17 Acq=0"}}) {
    LaciPort port;
    port.passThrough = [&, code = code](std::uint8_t* r, std::uint32_t) {
      r[laciScsiCompletion] = 1;
      r[laciScsiStatus] = 2;
      r[laciScsiSenseKey] = 3;
      r[laciScsiSenseCode] = code;
      r[laciScsiAsc] = 0x11;
      platform::writeLe32(r + laciScsiSenseInformation, 1000);
    };
    LaciDevice controller = controllerWith("", 7);
    ScsiDevice drive("disk", &controller, 0, 0, 0, nullptr, false);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0x03, 0xC0, 0, 0, 0x80, 0};
    Bytes data(512 * 128);
    EXPECT_EQ(errorText([&] { controller.PassThrough(drive, cdb, sizeof cdb, data.data(), 512 * 128, ScsiDevice::dataIn); }),
              named);
  }
}

TEST(LaciPassThrough, GoesToTheDrivesAddressAndDecodesTheFirstClauseThatApplies) {
  using namespace arraychannel;
  struct Case {
    std::uint8_t status, scsiStatus, machine;
    std::int32_t residual;
    const char* clause;
  } cases[] = {
      {0, 2, 5, 0, nullptr},
      {1, 0, 18, 40, ": DATA OVERRUN: 40"},
      {1, 2, 18, 0, ": SCSI_CAC: Key=3 Code=112 Asc=17 Acq=1"},
      {1, 2, 18, -4, ": SCSI_CAC: Key=3 Code=112 Asc=17 Acq=1"},
      {1, 2, 7, 0, ": MACHINE_ERROR: 7"},
      {1, 2, 34, 0, ": SCSI_CAC: Key=3 Code=112 Asc=17 Acq=1"},
      {1, 8, 0, 0, ": SCSI_ERROR: 8"},
      {9, 0, 0, 0, ": LACI_ERROR: 9"},
      {9, 0, 34, 0, ""},
  };
  for (const Case& c : cases) {
    LaciPort port;
    Bytes sent;
    port.passThrough = [&](std::uint8_t* r, std::uint32_t size) {
      sent.assign(r, r + size);
      r[laciScsiCompletion] = c.status;
      r[laciScsiStatus] = c.scsiStatus;
      r[laciScsiMachineError] = c.machine;
      platform::writeLe32(r + laciScsiResidual, static_cast<std::uint32_t>(c.residual));
      r[laciScsiSenseKey] = 3;
      r[laciScsiSenseCode] = 0x70;
      r[laciScsiAsc] = 0x11;
      r[laciScsiAscq] = 1;
    };
    LaciDevice controller = controllerWith("", 7);
    ScsiDevice drive("disk", &controller, 2, 5, 1, nullptr, false);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
    Bytes data(512);
    if (!c.clause) {
      EXPECT_EQ(controller.PassThrough(drive, cdb, sizeof cdb, data.data(), 512, ScsiDevice::dataIn), 0);
    } else {
      EXPECT_EQ(errorText([&] { controller.PassThrough(drive, cdb, sizeof cdb, data.data(), 512, ScsiDevice::dataIn); }),
                std::string("LACI -> disk") + c.clause)
          << int(c.status) << " " << int(c.machine);
    }
    ASSERT_EQ(sent.size(), laciScsiSize + 512);
    EXPECT_EQ(sent[laciScsiBus], 2);
    EXPECT_EQ(sent[laciScsiTarget], 5);
    EXPECT_EQ(sent[laciScsiLun], 1);
    EXPECT_EQ(sent[laciScsiCdbLength], 10);
    EXPECT_EQ(sent[laciScsiCdb + 8], 1);
    EXPECT_EQ(platform::readLe32(&sent[laciScsiTimeout]), 30u);
  }
}

// A drive's block read through the controller: what the controller moved, zeros past it (the residual),
// whatever the caller's buffer held before.
TEST(LaciPassThrough, ADrivesBlockReadKeepsWhatMovedAndZerosTheRest) {
  using namespace arraychannel;
  for (std::uint32_t residual : {0u, 212u, 512u}) {
    LaciPort port;
    port.passThrough = [&](std::uint8_t* r, std::uint32_t size) {
      std::fill(r + laciScsiData, r + laciScsiData + (size - laciScsiSize - residual), 0x5A);
      platform::writeLe32(r + laciScsiResidual, residual);
    };
    LaciDevice controller = controllerWith("", 7);
    ScsiDevice drive("disk", &controller, 0, 1, 0, nullptr, false);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
    Bytes data(512, 0xEE);
    EXPECT_EQ(drive.SendScsi(cdb, sizeof cdb, data.data(), 512, ScsiDevice::dataIn), 0) << residual;
    Bytes expected(512 - residual, 0x5A);
    expected.resize(512, 0);
    EXPECT_EQ(data, expected) << residual;
  }
}

// A block read the controller cut short is no whole transfer to the drive's block access, which fails it
// rather than taking the zeros for the drive's data (a save-write-read-compare-restore step would write
// them back over the drive).
TEST(LaciPassThrough, ABlockReadCutShortFailsTheBlockAccess) {
  using namespace arraychannel;
  for (std::uint32_t residual : {0u, 1u, 512u}) {
    SCOPED_TRACE(residual);
    LaciPort port;
    port.passThrough = [&](std::uint8_t* r, std::uint32_t size) {
      std::uint8_t* data = r + laciScsiData;
      if (r[laciScsiCdb] == 0x25) {
        const std::uint8_t capacity[8] = {0, 0, 0x0F, 0xFF, 0, 0, 0x02, 0};
        std::memcpy(data, capacity, sizeof capacity);
        return;
      }
      std::fill(data, data + (size - laciScsiSize - residual), 0x5A);
      platform::writeLe32(r + laciScsiResidual, residual);
    };
    LaciDevice controller = controllerWith("", 7);
    ScsiBlockDevice drive("disk", &controller, 0, 1, 0, nullptr, false);
    Bytes data(1024, 0xEE);
    std::int32_t mode = 0;
    std::uint64_t block = 0;
    std::uint16_t count = 2;
    if (residual == 0) {
      EXPECT_EQ(drive.AccessDevice(mode, block, count, data.data()), 2);
      EXPECT_EQ(data, Bytes(1024, 0x5A));
    } else {
      try {
        drive.AccessDevice(mode, block, count, data.data());
        ADD_FAILURE() << "a short read passed";
      } catch (const ZunError& error) {
        EXPECT_EQ(error.caption, "Incomplete Transfer");
      }
    }
  }
}

TEST(LaciMonitorPerformance, ARefusalIsRetriedOnceInTheSecondFormExceptOnAYbx1000) {
  struct Case {
    const char* model;
    bool secondRefused;
    std::size_t sent;
    bool throws;
  } cases[] = {{"Smart Array", false, 2, false}, {"Smart Array", true, 2, true}, {"YBX1000", false, 1, true}};
  for (const Case& c : cases) {
    LaciPort port;
    int seen = 0;
    port.command = [&](const Command&, std::uint8_t*) -> std::uint8_t { return ++seen == 1 || c.secondRefused ? 4 : 0; };
    LaciDevice controller = controllerWith(c.model, 7);
    Bytes buffer(256, 0x55);
    if (c.throws)
      EXPECT_THROW(controller.SenseMonitorPerformance(buffer.data(), 1, 2), ZunError) << c.model;
    else
      controller.SenseMonitorPerformance(buffer.data(), 1, 2);
    const auto sent = port.commands();
    ASSERT_EQ(sent.size(), c.sent) << c.model;
    EXPECT_EQ(sent[0].block, 0x020009u);
    if (c.sent == 2) {
      EXPECT_EQ(sent[1].block, 0x820009u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[1].data.data())), laci::monitorPerformanceGuard);
      // The guard covers 81 bytes; the rest of the buffer goes as it was.
      EXPECT_EQ(sent[1].data[81], 0x55);
    }
  }
}

TEST(LaciLeds, BlinkSetsOrClearsTheDrivesByteAndSenseReadsBigEndianWords) {
  LaciPort port;
  port.command = [](const Command& c, std::uint8_t* data) -> std::uint8_t {
    if (c.code == 0x17) {
      const std::uint8_t reply[8] = {0, 0, 1, 2, 0xA0, 0, 0, 3};
      std::memcpy(data, reply, 8);
    }
    return 0;
  };
  LaciDevice controller = controllerWith("", 7);
  Bytes buffer(512, 0);
  buffer[8 + 9] = 1;
  controller.BlinkDriveLeds(-1, 1, 2, buffer.data());
  Command sent = port.commands().back();
  EXPECT_EQ(sent.code, 0x16);
  EXPECT_EQ(platform::readLe32(sent.data.data()), 0u);
  EXPECT_EQ(sent.data[8 + 9], 0);
  controller.BlinkDriveLeds(60, 0, 4);
  sent = port.commands().back();
  EXPECT_EQ(platform::readLe32(sent.data.data()), 60u);
  EXPECT_EQ(sent.data[8 + 4], 1);
  EXPECT_EQ(platform::readLe32(sent.data.data() + 4), 0u);

  std::uint32_t first = 0, second = 0;
  controller.SenseBlinkLeds(first, second, 0, 0);
  EXPECT_EQ(first, 0x102u);
  EXPECT_EQ(second, 0xA0000003u);
}

TEST(LaciDrives, TheDriveClassFollowsTheDeviceTypeByte) {
  LaciPort port;
  std::uint8_t type = 0;
  port.command = [&](const Command&, std::uint8_t* data) -> std::uint8_t {
    data[laci::physicalDeviceType] = type;
    return 0;
  };
  LaciDevice controller = controllerWith("", 7);
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "sataDisk"}, {2, "sasDisk"}, {3, "logicalVolume"}, {4, "logicalVolume"}, {5, "scsiDisk"}, {0, "scsiDisk"}};
  for (auto [value, word] : cases) {
    type = value;
    EXPECT_EQ(controller.GetDriveClass(0, 1), word) << int(value);
  }
}

TEST(LaciPersistence, TheRecordComesBackWithItsArraysAndDrivesAndCopiesShareTheArrays) {
  auto controller = std::make_unique<LaciDevice>(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  controller->SetModel("YBX Array");
  controller->SetRevision("2.84");
  controller->IdControllerData()[4095] = 0x5A;
  controller->SetLocalNvramIds(0x1C5F, 0x0323);
  ScsiDevice drive("disk", controller.get(), 0, 3, 0, nullptr, false);
  const std::uint8_t map[2] = {0x0C, 0x01};
  auto* array = new RaidArray(controller.get(), "LACI-ARRAY0", map, sizeof map);
  array->AddPhysicalDrive(&drive);
  controller->AddArray(array);
  controller->AddPhysicalDrive(&drive);

  optstream out;
  out.writeObjectPointer(controller.get());
  iptstream in(out.buffer(), iptstream::memory);
  LaciDevice* read = nullptr;
  in.readObjectPointer(read);
  std::unique_ptr<LaciDevice> restored(read);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetModel(), "YBX Array");
  EXPECT_EQ(restored->GetRevision(), "2.84");
  EXPECT_EQ(restored->GetControllerNumber(), lacitest::port);
  EXPECT_EQ(restored->GetDriver().GetPortNumber(), lacitest::port);
  EXPECT_EQ(restored->GetIdController()[4095], 0x5A);
  EXPECT_EQ(restored->GetLocalNvramDeviceId(), 0x0323);
  ASSERT_EQ(restored->GetArrays().size(), 1u);
  const RaidArray* back = restored->GetArrays().front();
  EXPECT_EQ(back->GetOwnerController(), restored.get());
  EXPECT_EQ(back->GetName(), "LACI-ARRAY0");
  EXPECT_EQ(back->GetDriveMap()[1], 0x01);
  EXPECT_EQ(back->GetDriveMap()[2], 0);
  ASSERT_EQ(restored->GetPhysicalDrives().size(), 1u);
  ASSERT_EQ(back->GetPhysicalDrives().size(), 1u);
  // The drive is one object, reached from the controller and from its array.
  EXPECT_EQ(back->GetPhysicalDrives().front(), restored->GetPhysicalDrives().front());
  std::unique_ptr<Device> restoredDrive(back->GetPhysicalDrives().front());

  // A copy keeps the arrays when the original goes.
  LaciDevice copy(*controller);
  controller.reset();
  ASSERT_EQ(copy.GetArrays().size(), 1u);
  EXPECT_EQ(copy.GetArrays().front()->GetName(), "LACI-ARRAY0");
  EXPECT_FALSE(copy.GetDriver().IsOpen());
}

TEST(RaidArray, TakesAtMostSixteenMapBytesAndACopyListsNoMembers) {
  Bytes twenty(20, 0xFF);
  RaidArray full(nullptr, "A", twenty.data(), twenty.size());
  for (std::size_t i = 0; i < RaidArray::driveMapSize; ++i) EXPECT_EQ(full.GetDriveMap()[i], 0xFF);
  RaidArray partial(nullptr, "B", twenty.data(), 4);
  EXPECT_EQ(partial.GetDriveMap()[3], 0xFF);
  EXPECT_EQ(partial.GetDriveMap()[4], 0);
  ScsiDevice drive("disk", nullptr, 0, 0, 0, nullptr, false);
  partial.AddPhysicalDrive(&drive);
  partial.AddPhysicalDrive(&drive);
  EXPECT_EQ(partial.GetPhysicalDrives().size(), 2u);
  RaidArray copy(partial);
  EXPECT_EQ(copy.GetName(), "B");
  EXPECT_EQ(copy.GetDriveMap()[3], 0xFF);
  EXPECT_TRUE(copy.GetPhysicalDrives().empty());

  // A stored map longer than the array's is refused.
  optstream out;
  out.writeObjectPointer(static_cast<Persistent*>(nullptr));
  out.writeUInt64(17);
  iptstream in(out.buffer(), iptstream::memory);
  RaidArray damaged;
  EXPECT_THROW(damaged.Serialize(in, false, 0), std::runtime_error);
}

TEST(LaciReset, ResetsPausesAndResumes) { storagetest::runOnFastClock("LaciReset.DISABLED_OnAFastClock"); }

TEST(LaciReset, DISABLED_OnAFastClock) {
  LaciPort port;
  LaciDevice controller = controllerWith("", 7);
  controller.ResetController();
  const auto sent = port.commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 0x40);
  EXPECT_EQ(sent[0].data.size(), 512u);
  EXPECT_EQ(sent[1].code, 0x13);
  EXPECT_EQ(sent[1].data.size(), 256u);
}

}  // namespace

namespace {

LaciDevice withBoard(std::uint32_t id) {
  LaciDevice c("LACI");
  platform::writeLe32(c.IdControllerData() + laci::boardId, id);
  return c;
}

TEST(LaciBoards, ThePredicatesTellTheFamiliesApart) {
  struct Case {
    std::uint32_t id;
    bool known, special, v3225, g, q, family, r4080;
  } cases[] = {
      {0, false, false, false, false, false, false, false},
      {0x3223103D, true, false, false, false, false, true, false},
      {0x323D103D, true, false, false, false, false, true, false},
      {0x3211103D, false, true, false, false, false, true, false},
      {0x3225103D, false, false, true, false, false, true, false},
      {0x3240103D, false, false, false, true, false, true, false},
      {0x324A103D, false, false, false, true, false, true, false},
      {0x324B103D, false, false, false, false, false, false, false},
      {0x3245103E, false, false, false, false, false, false, false},
      {0x3355103D, false, false, false, false, false, true, false},
      {0x409D0E10, false, false, false, false, true, false, false},
      {0x40801234, false, false, false, false, false, false, true},
      {0x408F0E10, false, false, false, false, false, false, true},
      {0x408F0E12, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    LaciDevice controller = withBoard(c.id);
    SCOPED_TRACE(formatString("%08X", c.id));
    EXPECT_EQ(controller.IsKnownSubsystem(), c.known);
    EXPECT_EQ(controller.IsSpecialSubsystem(), c.special);
    EXPECT_EQ(controller.IsSubsystem3225(), c.v3225);
    EXPECT_EQ(controller.IsSubsystem3240To324A(), c.g);
    EXPECT_EQ(controller.IsSubsystem4090To409F(), c.q);
    EXPECT_EQ(controller.IsAnyKnownFamily(), c.family);
    EXPECT_EQ(controller.IsSubsystem4080To408F(), c.r4080);
    EXPECT_EQ(controller.IsSASDrive(), c.known || c.special || c.v3225);
  }
  EXPECT_TRUE(withBoard(0x3223103D).IsSubsystem3223());
  EXPECT_TRUE(withBoard(0x409D0E10).IsSubsystem409D());
}

TEST(LaciBoards, DrivesShowInTheMapsTheFlagSelects) {
  struct Case {
    std::uint32_t board;
    bool bigMaps;
    std::size_t offset;
    bool has;
  } cases[] = {
      {0x3245103D, false, laci::drivePresentBitMap, true},
      {0x3245103D, false, laci::externalDriveBitMap + 3, true},
      {0x3245103D, false, laci::bigDriveBitMap, false},
      {0x3245103D, true, laci::bigDriveBitMap + 15, true},
      {0x3245103D, true, laci::bigExternalDriveBitMap, true},
      {0x3245103D, true, laci::drivePresentBitMap, false},
      // Only the SAS family is asked.
      {0x409D0E10, false, laci::drivePresentBitMap, false},
  };
  for (const Case& c : cases) {
    LaciDevice controller = withBoard(c.board);
    if (c.bigMaps) controller.IdControllerData()[laci::controllerFlags] = laci::bigMapsInUse;
    EXPECT_FALSE(controller.HasDrives());
    controller.IdControllerData()[c.offset] = 0x10;
    EXPECT_EQ(controller.HasDrives(), c.has) << c.offset << " " << c.bigMaps;
  }
}

// A component state with a controller whose array holds two drives; `listSecond` false leaves the
// second drive out of the component's devices, so only the array's link holds it.
std::string controllerState(bool listSecond) {
  StorageTestComponent component;
  auto* controller = new LaciDevice(lacitest::port, "LACI0", nullptr, 0, 0, 0, nullptr);
  EXPECT_TRUE(component.AddDevice(controller));
  const std::uint8_t map[4] = {0x03, 0, 0, 0};
  auto* array = new RaidArray(controller, "LACI0-ARRAY0", map, 4);
  controller->AddArray(array);
  std::unique_ptr<RaidDisk> unlisted;
  for (std::uint8_t target = 0; target < 2; ++target) {
    auto* drive = new RaidDisk("scsiDisk" + std::to_string(target), controller, 0, target, 0, nullptr, false);
    array->AddPhysicalDrive(drive);
    controller->AddPhysicalDrive(drive);
    if (target == 0 || listSecond)
      EXPECT_TRUE(component.AddDevice(drive));
    else
      unlisted.reset(drive);
  }
  optstream out;
  out.writeObjectPointer(&component);
  return out.buffer();
}

std::string renamed(std::string bytes, const std::string& from, const std::string& to) {
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// A state whose controller links a drive it cannot have is refused whole: two drives of one name (the
// one dropped would stay in the array), or a drive no device list holds (it would belong to nobody).
TEST(LaciState, LinksToDrivesThatAreNotTheComponentsRefuseTheState) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"intact", controllerState(true), nullptr},
      {"two drives of one name", renamed(controllerState(true), "scsiDisk1", "scsiDisk0"), "two devices named scsiDisk0"},
      {"a drive only the array holds", controllerState(false), "links to one that is not listed"},
  };
  for (const auto& c : cases) {
    StorageTestComponent* component = nullptr;
    std::string error;
    try {
      iptstream in(c.bytes, iptstream::memory);
      in.readPersistentPointer(component);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::unique_ptr<StorageTestComponent> holder(component);
    g_pciSummary = XmlObject();
    if (!c.error) {
      ASSERT_NE(component, nullptr) << c.name << ": " << error;
      LaciDevice* controller = nullptr;
      for (Device* device : component->DeviceList())
        if (auto* found = dynamic_cast<LaciDevice*>(device)) controller = found;
      ASSERT_NE(controller, nullptr);
      ASSERT_EQ(controller->GetArrays().size(), 1u);
      const std::list<Device*> members = controller->GetArrays().front()->GetPhysicalDrives();
      EXPECT_EQ(members, (std::list<Device*>{component->FindDevice("scsiDisk0"), component->FindDevice("scsiDisk1")}));
      continue;
    }
    EXPECT_EQ(component, nullptr) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
