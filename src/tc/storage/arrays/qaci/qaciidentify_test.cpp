// The QACI controllers' discovery and identification report on a simulated array controller: the
// channel, the firmware's answers and the report together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "atadrive.h"
#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/machine_storage.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacisimfixture.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/arrays/sataraiddisk.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/tests/arrays/rediscovercontroller.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "dmidecode.h"
#include "platform/machine/machine.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qacitest::ArrayMachine;

std::string property(const XmlObject& element, const char* name) { return getPropertyValue(element, name); }

TEST(QaciIdentification, TheControllerIsFoundIdentifiedAndReportedInItsSlot) {
  ArrayMachine m;
  m.identify();
  ASSERT_EQ(m.qaciList.size(), 1u) << m.xml.toString();
  ASSERT_EQ(m.devices.size(), 1u);
  auto* controller = dynamic_cast<QaciDevice*>(m.devices[0].get());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->GetBoardId(), 0x3245103Du);
  EXPECT_EQ(controller->GetPciBus(), 3);
  EXPECT_TRUE(controller->IsActiveController());

  const auto found = m.elements("device");
  ASSERT_EQ(found.size(), 1u) << m.xml.toString();
  const XmlObject& element = *found[0];
  EXPECT_EQ(element.getAttribute("class"), "QaciDevice");
  EXPECT_EQ(element.getAttribute("caption"), "Array Controller, Slot 1");
  EXPECT_EQ(element.getAttribute("description"), "ORVID OSR840 Array");
  EXPECT_EQ(controller->GetCaption(), "Array Controller, ORVID OSR840 Array, Slot 1");
  EXPECT_EQ(property(element, "SerialNumber"), "PBKUC0ARH7R0AB");
  EXPECT_EQ(property(element, "PciSlot"), "1");
  EXPECT_EQ(property(element, "subsystemID"), "3245");
  // The LACI identification's properties: the firmware and the volume count of the identify reply.
  EXPECT_EQ(property(element, "Firmware"), "6.60");
  EXPECT_EQ(property(element, "NumLogicalDrives"), "0");
  // The summary's "bus" is not copied: the one bus property is the report's own.
  EXPECT_EQ(element.selectNodes("property", "@name='bus'").size(), 1u);
  EXPECT_EQ(property(element, "bus"), "3");
}

