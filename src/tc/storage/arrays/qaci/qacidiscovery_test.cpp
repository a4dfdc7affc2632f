#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/arrays/sataraiddisk.h"

namespace {

using qacitest::Bytes;
using qacitest::QaciPort;
using qacitest::Reply;
using qacitest::Request;

// A drive LUN in the list: target in the first word, bus in byte 3.
Bytes driveLun(std::uint8_t bus, std::uint8_t target) { return {target, 0, 0, bus, 0, 0, 0, 0}; }

// A controller whose LUN lists, drive types and bays come from the test.
struct ListingController {
  std::vector<Bytes> logical, physical;
  std::map<Bytes, std::uint8_t> typeOf;          // INQUIRY type of a physical LUN
  std::map<std::uint32_t, std::uint8_t> bayOf;   // bay of a drive by its identify parameter
  std::uint8_t driveClass = 2;                   // 2: SAS
  std::uint32_t board = 0x3245103D;
  Bytes phys;                                    // CSMI phy information (2052 bytes), none when empty

  void answer(const Request& r, std::uint8_t* data, Reply& reply) const {
    const bool own = r.lun == Bytes(QaciDevice::controllerAddress, QaciDevice::controllerAddress + 8);
    if (r.cdb[0] == 0x12) {
      if (own) {
        const Bytes inquiry = csmitest::standardInquiry("ORVID", "OSR840 Array");
        std::memcpy(data, inquiry.data(), std::min(inquiry.size(), r.data.size()));
      } else if (auto it = typeOf.find(r.lun); it != typeOf.end()) {
        data[0] = it->second;
        data[56] = 0;
      } else {
        reply.scsiStatus = 2;
        reply.commandStatus = 1;
      }
    } else if (r.cdb[0] == 0xC2 || r.cdb[0] == 0xC3) {
      const auto& list = r.cdb[0] == 0xC2 ? logical : physical;
      const std::uint32_t length = static_cast<std::uint32_t>(8 * list.size());
      data[0] = static_cast<std::uint8_t>(length >> 24);
      data[1] = static_cast<std::uint8_t>(length >> 16);
      data[2] = static_cast<std::uint8_t>(length >> 8);
      data[3] = static_cast<std::uint8_t>(length);
      for (std::size_t i = 0; i < list.size(); ++i) std::memcpy(data + 8 + 8 * i, list[i].data(), 8);
    } else if (r.cdb.size() == 10 && r.cdb[6] == 0x11) {
      platform::writeLe32(data + laci::boardId, board);
      data[laci::drivesPerScsiBus] = 16;
    } else if (r.cdb.size() == 10 && r.cdb[6] == 0x66) {
      data[0] = 0x81;
    } else if (r.cdb.size() == 16 && r.cdb[6] == 0x68) {
      platform::writeLe32(data + 20, phys.empty() ? 1 : 0);
      if (!phys.empty()) std::memcpy(data + 28, phys.data(), std::min(phys.size(), r.data.size() - 28));
    } else if (r.cdb.size() == 10 && r.cdb[6] == laci::identifyPhysicalDrive) {
      const std::uint32_t drive = platform::readLe32(r.cdb.data() + 2);
      if (auto it = bayOf.find(drive); it != bayOf.end()) data[laci::physicalBay] = it->second;
      data[laci::physicalDeviceType] = driveClass;
    }
  }
};

struct QaciDiscovery : ::testing::Test {
  std::vector<std::unique_ptr<Device>> kept;
  QaciDevice::AddToDeviceSet devices = [this](Device* d) {
    kept.emplace_back(d);
    return true;
  };
  ListingController sim;
  QaciPort port;
  std::unique_ptr<QaciDevice> host;

