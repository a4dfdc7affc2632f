#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/lacifixture.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/raiddisk.h"

namespace {

using lacitest::Command;
using lacitest::LaciPort;
using namespace arraychannel;

// A controller's firmware for discovery: volumes with their drive maps, and what each bus position
// answers (its INQUIRY device type, or a failing INQUIRY; its identify reply's flags, or a refusal).
struct Position {
  int inquiryType = 0;  // -1: INQUIRY fails
  int identifyFailures = 0;  // identify-physical-drive requests refused before one is answered
  std::uint8_t driveFlags = 1;
};

struct Firmware {
  std::vector<std::uint32_t> volumeMaps;
  std::map<unsigned, Position> positions;  // by map position
  std::vector<std::uint32_t> identified;   // the 15h addresses asked
  std::uint8_t perBus = 7;

  void install(LaciPort& port) {
    port.command = [this](const Command& c, std::uint8_t* data) -> std::uint8_t {
      switch (c.code) {
        case laci::identifyLogicalDrive:
          platform::writeLe16(data, 512);
          platform::writeLe32(data + laci::volumeBlockCount, 1000000);
          return 0;
        case laci::senseLogicalDriveParameters:
          if (c.unit >= volumeMaps.size()) return 2;
          platform::writeLe32(data + laci::parametersDriveMap, volumeMaps[c.unit]);
          return 0;
        case laci::identifyPhysicalDrive: {
          identified.push_back(c.block);
          auto it = positions.find(c.block & 0x7F);
          if (it == positions.end()) return 3;
          if (it->second.identifyFailures > 0) {
            --it->second.identifyFailures;
            return 4;
          }
          data[laci::physicalBus] = static_cast<std::uint8_t>((c.block & 0x7F) / perBus);
          data[laci::physicalTarget] = static_cast<std::uint8_t>((c.block & 0x7F) % perBus);
          data[laci::physicalDriveFlags] = it->second.driveFlags;
          std::memcpy(data + laci::physicalModel, "VENDOR  MODEL", 13);
          return 0;
        }
        default: return 0;
      }
    };
    port.passThrough = [this](std::uint8_t* r, std::uint32_t) {
      const unsigned position = r[laciScsiBus] * perBus + r[laciScsiTarget];
      auto it = positions.find(position);
      if (it == positions.end() || it->second.inquiryType < 0) {
        r[laciScsiCompletion] = 1;
        r[laciScsiStatus] = 8;
        return;
      }
      r[laciScsiCompletion] = 0;
      r[laciScsiData] = static_cast<std::uint8_t>(it->second.inquiryType);
    };
  }
};

// The controller with an identify reply that shows its volumes, chips and drives.
std::unique_ptr<LaciDevice> controllerWith(unsigned volumes, unsigned chips, std::uint8_t perBus,
                                           const std::set<unsigned>& present) {
  auto controller = std::make_unique<LaciDevice>(lacitest::port, "LACI", nullptr, 0, 0, 0, nullptr);
  std::uint8_t* id = controller->IdControllerData();
  id[laci::configLogicalDrive] = static_cast<std::uint8_t>(volumes);
  id[laci::scsiChipCount] = static_cast<std::uint8_t>(chips);
  id[laci::drivesPerScsiBus] = perBus;
  for (unsigned bit : present)
    id[laci::drivePresentBitMap + bit / 8] = static_cast<std::uint8_t>(id[laci::drivePresentBitMap + bit / 8] | 1u << (bit % 8));
  return controller;
}

struct Set {
  std::vector<std::unique_ptr<Device>> devices;
  LaciDevice::AddToDeviceSet adder() {
    return [this](Device* device) {
      devices.emplace_back(device);
      return true;
    };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& d : devices) list.push_back(d->GetName());
    return list;
  }
};