TEST(QaciIdentification, AFailingControllerBecomesAnErrorAndAPassiveOneIsNotReported) {
  struct Case {
    const char* what;
    std::uint16_t status;
    bool inactive;
    std::size_t devices, elements, errors;
    const char* text;
  } cases[] = {
      {"connection lost", 7, false, 0, 0, 1, "Connection Lost"},
      {"timeout", 11, false, 0, 0, 1, "Timeout: 000bh : 27h : 60"},
      {"passive", 0, true, 1, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayMachine m;
    m.array().commandStatus = c.status;
    m.array().inactive = c.inactive;
    m.identify();
    EXPECT_EQ(m.devices.size(), c.devices);
    EXPECT_EQ(m.qaciList.size(), c.devices);
    EXPECT_EQ(m.elements("device").size(), c.elements);
    const auto errors = m.elements("error");
    ASSERT_EQ(errors.size(), c.errors) << m.xml.toString();
    if (c.text) {
      EXPECT_NE(errors[0]->toString().find(c.text), std::string::npos) << errors[0]->toString();
    }
  }
}

TEST(QaciIdentification, TheFirmwareDecodesThroughTheStatusesItReports) {
  ArrayMachine m;
  platform::setMachineStorage(m.tree);
  QaciDevice controller(6, "QACI6");
  // An unknown LACI command names its byte 6.
  std::uint8_t buffer[512] = {};
  try {
    controller.SendLaci(0x7E, buffer, sizeof buffer, 0, 1, 0, ScsiDevice::dataIn);
    ADD_FAILURE();
  } catch (const ZunError& error) {
    EXPECT_NE(error.text.find("[ 27 00 00 00 00 00 7e 02 00 00 ] Byte 6-7"), std::string::npos) << error.text;
  }
  // A LUN the controller does not have is a CHECK CONDITION: ILLEGAL REQUEST, LUN NOT SUPPORTED.
  const std::uint8_t nobody[8] = {0x01, 0, 0, 0x40, 0, 0, 0, 0};
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  EXPECT_THROW(controller.SendQaciCommand(nobody, inquiry, 6, buffer, 36, ScsiDevice::dataIn), ZunError);
  EXPECT_EQ(controller.GetScsiStatus(), 2);
  EXPECT_EQ(controller.GetSenseKey(), 5);
  EXPECT_EQ(controller.GetAsc(), 0x25);

  // A list claiming more than the buffer holds counts 256 entries; all are zero, so none is walked.
  m.array().claimedListLength = 4096;
  platform::setMachineStorage(m.tree);
  controller.DiscoverExternalControllers();
  EXPECT_EQ(controller.GetPhysicalLunCount(), 256u);
  EXPECT_TRUE(controller.GetExternalControllers().empty());

  // Sense reporting goes as a command of its own, with no data.
  controller.DisableSenseReporting();
  controller.EnableSenseReporting();
  EXPECT_EQ(controller.GetScsiStatus(), 0);
}

TEST(QaciIdentification, StorageConfigOverridesTheSlotByBusFirstEntryWinning) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string& dir) {
    std::ofstream(dir + "/storageconfig.xml")
        << "<storageConfig><slotOverride><controller bus='2' slot='4'/><controller bus='3' slot='7'/>"
           "<controller bus='3' slot='9'/></slotOverride></storageConfig>";
    ArrayMachine m;
    m.identify();
    const auto found = m.elements("device");
    ASSERT_EQ(found.size(), 1u) << m.xml.toString();
    EXPECT_EQ(found[0]->getAttribute("caption"), "Array Controller, Slot 7");
    EXPECT_EQ(property(*found[0], "PciSlot"), "7");
  });
}

// An unusable storageconfig.xml overrides no slot: the controller is identified as with no file, and the
// identification is told what the file is.
TEST(QaciIdentification, AnUnusableStorageConfigOverridesNoSlotAndIsNamed) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    namedfiletest::Places places(false);
    takeUnusableFileNotes();
    namedfiletest::expectEachCaseNamed(
        places, "storageconfig.xml",
        [] {
          ArrayMachine m;
          m.identify();
          const auto found = m.elements("device");
          const std::vector<ZunError> notes = takeUnusableFileNotes();
          if (found.size() != 1 || property(*found[0], "PciSlot") == "7") return std::string("not identified as with none");
          return notes.empty() ? std::string("none") : notes[0].caption + ": " + notes[0].text;
        },
        identificationFileCaption, "none");
  });
}

TEST(QaciIdentification, TheWorldWideNameComesFromTheFamilysNvramArea) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes name{0x50, 0x01, 0x43, 0x80, 0xA1, 0xB2, 0xC3, 0xD0};
  // A tag-format image holding the name as large tag 13, subtag 60.
  Bytes tagged{0x0A, 0x01, 0x02, 0x8D, 11, 0, 60, 8, 0};
  tagged.insert(tagged.end(), name.begin(), name.end());
  tagged.push_back(0x78);
  tagged.resize(256, 0);
  auto at = [](std::size_t offset, const Bytes& bytes, std::size_t size) {
    Bytes area(size, 0);
    std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
    return area;
  };
  struct Case {
    const char* what;
    std::uint32_t board;
    std::uint8_t address;
    Bytes area;
    const char* expected;  // null: no name property
    const char* problem;   // the problem property's value, or null
  } cases[] = {
      {"family B: bootstrap byte 256", 0x3245103D, 0x01, at(256, name, 1024), "50014380A1B2C3D0", nullptr},
      {"family A: bootstrap byte 32", 0x3234103D, 0xA8, at(32, name, 256), "50014380A1B2C3D0", nullptr},
      {"3225: the tagged record at A1h", 0x3225103D, 0xA1, tagged, "50014380A1B2C3D0", nullptr},
      {"3225 without the record", 0x3225103D, 0xA1, Bytes(256, 0), nullptr, nullptr},
      {"family B with its area missing", 0x3245103D, 0x07, Bytes(16, 0), nullptr, "0"},
      {"no family", 0x409D0E10, 0x01, Bytes(16, 0), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayMachine m;
    m.array().boardId = c.board;
    m.array().i2cAreas[c.address] = c.area;
    m.identify();
    const auto found = m.elements("device");
    ASSERT_EQ(found.size(), 1u) << m.xml.toString();
    EXPECT_EQ(property(*found[0], "WWName"), c.expected ? c.expected : "");
    EXPECT_EQ(property(*found[0], "ProblemInID1"), c.problem ? c.problem : "");
    auto* controller = dynamic_cast<QaciDevice*>(m.devices[0].get());
    EXPECT_EQ(controller->GetWWName(), c.expected ? c.expected : "");
  }
}

