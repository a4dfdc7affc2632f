#include "tc/storage/private/scsidisk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/fileutils.h"
#include "common/ptstream.h"
#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "debugcapture.h"
#include "dmidecode.h"
#include "platform/machine_storage.h"
#include "testsupport.h"
#include "tc/storage/private/driveselftests.h"
#include "tc/storage/private/scsidriver.h"
#include "tc/storage/private/scsiport_fixture.h"
#include "tc/storage/private/storageio_fixture.h"
#include "vm/hardware/machinestorage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes inquiry(bool removable, const std::string& vendor, const std::string& product) {
  Bytes data(96, 0);
  data[1] = removable ? 0x80 : 0;
  data[2] = 0x06;
  data[3] = 0x02;
  data[4] = 91;
  std::memset(&data[8], ' ', 24);
  std::memcpy(&data[8], vendor.data(), std::min<std::size_t>(vendor.size(), 8));
  std::memcpy(&data[16], product.data(), std::min<std::size_t>(product.size(), 16));
  return data;
}

// A disk whose commands a script answers: opcode and page → reply bytes and status; each CDB is kept.
class ScriptedDisk : public ScsiDisk {
 public:
  using ScsiDisk::ScsiDisk;
  std::function<std::uint8_t(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length)> answer;
  std::vector<Bytes> sent;
  std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                        std::uint32_t bufferLength, int direction) override {
    sent.emplace_back(cdb, cdb + cdbLength);
    if (direction == dataIn && buffer) std::memset(buffer, 0, bufferLength);
    return answer ? answer(cdb, buffer, bufferLength) : 0;
  }
};

std::vector<std::string> propertyNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* property : element.findChildren("property")) names.push_back(property->getAttribute("name"));
  return names;
}

std::string propertyValue(const XmlObject& element, const std::string& name) {
  for (const XmlObject* property : element.findChildren("property"))
    if (property->getAttribute("name") == name) return property->getAttribute("value");
  return "<none>";
}

std::vector<std::string> testNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* test : element.findChildren("test")) names.push_back(test->getAttribute("name"));
  return names;
}

std::string stored(const Persistent& object) {
  optstream out;
  out.writeObjectPointer(&object);
  return out.buffer();
}