TEST(LaciDiscovery, VolumesOfOneDriveMapShareAnArrayAndItsMembersAreThoseOfTheMap) {
  LaciPort port;
  Firmware firmware;
  firmware.volumeMaps = {0x3, 0x3, 0x10};
  // Bus 0: members 0 and 1, drive 2 unassigned, a CD-ROM at 3; drive 4 holds volume 2.
  firmware.positions = {{0, {}}, {1, {}}, {2, {}}, {3, {5}}, {4, {}}};
  firmware.install(port);
  auto controller = controllerWith(3, 1, 7, {0, 1, 2, 3, 4});
  Set set;
  XmlObject xml;
  xml.setName("collector");
  scsiDiskCaptionCounter = 0;
  controller->IdentifyLogical(set.adder(), &xml);
  controller->IdentifyPhysicalDrives(set.adder(), &xml);

  EXPECT_EQ(set.names(), (std::vector<std::string>{"LACIv0", "LACIv1", "LACIv2", "scsiDisk1", "scsiDisk2",
                                                   "scsiDisk3", "scsiDisk4"}));
  ASSERT_EQ(controller->GetArrays().size(), 2u);
  const RaidArray* first = controller->GetArrays().front();
  EXPECT_EQ(first->GetName(), "LACI-ARRAY0");
  EXPECT_EQ(first->GetLogicalVolumes().size(), 2u);
  EXPECT_EQ(controller->GetArrays().back()->GetName(), "LACI-ARRAY1");
  std::vector<std::string> members;
  for (Device* d : first->GetPhysicalDrives()) members.push_back(d->GetName());
  EXPECT_EQ(members, (std::vector<std::string>{"scsiDisk1", "scsiDisk2"}));
  ASSERT_EQ(controller->GetUnassignedDrives().size(), 1u);
  EXPECT_EQ(controller->GetUnassignedDrives().front()->GetName(), "scsiDisk3");
  EXPECT_EQ(controller->GetPhysicalDrives().size(), 4u);
  // One element per device, in discovery order; the array links each volume and member as a child.
  ASSERT_EQ(xml.childCount(), 7u);
  EXPECT_EQ(xml.getChildren()[0].getAttribute("class"), "logicalVolume");
  EXPECT_EQ(controller->GetInterfaces().size(), 2u);
  auto* volume = dynamic_cast<LogicalVolume*>(set.devices[1].get());
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetArray(), first);
  EXPECT_EQ(volume->GetInterfaces().front().role, Interface::child);
}

TEST(LaciDiscovery, APositionThatFailsInquiryIsAskedByItsIdentifyReply) {
  struct Case {
    const char* what;
    Position position;
    std::vector<std::string> names;
    std::size_t listed;  // in PhysicalDrives
    std::vector<std::string> errors;  // the identification's, "<caption>: <text>"
  } cases[] = {
      {"INQUIRY fails, the reply shows a disk", {-1, 0, 1}, {"scsiDisk1"}, 1, {}},
      // A tape is no member drive: it joins the set only.
      {"INQUIRY fails, the reply shows a tape", {-1, 0, 3}, {"scsiTape"}, 0, {}},
      {"neither answers, the retry does: a disk by its address", {-1, 1, 1}, {"LACIb0d2"}, 0, {}},
      // A drive or processor that answers nothing is dropped, and the identification says which and why.
      {"nothing answers",
       {-1, 2, 1},
       {},
       0,
       {"LACI driver reported problem: LACI: the device at bus 0, target 2: its INQUIRY failed (SCSI_ERROR: 8) and so "
        "did its identify physical drive request (LACI_ERROR: 4)"}},
      // A processor is a backplane, no member drive.
      {"a processor", {3, 0, 1}, {"backPlane"}, 0, {}},
      {"an unknown type: only the debug line", {8, 0, 1}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    LaciPort port;
    Firmware firmware;
    firmware.positions = {{2, c.position}};
    firmware.install(port);
    auto controller = controllerWith(0, 1, 7, {2});
    Set set;
    scsiDiskCaptionCounter = 0;
    XmlObject collector;
    collector.setName("collector");
    controller->IdentifyPhysicalDrives(set.adder(), &collector);
    std::vector<std::string> errors;
    for (const XmlObject& child : collector.getChildren())
      if (child.getName() == "error") errors.push_back(child.getAttribute("caption") + ": " + child.getText());
    EXPECT_EQ(errors, c.errors) << c.what;
    std::vector<std::string> names = set.names();
    // A tape's name is made unique by the framework: its stem is what counts.
    for (std::string& name : names)
      if (name.rfind("scsiTape", 0) == 0) name = "scsiTape";
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(controller->GetPhysicalDrives().size(), c.listed) << c.what;
    EXPECT_TRUE(controller->GetUnassignedDrives().size() == c.listed) << c.what;
  }
}

TEST(LaciDiscovery, TheSmallMapsScanSevenPerBusAndNoBitPastTheirBytes) {
  LaciPort port;
  Firmware firmware;
  // 16 per bus claimed; without the big maps the controller has 7, so bus 1 target 0 is position 7.
  firmware.positions = {{7, {}}, {32, {}}};
  firmware.install(port);
  auto controller = controllerWith(0, 5, 16, {7});
  // Position 32 (bus 4, target 4) lies past the 4-byte map: the byte after it, the external map,
  // says nothing about it.
  controller->IdControllerData()[laci::drivePresentBitMap + 4] = 0x01;
  Set set;
  scsiDiskCaptionCounter = 0;
  controller->IdentifyPhysicalDrives(set.adder(), nullptr);
  EXPECT_EQ(controller->GetDrivesPerBus(), 7);
  ASSERT_EQ(set.devices.size(), 1u);
  auto* disk = dynamic_cast<RaidDisk*>(set.devices[0].get());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->GetBusID(), 1);
  EXPECT_EQ(disk->GetDevID(), 0);
  EXPECT_EQ(firmware.identified, (std::vector<std::uint32_t>{7}));
}