TEST(QaciIdentification, InTheFactoryTheNamesComeWithTheirBlocksAndTheExpandersDifference) {
  storagetest::inFreshProcess("<diagConfig><factory/></diagConfig>", [](const std::string&) {
    ArrayMachine m;
    m.array().boardId = 0x3223103D;
    m.array().i2cAreas[0xA8] = std::vector<std::uint8_t>(256, 0);
    const std::uint8_t name[8] = {0x50, 0x01, 0x43, 0x80, 0xA1, 0xB2, 0x12, 0x34};
    std::copy(name, name + 8, m.array().i2cAreas[0xA8].begin() + 32);
    m.array().expanderWorldWideName = 0x50014380A1B21230ull;
    m.identify();
    const auto found = m.elements("device");
    ASSERT_EQ(found.size(), 1u) << m.xml.toString();
    const XmlObject* controllerName = found[0]->selectNode("property", "@name='WWName'");
    ASSERT_NE(controllerName, nullptr) << found[0]->toString();
    EXPECT_EQ(controllerName->getAttribute("value"), "50014380A1B21234");
    EXPECT_EQ(controllerName->getAttribute("WWNameBlock"), "50014380");
    EXPECT_EQ(controllerName->getAttribute("WWNameLastDigit"), "4");
    const XmlObject* expander = found[0]->selectNode("property", "@name='expWWName'");
    ASSERT_NE(expander, nullptr) << found[0]->toString();
    EXPECT_EQ(expander->getAttribute("value"), "50014380A1B21230");
    EXPECT_EQ(expander->getAttribute("wwNameDifference"), "00000004");
  });
}

TEST(QaciIdentification, ASecondIdentificationInTheSameProcessFindsTheControllerAgain) {
  ArrayMachine m;
  m.identify();
  ASSERT_EQ(m.qaciList.size(), 1u);
  m.identify();
  EXPECT_EQ(m.qaciList.size(), 1u);
  EXPECT_EQ(m.devices.size(), 2u);
}

