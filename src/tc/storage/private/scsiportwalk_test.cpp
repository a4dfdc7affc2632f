#include "tc/storage/private/scsiportwalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builtmachine_fixture.h"
#include "platform/env.h"
#include "storagetesthelpers.h"
#include "common/xmlobject.h"
#include "tc/storage/private/discoverystate.h"
#include "tc/storage/private/scsicontroller.h"
#include "tc/storage/private/scsidevice.h"
#include "tc/storage/private/scsidisk.h"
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

struct WalkCase {
  const char* what;
  std::string config;
  std::vector<std::string> csmiDisks;  // the CSMI controller's children; empty: no CSMI controller
  bool emulatedPort;                   // the port without a registered controller is walked
};

// The default machine: the on-board SAS controller answers CSMI and keeps its four disks; a port whose
// controller is not registered gets an emulated one; every driver belongs to one owner.
TEST(ScsiPortWalk, TheDefaultMachinesPortsBySwitch) {
  const WalkCase cases[] = {
      {"all on", "<diagConfig/>", {"sasDisk", "sasDisk", "sataDisk", "sataDisk"}, true},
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
      ASSERT_EQ(ScsiController::Controllers().size(), c.emulatedPort ? 2u : 1u);
      if (c.emulatedPort) {
        const ScsiController* emulated = ScsiController::Controllers()[1];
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
      EXPECT_EQ(walked.devices.size(), children);
    });
  }
}

}  // namespace
