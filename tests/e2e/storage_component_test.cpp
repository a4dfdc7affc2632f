// The storage component through the agent: its catalog and identification jobs run it through the
// test-component host on the default machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

#include "storage_disks.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// The catalog's names in the order of its table.
const std::vector<std::string> catalogOrder = {
    "FibreChannel", "QACI", "qaciBackPlane", "scsiDisk", "sataDisk", "sasDisk", "scsiTape", "sasTape", "backPlane",
    "logicalVolume", "cdrom", "usbCdrom", "ideDisk", "Diskette", "IdeZipDrive", "usbFloppy", "usbTape", "rdxTape",
    "picBackplane"};

TEST(StorageComponent, TheCatalogJobGivesTheBuiltRowsInTableOrder) {
  StorageSandbox sandbox("storagecat");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libdiskbench.so']");
  ASSERT_NE(catalog, nullptr) << reply.toString();
  std::size_t next = 0;
  for (xml::XmlElement* device : catalog->selectElements("device")) {
    const std::string name = device->getAttribute("name");
    while (next < catalogOrder.size() && catalogOrder[next] != name) ++next;
    EXPECT_LT(next, catalogOrder.size()) << name << " out of order or numbered";
  }
  sandbox.expectNothingLeft();
}

TEST(StorageComponent, TheIdentificationJobAnswersForTheDefaultMachineAndKeepsTheState) {
  StorageSandbox sandbox("storageid");
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  bool answered = false;
  for (xml::XmlElement* host : hostStatuses(status))
    if (host->getAttribute("component") == "libdiskbench.so") answered = host->getAttribute("state") == "completed";
  EXPECT_TRUE(answered) << status.toString();
  const fs::path resultFile = sandbox.root() / "scratch" / "storage-id-result.xml";
  agenttest::writeWholeFile(resultFile, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0) << reply.toString();
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libdiskbench.so.dat"));
  // The SetupAPI step's removable drives.
  std::vector<std::string> removable;
  for (const char* name : {"Diskette0", "usbDisk0", "usbCdrom0"}) {
    xml::XmlElement* device = reply.selectFirst(std::string("diagOutput/category/device[@name='") + name + "']");
    removable.push_back(device ? device->getAttribute("caption") : std::string("(none)"));
  }
  EXPECT_EQ(removable, (std::vector<std::string>{"Diskette Drive 1", "USB Drive Key 1", "USB Optical Drive 1"}))
      << reply.toString();
  // The disk-diagnosis result starts empty with each identification.
  xml::XmlDocument ddResult = sandbox.log("ddResult.xml");
  EXPECT_EQ(ddResult.getName(), "DiskDiagnosisResult");
  sandbox.expectNothingLeft();
}

