// A CSMI controller for the storage component's tests: port 1, a SAS HBA at PCI 7:0.0 with eight phys,
// a SAS disk at phy 0 (target 0) and a SATA disk at phy 3 (target 1) with IDENTIFY data, one RAID set of
// both, and a READ fault on the SAS disk.
#pragma once

#include <string>
#include <vector>

#include "atadrive.h"
#include "platform/machine/byte_order.h"
#include "recordingdevice.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/process/library.h"
#include "platform/storage/machine_storage.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/discovery/scsiportwalk.h"
#include "tc/storage/passthrough/miniport.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "vm/hardware/hardwaresummary.h"

namespace csmitest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* portPath = "\\\\.\\SCSI1:";
inline constexpr std::uint64_t hbaAddress = 0x500605B000AA0000ull;
inline constexpr std::uint64_t sasDiskAddress = 0x5000C5004A1B2C3Dull;

inline Bytes standardInquiry(const char* vendor, const char* product) {
  Bytes inquiry(36, ' ');
  inquiry[0] = 0;
  inquiry[1] = 0;
  inquiry[2] = 6;
  inquiry[3] = 2;
  inquiry[4] = 31;
  inquiry[5] = inquiry[6] = inquiry[7] = 0;
  std::string v(vendor), p(product);
  std::copy(v.begin(), v.end(), inquiry.begin() + 8);
  std::copy(p.begin(), p.end(), inquiry.begin() + 16);
  std::copy_n("0001", 4, inquiry.begin() + 32);
  return inquiry;
}

struct CsmiFixture : storageiotest::Installed {
  testsupport::TempWriteDir write;
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();

  CsmiFixture() {
    g_claimedScsiPorts.clear();
    platform::StorageController c;
    c.kind = "sas";
    c.port = 1;
    c.pciBus = 7;
    c.description = "SAS controller";
    tree->controllers.push_back(c);
    tree->csmi[1].sasAddress = hbaAddress;
    tree->csmi[1].raidSets = {{0, 1}};
    platform::StorageTarget sas;
    sas.port = 1;
    sas.target = 0;
    sas.driveNumber = 1;
    sas.blocks = 1000;
    sas.phy = 0;
    sas.sasAddress = sasDiskAddress;
    sas.inquiry = standardInquiry("KORVANE", "KV0600SAS12");
    platform::StorageFault fault;
    fault.opcode = 0x28;
    fault.lba = 100;
    fault.count = 1;
    fault.senseKey = 3;
    fault.asc = 0x11;
    tree->targets.push_back(sas);
    tree->targets.back().faults.push_back(fault);
    platform::StorageTarget sata;
    sata.port = 1;
    sata.target = 1;
    sata.driveNumber = 2;
    sata.blocks = 976773168;
    sata.phy = 3;
    sata.inquiry = standardInquiry("ATA", "OSTREL SATA500");
    auto ata = std::make_shared<platform::StorageAta>();
    ata->identify = atadrive::buildFromXml(
                        "<ataDrives><identify blob='d' model='OSTREL SATA500' serial='WD-0001' firmware='01.01A01' "
                        "sectors='976773168' smart='on'/></ataDrives>")
                        .at("d");
    sata.ata = ata;
    tree->targets.push_back(sata);
    install();
  }
  ~CsmiFixture() { platform::setMachineStorage(nullptr); }
  void install() { platform::setMachineStorage(tree); }
  platform::StorageController& controller() { return tree->controllers[0]; }
  platform::StorageCsmi& csmi() { return tree->csmi[1]; }
};

// A RAID controller on port 1 (PCI 7:0.0) with six phys, drives attached at phys 0, 2, 3 and 5 and a
// fifth drive at none: set 0 holds a SATA and a SAS drive (targets 0-1, 1 TB each), set 1 three SATA
// drives (targets 2-4, the smallest 500 GB).
struct CsmiRaidFixture : storageiotest::Installed {
  testsupport::TempWriteDir write;
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();