std::vector<std::uint8_t> defaultMachineBlob(const char* name) {
  std::ifstream in(std::string(OSTREL_BIN_DIR "/machine/") + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The hex bytes of a page's rows, as xxd -p writes them: lower case, sixteen to a line.
std::string pageAsXxd(const XmlObject& page) {
  std::string text;
  for (const XmlObject& row : page.getChildren()) {
    if (row.getAttribute("hexData") != "1") continue;
    std::string value = row.getAttribute("value");
    value = value.substr(0, value.find('_'));
    if (!text.empty()) text += "\n";
    for (char c : value)
      if (c != ' ') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

TEST(QaciIdentification, InTheFactoryTheControllerShowsItsManufacturingPagesAsXxdReadsTheirBytes) {
  if (!dmidecode::installed("xxd")) GTEST_SKIP() << "xxd is not installed";
  storagetest::inFreshProcess("<diagConfig><factory/></diagConfig>", [](const std::string& dir) {
    ArrayMachine m;
    const std::vector<std::uint8_t> cache = defaultMachineBlob("qaci/cache.bin");
    ASSERT_EQ(cache.size(), 256u);
    m.array().i2cAreas[0x03] = cache;
    m.array().i2cAreas[0x07] = std::vector<std::uint8_t>(256, 0x5A);
    m.array().i2cAreas[0x04] = {0x00, 0x12, 0xC0, 0, 0, 0, 0xD2, 0x64, 0, 0, 0, 0, 0, 0, 0x1E, 0};
    m.array().installedMemory = m.array().totalMemory = 1024;
    m.array().diagRomVersion = {0x28, 0x01};
    m.array().vendorFaults[0xD5].status = 4;
    m.identify();
    const auto found = m.elements("device");
    ASSERT_EQ(found.size(), 1u) << m.xml.toString();
    const XmlObject& device = *found[0];
    EXPECT_EQ(property(device, "DiagROM_Version"), "0x0128");
    // The refused CPLD read is a record, not zeros.
    EXPECT_EQ(property(device, "ProblemInID6"), "0");
    EXPECT_EQ(property(device, "CPLD_Version"), "");
    // No local or bootstrap area is described: their reads fail, the one with a record.
    EXPECT_EQ(property(device, "errQaciDiscoveryLocalNvram"), "0");
    const XmlObject* page = device.selectNode("structure", "@name='cacheNvram'");
    ASSERT_NE(page, nullptr) << device.toString();
    EXPECT_EQ(property(*page, "Array_Card_Product_Name"), "OSR 1GB BBWC");
    EXPECT_EQ(property(*page, "Array_Card_Serial_Number"), "PBALK0BRH8A01Q");
    const std::string blob = dir + "/cache.bin";
    dmidecode::writeBytes(blob, cache);
    int status = -1;
    EXPECT_EQ(pageAsXxd(*page), dmidecode::runTool({"xxd", "-p", "-c", "16", blob}, &status));
    EXPECT_EQ(status, 0);
    const XmlObject* pic = device.selectNode("structure", "@name='PIC1'");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(property(*pic, "factoryPass"), "Yes");
    EXPECT_EQ(property(*pic, "batteryVoltage"), "210");
    EXPECT_EQ(property(device, "FlashWriteBackCache"), "Battery");
    ASSERT_NE(device.selectNode("structure", "@name='CacheSPDNvram'"), nullptr);
  });
}

// Bus 1, targets 0 and 1 mirrored as volume 0 (its disk at 0:64), target 2 failed.
void addDrivesAndAMirror(ArrayMachine& m) {
  auto part = std::make_shared<platform::StorageLaci>();
  part->drivesPerBus = 16;
  part->chips = 8;
  auto volume = std::make_shared<platform::StorageArrayVolume>();
  volume->port = 6;
  volume->level = 1;
  volume->members = {{1, 0}, {1, 1}};
  part->volumes.push_back(volume);
  for (std::uint8_t t = 0; t < 3; ++t) {
    platform::StorageTarget drive;
    drive.port = 6;
    drive.bus = 1;
    drive.target = t;
    drive.bay = static_cast<std::uint8_t>(t + 1);
    drive.blocks = 2048;
    drive.arrayMember = true;
    drive.failed = t == 2;
    drive.inquiry = {0, 0, 5, 2, 31, 0, 0, 0, 'K', 'O', 'R', 'V', 'A', 'N', 'E', ' '};
    drive.inquiry.resize(36, ' ');
    drive.sasAddress = 0x5000c50000000000ull + t;
    m.tree->targets.push_back(drive);
  }
  platform::StorageTarget disk;
  disk.port = 6;
  disk.target = 64;
  disk.blocks = 2048;
  disk.arrayVolume = volume;
  m.tree->targets.push_back(disk);
  m.array().array = part;
}

template <typename T>
std::vector<T*> devicesOf(const ArrayMachine& m) {
  std::vector<T*> found;
  for (const auto& d : m.devices)
    if (auto* t = dynamic_cast<T*>(d.get())) found.push_back(t);
  return found;
}

TEST(QaciSimulatedFirmware, TheLunListsNameTheVolumesAndDrivesWhoseBlocksAreTheVolumeEngines) {
  ArrayMachine m;
  addDrivesAndAMirror(m);
  m.identify();
  ASSERT_EQ(m.qaciList.size(), 1u) << m.xml.toString();
  auto* controller = dynamic_cast<QaciDevice*>(m.qaciList[0]);
  // The volume and both members, in one array; the failed drive answers no INQUIRY and is left out.
  const auto volumes = devicesOf<LogicalVolume>(m);
  const auto drives = devicesOf<RaidDisk>(m);
  ASSERT_EQ(volumes.size(), 1u);
  ASSERT_EQ(drives.size(), 2u);
  ASSERT_NE(volumes[0]->GetArray(), nullptr);
  for (RaidDisk* drive : drives) EXPECT_EQ(drive->GetArray(), volumes[0]->GetArray()) << drive->GetName();
  // Two blocks across a stripe unit's end written through the volume's LUN are each member's blocks.
  const std::uint8_t volumeLun[8] = {0, 0, 0, 0x40, 0, 0, 0, 0};
  std::vector<std::uint8_t> written(1024);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::uint8_t write[10] = {0x2A, 0, 0, 0, 0, 127, 0, 0, 2, 0};
  EXPECT_EQ(controller->SendQaciCommand(volumeLun, write, sizeof write, written.data(), 1024, ScsiDevice::dataOut), 0);
  for (std::uint8_t target : {0, 1}) {
    const std::uint8_t driveLun[8] = {target, 0, 0, 1, 0, 0, 0, 0};
    std::vector<std::uint8_t> read(1024);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 127, 0, 0, 2, 0};
    EXPECT_EQ(controller->SendQaciCommand(driveLun, cdb, sizeof cdb, read.data(), 1024, ScsiDevice::dataIn), 0);
    EXPECT_EQ(read, written) << int(target);
  }
  // The failed drive ends with a target status and its sense: hardware error, logical unit failure.
  const std::uint8_t failedLun[8] = {2, 0, 0, 1, 0, 0, 0, 0};
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  std::uint8_t reply[36];
  EXPECT_THROW(controller->SendQaciCommand(failedLun, inquiry, sizeof inquiry, reply, sizeof reply, ScsiDevice::dataIn),
               ZunError);
  EXPECT_EQ(controller->GetSenseKey(), 4);
  EXPECT_EQ(controller->GetSenseData()[12], 0x3E);
  // A LUN nothing answers to.
  const std::uint8_t absentLun[8] = {9, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_THROW(controller->SendQaciCommand(absentLun, inquiry, sizeof inquiry, reply, sizeof reply, ScsiDevice::dataIn),
               ZunError);
  EXPECT_EQ(controller->GetSenseData()[12], 0x25);
}

// The controller's configuration reaches the simulated firmware: the volume it made is the one its LUN
// list adds, a drive already in it is refused, and the deleted volume leaves the list.
TEST(QaciConfiguration, TheVolumeMadeIsTheNewLunAndItsDriveCannotBeTakenTwice) {
  ArrayMachine m;
  addDrivesAndAMirror(m);
  platform::StorageTarget spare = m.tree->targets[0];
  spare.target = 3;
  spare.bay = 4;
  m.tree->targets.insert(m.tree->targets.begin() + 3, spare);
  m.identify();
  ASSERT_EQ(m.qaciList.size(), 1u) << m.xml.toString();
  auto* controller = dynamic_cast<QaciDevice*>(m.qaciList[0]);
  std::list<ScsiDevice*> free;
  for (RaidDisk* drive : devicesOf<RaidDisk>(m))
    if (drive->GetDevID() == 3) free.push_back(drive);
  ASSERT_EQ(free.size(), 1u);
  std::unique_ptr<LogicalVolume> volume(controller->ConfigureVolume(0, 1, free));
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetVolumeNumber(), 1);
  EXPECT_NE(volume->GetAddress()[3], 0);
  std::uint8_t luns[QaciDevice::lunListSize];
  std::uint32_t count = 0;
  controller->ReportLogicalLuns(luns, count);
  EXPECT_EQ(count, 2u);
  // 1 MB: 1953 blocks, one cylinder of 1024 kept.
  std::uint8_t identify[LogicalVolume::identifySize] = {};
  controller->IdentifyLogicalDrive(identify, 1);
  EXPECT_EQ(platform::readLe32(identify + laci::volumeBlockCount), 1024u);
  EXPECT_THROW(controller->ConfigureVolume(0, 1, free), ZunError);
  controller->DeleteVolume(volume.get());
  controller->ReportLogicalLuns(luns, count);
  EXPECT_EQ(count, 1u);
  // With nothing to configure over, the firmware refuses and no volume is made.
  EXPECT_THROW(controller->ConfigureVolume(1, 1, {}), ZunError);
  controller->ReportLogicalLuns(luns, count);
  EXPECT_EQ(count, 1u);
}

// What the controller's drives answer beside the tools that read the same bytes: a SATA drive's
// IDENTIFY data, read through the controller's ATA command block, as hdparm --Istdin reads it, and the
// sense data of a drive's target status as sg_decode_sense reads it.
// A SATA drive at bus 1, target 4 (its IDENTIFY from the drive tool: a model with blanks around it,
// UDMA 6 selected, S.M.A.R.T. on) and a SAS drive at bus 1, target 5 whose READ of block 8 fails with a
// medium error.
void addSataAndSasDrives(ArrayMachine& m) {
  auto part = std::make_shared<platform::StorageLaci>();
  part->drivesPerBus = 16;
  part->chips = 8;
  m.array().array = part;
  platform::StorageTarget sata;
  sata.port = 6;
  sata.bus = 1;
  sata.target = 4;
  sata.blocks = 1953525168;
  sata.arrayMember = true;
  auto ata = std::make_shared<platform::StorageAta>();
  ata->identify = atadrive::buildFromXml(
                      "<ataDrives><identify blob='disk' model='  OSTREL SATA 1TB 7200 ' serial='OS1T01' firmware='OS04'"
                      " sectors='1953525168' udma='0x7f' udmaMode='6'><word index='76' value='0x0106'/></identify>"
                      "</ataDrives>")
                      .at("disk");
  sata.ata = ata;
  m.tree->targets.push_back(sata);
  platform::StorageTarget sas;
  sas.port = 6;
  sas.bus = 1;
  sas.target = 5;
  sas.blocks = 4096;
  sas.arrayMember = true;
  sas.inquiry.assign(36, ' ');
  sas.inquiry[0] = 0;
  sas.faults.push_back(storagetest::commandFault(0x28, "3 0x11 0"));
  m.tree->targets.push_back(sas);
  platform::setMachineStorage(m.tree);
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
  return text;
}

TEST(QaciSataDrive, TheIdentifyDataReadsAsHdparmReadsIt) {
  if (!dmidecode::installed("hdparm")) GTEST_SKIP() << "hdparm";
  ArrayMachine m;
  addSataAndSasDrives(m);
  const std::uint8_t lun[8] = {4, 0, 0, 1, 0, 0, 0, 0};
  QaciDevice controller(6, "QACI6");
  SATARaidDisk disk("sataDisk", &controller, 1, 4, 0, QaciDeviceAddress(lun).data());
  const std::string model = disk.GetModel();
  const Bytes id(disk.GetIdentifyData(), disk.GetIdentifyData() + SATARaidDisk::identifySize);
  const std::string file = m.write.path + "/id.txt";
  std::ofstream(file) << atadrive::hdparmText(id);
  const std::string out = dmidecode::runTool({"sh", "-c", "hdparm --Istdin < '" + file + "'"});
  auto line = [&](const std::string& key) {
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return std::string("<none>");
    const std::size_t end = out.find('\n', at);
    return trimString(out.substr(at + key.size(), end - at - key.size()));
  };
  // Known difference: our texts are the whole fields, blanks around the model included; hdparm trims them.
  const struct {
    const char* label;
    std::string ours;
    std::string padded;
  } texts[] = {{"Model Number:", model, std::string("  OSTREL SATA 1TB 7200").append(18, ' ')},
               {"Firmware Revision:", disk.GetRevision(), "OS04    "}};
  for (const auto& t : texts) {
    EXPECT_EQ(t.ours, t.padded) << t.label;
    EXPECT_EQ(line(t.label), trimmed(t.ours)) << out;
  }
  EXPECT_EQ(std::stoull(line("LBA48  user addressable sectors:")), disk.QueryBlockCount());
  // The highest UDMA mode offered and the one selected (hdparm marks it with a star).
  EXPECT_EQ(SATARaidDisk::UdmaSupported(id[176]), "UDMA mode 6 and below are supported");
  EXPECT_NE(out.find("udma5 *udma6"), std::string::npos) << out;
  EXPECT_EQ(SATARaidDisk::UdmaSelected(id[177]), "Enabled, UDMA mode 6, Speed 133MHZ");
  EXPECT_NE(out.find("SMART feature set"), std::string::npos) << out;
}

// The target status carries the drive's sense whole: the text names the key and additional sense the
// tool reads from the bytes the error record held. Known differences: our additional-sense text is upper
// case, the tool's mixed, and an illegal request without its field pointer says so between the two.
TEST(QaciDriveSense, ATargetStatusNamesWhatSgDecodeSenseReads) {
  if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils";
  ArrayMachine m;
  addSataAndSasDrives(m);
  m.tree->targets[1].failed = false;
  platform::StorageTarget failed = m.tree->targets[1];
  failed.target = 6;
  failed.failed = true;
  failed.faults.clear();
  m.tree->targets.push_back(failed);
  platform::setMachineStorage(m.tree);
  QaciDevice controller(6, "QACI6");
  const struct {
    const char* what;
    std::uint8_t target;
    Bytes cdb;
    const char* key;
    const char* additional;
    const char* between;  // what our text adds after the key
  } cases[] = {
      {"a medium error of the drive", 5, {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0}, "Medium Error", "Unrecovered read error", ""},
      {"a failed drive", 6, {0x12, 0, 0, 0, 36, 0}, "Hardware Error", "Logical unit failure", ""},
      {"no drive at the LUN", 9, {0x12, 0, 0, 0, 36, 0}, "Illegal Request", "Logical unit not supported",
       ": Field Offset Unknown"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint8_t lun[8] = {c.target, 0, 0, 1, 0, 0, 0, 0};
    Bytes data(512);
    std::string text;
    try {
      controller.SendQaciCommand(lun, c.cdb.data(), static_cast<std::uint32_t>(c.cdb.size()), data.data(), 512,
                                    ScsiDevice::dataIn);
    } catch (const ZunError& error) {
      text = error.text;
    }
    const Bytes sense(controller.GetSenseData(), controller.GetSenseData() + 18);
    const storagetest::DecodedSense tool = storagetest::decodeSense(sense, m.write.path + "/sense" + std::to_string(n++));
    EXPECT_EQ(tool.key, c.key);
    EXPECT_EQ(tool.additional, c.additional);
    std::string upper = tool.additional;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_NE(text.find(std::string("Check Condition: ") + c.key + c.between + ": " + upper + "\n"), std::string::npos)
        << text;
  }
}

TEST(QaciSimulatedFirmware, WritesSenseReportingAndThePauseStayInTheMachineState) {
  ArrayMachine m;
  m.array().boardId = 0x3245103D;
  m.array().i2cAreas[0x03] = std::vector<std::uint8_t>(32, 0x11);
  m.identify();
  ASSERT_EQ(m.qaciList.size(), 1u) << m.xml.toString();
  auto* controller = dynamic_cast<QaciDevice*>(m.qaciList[0]);
  std::uint8_t written[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(controller->ReadWriteI2CDevice(0x27, 0x03, written, sizeof written, 28), 0);
  // A write past the area is refused whole.
  EXPECT_THROW(controller->ReadWriteI2CDevice(0x27, 0x03, written, sizeof written, 30), ZunError);
  std::uint8_t read[32];
  controller->ReadWriteI2CDevice(0x26, 0x03, read, sizeof read, 0);
  EXPECT_EQ(read[27], 0x11);
  EXPECT_EQ(read[28], 0xDE);
  EXPECT_EQ(read[31], 0xEF);
  controller->DisableSenseReporting();
  std::string state;
  ASSERT_TRUE(platform::readMachineState(m.write.path, "qaci-6", state));
  EXPECT_NE(state.find("senseReporting 0"), std::string::npos) << state;
  EXPECT_NE(state.find("i2c-03 11111111111111111111111111111111111111111111111111111111deadbeef"), std::string::npos)
      << state;
  controller->EnableSenseReporting();
  const std::uint8_t pause[10] = {0x27, 0, 0, 0, 0, 1, 0x98, 0, 0, 0};
  controller->SendScsi(pause, sizeof pause, nullptr, 0, ScsiDevice::noData);
  ASSERT_TRUE(platform::readMachineState(m.write.path, "qaci-6", state));
  EXPECT_NE(state.find("senseReporting 1"), std::string::npos) << state;
  EXPECT_NE(state.find("paused 1"), std::string::npos) << state;
  // Another controller object, as another process would make, reads what was written.
  QaciDevice again(6, "QACI6");
  std::memset(read, 0, sizeof read);
  again.ReadWriteI2CDevice(0x26, 0x03, read, sizeof read, 0);
  EXPECT_EQ(read[28], 0xDE);
}

// Rediscovery on the simulated firmware with its waits recorded, not slept.
class QuickRediscovery : public ReDiscoverController {
 public:
  using ReDiscoverController::ReDiscoverController;

 protected:
  bool Sleep(std::uint32_t, bool) override { return true; }
};

TEST(QaciSimulatedFirmware, ADescribedPauseOrResumeFaultFailsTheRediscoveryAndLeavesTheStateItHad) {
  const struct {
    const char* what;
    std::uint8_t code;
    const char* text;     // in the run's error
    const char* paused;   // the state left
  } cases[] = {{"a refused pause", 0x98, "", "paused 0"},
               {"a refused resume", 0x99, "The controller was not resumed", "paused 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArrayMachine m;
    m.array().boardId = 0x3245103D;
    platform::StorageQaci::CommandFault fault;
    fault.status = 4;
    m.array().pauseFaults[c.code] = fault;
    m.identify();
    ASSERT_EQ(m.qaciList.size(), 1u) << m.xml.toString();
    auto* controller = dynamic_cast<QaciDevice*>(m.qaciList[0]);
    // Known state before the run: running.
    const std::uint8_t resume[10] = {0x27, 0, 0, 0, 0, 1, 0x99, 0, 0, 0};
    if (c.code == 0x98) controller->SendScsi(resume, sizeof resume, nullptr, 0, ScsiDevice::noData);
    auto* test = new QuickRediscovery(controller);
    controller->AddTest(test);
    XmlObject command("<runTest retries='0'/>");
    const storagetest::RunOutcome outcome = storagetest::runOutcome(*test, command);
    EXPECT_EQ(outcome.state, "failed");
    EXPECT_NE(outcome.text.find(c.text), std::string::npos) << outcome.text;
    std::string state;
    ASSERT_TRUE(platform::readMachineState(m.write.path, "qaci-6", state));
    EXPECT_NE(state.find(c.paused), std::string::npos) << state;
  }
}

}  // namespace