TEST(StorageComponent, TheRemovableDriveStepFindsTheBoardsSataDvdDriveTheUsbTapeAndTheCartridgeDrive) {
  StorageSandbox sandbox("storagedvd");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  // The USB one is the SetupAPI step's "usbCdrom0", the DVD writer on the legacy IDE channel its
  // "cdrom0"; the walk ends there.
  std::vector<xml::XmlElement*> drives = reply.selectElements("diagOutput/category/device[@class='cdrom']");
  std::vector<std::string> names;
  for (xml::XmlElement* drive : drives) names.push_back(drive->getAttribute("name") + " " + drive->getAttribute("caption"));
  EXPECT_EQ(names, (std::vector<std::string>{"cdrom0 Optical Drive 1", "usbCdrom0 USB Optical Drive 1",
                                              "cdrom1 Optical Drive 2"}));
  xml::XmlElement* dvd = reply.selectFirst("diagOutput/category/device[@name='cdrom1']");
  ASSERT_NE(dvd, nullptr) << reply.toString();
  EXPECT_EQ(dvd->getAttribute("class"), "cdrom");
  EXPECT_EQ(dvd->getAttribute("component"), "libdiskbench.so");
  EXPECT_EQ(dvd->getAttribute("caption"), "Optical Drive 2");
  auto value = [&](const std::string& name) {
    xml::XmlElement* property = dvd->selectFirst("property[@name='" + name + "']");
    return property ? property->getAttribute("value") : std::string("(none)");
  };
  // The descriptor's vendor and product texts as the drive's INQUIRY data pads them.
  EXPECT_EQ(value("Model"), "KORVANE  DV-16S DVD-ROM  ");
  EXPECT_EQ(value("Firmware"), "D104");
  EXPECT_EQ(value("Type"), "DVD-ROM");
  // 333,000 blocks of 2048 bytes.
  EXPECT_EQ(value("capacity"), "635 Mbytes");
  // The USB tape drive that WMI lists, reached on the tape path after the SAS tape's, with its eject test.
  std::vector<xml::XmlElement*> tapes = reply.selectElements("diagOutput/category/device[@class='usbTape']");
  ASSERT_EQ(tapes.size(), 1u) << reply.toString();
  EXPECT_EQ(tapes[0]->getAttribute("name"), "usbTape0");
  EXPECT_EQ(tapes[0]->getAttribute("caption"), "Tape Drive 2 - KORVANE KVDAT160 USB");
  EXPECT_EQ(tapes[0]->getAttribute("description"), "USB Tape Drive");
  EXPECT_NE(tapes[0]->selectFirst("test[@name='scsiEjectTapeTest']"), nullptr);
  // The SAS tape drive of the port walk: the first tape, behind the SAS controller.
  std::vector<xml::XmlElement*> sasTapes = reply.selectElements("diagOutput/category/device[@class='sasTape']");
  ASSERT_EQ(sasTapes.size(), 1u) << reply.toString();
  EXPECT_EQ(sasTapes[0]->getAttribute("caption").rfind("Tape Drive 1, Controller Slot ", 0), 0u)
      << sasTapes[0]->getAttribute("caption");
  EXPECT_EQ(storagedisks::propertyOf(sasTapes[0], "Model"), "KORVANE KVLT6-SAS");
  EXPECT_NE(sasTapes[0]->selectFirst("test[@name='scsiEjectTapeTest']"), nullptr);
  // The cartridge drive among the disk drives, with its 500 GB cartridge and its eject test.
  std::vector<xml::XmlElement*> cartridges = reply.selectElements("diagOutput/category/device[@class='rdxTape']");
  ASSERT_EQ(cartridges.size(), 1u) << reply.toString();
  xml::XmlElement* rdx = cartridges[0];
  EXPECT_EQ(rdx->getAttribute("name"), "rdxTape0");
  EXPECT_EQ(rdx->getAttribute("caption"), "RDX Tape Drive 1");
  EXPECT_EQ(rdx->getAttribute("description"), "VK RDX USB Device");
  EXPECT_EQ(storagedisks::propertyOf(rdx, "Model"), "VK RDX USB Device");
  EXPECT_EQ(storagedisks::propertyOf(rdx, "DevicePath"), "\\\\.\\PHYSICALDRIVE7");
  EXPECT_EQ(storagedisks::propertyOf(rdx, "Firmware"), "0260");
  EXPECT_EQ(storagedisks::propertyOf(rdx, "capacity"), "500.11 Gbytes");
  EXPECT_NE(rdx->selectFirst("test[@name='rdxEjectTest']"), nullptr) << reply.toString();
  sandbox.expectNothingLeft();
}