  void SetUp() override {
    port.answer = [this](const Request& r, std::uint8_t* data, Reply& reply) { sim.answer(r, data, reply); };
    host = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
  }
  void TearDown() override { host.reset(); }
  template <typename T>
  std::vector<T*> found() const {
    std::vector<T*> list;
    for (const auto& d : kept)
      if (auto* t = dynamic_cast<T*>(d.get())) list.push_back(t);
    return list;
  }
};

TEST_F(QaciDiscovery, VolumeWalkStopsAtAnEntryNotMarkedAsAVolumeAndAVolumeOfAnOwnerNumberIsTheExternalOnes) {
  sim.logical = {{0x01, 0, 0, 0x40, 0, 0, 0, 0}, {0x05, 0, 0x01, 0x40, 0, 0, 0, 0}, {0x02, 0, 0, 0x80, 0, 0, 0, 0},
                 {0x03, 0, 0, 0x40, 0, 0, 0, 0}};
  host->DiscoverLogical(devices);
  auto volumes = found<LogicalVolume>();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]->GetName(), host->GetName() + "v1");
  EXPECT_EQ(volumes[1]->GetName(), host->GetName() + "v10005");
  EXPECT_EQ(volumes[1]->GetVolumeId(), 0x10005u);
  EXPECT_EQ(host->GetLogicalLunCount(), 2u);

  // With an active external controller the owner-numbered volume is filed there.
  const Bytes externalLun{0x09, 0, 0, 0x40, 0, 0, 0, 0};
  sim.typeOf[externalLun] = 0x0C;
  auto external = std::make_unique<QaciDevice>("QACIEXT", host.get(), externalLun.data());
  host->AddExternalController(external.get());
  kept.clear();
  host->DiscoverLogical(devices);
  volumes = found<LogicalVolume>();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]->GetAdapter(), host.get());
  EXPECT_EQ(volumes[1]->GetAdapter(), external.get());
  EXPECT_EQ(volumes[1]->GetName(), host->GetName() + "v10005");
  kept.clear();
  host.reset();
}

TEST_F(QaciDiscovery, DrivesAreFiledByBayAndNumberedInBayOrderAndAnUnknownTypeIsSkipped) {
  // Bays 3, 8 and 3 again: the third goes to 3 + 8 = 11; type 05h is skipped; the zero entry ends the walk.
  sim.physical = {driveLun(1, 1), driveLun(1, 2), driveLun(1, 4), driveLun(1, 3), Bytes(8, 0), driveLun(1, 5)};
  for (std::uint8_t t : {1, 2, 3, 5}) sim.typeOf[driveLun(1, t)] = 0;
  sim.typeOf[driveLun(1, 4)] = 5;
  sim.bayOf[host->PhysicalDriveAddress(1, 1)] = 3;
  sim.bayOf[host->PhysicalDriveAddress(1, 2)] = 8;
  sim.bayOf[host->PhysicalDriveAddress(1, 3)] = 3;
  scsiDiskCaptionCounter = 4;
  XmlObject xml;
  host->DiscoverPhysical(xml, devices);
  auto drives = found<RaidDisk>();
  ASSERT_EQ(drives.size(), 3u);
  std::map<int, std::int32_t> numberOfTarget;
  for (RaidDisk* d : drives) {
    numberOfTarget[d->GetDevID()] = d->GetDriveNumber();
    EXPECT_EQ(d->GetDeviceClass(), "sasDisk");
    EXPECT_EQ(d->GetAdapter(), host.get());
  }
  EXPECT_EQ(numberOfTarget, (std::map<int, std::int32_t>{{1, 5}, {2, 6}, {3, 7}}));
  EXPECT_EQ(host->GetPhysicalLunCount(), 4u);
  EXPECT_EQ(host->GetPhysicalDrives().size(), 3u);
  // The drives keep their LUN addresses (8 bytes, the rest zero).
  EXPECT_EQ(Bytes(drives[0]->GetAddress(), drives[0]->GetAddress() + 16),
            [&] { Bytes a = driveLun(1, drives[0]->GetDevID()); a.resize(16, 0); return a; }());
  host.reset();
}

