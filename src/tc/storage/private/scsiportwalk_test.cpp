#include "tc/storage/private/scsiportwalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "builtmachine_fixture.h"
#include "tc/storage/private/csmi_fixture.h"
#include "platform/env.h"
#include "storagetesthelpers.h"
#include "common/xmlobject.h"
#include "tc/storage/private/discoverystate.h"
#include "tc/storage/private/scsicontroller.h"
#include "tc/storage/private/scsidevice.h"
#include "tc/storage/private/scsidisk.h"
#include "tc/storage/private/scsidriver.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"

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
};

// The default machine: the on-board SAS controller answers CSMI and keeps its four disks; each port whose
// controller is not registered (the board's legacy IDE channel, the USB port) gets an emulated one with
// its disk; every driver belongs to one owner. Its controller
// answers only the standard CSMI signature, not the walk's first query: with "CSMI" off its port is
// still walked, and its disks are made without a controller; with "SCSI_Controllers" off no port is.
TEST(ScsiPortWalk, TheDefaultMachinesPortsBySwitch) {
  const WalkCase cases[] = {
      {"all on", "<diagConfig/>", {"sasDisk", "sasDisk", "sataDisk", "sataDisk"}, 3, true, 0},
      {"CSMI off", disabling("CSMI"), {}, 3, true, 4},
      {"SCSI_Controllers off", disabling("SCSI_Controllers"), {}, 0, false, 0},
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
      identifyScsiControllers(walked.add());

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
    ASSERT_EQ(walked.devices.size(), 2u);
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

}  // namespace