  CsmiRaidFixture() {
    g_claimedScsiPorts.clear();
    ScsiController::DeleteAllControllers();
    platform::StorageController c;
    c.kind = "sas";
    c.port = 1;
    c.pciBus = 7;
    c.description = "SAS RAID controller";
    tree->controllers.push_back(c);
    platform::StorageCsmi& part = tree->csmi[1];
    part.flags = csmi::cntlrSasRaid;
    part.phys = 6;
    part.sasAddress = hbaAddress;
    part.raidSets = {{0, 1}, {2, 3, 4}};
    const struct {
      int phy;
      std::uint64_t blocks;
      const char* model;  // a SAS drive's INQUIRY product; a SATA drive's IDENTIFY model
    } drives[] = {{0, 1953525168, "OSTREL SATA1T"},
                  {2, 1953525168, nullptr},
                  {3, 976773168, "OSTREL SATA500"},
                  {5, 1953525168, "OSTREL SATA1T"},
                  {-1, 976773168, "OSTREL SATA500"}};
    for (std::uint8_t id = 0; id < 5; ++id) {
      platform::StorageTarget t;
      t.port = 1;
      t.target = id;
      t.blocks = drives[id].blocks;
      t.phy = drives[id].phy;
      if (drives[id].model) {
        t.inquiry = standardInquiry("ATA", drives[id].model);
        auto ata = std::make_shared<platform::StorageAta>();
        ata->identify = atadrive::buildFromXml(std::string("<ataDrives><identify blob='d' model='") + drives[id].model +
                                               "' serial='S" + std::to_string(id) + "' firmware='FW0" +
                                               std::to_string(id) + "' sectors='" + std::to_string(t.blocks) +
                                               "'/></ataDrives>")
                            .at("d");
        t.ata = ata;
      } else {
        t.inquiry = standardInquiry("KORVANE", "KV1000SAS12");
        t.sasAddress = sasDiskAddress;
      }
      tree->targets.push_back(t);
    }
    install();
  }
  ~CsmiRaidFixture() {
    ScsiController::DeleteAllControllers();
    platform::setMachineStorage(nullptr);
  }
  void install() { platform::setMachineStorage(tree); }
  platform::StorageCsmi& csmi() { return tree->csmi[1]; }
  static const char* emptySummary() { return "<pciSummary/>"; }

  // The controller as the port walk leaves it: registered, in `slot`, with the port's driver and the
  // CSMI blocks its miniport answers.
  ScsiController& registerController(unsigned slot = 3) {
    XmlObject summary("<pciSummary><structure name=\"pciDevice\"><property name=\"bus\" value=\"7\"/>"
                      "<property name=\"device\" value=\"0\"/><property name=\"function\" value=\"0\"/>"
                      "<property name=\"slotNumber\" value=\"" + std::to_string(slot) +
                      "\"/></structure></pciSummary>");
    // The board-name lookup reads the summary library: one that lists nothing.
    platform::registerStandInModule("csmi-raid-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&emptySummary)}});
    vm::detail::resetHardwareSummaryLibraryForTests("csmi-raid-summary.dll");
    auto* controller = new ScsiController("SCTRL1", 7, 0, 0, summary);
    vm::detail::resetHardwareSummaryLibraryForTests();
    ScsiController::AddController(controller);
    auto* driver = new ScsiDriver(portPath);
    controller->AddDriver(driver);
    controller->SetDriver(driver);
    std::uint8_t raidInfo[ScsiController::raidInfoSize] = {};
    std::uint8_t phyInfo[ScsiController::phyInfoSize] = {};
    addCsmiSasData(*driver, *controller, phyInfo, raidInfo);
    return *controller;
  }
};

inline constexpr const char* recordedPath = "\\\\.\\SCSI9:";


// A port whose miniport answers every request with `returnCode`, or whose control fails with `error`.
struct AnsweringPort {
  storageiotest::Installed installed;
  std::uint32_t returnCode = 0;
  int error = 0;
  testsupport::RecordingDevice device{recordedPath, [this](std::uint32_t, const Bytes&, std::uint8_t* out, std::uint32_t) {
    if (error) return error;
    platform::writeLe32(out + 20, returnCode);
    return 0;
  }};
};

// A phy entity attached to `address`, at `port`.
inline Bytes phyEntity(std::uint64_t address, std::uint8_t port = 0) {
  Bytes phy(csmi::phyEntitySize, 0);
  phy[offsetof(csmi::PhyEntity, portIdentifier)] = port;
  for (int i = 0; i < 8; ++i)
    phy[offsetof(csmi::PhyEntity, attached) + offsetof(csmi::Identify, sasAddress) + i] =
        static_cast<std::uint8_t>(address >> (56 - 8 * i));
  return phy;
}

}  // namespace csmitest