TEST(LaciDiscovery, AVolumeOrDriveTheSetRefusesIsListedNowhere) {
  LaciPort port;
  Firmware firmware;
  firmware.volumeMaps = {0x1};
  firmware.positions = {{0, {}}};
  firmware.install(port);
  auto controller = controllerWith(1, 1, 7, {0});
  // The set deletes what it refuses.
  LaciDevice::AddToDeviceSet refusing = [](Device* device) {
    delete device;
    return false;
  };
  controller->IdentifyLogical(refusing, nullptr);
  controller->IdentifyPhysicalDrives(refusing, nullptr);
  EXPECT_TRUE(controller->GetArrays().empty());
  EXPECT_TRUE(controller->GetPhysicalDrives().empty());
}

TEST(LaciDiscovery, AVolumeWhoseCommandFailsEndsTheControllersDiscovery) {
  LaciPort port;
  Firmware firmware;
  firmware.volumeMaps = {0x1};
  firmware.install(port);
  auto controller = controllerWith(2, 1, 7, {});
  Set set;
  EXPECT_THROW(controller->IdentifyLogical(set.adder(), nullptr), ZunError);
  EXPECT_EQ(set.names(), (std::vector<std::string>{"LACIv0"}));
}

TEST(LaciDiscovery, ABusCountPastTheDriveMapIsADamagedControllerInTheIdentification) {
  const struct {
    const char* what;
    unsigned chips;
    std::uint8_t perBus;
    bool big;
    const char* error;  // null: none
  } cases[] = {
      {"255 buses of 255 drives", 255, 255, true,
       "LACI: the identify reply names 255 buses of 255 drives, 65025 positions, more than the 128 of its drive map"},
      {"five buses on the small maps", 5, 16, false,
       "LACI: the identify reply names 5 buses of 7 drives, 35 positions, more than the 32 of its drive map"},
      {"eight buses of sixteen on the big maps", 8, 16, true, nullptr},
      {"four buses on the small maps", 4, 16, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaciPort port;
    Firmware firmware;
    firmware.install(port);
    auto controller = controllerWith(0, c.chips, c.perBus, {});
    if (c.big) controller->IdControllerData()[laci::controllerFlags] = laci::bigMapsInUse;
    Set set;
    XmlObject collector;
    collector.setName("collector");
    controller->IdentifyPhysicalDrives(set.adder(), &collector);
    const auto errors = collector.findChildren("error");
    if (!c.error) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << collector.toString();
    EXPECT_EQ(errors[0]->getAttribute("caption"), "Damaged controller data");
    EXPECT_EQ(errors[0]->getText(), c.error);
    EXPECT_TRUE(set.devices.empty());
  }
}

}  // namespace

namespace {

// A controller whose own identify reply never comes or fails: its construction, as discovery makes it,
// ends in an error naming the controller and the cause.
TEST(LaciDiscovery, AnIdentifyThatFailsOrNeverAnswersNamesTheControllerAndTheCause) {
  const struct {
    const char* what;
    int controlError;    // what the channel answers (121: the request's time-out ran out)
    std::uint8_t status;  // the command's completion status
    const char* text;
  } cases[] = {
      {"no answer", 121, 0,
       "The LACI controller on SCSI port 9: its identify controller request had no answer within its time-out of 180 s"},
      {"a failed command", 0, 9, "The LACI controller on SCSI port 9: its identify controller request failed: LACI_ERROR: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storageiotest::Installed installed;
    testsupport::RecordingDevice channel{csmitest::recordedPath,
                                         [&](std::uint32_t, const lacitest::Bytes&, std::uint8_t* out, std::uint32_t) {
                                           out[laciCommandStatus] = c.status;
                                           return c.controlError;
                                         }};
    try {
      LaciDevice controller(lacitest::port, "LACI9", true);
      ADD_FAILURE() << "identified";
    } catch (const ZunError& error) {
      EXPECT_EQ(error.text, c.text);
    }
    // One request: nothing else was asked of a controller that did not identify.
    EXPECT_EQ(channel.requests().size(), 1u);
  }
}

}  // namespace