TEST(ScsiDiskObject, ClassificationsDecideOnceAndOnlyForADefaultDisk) {
  const struct Case {
    const char* model;
    bool removable;
    bool optical, usbFloppy;
  } cases[] = {
      {"DVD-RAM UJ", true, true, false},   {"SLIM CDROM", true, true, false}, {"ZIPPY CD-R", true, true, false},
      {"PORTA DV-W", true, true, false},   {"ACME cd-rw", true, false, true}, {"FLOPPY", true, false, true},
      {"DVD-RAM UJ", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Bytes data = inquiry(c.removable, "ACME", c.model);
    ScsiDisk fresh;
    fresh.SetInquiryData(data.data(), data.size());
    EXPECT_EQ(fresh.IsOpticalDrive(), c.optical);
    EXPECT_EQ(fresh.IsUsbFloppy(), c.usbFloppy);
    // A disk made from a probe, and any copy, answer no whatever its model.
    ScsiDevice probe("probe", nullptr, nullptr, 0, 0, 0, nullptr, false);
    probe.SetInquiryData(data.data(), data.size());
    std::unique_ptr<ScsiDisk> made(probe.CreateScsiDisk());
    EXPECT_FALSE(made->IsOpticalDrive());
    EXPECT_FALSE(made->IsUsbFloppy());
    EXPECT_EQ(std::memcmp(made->GetInquiryData(), data.data(), data.size()), 0);
    ScsiDisk copy(fresh);
    EXPECT_FALSE(copy.IsOpticalDrive());
    EXPECT_FALSE(copy.IsUsbFloppy());
  }
}

TEST(ScsiDiskObject, ReadinessLoadsARemovableMediumFirstEvenWhenTheLoadIsRefused) {
  for (bool removable : {false, true}) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "removable " << removable << " refuse " << refuse);
      ScriptedDisk disk("scsiDisk", nullptr, 0, 0, 0, nullptr, false);
      Bytes data = inquiry(removable, "ACME", "DISK");
      disk.SetInquiryData(data.data(), data.size());
      disk.answer = [&](const std::uint8_t* cdb, std::uint8_t*, std::uint32_t) -> std::uint8_t {
        if (cdb[0] == 0xA6 && refuse) throw ZunError("refused", "LOAD", "");
        return 0;
      };
      EXPECT_TRUE(disk.IsUnitReady());
      std::vector<std::uint8_t> opcodes;
      for (const Bytes& cdb : disk.sent) opcodes.push_back(cdb[0]);
      EXPECT_EQ(opcodes, removable ? (std::vector<std::uint8_t>{0xA6, 0x00}) : std::vector<std::uint8_t>{0x00});
      if (removable) {
        EXPECT_EQ(disk.sent[0], (Bytes{0xA6, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
      }
    }
  }
}

TEST(ScsiDiskObject, StreamRoundTripKeepsTheMembersAndACopyStartsItsFlagsAfresh) {
  ScsiDriver driver(scsiporttest::portPath);
  ScsiDisk disk("sasDisk", nullptr, 1, 2, 3, nullptr, false);
  disk.SetDriver(&driver);
  disk.SetDriveNumber(4);
  disk.SetDriveIndex(9);
  disk.SetAtaDrive(true);
  disk.SetCsmiDrive(true);
  disk.SetInterfaceIndex(2);
  disk.SetInterfaceName("Array");
  disk.SetArrayFlag(false);
  disk.SetUsbFloppy(true);
  std::string bytes = stored(disk);
  iptstream in(bytes, iptstream::memory);
  ScsiDisk* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<ScsiDisk> owned(back);
  std::unique_ptr<ScsiDriver> backDriver(dynamic_cast<ScsiDriver*>(back->GetDriver()));
  EXPECT_EQ(back->GetDeviceClass(), "sasDisk");
  EXPECT_EQ(back->GetDriveNumber(), 4);
  EXPECT_EQ(back->GetDriveIndex(), 9);
  EXPECT_TRUE(back->IsAtaDrive());
  EXPECT_TRUE(back->IsCsmiDrive());
  EXPECT_EQ(back->GetInterfaceIndex(), 2);
  EXPECT_EQ(back->GetInterfaceName(), "Array");
  EXPECT_TRUE(back->GetArrayFlag());
  EXPECT_TRUE(back->IsUsbFloppy());
  EXPECT_EQ(back->GetBusID(), 1);

  ScsiDisk copy(disk);
  EXPECT_FALSE(copy.IsAtaDrive());
  EXPECT_FALSE(copy.IsUsbFloppy());
  EXPECT_TRUE(copy.IsCsmiDrive());
  EXPECT_FALSE(copy.GetArrayFlag());
  EXPECT_EQ(copy.GetDriveIndex(), 9);

  // Cut anywhere inside the disk's own members, the stream is refused. (Without a driver: a driver read
  // before the cut belongs to no object the refused stream leaves.)
  disk.SetDriver(nullptr);
  const std::string alone = stored(disk);
  for (std::size_t cut : {alone.size() - 1, alone.size() - 5, alone.size() - 12}) {
    iptstream shortIn(alone.substr(0, cut), iptstream::memory);
    ScsiDisk* partial = nullptr;
    EXPECT_ANY_THROW(shortIn.readObjectPointer(partial)) << cut;
  }
}

TEST(ScsiDiskObject, CountersAndBusAnswersWithoutAController) {
  ScsiDisk disk("scsiDisk", nullptr, 0, 0, 0, nullptr, false);
  std::int32_t before = disk.GetInstanceCount();
  EXPECT_EQ(disk.NextInstanceNumber(), before + 1);
  EXPECT_EQ(disk.GetInstanceCount(), before + 1);
  ScsiDevice arrayAdapter("array", nullptr, nullptr, 0, 0, 0, nullptr, false);
  disk.SetAdapter(&arrayAdapter);
  EXPECT_FALSE(disk.IsBusInfoSupported());
  EXPECT_EQ(disk.GetControllerBusSpeed(), 5);
  EXPECT_EQ(disk.GetControllerBusWidth(), 8);
  EXPECT_EQ(disk.GetTargetLimit(), 8);
}

TEST(ScsiDiskCaption, RulesByKindModelAndNumber) {
  const struct Case {
    const char* what;
    const char* vendor;
    const char* product;
    bool removable;
    std::int32_t number;
    const char* caption;
    std::int32_t numberAfter;
    bool ata;
  } cases[] = {
      {"SAS, number 0", "KORVANE", "KV0600SAS12", false, 0, "SAS Hard Drive 1, Controller Slot 0", 1, false},
      {"SATA, number 2", "ATA", "VK500SATA6", false, 2, "SATA Hard Disk 2, Controller Slot 0", 2, true},
      {"SCSI with YBX", "ACME", "YBX DISK", false, 4, "SCSI Hard Drive 4", 4, false},
      {"MegaIDE", "ACME", "MegaIDE 1", false, 3, "IDE Hard Disk 3, Controller Slot 0", 3, true},
      {"IDERAID keeps 0", "ACME", "IDERAID", false, 0, "IDE Hard Disk 0, Controller Slot 0", 0, true},
      {"removable", "ATA", "VK500SATA6", true, 0, "", 0, false},
  };
  ScsiDriver driver(scsiporttest::portPath);
  ScsiDevice adapter("adapter", &driver, nullptr, 0, 0, 0, nullptr, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScsiDisk disk("scsiDisk", &adapter, 0, 1, 0, nullptr, false);
    disk.SetDriver(&driver);
    Bytes data = inquiry(c.removable, c.vendor, c.product);
    disk.SetInquiryData(data.data(), data.size());
    disk.SetDriveNumber(c.number);
    EXPECT_EQ(disk.GetCaptionName(), c.caption);
    EXPECT_EQ(disk.GetDriveNumber(), c.numberAfter);
    EXPECT_EQ(disk.IsAtaDrive(), c.ata);
  }
}

// Temperature from the supported-pages list and page 0Dh: only the list bytes returned count.
TEST(ScsiDiskPage, TemperatureReadsOnlyTheListBytesThere) {
  const struct Case {
    const char* what;
    Bytes list;          // the supported-pages reply
    std::uint8_t value;  // byte 9 of page 0Dh
    std::uint8_t status; // of the list's command
    std::int32_t expected;
  } cases[] = {
      {"listed", {0, 0, 0, 3, 0x00, 0x0D, 0x2F}, 34, 0, 34},
      {"not listed", {0, 0, 0, 2, 0x00, 0x2F}, 34, 0, -1},
      {"0Dh past the stated length", {0, 0, 0, 1, 0x00, 0x0D}, 34, 0, -1},
      {"length past the page", {0, 0, 0xFF, 0xFF, 0x00, 0x2F}, 34, 0, -1},
      {"0", {0, 0, 0, 1, 0x0D}, 0, 0, -1},
      {"255", {0, 0, 0, 1, 0x0D}, 255, 0, -1},
      {"list refused", {0, 0, 0, 1, 0x0D}, 34, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDisk disk("scsiDisk", nullptr, 0, 0, 0, nullptr, false);
    Bytes data = inquiry(false, "ACME", "DISK");
    disk.SetInquiryData(data.data(), data.size());
    disk.answer = [&](const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length) -> std::uint8_t {
      if (cdb[0] != 0x4D) return 0;
      std::uint8_t page = cdb[2] & 0x3F;
      if (page == 0x00) {
        std::memcpy(buffer, c.list.data(), std::min<std::size_t>(c.list.size(), length));
        return c.status;
      }
      buffer[0] = 0x0D;
      buffer[3] = 6;
      buffer[9] = c.value;
      return 0;
    };
    EXPECT_EQ(disk.GetTemperature(), c.expected);
  }
}

TEST(ScsiDiskPage, CatalogOfAPrototypeListsTheRegisteredRowsInTableOrder) {
  ScsiDisk prototype("sataDisk", nullptr, 0, 0, 0, nullptr, false);
  XmlObject element;
  element.setName("device");
  std::string log = testsupport::debugOutputOf([&] { prototype.ToXml(element, true); });
  EXPECT_EQ(element.getAttribute("class"), "sataDisk");
  EXPECT_EQ(element.getAttribute("category"), "Storage|Hard Drive(s)");
  EXPECT_TRUE(propertyNames(element).empty());
  // Row 7a is never in a catalog; classes that have not landed are skipped with a line.
  EXPECT_EQ(testNames(element),
            (std::vector<std::string>{"scsiledblinkTest", "SeqReadTest", "RandReadTest", "BflyReadTest",
                                      "GrownDefectsTest", "scsidfltselftest", "scsismarterrtest", "SOST", "EOST",
                                      "ideSOST", "ideCOST", "ideEOST", "SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"}));
  EXPECT_NE(log.find("createStorageTest: test class SCSITemperatureTest is not available"), std::string::npos);
  EXPECT_EQ(log.find("idesmarterrtest"), std::string::npos);
  // The catalog asks the hardware nothing.
  EXPECT_EQ(log.find("TestUnitReady"), std::string::npos);
}

// The default machine's four disks as discovery sees them.
TEST(ScsiDiskPage, TheDefaultMachinesDisks) {
  storageiotest::Installed installed;
  testsupport::TempWriteDir write;
  platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine")));
  // The disks as the port walk makes them: behind the SAS port's driver, at their own addresses. Only
  // the 600 GB disk carries the system; the others are free for writing tests.
  const std::vector<std::string> writes = {"SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"};
  const struct Case {
    std::uint8_t target;
    const char* caption;
    const char* rotation;
    const char* temperature;
    const char* eost;
    std::vector<std::string> tests;
    bool inUse;
  } cases[] = {
      {0, "SAS Hard Drive 1, Controller Slot 0", "15K RPM", "34 Degrees Celsius", "expected test time in minutes: 51",
       {"SeqReadTest", "RandReadTest", "BflyReadTest", "scsismarterrtest"}, true},
      {1, "SAS Hard Drive 1, Controller Slot 0", "10K RPM", "Not available", "expected test time in minutes: 40",
       {"SeqReadTest", "RandReadTest", "BflyReadTest", "scsismarterrtest"}, false},
      {2, "SATA Hard Disk 1, Controller Slot 0", "<none>", nullptr, nullptr, {}, false},
  };
  ScsiDriver portDriver("\\\\.\\SCSI5:");
  ScsiDevice controller("controller", &portDriver, nullptr, 0, 0, 0, nullptr, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.target));
    ScsiDisk disk("disk", &controller, 0, c.target, 0, nullptr, false);
    disk.SetDriver(&portDriver);
    XmlObject element;
    element.setName("device");
    std::string log = testsupport::debugOutputOf([&] { disk.ToXml(element, false); });
    EXPECT_EQ(element.getAttribute("caption"), c.caption);
    EXPECT_EQ(propertyValue(element, "rotationRate"), c.rotation);
    if (c.temperature) {
      EXPECT_EQ(propertyValue(element, "temperature"), c.temperature);
    }
    if (c.eost) {
      EXPECT_EQ(propertyValue(element, "EOSTinfo"), c.eost);
    }
    std::vector<std::string> names = testNames(element);
    for (const std::string& name : c.tests)
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << log;
    if (!disk.IsSataDrive() && dmidecode::installed("sdparm") && dmidecode::installed("sg_logs")) {
      // The rate as the mode page decoder reads page 04h behind a MODE SENSE(10) header.
      std::uint8_t page[512] = {};
      disk.ModeSense(0x04, page, sizeof page);
      std::string hex = formatString("00 %02X 00 00 00 00 00 00", 6 + 2 + page[1]);
      for (std::size_t i = 0; i < 2u + page[1]; ++i) hex += formatString(" %02X", page[i]);
      testsupport::writeTextFile(write.file("rd.hex"), hex + "\n");
      std::string rd = dmidecode::runTool({"sdparm", "--inhex=" + write.file("rd.hex"), "--page=rd"});
      EXPECT_NE(rd.find(formatString("MRR           %d", disk.GetRotationRate())), std::string::npos) << rd;
      std::uint8_t log[512] = {};
      if (disk.GetTemperature() > 0 && disk.LogSense(0x0D, log, sizeof log, 0) == 0) {
        dmidecode::writeBytes(write.file("log0d"), Bytes(log, log + 4 + (log[2] << 8 | log[3])));
        std::string t = dmidecode::runTool({"sg_logs", "--in=" + write.file("log0d"), "--raw"});
        EXPECT_NE(t.find(formatString("Current temperature = %d C", disk.GetTemperature())), std::string::npos) << t;
      }
    }
    for (const std::string& writing : writes)
      EXPECT_EQ(std::find(names.begin(), names.end(), writing) == names.end(), c.inUse) << writing << "\n" << log;
  }
  platform::setMachineStorage(nullptr);
}

