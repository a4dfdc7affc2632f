// A LACI controller's volume configuration as the controller receives it: the record's fields, its
// drive map, the unit, and the refusals before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/scsi/scsidevice.h"

namespace {

using lacitest::Bytes;
using lacitest::Command;
using lacitest::LaciPort;

// A controller with `volumes` configured (units 0 to volumes - 1 answer), seven drives per bus or the
// big maps.
struct Configurable {
  LaciPort port;
  unsigned volumes = 1;
  std::set<unsigned> liveUnits{0};
  bool bigMaps = false;
  std::uint8_t setStatus = 0;
  std::uint8_t statusStatus = 0;
  std::unique_ptr<LaciDevice> controller;
  std::vector<std::unique_ptr<ScsiDevice>> drives;

  Configurable() {
    port.command = [this](const Command& c, std::uint8_t* data) -> std::uint8_t {
      switch (c.code) {
        case laci::identifyController:
          data[laci::configLogicalDrive] = static_cast<std::uint8_t>(volumes);
          data[laci::drivesPerScsiBus] = bigMaps ? 16 : 7;
          data[laci::controllerFlags] = bigMaps ? laci::bigMapsInUse : 0;
          return 0;
        case laci::identifyLogicalDrive: return liveUnits.count(c.unit) ? 0 : 2;
        case laci::senseLogicalDriveStatus: return statusStatus;
        case laci::setConfiguration: {
          // A record the controller takes makes its unit answer; zeros free it.
          if (setStatus != 0) return setStatus;
          const bool zeros = std::all_of(c.data.begin(), c.data.begin() + 512, [](std::uint8_t b) { return b == 0; });
          if (zeros)
            liveUnits.erase(c.unit);
          else
            liveUnits.insert(c.unit);
          return 0;
        }
        default: return 0;
      }
    };
    controller = std::make_unique<LaciDevice>(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  }
  std::list<ScsiDevice*> drivesAt(std::initializer_list<std::pair<int, int>> places) {
    std::list<ScsiDevice*> list;
    for (auto [bus, target] : places) {
      drives.push_back(std::make_unique<ScsiDevice>("drive", controller.get(), bus, target, 0, nullptr, true));
      list.push_back(drives.back().get());
    }
    return list;
  }
  std::vector<Command> configurations() const {
    std::vector<Command> sent;
    for (const Command& c : port.commands())
      if (c.code == laci::setConfiguration) sent.push_back(c);
    return sent;
  }
};

TEST(LaciConfiguration, ARaid1VolumeOfSixteenMegabytesGoesToTheNextFreeUnit) {
  Configurable m;
  std::unique_ptr<LogicalVolume> volume(m.controller->ConfigureVolume(1, 16, m.drivesAt({{0, 1}, {1, 2}})));
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetName().substr(0, 9), "LACIv1tem");
  EXPECT_EQ(volume->GetVolumeNumber(), 1);
  const auto sent = m.configurations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].unit, 1);
  const Bytes& r = sent[0].data;
  ASSERT_GE(r.size(), 512u);
  EXPECT_EQ(platform::readLe32(&r[0]), 0xD1A9D1A9u);
  EXPECT_EQ(platform::readLe16(&r[4]), 2);
  EXPECT_EQ(r[6], 2);
  EXPECT_EQ(platform::readLe16(&r[10]), 2);
  EXPECT_EQ(platform::readLe16(&r[12]), 2);
  EXPECT_EQ(platform::readLe64(&r[16]), 30720u);
  EXPECT_EQ(platform::readLe16(&r[24]), 512);
  // N = 31250 blocks: 30 cylinders of 32 heads and 32 sectors; bytes 30 to 45 sum to zero.
  EXPECT_EQ(Bytes(r.begin() + 30, r.begin() + 46),
            (Bytes{0x1E, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0xA2}));
  // Bus 0 target 1 is bit 1, bus 1 target 2 bit 9, in the 4-byte map.
  EXPECT_EQ(platform::readLe32(&r[46]), 0x202u);
  EXPECT_EQ(platform::readLe16(&r[50]), 32);
  EXPECT_EQ(r[72], 4);
  EXPECT_EQ(platform::readLe32(&r[74]), 30720u);
  EXPECT_EQ(Bytes(r.begin() + 98, r.begin() + 114), Bytes(16, 0));
}