TEST_F(QaciDiscovery, EveryBayTheStepReachesTakenSkipsTheDriveInsteadOfProbingForever) {
  // Step 128 from bay 128 reaches only 0 and 128: the third drive finds no bay.
  sim.physical = {driveLun(1, 1), driveLun(1, 2), driveLun(1, 3)};
  for (std::uint8_t t : {1, 2, 3}) {
    sim.typeOf[driveLun(1, t)] = 0;
    sim.bayOf[host->PhysicalDriveAddress(1, t)] = 128;
  }
  XmlObject xml;
  host->DiscoverPhysical(xml, devices);
  EXPECT_EQ(found<RaidDisk>().size(), 2u);
  EXPECT_EQ(host->GetPhysicalLunCount(), 3u);
  host.reset();
}

TEST_F(QaciDiscovery, AnArrayControllerEntryHandsTheFollowingAndAllFiledDrivesToTheActiveExternalController) {
  const Bytes externalLun{0x09, 0, 0, 0x40, 0, 0, 0, 0};
  sim.physical = {driveLun(1, 1), externalLun, driveLun(1, 2)};
  sim.typeOf[driveLun(1, 1)] = 0;
  sim.typeOf[driveLun(1, 2)] = 0;
  sim.typeOf[externalLun] = 0x0C;
  auto external = std::make_unique<QaciDevice>("QACIEXT", host.get(), externalLun.data());
  external->SetSataBulk(true);
  host->AddExternalController(external.get());
  sim.bayOf[host->PhysicalDriveAddress(1, 1)] = 1;
  sim.bayOf[host->PhysicalDriveAddress(1, 2)] = 2;
  sim.driveClass = 1;
  XmlObject xml;
  host->DiscoverPhysical(xml, devices);
  auto drives = found<SATARaidDisk>();
  ASSERT_EQ(drives.size(), 2u);
  for (RaidDisk* d : drives) {
    EXPECT_EQ(d->GetAdapter(), external.get());
    EXPECT_EQ(d->GetName().rfind("sataDisk", 0), 0u) << d->GetName();
  }
  EXPECT_EQ(external->GetPhysicalDrives().size(), 2u);
  EXPECT_TRUE(host->GetPhysicalDrives().empty());
  // After the switch the drive is asked with the ATA IDENTIFY through the SATA-bulk owner.
  bool identified = false;
  for (const Request& r : port.requests())
    if (r.lun == driveLun(1, 2) && r.cdb == Bytes{0xC6, 0x01, 0xEC, 0x03, 0x01, 0x01, 0, 0, 0xA0, 0, 0, 0x01})
      identified = true;
  EXPECT_TRUE(identified);
  kept.clear();
  host.reset();
}

TEST_F(QaciDiscovery, OnA3225BoardADriveTakesTheRateOfTheFirstAttachedPhyNeverOnePastTheBuffer) {
  struct Case {
    std::size_t attachedPhy;
    std::int32_t rate;
  } cases[] = {{2, 0x09}, {32, 0}};  // phy 32 of a claimed 33 would lie past the 2052 bytes
  for (const Case& c : cases) {
    sim.board = 0x3225103D;
    host = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
    sim.physical = {driveLun(1, 1)};
    sim.typeOf[driveLun(1, 1)] = 0;
    sim.phys.assign(2052, 0);
    sim.phys[0] = 33;
    if (4 + 64 * c.attachedPhy < sim.phys.size()) {
      sim.phys[4 + 64 * c.attachedPhy + 36] = 1;
      sim.phys[4 + 64 * c.attachedPhy + 29] = 0x09;
    }
    scsiDiskCaptionCounter = 0;
    kept.clear();
    XmlObject xml;
    host->DiscoverPhysical(xml, devices);
    auto drives = found<RaidDisk>();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0]->GetLinkRate(), c.rate) << c.attachedPhy;
  }
  host.reset();
}

}  // namespace