TEST(StorageComponent, TheIdentificationShowsTheOnBoardSasControllerByItsPciFunction) {
  StorageSandbox sandbox("storagesas");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  // The survey files the controller under storage.
  xml::XmlElement* controller = reply.selectFirst("diagOutput/category[@name='storage']/device[@name='SCSIPCI0']");
  ASSERT_NE(controller, nullptr) << reply.toString();
  EXPECT_EQ(controller->getAttribute("component"), "libdiskbench.so");
  // Its port answers CSMI as a SAS HBA, so its flags make it a SAS controller.
  EXPECT_EQ(controller->getAttribute("class"), "sasController");
  EXPECT_EQ(controller->getAttribute("caption"), "SAS Controller, Slot 0");
  EXPECT_EQ(controller->getAttribute("description"), "Korvane Smart SAS Controller E208i");
  auto value = [&](const std::string& name) {
    xml::XmlElement* property = controller->selectFirst("property[@name='" + name + "']");
    return property ? property->getAttribute("value") : std::string("(none)");
  };
  EXPECT_EQ(value("Model"), "Korvane Smart SAS Controller E208i");
  EXPECT_EQ(value("BoardId"), "3247103Dh");
  EXPECT_EQ(value("bus"), "7");
  EXPECT_EQ(value("device"), "0");
  EXPECT_EQ(value("function"), "0");
  EXPECT_EQ(value("vendorID"), "1C5F");
  // The only SAS controller of the machine: the AHCI function is none.
  EXPECT_EQ(reply.selectElements("diagOutput/category/device[@class='sasController']").size(), 1u);
  // The AHCI function is the board table's SATA controller.
  xml::XmlElement* ahci = reply.selectFirst("diagOutput/category/device[@class='sataController']");
  ASSERT_NE(ahci, nullptr) << reply.toString();
  EXPECT_EQ(ahci->getAttribute("caption"), "SATA Controller");
  EXPECT_EQ(ahci->getAttribute("description"), "Vantlow SATA AHCI Controller");
  xml::XmlElement* type = ahci->selectFirst("property[@name='TypeCntlr']");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->getAttribute("value"), "SATA Controller");
  sandbox.expectNothingLeft();
}

// The entry that turns Fibre Channel discovery on (and the other storage subsystems off).
TEST(StorageComponent, WithFibreChannelOnTheSlot3AdapterIsOneDeviceWithItsPorts) {
  StorageSandbox sandbox("storagefc", "<tc name=\"libstorage.so\" load=\"1\"/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  std::vector<xml::XmlElement*> adapters = reply.selectElements("diagOutput/category/device[@class='FibreChannel']");
  ASSERT_EQ(adapters.size(), 1u) << "one device for both functions: " << reply.toString();
  xml::XmlElement* adapter = adapters[0];
  EXPECT_EQ(adapter->getAttribute("name"), "FibreChannel0");
  EXPECT_EQ(adapter->getAttribute("caption"), "Fibre Channel Adapter, Slot 3");
  EXPECT_EQ(adapter->getAttribute("description"), "Dual-port 8 Gbit Fibre Channel adapter");
  std::vector<std::string> names;
  for (xml::XmlElement* p : adapter->selectElements("property"))
    if (p->getAttribute("techDetail") != "1") names.push_back(p->getAttribute("name"));
  EXPECT_EQ(names.size(), 12u) << "eleven adapter properties and WWNofPorts: " << adapter->toString();
  auto value = [&](const std::string& name) {
    xml::XmlElement* property = adapter->selectFirst("property[@name='" + name + "']");
    return property ? property->getAttribute("value") : std::string("(none)");
  };
  EXPECT_EQ(value("vendorName"), "Quillon Fabric Systems");
  EXPECT_EQ(value("WWNofPorts"), "{21 00 00 1b 3f 5c 04 a0}{21 01 00 1b 3f 5c 04 a0}");
  // The PCI summary's entry of its first function, as technical details.
  xml::XmlElement* bus = adapter->selectFirst("property[@name='bus']");
  ASSERT_NE(bus, nullptr) << adapter->toString();
  EXPECT_EQ(bus->getAttribute("value"), "6");
  EXPECT_EQ(bus->getAttribute("techDetail"), "1");
  std::vector<std::string> ports;
  for (xml::XmlElement* port : adapter->selectElements("structure")) ports.push_back(port->getAttribute("name"));
  EXPECT_EQ(ports, (std::vector<std::string>{"Device Port0", "Device Port1"})) << adapter->toString();
  // The rule switched the SCSI controllers' discovery off.
  EXPECT_EQ(reply.selectFirst("diagOutput/category/device[@name='SCSIPCI0']"), nullptr);
  sandbox.expectNothingLeft();
}

// A library that lacks one of its ten entry points is refused whole, though the file beside the programs
// exports them all: no library adapter, and each Fibre Channel function is an adapter of its own.
TEST(StorageComponent, AnHbaLibraryLackingAnEntryPointIsRefusedAndEachFunctionIsAnAdapter) {
  for (const char* missing : {"HBA_GetDiscoveredPortAttributes", "HBA_OpenAdapter"}) {
    SCOPED_TRACE(missing);
    StorageSandbox sandbox(std::string("storagefchide") + missing[4], "<tc name=\"libstorage.so\" load=\"1\"/>",
                           StorageSandbox::InstallationCopy{});
    sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
      xml::XmlElement* storage = description.selectFirst("storage");
      ASSERT_NE(storage, nullptr);
      xml::XmlDocument library;
      library.parseString(std::string("<hbaLibrary hidden=\"") + missing + "\"/>");
      storage->appendElement(library);
    });
    auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
    std::vector<std::string> adapters;
    for (xml::XmlElement* adapter : reply.selectElements("diagOutput/category/device[@class='FibreChannel']"))
      adapters.push_back(adapter->getAttribute("name") + " " + adapter->getAttribute("caption") + " | " +
                         adapter->getAttribute("description"));
    EXPECT_EQ(adapters, (std::vector<std::string>{
                            "FibreChannel0 Fibre Channel Adapter, Slot 3 | Fibre Channel adapter, port 1",
                            "FibreChannel1 Fibre Channel Adapter, Slot 3 | Fibre Channel adapter, port 2"}))
        << reply.toString();
    sandbox.expectNothingLeft();
  }
}

}  // namespace