TEST(LaciConfiguration, TheLevelGivesTheFaultToleranceCodeAndTheBigMapsTakeTheDrives) {
  const struct {
    std::uint8_t level;
    std::uint16_t code;
  } levels[] = {{0, 0}, {1, 2}, {4, 1}, {5, 3}, {6, 0}};
  for (const auto& l : levels) {
    Configurable m;
    m.bigMaps = true;
    std::unique_ptr<LogicalVolume> volume(m.controller->ConfigureVolume(l.level, 100, m.drivesAt({{1, 0}, {1, 15}})));
    const auto sent = m.configurations();
    ASSERT_EQ(sent.size(), 1u) << int(l.level);
    EXPECT_EQ(platform::readLe16(&sent[0].data[12]), l.code) << int(l.level);
    EXPECT_EQ(platform::readLe32(&sent[0].data[46]), 0u);
    // Bus 1 targets 0 and 15 with sixteen per bus: bits 16 and 31.
    EXPECT_EQ(platform::readLe32(&sent[0].data[98]), 0x80010000u);
  }
}

TEST(LaciConfiguration, AMisfitSizeOrALiveUnitIsRefusedBeforeAnythingIsSent) {
  const struct {
    const char* what;
    std::uint32_t size;
    std::set<unsigned> live;
    bool made;
  } cases[] = {
      // 5000 MB wrapped a 32-bit product to 705 MB; it is 9536 cylinders.
      {"past 4295 MB", 5000, {0}, true},
      {"largest", 34359, {0}, true},
      {"cylinders past 16 bits", 34360, {0}, false},
      {"below one cylinder", 0, {0}, false},
      // The identify counts one volume, but unit 1 holds one (unit 0 was deleted): its data stays.
      {"the counted unit is live", 16, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Configurable m;
    m.liveUnits = c.live;
    if (c.made) {
      std::unique_ptr<LogicalVolume> volume(m.controller->ConfigureVolume(5, c.size, m.drivesAt({{0, 0}, {0, 1}, {0, 2}})));
      ASSERT_EQ(m.configurations().size(), 1u);
      const std::uint64_t cylinders = std::uint64_t{c.size} * 1000000 / 512 / 1024;
      EXPECT_EQ(platform::readLe64(&m.configurations()[0].data[16]), cylinders * 1024);
      EXPECT_EQ(platform::readLe16(&m.configurations()[0].data[30]), cylinders);
    } else {
      EXPECT_THROW(m.controller->ConfigureVolume(5, c.size, m.drivesAt({{0, 0}, {0, 1}, {0, 2}})), ZunError);
      EXPECT_TRUE(m.configurations().empty());
    }
  }
}

TEST(LaciConfiguration, ARefusedConfigurationMakesNoVolumeAndDeleteSendsZerosForTheUnit) {
  Configurable m;
  m.setStatus = 1;
  EXPECT_THROW(m.controller->ConfigureVolume(1, 16, m.drivesAt({{0, 0}, {0, 1}})), ZunError);
  m.setStatus = 0;
  m.volumes = 2;
  m.liveUnits = {0, 1};
  std::unique_ptr<LogicalVolume> volume(m.controller->ConfigureVolume(0, 16, m.drivesAt({{0, 3}})));
  ASSERT_EQ(volume->GetVolumeNumber(), 2);
  m.controller->DeleteVolume(volume.get());
  EXPECT_EQ(m.liveUnits, (std::set<unsigned>{0, 1}));
  const auto sent = m.configurations();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].unit, 2);
  EXPECT_EQ(Bytes(sent[2].data.begin(), sent[2].data.begin() + 512), Bytes(512, 0));
}

// The record was taken but the volume made over it does not answer: the caller gets no volume to
// delete, so the unit is freed here and the drives stay unassigned.
TEST(LaciConfiguration, AVolumeThatDoesNotAnswerOnceConfiguredIsDeletedAgain) {
  Configurable m;
  m.statusStatus = 5;
  EXPECT_THROW(m.controller->ConfigureVolume(1, 16, m.drivesAt({{0, 0}, {0, 1}})), ZunError);
  EXPECT_EQ(m.liveUnits, (std::set<unsigned>{0}));
  const auto sent = m.configurations();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].unit, 1);
  EXPECT_EQ(Bytes(sent[1].data.begin(), sent[1].data.begin() + 512), Bytes(512, 0));
}

// Bits past the map are left out; the rest of the buffer is cleared.
TEST(LaciConfiguration, TheDriveMapHoldsOnlyTheBitsThatFit) {
  Configurable m;
  m.controller->IdentifyController(m.controller->IdControllerData());
  std::uint8_t map[2] = {0xFF, 0xFF};
  m.controller->FillDriveMap(map, sizeof map, m.drivesAt({{0, 3}, {2, 0}, {1, 1}}));
  // 7 per bus: bits 3, 14 and 8; bus 2 target 0 is bit 14, bus 1 target 1 bit 8.
  EXPECT_EQ(map[0], 0x08);
  EXPECT_EQ(map[1], 0x41);
  m.controller->FillDriveMap(map, 1, m.drivesAt({{1, 1}}));
  EXPECT_EQ(map[0], 0x00);
}

}  // namespace