// The free 300 GB disk changed one way at a time: what its SMART page and the system's mark decide about
// the SMART row and the writing rows.
TEST(ScsiDiskPage, SmartPageAndInUseDecideTheirRows) {
  storageiotest::Installed installed;
  testsupport::TempWriteDir write;
  auto machine = vm::loadMachineStorage(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  const struct Case {
    const char* what;
    std::function<void(platform::StorageTarget&)> change;
    bool smart;
    bool writes;
  } cases[] = {
      {"as described", [](platform::StorageTarget&) {}, true, true},
      {"no SMART page", [](platform::StorageTarget& t) { t.logPages.erase(0x2F); }, false, true},
      {"an empty SMART page", [](platform::StorageTarget& t) { t.logPages[0x2F] = {0x2F, 0, 0, 0}; }, false, true},
      {"marked in use", [](platform::StorageTarget& t) { t.inUse = true; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = std::make_shared<platform::MachineStorage>(*machine);
    for (platform::StorageTarget& t : tree->targets)
      if (t.port == 5 && t.target == 1) c.change(t);
    platform::setMachineStorage(tree);
    ScsiDriver portDriver("\\\\.\\SCSI5:");
    ScsiDevice controller("controller", &portDriver, nullptr, 0, 0, 0, nullptr, false);
    ScsiDisk disk("disk", &controller, 0, 1, 0, nullptr, false);
    disk.SetDriver(&portDriver);
    XmlObject element;
    element.setName("device");
    std::string log = testsupport::debugOutputOf([&] { disk.ToXml(element, false); });
    std::vector<std::string> names = testNames(element);
    auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_EQ(has("scsismarterrtest"), c.smart) << log;
    for (const char* writing : {"SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"})
      EXPECT_EQ(has(writing), c.writes) << writing << "\n" << log;
  }
  platform::setMachineStorage(nullptr);
}

TEST(DriveSelfTests, NamesBasesLockingAndClones) {
  ScsiDisk disk("sataDisk", nullptr, 0, 0, 0, nullptr, false);
  const struct Case {
    const char* className;
    const char* base;  // null: Test
  } cases[] = {
      {"SelfTest", nullptr},           {"ShortSelfTest", nullptr},           {"ideCOSTTest", nullptr},
      {"IdeSmartErrTest", nullptr},    {"SataSelfTest", "SelfTest"},         {"SataShortSelfTest", "ShortSelfTest"},
      {"sataCOSTTest", "ideCOSTTest"}, {"SataSmartErrTest", "IdeSmartErrTest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    PersistentFactory factory = findPersistentClass(c.className);
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<Persistent> made(factory());
    auto* test = dynamic_cast<::Test*>(made.get());
    ASSERT_NE(test, nullptr);
    EXPECT_STREQ(test->GetClassName(), c.className);
    EXPECT_TRUE(test->LocksDevice());
    // The base is the SATA form's IDE form; the IDE forms are none of each other.
    bool self = dynamic_cast<SelfTest*>(made.get()), shortSelf = dynamic_cast<ShortSelfTest*>(made.get()),
         conveyance = dynamic_cast<ideCOSTTest*>(made.get()), smart = dynamic_cast<IdeSmartErrTest*>(made.get());
    std::string base = c.base ? c.base : c.className;
    EXPECT_EQ(self, base == "SelfTest");
    EXPECT_EQ(shortSelf, base == "ShortSelfTest");
    EXPECT_EQ(conveyance, base == "ideCOSTTest");
    EXPECT_EQ(smart, base == "IdeSmartErrTest");
  }
  SataShortSelfTest shortTest("ideSOST", &disk, "Short Offline SelfTest", "Executes the SMART");
  EXPECT_NE(dynamic_cast<ShortSelfTest*>(&shortTest), nullptr);
  std::unique_ptr<Persistent> clone(shortTest.Clone());
  auto* cloned = dynamic_cast<SataShortSelfTest*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_STREQ(cloned->GetClassName(), "SataShortSelfTest");
  EXPECT_EQ(cloned->GetName(), "ideSOST");
  EXPECT_EQ(cloned->GetCaption(), "Short Offline SelfTest");
  EXPECT_EQ(cloned->GetDescription(), "Executes the SMART");
  EXPECT_EQ(cloned->GetDevice(), &disk);
  SataSmartErrTest smart("idesmarterrtest", &disk, "IDE SMART Status Check", "Checks");
  EXPECT_NE(dynamic_cast<IdeSmartErrTest*>(&smart), nullptr);
  EXPECT_EQ(dynamic_cast<SataSelfTest*>(static_cast<::Test*>(&smart)), nullptr);
}

}  // namespace