namespace {

TEST(StorageComponent, TheIdentificationShowsTheArrayControllerInItsSlotOnceWithItsVolumesAndItsDrivesByBay) {
  StorageSandbox sandbox("storageqaci");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  const agenttest::fs::path resultFile = sandbox.root() / "scratch" / "qaci-id-result.xml";
  agenttest::writeWholeFile(resultFile, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  std::vector<xml::XmlElement*> controllers =
      reply.selectElements("diagOutput/category/device[@class='QaciDevice']");
  ASSERT_EQ(controllers.size(), 1u) << reply.toString();
  xml::XmlElement* controller = controllers[0];
  EXPECT_EQ(controller->getAttribute("component"), "libdiskbench.so");
  EXPECT_EQ(controller->getAttribute("caption"), "Array Controller, Slot 1");
  EXPECT_EQ(controller->getAttribute("description"), "ORVID OSR840 Array");
  auto value = [&](const std::string& name) {
    xml::XmlElement* property = controller->selectFirst("property[@name='" + name + "']");
    return property ? property->getAttribute("value") : std::string("(none)");
  };
  EXPECT_EQ(value("SerialNumber"), "PBKUC0ARH7R0AB");
  EXPECT_EQ(value("bus"), "3");
  EXPECT_EQ(value("device"), "0");
  EXPECT_EQ(value("PciFunction"), "0");
  EXPECT_EQ(value("PciSlot"), "1");
  EXPECT_EQ(value("WWName"), "50014380A1B2C3D0");
  // Its 1 GB battery-backed cache, as the cache configuration reports it.
  EXPECT_EQ(value("UsableCacheRam"), "1024 Mbytes");
  EXPECT_EQ(value("batteryStatus0"), "OK");
  EXPECT_EQ(value("batteryStatus1"), "(none)");
  // The PCI function's identity as technical details.
  EXPECT_EQ(value("subsystemID"), "3245");
  xml::XmlElement* subsystem = controller->selectFirst("property[@name='subsystemID']");
  ASSERT_NE(subsystem, nullptr);
  EXPECT_EQ(subsystem->getAttribute("techDetail"), "1");
  // Its two volumes, and its drives numbered in bay order: bays 1 and 2 carry the RAID 1 volume, 3 to 5
  // the RAID 5 one, bay 6 (the spare) is in no array; bays 7 and 8 are empty.
  std::map<std::string, std::string> volumes;
  for (xml::XmlElement* volume : reply.selectElements("diagOutput/category/device[@class='logicalVolume']"))
    if (volume->getAttribute("name").rfind("QACI0v", 0) == 0)
      volumes[volume->getAttribute("name")] = volume->getAttribute("caption") + " | " + volume->getAttribute("description");
  EXPECT_EQ(volumes, (std::map<std::string, std::string>{
                         {"QACI0v0", "Logical Volume 0, Controller Slot 1 Bus 0 | 300.0 Gbytes RAID 1"},
                         {"QACI0v1", "Logical Volume 1, Controller Slot 1 Bus 0 | 600.0 Gbytes RAID 5"}}));
  std::map<std::string, std::string> drives;
  for (xml::XmlElement* drive : reply.selectElements("diagOutput/category/device[@class='sasDisk']")) {
    const std::string caption = drive->getAttribute("caption");
    if (caption.find("Controller Slot 1") == std::string::npos) continue;
    xml::XmlElement* link = drive->selectFirst("interface[@role='child']");
    xml::XmlElement* serial = drive->selectFirst("property[@name='SerialNumber']");
    drives[caption] = (serial ? serial->getAttribute("value") : "") + " " + (link ? link->getAttribute("name") : "-");
  }
  EXPECT_EQ(drives, (std::map<std::string, std::string>{
                        {"Physical Hard Drive 1, Controller Slot 1", "Q0K0B0000001 QACI0-ARRAY0"},
                        {"Physical Hard Drive 2, Controller Slot 1", "Q0K0B0000002 QACI0-ARRAY0"},
                        {"Physical Hard Drive 3, Controller Slot 1", "Q0K0B0000003 QACI0-ARRAY1"},
                        {"Physical Hard Drive 4, Controller Slot 1", "Q0K0B0000004 QACI0-ARRAY1"},
                        {"Physical Hard Drive 5, Controller Slot 1", "Q0K0B0000005 QACI0-ARRAY1"},
                        {"Physical Hard Drive 6, Controller Slot 1", "Q0K0B0000006 -"}}))
      << reply.toString();
  sandbox.expectNothingLeft();
}

// The disk enclosure's SES pages cut short: its configuration page claims more than the file holds. The
// enclosure alone is left out; the controller keeps its volumes, drives and backplane, and one error
// names the file, the page and the offset, in the identification and in the survey's log.
TEST(StorageComponent, ADamagedEnclosurePagesFileLeavesOutThatEnclosureAloneAndSaysWhere) {
  StorageSandbox sandbox("storagesesdamaged", "<factory/>", StorageSandbox::InstallationCopy{});
  const std::string machine = sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    for (xml::XmlElement* ses : description.selectElements("storage/controller/array/ses"))
      if (ses->getAttribute("handle") == "0x0010") ses->setAttribute("pagesFile", "storage/damaged-enclosure.ses");
  });
  const std::string pages = agenttest::readWholeFile(fs::path(machine) / "storage" / "ybx-enclosure.ses");
  ASSERT_GT(pages.size(), 64u);
  agenttest::writeWholeFile(fs::path(machine) / "storage" / "damaged-enclosure.ses", pages.substr(0, 40));
  auto [status, reply] = sandbox.runJob("<diagID surveyCapture=\"1\" language=\"en\"/>");
  EXPECT_EQ(reply.selectElements("diagOutput/category/device[@class='QaciDevice']").size(), 1u) << reply.toString();
  EXPECT_NE(reply.selectFirst("diagOutput/category/device[@class='QaciBackplane']"), nullptr);
  std::vector<std::string> volumes, drives;
  for (xml::XmlElement* volume : reply.selectElements("diagOutput/category/device[@class='logicalVolume']"))
    if (volume->getAttribute("name").rfind("QACI0v", 0) == 0) volumes.push_back(volume->getAttribute("name"));
  EXPECT_EQ(volumes, (std::vector<std::string>{"QACI0v0", "QACI0v1"}));
  for (xml::XmlElement* drive : reply.selectElements("diagOutput/category/device[@class='sasDisk']"))
    if (drive->getAttribute("caption").find("Controller Slot 1") != std::string::npos) drives.push_back(drive->getAttribute("caption"));
  EXPECT_EQ(drives.size(), 6u) << reply.toString();
  // One error, naming the file, the page and where it starts.
  const std::string expected =
      "storage/damaged-enclosure.ses: SES page 01h at offset 0 (0x0) claims " + std::to_string(
          (static_cast<unsigned char>(pages[2]) << 8 | static_cast<unsigned char>(pages[3]))) +
      " bytes, running past the end of the file (40 bytes)";
  std::vector<std::string> errors;
  const std::string text = reply.toString();
  for (std::size_t at = text.find("caption=\"Damaged machine description\""); at != std::string::npos;
       at = text.find("caption=\"Damaged machine description\"", at + 1))
    errors.push_back(text.substr(at, text.find("</error>", at) - at));
  ASSERT_EQ(errors.size(), 1u) << text;
  EXPECT_NE(errors[0].find(expected), std::string::npos) << errors[0];
  const std::string log = agenttest::readWholeFile(sandbox.writeDir() / "surveydebuglog.xml");
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  sandbox.expectNothingLeft();
}

