#include "tc/storage/discovery/scsiportwalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "builtmachine_fixture.h"
#include "debugcapture.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/os/env.h"
#include "platform/windows/setupapi.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/classdrivers.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/csmi/csmiraid.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/controllerfixture.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/wmiclass.h"

namespace vm::detail {
void resetHardwareSummaryLibraryForTests(const std::string& fileName);
}

namespace {

struct Walked {
  std::vector<std::unique_ptr<Device>> devices;
  AddToDeviceSet add() {
    return [this](Device* device) {
      devices.emplace_back(device);
      return true;
    };
  }
  ~Walked() {
    ScsiController::DeleteAllControllers();
    releaseScsiDrivers();
  }
};

std::string disabling(const char* subsystem) {
  return std::string("<diagConfig><tc name=\"libdiskbench.so\"><disabledSubsystem>") + subsystem +
         "</disabledSubsystem></tc></diagConfig>";
}

struct WalkCase {
  const char* what;
  std::string config;
  std::vector<std::string> csmiDisks;  // the CSMI controller's children; empty: no CSMI controller
  std::size_t controllers;             // registered at the end
  bool emulatedPort;                   // the port without a registered controller is walked
  std::size_t loose;                   // devices made without a controller
  std::vector<int> offered;            // the unit types the factory was asked for
};

// The device types the factory was asked for, in order.
std::vector<int> typesOfferedToTheFactory(const std::string& log) {
  std::vector<int> types;
  const std::string marker = "Going to Look for dev type 0x";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
    types.push_back(std::stoi(log.substr(at + marker.size(), 2), nullptr, 16));
  return types;
}

// The default machine: the on-board SAS controller answers CSMI and keeps its four disks, its tape and its
// drive cage's processor (no class driver claims it: it is driven through the port); the board's
// legacy IDE channel, whose controller is not registered, is walked, but its disk claims no SCSI version
// (its INQUIRY is made from IDENTIFY), so it makes no second device and no emulated controller: the disk
// enumeration finds it. The USB controller has no port to walk: its key and tape are never offered
// (the tape is left to the USB tape walk and its first tape path). Every driver belongs to one owner. The SAS controller
// answers only the standard CSMI signature, not the walk's first query: with "CSMI" off its port is
// still walked, and its disks are made without a controller; with "SCSI_Controllers" off no port is.
// The LACI array controller's port shows the system its three volumes, not its drives.
TEST(ScsiPortWalk, TheDefaultMachinesPortsBySwitch) {
  const WalkCase cases[] = {
      {"all on", "<diagConfig/>", {"sasDisk", "sasDisk", "sataDisk", "sataDisk", "ScsiTape", "Backplane"}, 1, false, 0,
       {0, 0, 0, 0, 0, 1, 3, 0, 0, 0}},
      {"CSMI off", disabling("CSMI"), {}, 1, false, 6, {0, 0, 0, 0, 0, 1, 3, 0, 0, 0}},
      {"SCSI_Controllers off", disabling("SCSI_Controllers"), {}, 0, false, 0, {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    storagetest::inFreshProcess(c.config, [&c](const std::string&) {
      storagetest::BuiltDefaultMachine machine;
      platform::setEnvironmentVariable("OSTRELUTILSDIR", OSTREL_BIN_DIR);
      vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
      g_pciSummary = XmlObject(dvmGetPCISummary());
      ScsiController::IdentifyAllPci();
      Walked walked;
      std::string log = testsupport::debugOutputOf([&] { identifyScsiControllers(walked.add()); });
      EXPECT_EQ(typesOfferedToTheFactory(log), c.offered);

      ScsiController* sas = ScsiController::GetNextCsmiController(nullptr);
      if (c.csmiDisks.empty()) {
        EXPECT_EQ(sas, nullptr);
      } else {
        ASSERT_NE(sas, nullptr);
        EXPECT_EQ(sas->GetName(), "SCSIPCI0");
        EXPECT_EQ(ScsiController::GetNextCsmiController(sas), nullptr);
        std::uint8_t phys[ScsiController::phyInfoSize];
        sas->GetCsmiPhyInfo(phys, sizeof phys);
        EXPECT_EQ(phys[0], 8);
        std::vector<std::string> classes;
        for (const ScsiDevice* child : sas->GetChildren()) {
          classes.push_back(child->GetDeviceClass());
          EXPECT_EQ(child->GetAdapter(), sas);
        }
        EXPECT_EQ(classes, c.csmiDisks);
      }
      ASSERT_EQ(ScsiController::Controllers().size(), c.controllers);
      if (c.emulatedPort) {
        const ScsiController* emulated = ScsiController::Controllers().back();
        EXPECT_TRUE(emulated->IsEmulation());
        EXPECT_EQ(emulated->GetChildren().size(), 1u);
      }
      // Each device's driver is one its controller took, and the walk made exactly these devices.
      std::size_t children = 0;
      for (const ScsiController* controller : ScsiController::Controllers())
        for (const ScsiDevice* child : controller->GetChildren()) {
          ++children;
          const auto& drivers = controller->GetDrivers();
          EXPECT_NE(std::find(drivers.begin(), drivers.end(), child->GetDriver()), drivers.end()) << child->GetName();
        }
      EXPECT_EQ(walked.devices.size(), children + c.loose);
      std::size_t withoutAdapter = 0;
      for (const auto& device : walked.devices)
        if (auto* scsi = dynamic_cast<const ScsiDevice*>(device.get()); scsi && !scsi->GetAdapter()) ++withoutAdapter;
      EXPECT_EQ(withoutAdapter, c.loose);
    });
  }
}

// The drives of a CSMI RAID controller are made from its sets and reached by SSP or STP, never at the
// port's target 0: behind a SAS RAID controller INQUIRY answers (a SATA member through its paired phy);
// behind a SATA RAID controller a CDB is no FIS, so identity comes by IDENTIFY DEVICE or not at all.
TEST(ScsiPortWalk, TheDrivesOfACsmiRaidSetAndHowTheyAreReached) {
  const struct Case {
    const char* what;
    std::uint32_t flags;
    const char* sasModel;
    const char* sataModel;
    const char* sataSerial;
  } cases[] = {
      {"SAS RAID", ScsiController::sasRaid, "KORVANE KV0600SAS12", "ATA OSTREL SATA500", "WD-0001"},
      {"SATA RAID", ScsiController::sataRaid, "", "OSTREL SATA500", "WD-0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    csmitest::CsmiFixture fixture;
    fixture.csmi().flags = c.flags;
    fixture.csmi().slot = 3;
    fixture.tree->targets[0].blocks = 146ull * 1024 * 2048;  // the smaller member: 146 GB
    fixture.install();
    Walked walked;
    auto* driver = new ScsiDriver(csmitest::portPath);
    auto* controller = new ScsiController("raid", driver, nullptr, 0, 7, 0, nullptr);
    controller->AddDriver(driver);
    ScsiController::AddController(controller);
    std::uint8_t phyInfo[ScsiController::phyInfoSize] = {}, raidInfo[ScsiController::raidInfoSize] = {};
    addCsmiSasData(*driver, *controller, phyInfo, raidInfo);
    ASSERT_TRUE(controller->IsRaidMember());
    std::int32_t sasBefore = scsiDiskCaptionCounter, sataBefore = sataDiskCaptionCounter;
    IDPhysicallDrivesOfCsmiRaid(walked.add());
    // The two members, then the set itself as a volume at the controller's slot and bus.
    ASSERT_EQ(walked.devices.size(), 3u);
    XmlObject volume("<device/>");
    walked.devices[2]->DoID(volume, false);
    EXPECT_EQ(volume.getAttribute("class"), "logicalVolume");
    EXPECT_EQ(volume.getAttribute("caption"), "Logical Volume 0 Controller Slot 3 bus 7");
    EXPECT_EQ(volume.getAttribute("description"), "146 Gbytes RAID 0");
    auto* sas = dynamic_cast<ScsiDisk*>(walked.devices[0].get());
    auto* sata = dynamic_cast<ScsiDisk*>(walked.devices[1].get());
    ASSERT_TRUE(sas && sata);
    EXPECT_EQ(sas->GetDeviceClass(), "sasDisk");
    EXPECT_EQ(sata->GetDeviceClass(), "sataDisk");
    EXPECT_EQ(sas->GetDriveNumber(), sasBefore + 1);
    EXPECT_EQ(sata->GetDriveNumber(), sataBefore + 1);
    EXPECT_EQ(controller->GetChildren(), (std::list<ScsiDevice*>{sas, sata}));
    for (ScsiDisk* disk : {sas, sata}) {
      EXPECT_TRUE(disk->IsCsmiDrive() && disk->IsRaidMember());
      EXPECT_EQ(disk->GetDriver(), driver);
    }
    EXPECT_TRUE(sata->IsPhyEntityValid());
    EXPECT_EQ(sas->GetModel(), c.sasModel);
    EXPECT_EQ(sata->GetModel(), c.sataModel);
    EXPECT_EQ(sata->GetSerialNumber(), c.sataSerial);
  }
}

// The walk's first query names the controller's class: a port whose controller reports class 4 to it
// belongs to the array-controller discovery and is skipped whole; class 5 is walked (its disks have no
// registered controller here, so they come without one).
TEST(ScsiPortWalk, APortWhoseControllerReportsClassFourIsLeftToTheArrayDiscovery) {
  const struct Case {
    const char* what;
    std::uint8_t reportedClass;
    std::size_t devices;
  } cases[] = {
      {"class 4", 4, 0},
      {"class 5", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    csmitest::CsmiFixture fixture;
    fixture.csmi().vendorSignatures["DIRAVAD"] = c.reportedClass;
    fixture.install();
    Walked walked;
    identifyScsiControllers(walked.add());
    EXPECT_EQ(walked.devices.size(), c.devices);
    EXPECT_TRUE(ScsiController::Controllers().empty());
  }
}

// One CSMI answer that fails (the controller's configuration, its phys, its RAID sets) leaves the port's
// disks as its inquiry data list them: none vanishes.
TEST(ScsiPortWalk, AFailedCsmiAnswerKeepsThePortsDisks) {
  for (std::uint32_t function : {csmi::getDriverInfo, csmi::getCntlrConfig, csmi::getRaidInfo, csmi::getPhyInfo}) {
    SCOPED_TRACE(function);
    csmitest::CsmiFixture fixture;
    fixture.csmi().returnCodes[function] = csmi::statusFailed;
    fixture.install();
    Walked walked;
    identifyScsiControllers(walked.add());
    EXPECT_EQ(walked.devices.size(), 2u);
  }
}

// A plain SCSI port (port 6, no CSMI, its controller not registered) with the units a test lists: a disk
// (claimed, unclaimed, claimed with no class device), a tape, a processor and an enclosure.
struct PlainPort : storageiotest::Installed {
  testsupport::TempWriteDir write;
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();
  static constexpr int port = 6;

  PlainPort() {
    g_claimedScsiPorts.clear();
    ScsiController::DeleteAllControllers();
    platform::StorageController c;
    c.kind = "scsi";
    c.port = port;
    c.pciBus = 9;
    c.description = "SCSI controller";
    tree->controllers.push_back(c);
  }
  void add(std::uint8_t target, std::uint8_t type, bool claimed, int driveNumber) {
    platform::StorageTarget t;
    t.port = port;
    t.target = target;
    t.blocks = 1000;
    t.claimed = claimed;
    t.driveNumber = driveNumber;
    t.type = type == 1 ? platform::StorageTargetType::Tape : platform::StorageTargetType::Disk;
    t.inquiry = csmitest::standardInquiry("KORVANE", "KV0300SCSI");
    t.inquiry[0] = type;
    tree->targets.push_back(t);
  }
  ~PlainPort() {
    ScsiController::DeleteAllControllers();
    platform::setMachineStorage(nullptr);
  }
};

// Only disk, tape and processor units reach the factory; a claimed unit is driven on its class device, an unclaimed
// one through the port, a claimed one without a class device by nothing (so it is no child). The port's
// controller is not registered: an emulated one, asked for as "SCTRL6", takes the driven devices.
TEST(ScsiPortWalk, APlainPortsUnitsByTypeAndClaim) {
  const struct Unit {
    std::uint8_t target, type;
    bool claimed;
    int driveNumber;
  } units[] = {{1, 0, true, 7}, {2, 0, false, -1}, {3, 0, true, -1}, {5, 1, true, 0}, {6, 3, false, -1}, {8, 13, false, -1}};
  const struct {
    std::uint8_t target;
    const char* driverPath;  // null: none
    bool child;
  } expected[] = {{1, "\\\\.\\PhysicalDrive7", true}, {2, "\\\\.\\SCSI6:", true}, {3, nullptr, false},
                  {5, "\\\\.\\Tape0", true}, {6, "\\\\.\\SCSI6:", true}};
  PlainPort fixture;
  for (const Unit& u : units) fixture.add(u.target, u.type, u.claimed, u.driveNumber);
  platform::setMachineStorage(fixture.tree);
  InitClassDriverList();
  Walked walked;
  std::string log = testsupport::debugOutputOf([&] { identifyScsiControllers(walked.add()); });
  EXPECT_EQ(typesOfferedToTheFactory(log), (std::vector<int>{0, 0, 0, 1, 3}));
  ASSERT_EQ(walked.devices.size(), std::size(expected));
  ASSERT_EQ(ScsiController::Controllers().size(), 1u);
  ScsiController* controller = ScsiController::Controllers().front();
  // Asked for by its port number; the controller's constructor makes the name unique.
  EXPECT_NE(log.find("Device name changed from SCTRL6 to "), std::string::npos);
  EXPECT_TRUE(controller->IsEmulation());
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    SCOPED_TRACE(static_cast<int>(expected[n].target));
    auto* device = dynamic_cast<ScsiDevice*>(walked.devices[n].get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDevID(), expected[n].target);
    EXPECT_EQ(device->GetAdapter(), controller);
    if (expected[n].driverPath) {
      ASSERT_NE(device->GetDriver(), nullptr);
      EXPECT_EQ(device->GetDriver()->GetDevicePath(), expected[n].driverPath);
    } else {
      EXPECT_EQ(device->GetDriver(), nullptr);
    }
    const auto& children = controller->GetChildren();
    EXPECT_EQ(std::find(children.begin(), children.end(), device) != children.end(), expected[n].child);
  }
}

// A port of more units than the walk's first inquiry buffer holds (42 records in 2048 bytes) keeps
// every one of them, as a port of few does.
TEST(ScsiPortWalk, APortOfManyUnitsKeepsThemAll) {
  for (std::uint8_t units : {30, 50, 200}) {
    SCOPED_TRACE(static_cast<int>(units));
    PlainPort fixture;
    for (std::uint8_t target = 0; target < units; ++target) fixture.add(target, 0, false, -1);
    platform::setMachineStorage(fixture.tree);
    InitClassDriverList();
    Walked walked;
    identifyScsiControllers(walked.add());
    ASSERT_EQ(walked.devices.size(), std::size_t{units});
    auto* last = dynamic_cast<ScsiDevice*>(walked.devices.back().get());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetDevID(), units - 1);
  }
}

// After the ports, a RAID controller's set members become its disks: SATA members pair with the attached
// SATA phys in phy-table order across the sets, one with no phy left gets none; no sets, no drives.
TEST(ScsiPortWalk, TheRaidSetsOfACsmiRaidController) {
  const struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> sets;
    std::vector<std::uint32_t> setOfDrive;
    std::vector<int> phyOfDrive;  // -1: no phy entity
  } cases[] = {
      {"two sets, four SATA phys, a fifth drive", {{0, 1}, {2, 3, 4}}, {0, 0, 1, 1, 1}, {0, 2, 3, 5, -1}},
      {"no RAID sets", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    csmitest::CsmiRaidFixture fixture;
    // Every drive SATA: target 1 becomes one too.
    platform::StorageTarget& second = fixture.tree->targets[1];
    second.sasAddress = 0;
    second.inquiry = csmitest::standardInquiry("ATA", "OSTREL SATA1T");
    second.ata = fixture.tree->targets[0].ata;
    fixture.csmi().raidSets = c.sets;
    fixture.install();
    ScsiController& controller = fixture.registerController();
    EXPECT_EQ(controller.IsRaidMember(), !c.sets.empty());
    Walked walked;
    const std::int32_t before = sataDiskCaptionCounter;
    IDPhysicallDrivesOfCsmiRaid(walked.add());
    // The drives, then each set as a volume of its number.
    ASSERT_EQ(walked.devices.size(), c.phyOfDrive.size() + c.sets.size());
    for (std::size_t k = 0; k < c.sets.size(); ++k) {
      XmlObject volume("<device/>");
      walked.devices[c.phyOfDrive.size() + k]->DoID(volume, false);
      EXPECT_EQ(volume.getAttribute("caption").rfind("Logical Volume " + std::to_string(k) + " Controller Slot", 0), 0u)
          << volume.toString();
    }
    std::uint8_t phyInfo[ScsiController::phyInfoSize];
    controller.GetCsmiPhyInfo(phyInfo, sizeof phyInfo);
    for (std::size_t n = 0; n < c.phyOfDrive.size(); ++n) {
      SCOPED_TRACE(n);
      auto* disk = dynamic_cast<ScsiDisk*>(walked.devices[n].get());
      ASSERT_NE(disk, nullptr);
      EXPECT_EQ(disk->GetDeviceClass(), "sataDisk");
      EXPECT_EQ(disk->GetDriveNumber(), before + 1 + static_cast<std::int32_t>(n));
      std::uint8_t config[172];
      disk->GetCsmiSasRaidDrvConfig(config, sizeof config);
      std::uint32_t set;
      std::memcpy(&set, config, sizeof set);
      EXPECT_EQ(set, c.setOfDrive[n]);
      EXPECT_EQ(disk->IsPhyEntityValid(), c.phyOfDrive[n] >= 0);
      if (c.phyOfDrive[n] >= 0) {
        const std::uint8_t* phy = phyInfo + offsetof(csmi::PhyInfo, phy) + c.phyOfDrive[n] * sizeof(csmi::PhyEntity);
        EXPECT_EQ(std::memcmp(disk->GetPhyEntity(), phy, sizeof(csmi::PhyEntity)), 0);
      }
    }
  }
}

// A controller whose RAID information claims more sets than any has (the count is 32 bits; 0xFFFFFFFF
// would take billions of requests) is asked for the first csmiRaidSetLimit only.
TEST(ScsiPortWalk, ACsmiControllerClaimingCountlessRaidSetsIsAskedForBoundedly) {
  csmitest::CsmiRaidFixture fixture;
  ScsiController& controller = fixture.registerController();
  std::uint8_t raidInfo[ScsiController::raidInfoSize];
  controller.GetCsmiRaidInfo(raidInfo, sizeof raidInfo);
  platform::writeLe32(raidInfo + offsetof(csmi::RaidInfo, numRaidSets), 100000);
  controller.SetCsmiRaidInfo(raidInfo, sizeof raidInfo);
  // Its port refuses every set, and keeps what it was asked.
  csmitest::AnsweringPort port;
  port.returnCode = csmi::statusInvalidParameter;
  auto* driver = new ScsiDriver(csmitest::recordedPath);
  controller.AddDriver(driver);
  controller.SetDriver(driver);
  Walked walked;
  IDPhysicallDrivesOfCsmiRaid(walked.add());
  EXPECT_TRUE(walked.devices.empty());
  std::vector<std::uint32_t> asked;
  for (const testsupport::RecordedRequest& r : port.device.requests())
    if (r.in.size() >= csmi::headerSize + 4 &&
        platform::readLe32(r.in.data() + offsetof(csmi::IoctlHeader, controlCode)) == csmi::getRaidConfig)
      asked.push_back(platform::readLe32(r.in.data() + csmi::headerSize));
  ASSERT_EQ(asked.size(), csmiRaidSetLimit);
  EXPECT_EQ(asked.front(), 0u);
  EXPECT_EQ(asked.back(), csmiRaidSetLimit - 1);
}

// A port whose controller's PCI function the IDE RAID strategy calls its own is left to the ATA
// discovery; another board's gets its emulated controller. The function is found through WMI, from the
// unit's disk to its controller and the summary's entry of that controller.
class IdeRaidPort : public controllertest::ControllerTest {};

TEST_F(IdeRaidPort, IsLeftToTheAtaDiscovery) {
  const struct {
    const char* what;
    std::string allBoards;
    std::size_t devices;
  } cases[] = {
      {"an IDE RAID board", controllertest::boardList(controllertest::dev("1AB00C01", "IDE RAID Controller")), 0},
      {"another board", controllertest::boardList(controllertest::dev("1AB00C02", "IDE RAID Controller")), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storagetest::BuiltDefaultMachine machine;
    PlainPort fixture;
    // On the default machine's SAS function, so the device tree has its node.
    fixture.tree->controllers[0].pciBus = 7;
    fixture.add(1, 0, true, 7);
    platform::setMachineStorage(fixture.tree);
    platform::setDeviceTree(nullptr);
    InitClassDriverList();
    std::string controllerId;
    {
      WmiClass wmi("\\\\.\\root\\cimv2");
      ASSERT_EQ(wmi.ExecQuery("SELECT * FROM Win32_SCSIController"), 0);
      ASSERT_TRUE(wmi.Next());
      ASSERT_EQ(wmi.GetProperty("DeviceID", controllerId), 0);
    }
    std::string function = controllertest::pciElement({7, 0, 0, 0x1AB0, 0x0C01, 0, 0, 0x01, 0x04, 0x00});
    function.insert(function.rfind("</structure>"), controllertest::property("osDeviceID", controllerId));
    g_pciSummary = XmlObject("<pciSummary>" + function + "</pciSummary>");
    tables(c.allBoards, "");
    std::uint8_t bus = 255, device = 255, pciFunction = 255;
    getScsiControllerPciAddress(PlainPort::port, 0, 1, bus, device, pciFunction);
    EXPECT_EQ(std::vector<int>({bus, device, pciFunction}), std::vector<int>({7, 0, 0}));
    Walked walked;
    identifyScsiControllers(walked.add());
    EXPECT_EQ(walked.devices.size(), c.devices);
    EXPECT_EQ(ScsiController::Controllers().size(), c.devices);
    platform::setDeviceTree(nullptr);
  }
}

}  // namespace