TEST(StorageComponent, InTheFactoryTheArrayControllerShowsItsManufacturingPagesInItsFamilysOrder) {
  StorageSandbox sandbox("storageqacifactory", "<factory/>", StorageSandbox::InstallationCopy{});
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  xml::XmlElement* controller = reply.selectFirst("diagOutput/category/device[@class='QaciDevice']");
  ASSERT_NE(controller, nullptr) << reply.toString();
  std::vector<std::string> pages;
  for (xml::XmlElement* child : controller->childElements()) {
    const std::string name = child->getAttribute("name");
    if (name == "storageBoxCount" || name == "DiagROM_Version" || name == "CPLD_Version" || name == "ctrlAsicRev" ||
        name == "FlashWriteBackCache" || child->getName() == "structure")
      pages.push_back(name);
  }
  // The board (3245103Dh) reads no manufacturing area; its cache module's NVRAM and SPD, the bootstrap
  // area and the battery's PIC follow the local area.
  EXPECT_EQ(pages, (std::vector<std::string>{"storageBoxCount", "DiagROM_Version", "CPLD_Version", "ctrlSPDInfo",
                                             "localNvram", "cacheNvram", "CacheSPDNvram", "bootStrapNvram",
                                             "FlashWriteBackCache", "PIC1", "ctrlAsicRev"}))
      << controller->toString();
  auto value = [](xml::XmlElement* element, const std::string& name) {
    xml::XmlElement* property = element ? element->selectFirst("property[@name='" + name + "']") : nullptr;
    return property ? property->getAttribute("value") : std::string("(none)");
  };
  EXPECT_EQ(value(controller, "DiagROM_Version"), "0x0128");
  EXPECT_EQ(value(controller, "CPLD_Version"), "0210");
  EXPECT_EQ(value(controller, "RecoveryROMInactiveImageRev"), "6.40");
  EXPECT_EQ(value(controller, "FlashWriteBackCache"), "Battery");
  xml::XmlElement* cache = controller->selectFirst("structure[@name='cacheNvram']");
  EXPECT_EQ(value(cache, "Array_Card_Product_Name"), "OSR 1GB BBWC");
  EXPECT_EQ(value(cache, "Array_Card_Serial_Number"), "PBALK0BRH8A01Q");
  EXPECT_EQ(value(controller->selectFirst("structure[@name='localNvram']"), "Array_Card_Board_Id_Etc"), "0e113245103d");
  EXPECT_EQ(value(controller->selectFirst("structure[@name='PIC1']"), "factoryPass"), "Yes");
  // Nothing failed: no problem record.
  for (xml::XmlElement* child : controller->childElements()) {
    const std::string name = child->getAttribute("name");
    EXPECT_NE(name.rfind("ProblemInID", 0), 0u) << name;
    EXPECT_NE(name.rfind("errQaciDiscovery", 0), 0u) << name;
  }
  sandbox.expectNothingLeft();
}

// The tapes' eject tests run by the agent in a job of their own: the SAS tape holds its cartridge and
// unloads it at once; the USB tape is empty, so its test asks for a tape, and ostrelmedia puts one in
// between the question and the operator's OK.
TEST(StorageComponent, TheTapesEjectTestsRunWithAnOperatorAndOstrelmedia) {
  StorageSandbox sandbox("storagetapes");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* sas = devices.selectFirst("diagOutput/category/device[@class='sasTape']");
  xml::XmlElement* usb = devices.selectFirst("diagOutput/category/device[@class='usbTape']");
  ASSERT_TRUE(sas && usb) << devices.toString();
  const std::string state = sandbox.writeDir().string();
  auto mediaState = [&](const char* key) {
    std::string content;
    platform::readMachineState(state, std::string("storage-") + key + "-media", content);
    return content;
  };
  const struct {
    const char* what;
    std::string device;
    const char* key;  // the tape's machine-state key
    std::vector<std::string> questions;
  } cases[] = {
      {"the SAS tape", sas->getAttribute("name"), "5-0-6-0", {}},
      {"the USB tape", usb->getAttribute("name"), "2-0-2-0",
       {"Insert a tape in the tape drive.  When the tape is properly loaded, press OK to start the test.  The tape "
        "will be ejected."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                         c.device + "\" test=\"scsiEjectTapeTest\" retries=\"0\"/></diagRun>");
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, [&](const std::string&, const std::vector<std::string>&) {
      const agenttest::RunResult inserted =
          agenttest::runProgram(OSTREL_MEDIA, {"insert", "TAPE1"}, "",
                                {{"OSTRELWRITEDIR", state}, {"OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string()}},
                                sandbox.writeDir());
      EXPECT_EQ(inserted.exitCode, 0) << inserted.err;
      return std::string("0");
    }, asked);
    EXPECT_EQ(asked, c.questions);
    xml::XmlDocument result = sandbox.result(id);
    EXPECT_NE(result.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << result.toString();
    // The cartridge waits in the drive's mouth.
    EXPECT_NE(mediaState(c.key).find("tray 1"), std::string::npos) << mediaState(c.key);
  }
  sandbox.expectNothingLeft();
}

// With the SCSI tapes switched off the SAS tape is listed no more, but the system still numbered its
// tape node: the USB tape opens its own (\\.\tape1), so its eject test asks for a tape for the empty
// USB drive and never unloads the SAS tape's cartridge.
TEST(StorageComponent, WithTheScsiTapesSwitchedOffTheUsbTapeStillOpensItsOwnNode) {
  StorageSandbox sandbox("usbtapealone",
                         "<tc name=\"diskbench-switches\" load=\"0\"><disabledSubsystem>SCSI_TapeDrives"
                         "</disabledSubsystem></tc>",
                         StorageSandbox::InstallationCopy{});
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(devices.selectFirst("diagOutput/category/device[@class='sasTape']"), nullptr) << devices.toString();
  xml::XmlElement* usb = devices.selectFirst("diagOutput/category/device[@class='usbTape']");
  ASSERT_NE(usb, nullptr) << devices.toString();
  EXPECT_EQ(storagedisks::propertyOf(usb, "DevicePath"), "\\\\.\\tape1");
  EXPECT_EQ(storagedisks::propertyOf(usb, "Model"), "KORVANE KVDAT160 USB");
  const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                                       usb->getAttribute("name") +
                                       "\" test=\"scsiEjectTapeTest\" retries=\"0\"/></diagRun>");
  std::vector<std::string> asked;
  xml::XmlDocument last = runWithOperator(
      sandbox, id, [](const std::string&, const std::vector<std::string>&) { return std::string(); }, asked);
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  sandbox.result(id);
  EXPECT_EQ(asked, (std::vector<std::string>{"Insert a tape in the tape drive.  When the tape is properly loaded, press "
                                             "OK to start the test.  The tape will be ejected."}));
  std::string sasTape;
  platform::readMachineState(sandbox.writeDir().string(), "storage-5-0-6-0-media", sasTape);
  EXPECT_EQ(sasTape.find("tray 1"), std::string::npos) << sasTape;
  sandbox.expectNothingLeft();
}

}  // namespace

namespace {

// A directory and every file of its tree with its size and modification time, one line each, in name
// order (a file made and removed again changes its directory's time).
std::string listing(const fs::path& directory) {
  std::vector<std::string> lines;
  auto line = [&](const fs::path& path, const fs::directory_entry& entry) {
    const auto written = entry.last_write_time().time_since_epoch().count();
    const std::string size = entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir";
    lines.push_back(path.string() + " " + size + " " + std::to_string(written));
  };
  line(".", fs::directory_entry(directory));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory))
    line(fs::relative(entry.path(), directory), entry);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The programs' directory is only read: an identification with the survey, of the storage and system-
// management components, then quick tests of both read their state from the write directory, and the
// build's bin/ is as it was, every file of the same size and time.
TEST(StorageComponent, TheIdentificationSurveyAndQuickTestsWriteNothingIntoTheProgramDirectory) {
  StorageSandbox sandbox("readonlyagent", "<tc name=\"libboardbench.so\" load=\"1\"/>");
  const fs::path programs = sandbox.installationDir();
  const std::vector<std::string> states = {"libdiskbench.so.dat", "libboardbench.so.dat", "sysmanid.xml"};
  for (const std::string& state : states) EXPECT_FALSE(fs::exists(programs / state)) << state;
  const std::string before = listing(programs);

  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" surveyCapture=\"1\" language=\"en\"/>");
  std::map<std::string, std::string> hosts;
  for (xml::XmlElement* host : hostStatuses(identified)) hosts[host->getAttribute("component")] = host->getAttribute("state");
  EXPECT_EQ(hosts["libdiskbench.so"], "completed") << identified.toString();
  EXPECT_EQ(hosts["libboardbench.so"], "completed") << identified.toString();
  for (const std::string& written : states) EXPECT_TRUE(fs::exists(sandbox.writeDir() / written)) << written;
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "survey.lastsession.xml"));

  ASSERT_EQ(devices.getValue("diagOutput/category/device[@name='cdrom1']/@name"), "cdrom1") << devices.toString();
  ASSERT_EQ(devices.getValue("diagOutput/category/device[@name='CMOS0']/@name"), "CMOS0") << devices.toString();
  auto [ran, results] = sandbox.runJob(
      "<diagRun language=\"en\">"
      "<runTest component=\"libboardbench.so\" device=\"CMOS0\" test=\"cmosRandomPatternTest\" retries=\"0\"/>"
      "<runTest component=\"libdiskbench.so\" device=\"cdrom1\" test=\"SeqReadTest\" quick=\"1\" retries=\"0\"/>"
      "</diagRun>");
  std::vector<std::string> tested;
  for (xml::XmlElement* result : results.selectElements("diagOutput/testResult"))
    tested.push_back(result->getAttribute("test") + " " + result->getAttribute("currentState"));
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(tested, (std::vector<std::string>{"SeqReadTest passed", "cmosRandomPatternTest passed"}))
      << results.toString();

  EXPECT_EQ(listing(programs), before);
  sandbox.expectNothingLeft();
}

}  // namespace
