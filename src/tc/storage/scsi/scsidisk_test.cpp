/*
 * Checks the disk class from single answers up to whole pages. The first tests script the command
 * replies or stream the object; the page tests install a simulated machine, change one target's
 * data and compare the properties and test rows that ToXml writes; the host tests put a scripted
 * host port beneath the same page code and also look at the commands sent. One test covers the
 * drive self-test classes themselves. The installed machine and the diagnostic configuration are
 * global, so tests that replace them put them back before they end.
 */
#include "tc/storage/scsi/scsidisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "dmidecode.h"
#include "platform/storage/machine_storage.h"
#include "testsupport.h"
#include "tc/storage/blockdevices/hostdisk_fixture.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/scsiport_fixture.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/tests/smart/driveselftests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machinestorage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a 96-byte inquiry reply. Bit 7 of byte 1 marks a removable medium, and byte 4 counts the
// bytes after itself: 96 - 5 = 91. The vendor fills bytes 8 to 15 and the product bytes 16 to 31,
// padded with blanks and cut if longer.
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
  // The return value is the command's status. Without a script each command succeeds, and a
  // reading one gets zeros.
  std::function<std::uint8_t(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length)> answer;
  std::vector<Bytes> sent;
  std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                        std::uint32_t bufferLength, int direction) override {
    // Recorded before the script runs, so a command the script refuses by throwing is still
    // counted as sent.
    sent.emplace_back(cdb, cdb + cdbLength);
    if (direction == dataIn && buffer) std::memset(buffer, 0, bufferLength);
    return answer ? answer(cdb, buffer, bufferLength) : 0;
  }
};

// Names in the order they stand in the page.
std::vector<std::string> propertyNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject* property : element.findChildren("property")) names.push_back(property->getAttribute("name"));
  return names;
}

// The fallback text tells a missing property from one that is present but empty.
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

// Stores the disk by way of a pointer, the form that readObjectPointer takes back.
std::string stored(const Persistent& object) {
  optstream out;
  out.writeObjectPointer(&object);
  return out.buffer();
}

// Three ways to come by a disk are compared for the same inquiry data. The default disk starts
// undecided and classifies by model: "ACME cd-rw" is in lower case, misses the optical patterns
// and ends as a USB floppy. The fixed DVD-RAM answers no to both, because the model counts only
// for a removable disk.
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
    // CreateScsiDisk hands over ownership, hence the unique_ptr.
    std::unique_ptr<ScsiDisk> made(probe.CreateScsiDisk());
    EXPECT_FALSE(made->IsOpticalDrive());
    EXPECT_FALSE(made->IsUsbFloppy());
    EXPECT_EQ(std::memcmp(made->GetInquiryData(), data.data(), data.size()), 0);
    // Copied after fresh has settled its answers, so this shows that a yes is not carried over.
    ScsiDisk copy(fresh);
    EXPECT_FALSE(copy.IsOpticalDrive());
    EXPECT_FALSE(copy.IsUsbFloppy());
  }
}

// Runs the four combinations of removable and refused. The result must come from TEST UNIT READY
// (00h) alone: a load (A6h) that throws may not make the disk unready, and a fixed disk may not be
// sent a load at all.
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
      // The order counts as well as the set: the load goes first, so that the medium is in place
      // when readiness is asked.
      EXPECT_EQ(opcodes, removable ? (std::vector<std::uint8_t>{0xA6, 0x00}) : std::vector<std::uint8_t>{0x00});
      if (removable) {
        // The whole 12-byte command, including the zeros the code does not spell out.
        EXPECT_EQ(disk.sent[0], (Bytes{0xA6, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
      }
    }
  }
}

// Sets members to values unlike their defaults, so a member lost on the way shows. Streaming and
// copying are checked apart because they keep different members: the stream keeps the ATA flag and
// the floppy state, which a copy resets, while a copy keeps the array flag and link rate, which
// the stream leaves out.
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
  disk.SetLinkRate(10);
  std::string bytes = stored(disk);
  iptstream in(bytes, iptstream::memory);
  ScsiDisk* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<ScsiDisk> owned(back);
  // The driver is read back as an object of its own and the disk does not delete it, so the test
  // takes ownership here.
  std::unique_ptr<ScsiDriver> backDriver(dynamic_cast<ScsiDriver*>(back->GetDriver()));
  EXPECT_EQ(back->GetDeviceClass(), "sasDisk");
  EXPECT_EQ(back->GetDriveNumber(), 4);
  EXPECT_EQ(back->GetDriveIndex(), 9);
  EXPECT_TRUE(back->IsAtaDrive());
  EXPECT_TRUE(back->IsCsmiDrive());
  EXPECT_EQ(back->GetInterfaceIndex(), 2);
  EXPECT_EQ(back->GetInterfaceName(), "Array");
  // True although the stored disk had false: the flag is not in the stream, and this is its
  // default.
  EXPECT_TRUE(back->GetArrayFlag());
  EXPECT_TRUE(back->IsUsbFloppy());
  EXPECT_EQ(back->GetBusID(), 1);

  ScsiDisk copy(disk);
  EXPECT_FALSE(copy.IsAtaDrive());
  EXPECT_FALSE(copy.IsUsbFloppy());
  EXPECT_TRUE(copy.IsCsmiDrive());
  EXPECT_FALSE(copy.GetArrayFlag());
  EXPECT_EQ(copy.GetDriveIndex(), 9);
  EXPECT_EQ(copy.GetLinkRate(), 10);
  EXPECT_EQ(ScsiDisk().GetLinkRate(), 0);

  // Cut anywhere inside the disk's own members, the stream is refused. (Without a driver: a driver read
  // before the cut belongs to no object the refused stream leaves.)
  disk.SetDriver(nullptr);
  const std::string alone = stored(disk);
  // The disk's own members come after those of its base, so cutting 1, 5 or 12 bytes off the end
  // lands among them. Reading must then throw and not hand back a half-filled disk.
  for (std::size_t cut : {alone.size() - 1, alone.size() - 5, alone.size() - 12}) {
    iptstream shortIn(alone.substr(0, cut), iptstream::memory);
    ScsiDisk* partial = nullptr;
    EXPECT_ANY_THROW(shortIn.readObjectPointer(partial)) << cut;
  }
}

// The counter is shared by the whole process and earlier tests may have raised it, so it is
// compared with its value before and not with a fixed number.
TEST(ScsiDiskObject, CountersAndBusAnswersWithoutAController) {
  ScsiDisk disk("scsiDisk", nullptr, 0, 0, 0, nullptr, false);
  std::int32_t before = disk.GetInstanceCount();
  EXPECT_EQ(disk.NextInstanceNumber(), before + 1);
  EXPECT_EQ(disk.GetInstanceCount(), before + 1);
  // A plain ScsiDevice is not a ScsiController, so this goes through the failed cast and its
  // defaults 5 and 8 with an adapter that does exist.
  ScsiDevice arrayAdapter("array", nullptr, nullptr, 0, 0, 0, nullptr, false);
  disk.SetAdapter(&arrayAdapter);
  EXPECT_FALSE(disk.IsBusInfoSupported());
  EXPECT_EQ(disk.GetControllerBusSpeed(), 5);
  EXPECT_EQ(disk.GetControllerBusWidth(), 8);
  EXPECT_EQ(disk.GetTargetLimit(), 8);
}

// Checks the side effects along with the text, since captioning may number the disk and mark it as
// ATA. The IDERAID row keeps number 0 because its branch returns before the numbering, while the
// SAS row moves from 0 to 1. The removable row has a SATA model and still ends unmarked. The
// adapter is a plain device, so the slot is 0 throughout.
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
    // Has to be asked first: the two expectations after it look at what this call changed.
    EXPECT_EQ(disk.GetCaptionName(), c.caption);
    EXPECT_EQ(disk.GetDriveNumber(), c.numberAfter);
    EXPECT_EQ(disk.IsAtaDrive(), c.ata);
  }
}

// Temperature from the supported-pages list and page 0Dh: only the list bytes returned count.
TEST(ScsiDiskPage, TemperatureReadsOnlyTheListBytesThere) {
  // In the first row the stated length 3 puts the end at byte 7, and 0Dh at byte 5 is found. With
  // a stated length of 1 the end is byte 5, so a 0Dh standing there is not seen. A claim of FFFFh
  // is searched up to the buffer's end without a match. The values 0 and 255 fall just outside the
  // accepted range.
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
      // The low six bits hold the page code; the two above them select the kind of values wanted
      // and do not matter here.
      std::uint8_t page = cdb[2] & 0x3F;
      if (page == 0x00) {
        std::memcpy(buffer, c.list.data(), std::min<std::size_t>(c.list.size(), length));
        return c.status;
      }
      buffer[0] = 0x0D;
      // The length counts the bytes after the 4-byte header, so 6 makes the page end at byte 9,
      // the temperature.
      buffer[3] = 6;
      buffer[9] = c.value;
      return 0;
    };
    EXPECT_EQ(disk.GetTemperature(), c.expected);
  }
}

// A prototype has no adapter, driver or inquiry data, so the catalog has to be made from the class
// word and the fixed rows alone. That no property appears depends on factory mode being off, as
// the SMART support property is written for a catalog too.
TEST(ScsiDiskPage, CatalogOfAPrototypeListsTheRegisteredRowsInTableOrder) {
  ScsiDisk prototype("sataDisk", nullptr, 0, 0, 0, nullptr, false);
  XmlObject element;
  element.setName("device");
  std::string log = testsupport::debugOutputOf([&] { prototype.ToXml(element, true); });
  EXPECT_EQ(element.getAttribute("class"), "sataDisk");
  EXPECT_EQ(element.getAttribute("category"), "Storage|Hard Drive(s)");
  EXPECT_TRUE(propertyNames(element).empty());
  // Row 7a is never in a catalog.
  EXPECT_EQ(testNames(element),
            (std::vector<std::string>{"scsiledblinkTest", "SeqReadTest", "RandReadTest", "BflyReadTest",
                                      "GrownDefectsTest", "scsidfltselftest", "scsismarterrtest", "SOST", "EOST",
                                      "ideSOST", "ideCOST", "ideEOST", "SCSITemperatureTest", "SeqRwrcTest",
                                      "RandRwrcTest", "scsiFormatTest", "BusSpeedTest"}));
  EXPECT_EQ(log.find("is not available"), std::string::npos);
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
    // The disk gets the port's driver itself, besides having an adapter on it; without a driver of
    // its own it would stay marked as in use and be offered no writing tests.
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
    // Compares the readings with two independent decoders. This part is passed over when the tools
    // are not installed, and for the SATA disk, which does not answer through these pages.
    if (!disk.IsSataDrive() && dmidecode::installed("sdparm") && dmidecode::installed("sg_logs")) {
      // The rate as the mode page decoder reads page 04h behind a MODE SENSE(10) header.
      std::uint8_t page[512] = {};
      disk.ModeSense(0x04, page, sizeof page);
      // The first two bytes of the 8-byte header give the length of what follows them: 6 more
      // header bytes, 2 bytes of page header and the page's own length. For a page length of 16h,
      // which is 22, that makes 30, or 1Eh. The loop then adds the 24 page bytes.
      std::string hex = formatString("00 %02X 00 00 00 00 00 00", 6 + 2 + page[1]);
      for (std::size_t i = 0; i < 2u + page[1]; ++i) hex += formatString(" %02X", page[i]);
      testsupport::writeTextFile(write.file("rd.hex"), hex + "\n");
      std::string rd = dmidecode::runTool({"sdparm", "--inhex=" + write.file("rd.hex"), "--page=rd"});
      EXPECT_NE(rd.find(formatString("MRR           %d", disk.GetRotationRate())), std::string::npos) << rd;
      std::uint8_t log[512] = {};
      // A disk without a temperature has no page to decode, so nothing is compared for it.
      if (disk.GetTemperature() > 0 && disk.LogSense(0x0D, log, sizeof log, 0) == 0) {
        // Writes the 4-byte header and as many bytes as it states, leaving out the zeros that fill
        // the rest of the buffer.
        dmidecode::writeBytes(write.file("log0d"), Bytes(log, log + 4 + (log[2] << 8 | log[3])));
        std::string t = dmidecode::runTool({"sg_logs", "--in=" + write.file("log0d"), "--raw"});
        EXPECT_NE(t.find(formatString("Current temperature = %d C", disk.GetTemperature())), std::string::npos) << t;
      }
    }
    // The inner comparison is true when the row is missing, so this demands that a writing test is
    // missing exactly when the disk is in use.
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
    // Every row changes a fresh copy, so the changes of one case do not reach the next.
    auto tree = std::make_shared<platform::MachineStorage>(*machine);
    for (platform::StorageTarget& t : tree->targets)
      if (t.port == 5 && t.target == 1) c.change(t);
    // Installed before the driver, adapter and disk are made, so that whatever they look up comes
    // from the changed tree.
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

// Every input of the page's decisions, changed one or two at a time from a free SAS disk (target 1) or
// a SATA disk (target 2): the properties they decide, the offered tests in order, and whether those
// tests need a medium.
TEST(ScsiDiskPage, EveryDecisionInputAgainstPropertiesAndTests) {
  storageiotest::Installed installed;
  testsupport::TempWriteDir write;
  auto machine = vm::loadMachineStorage(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  // Target 1 has no temperature, so the page is borrowed from target 0, which reports 34 degrees,
  // for the row that adds one.
  std::vector<std::uint8_t> temperaturePage;
  for (const platform::StorageTarget& t : machine->targets)
    if (t.port == 5 && t.target == 0) temperaturePage = t.logPages.at(0x0D);
  using Change = std::function<void(platform::StorageTarget&)>;
  const Change asDescribed = [](platform::StorageTarget&) {};
  // The target's own flag and bit 7 of its inquiry data are changed together; the disk reads the
  // latter.
  const Change removable = [](platform::StorageTarget& t) {
    t.removable = true;
    t.inquiry[1] |= 0x80;
  };
  // Bytes 10 and 11 of the control mode page hold the extended self-test time. With 0 the page
  // says "Not Supported", and the default self test, the SMART row and SOST and EOST all go, as
  // each of them needs a nonzero time.
  const Change noSelfTestTime = [](platform::StorageTarget& t) { t.modePages[0x0A][10] = t.modePages[0x0A][11] = 0; };
  // Takes away the SMART row and with it SOST and EOST. The default self test stays, because it
  // asks only for a time and a drive that is not ATA.
  const Change noSmartPage = [](platform::StorageTarget& t) { t.logPages.erase(0x2F); };
  // Makes TEST UNIT READY (00h) fail with sense key 2, not ready. The other commands still answer,
  // so the properties are complete while the tests are missing.
  const Change notReady = [](platform::StorageTarget& t) {
    platform::StorageFault fault;
    fault.opcode = 0x00;
    fault.senseKey = 0x02;
    fault.asc = 0x04;
    t.faults.push_back(fault);
  };
  const std::vector<std::string> reads = {"scsiledblinkTest", "SeqReadTest", "RandReadTest", "BflyReadTest"};
  const std::vector<std::string> writes = {"SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"};
  const std::vector<std::string> scsiSelf = {"scsidfltselftest", "scsismarterrtest", "SOST", "EOST"};
  const std::vector<std::string> ataSelf = {"idesmarterrtest", "ideSOST", "ideCOST", "ideEOST"};
  // Joins the groups in the order given, so each expected list reads like the page.
  auto list = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<std::string> bus = {"BusSpeedTest"}, temperature = {"SCSITemperatureTest"},
                                 grown = {"GrownDefectsTest"}, dflt = {"scsidfltselftest"};
  const char* none = "<none>";
  const char* notAvailable = "Not available";
  const char* eost40 = "expected test time in minutes: 40";
  // The SATA disk's own SMART data: its extended self-test time and temperature attribute.
  const char* ataTime = "expected test time in minutes: 90";
  const char* ataTemperature = "36 Degrees Celsius";
  // Some rows show how the rules meet. A removable disk that is also not ready still gets its
  // tests, because readiness is not asked. A removable SATA disk is treated as fixed. When the
  // SATA self test never starts, the extended time is 0 but idesmarterrtest remains, as the
  // conveyance time alone permits it.
  const struct Case {
    const char* what;
    std::uint8_t target;
    std::vector<Change> changes;
    bool factory;
    const char* temperature;
    const char* eost;
    const char* smartSupport;  // scsismartsuprtd
    std::vector<std::string> tests;
    bool requiresMedia;
  } cases[] = {
      {"a SAS disk as described", 1, {asDescribed}, false, notAvailable, eost40, none,
       list({reads, scsiSelf, writes, bus}), false},
      {"with a temperature page", 1, {[&](platform::StorageTarget& t) { t.logPages[0x0D] = temperaturePage; }}, false,
       "34 Degrees Celsius", eost40, none, list({reads, scsiSelf, temperature, writes, bus}), false},
      {"self-test time 0", 1, {noSelfTestTime}, false, notAvailable, "Not Supported", none,
       list({reads, writes, bus}), false},
      {"no SMART page", 1, {noSmartPage}, false, notAvailable, eost40, none, list({reads, dflt, writes, bus}), false},
      {"in use", 1, {[](platform::StorageTarget& t) { t.inUse = true; }}, false, notAvailable, eost40, none,
       list({reads, scsiSelf, bus}), false},
      {"not ready: the page without tests", 1, {notReady}, false, notAvailable, eost40, none, {}, false},
      {"removable: no self test, every test needs a medium", 1, {removable}, false, notAvailable, none, none,
       list({reads, writes, bus}), true},
      {"removable is not asked whether it is ready", 1, {removable, notReady}, false, notAvailable, none, none,
       list({reads, writes, bus}), true},
      {"factory", 1, {asDescribed}, true, notAvailable, eost40, "Supported",
       list({reads, grown, scsiSelf, writes, bus}), false},
      {"factory without SMART page", 1, {noSmartPage}, true, notAvailable, eost40, "Not Supported",
       list({reads, grown, dflt, writes, bus}), false},
      {"factory, removable", 1, {removable}, true, notAvailable, none, "Not Supported",
       list({reads, writes, bus}), true},
      {"factory, not ready", 1, {notReady}, true, notAvailable, eost40, none, {}, false},
      {"a SATA disk", 2, {asDescribed}, false, ataTemperature, ataTime, none,
       list({reads, ataSelf, temperature, writes, bus}), false},
      {"a SATA disk never counts as removable", 2, {removable}, false, ataTemperature,
       ataTime, none, list({reads, ataSelf, temperature, writes, bus}), false},
      {"a SATA disk whose self test never starts", 2,
       {[](platform::StorageTarget& t) {
          // The copied tree still shares the ATA part by pointer. It is copied before the change
          // so that the loaded machine, used again by the next case, keeps its own.
          auto ata = std::make_shared<platform::StorageAta>(*t.ata);
          ata->testNeverStarts = true;
          t.ata = ata;
        }},
       false, ataTemperature, "Not Supported", none, list({reads, {"idesmarterrtest"}, temperature, writes, bus}), false},
      {"a SATA disk in use", 2, {[](platform::StorageTarget& t) { t.inUse = true; }}, false, ataTemperature,
       ataTime, none, list({reads, ataSelf, temperature, bus}), false},
  };
  // Loads the configuration first and then copies it, so that what is put back at the end is the
  // loaded one.
  const XmlObject previousConfig = (dvmLoadDiagConfig(), dvmDiagConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = std::make_shared<platform::MachineStorage>(*machine);
    for (platform::StorageTarget& t : tree->targets)
      if (t.port == 5 && t.target == c.target)
        for (const Change& change : c.changes) change(t);
    platform::setMachineStorage(tree);
    // Factory mode depends on the presence of the factory element, so both forms are parsed and no
    // case inherits the mode of the one before.
    dvmDiagConfig().parseXml(c.factory ? "<diagConfig><factory/></diagConfig>" : "<diagConfig/>");
    ScsiDriver portDriver("\\\\.\\SCSI5:");
    ScsiDevice controller("controller", &portDriver, nullptr, 0, 0, 0, nullptr, false);
    // The SATA disk answers its SMART commands through its own drive.
    ScsiDriver sataDriver("\\\\.\\PhysicalDrive3");
    ScsiDisk disk("disk", &controller, 0, c.target, 0, nullptr, false);
    disk.SetDriver(c.target == 2 ? &sataDriver : &portDriver);
    XmlObject element;
    element.setName("device");
    std::string log = testsupport::debugOutputOf([&] { disk.ToXml(element, false); });
    EXPECT_EQ(disk.IsSataDrive(), c.target == 2);
    EXPECT_EQ(propertyValue(element, "temperature"), c.temperature);
    EXPECT_EQ(propertyValue(element, "EOSTinfo"), c.eost);
    EXPECT_EQ(propertyValue(element, "scsismartsuprtd"), c.smartSupport);
    // This property is written before readiness is asked and so appears in factory mode even for
    // the disk that is not ready. The SMART support property comes after that check and is missing
    // there.
    EXPECT_EQ(propertyValue(element, "ModelFirmware"),
              c.factory ? disk.GetModel() + "/" + disk.GetRevision() : std::string(none));
    EXPECT_EQ(testNames(element), c.tests) << log;
    // The mark is checked on every test of the page. It comes from the disk being removable and
    // not from the kind of test, so one expected value serves the whole row.
    for (const XmlObject* test : element.findChildren("test"))
      EXPECT_EQ(test->getAttribute("requiresMedia"), c.requiresMedia ? "1" : "0") << test->getAttribute("name");
  }
  dvmDiagConfig() = previousConfig;
  platform::setMachineStorage(nullptr);
}

// Makes each class by its registered name, as a stream would, and checks which family it belongs
// to. Code that casts to an IDE form must also find its SATA form, but never one of the other
// three families.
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
    // The global scope is needed: inside a TEST body the plain name Test means the gtest base
    // class.
    auto* test = dynamic_cast<::Test*>(made.get());
    ASSERT_NE(test, nullptr);
    EXPECT_STREQ(test->GetClassName(), c.className);
    EXPECT_TRUE(test->LocksDevice());
    // The base is the SATA form's IDE form; the IDE forms are none of each other.
    bool self = dynamic_cast<SelfTest*>(made.get()), shortSelf = dynamic_cast<ShortSelfTest*>(made.get()),
         conveyance = dynamic_cast<ideCOSTTest*>(made.get()), smart = dynamic_cast<IdeSmartErrTest*>(made.get());
    // A class without a listed base is the head of its own family, so SelfTest is expected to be
    // found as SelfTest and as nothing else.
    std::string base = c.base ? c.base : c.className;
    EXPECT_EQ(self, base == "SelfTest");
    EXPECT_EQ(shortSelf, base == "ShortSelfTest");
    EXPECT_EQ(conveyance, base == "ideCOSTTest");
    EXPECT_EQ(smart, base == "IdeSmartErrTest");
  }
  SataShortSelfTest shortTest("ideSOST", &disk, "Short Offline SelfTest", "Executes the SMART");
  EXPECT_NE(dynamic_cast<ShortSelfTest*>(&shortTest), nullptr);
  // The clone belongs to the caller, but it points at the same disk as the original.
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

// The page of a host's disk: the same disks, now this host's units. Only reads reach them, the
// writing tests are not offered, and what the seam refuses (a removable disk's LOAD) is never sent.
TEST(ScsiDiskHost, APageReadsTheDiskAndOffersNoWritingTest) {
  const struct Case {
    const char* what;
    bool removable;
    const char* rotation;
    std::vector<std::string> tests;
  } cases[] = {
      {"the free 300 GB disk", false, "10K RPM", {"SeqReadTest", "RandReadTest", "BflyReadTest", "scsismarterrtest"}},
      {"the same disk removable", true, "10K RPM", {"SeqReadTest", "RandReadTest", "BflyReadTest"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostdisktest::HostSasPort port([&](platform::MachineStorage& tree) {
      // Bit 7 of inquiry byte 1 is the removable mark.
      for (platform::StorageTarget& t : tree.targets)
        if (t.port == 1 && t.target == 1 && c.removable) t.inquiry[1] |= 0x80;
    });
    auto disk = port.disk(1);
    XmlObject element;
    element.setName("device");
    std::string log = testsupport::debugOutputOf([&] { disk->ToXml(element, false); });
    EXPECT_EQ(propertyValue(element, "rotationRate"), c.rotation);
    EXPECT_EQ(propertyValue(element, "temperature"), "Not available");
    std::vector<std::string> names = testNames(element);
    for (const std::string& name : c.tests)
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << log;
    for (const char* writing : {"SeqRwrcTest", "RandRwrcTest", "scsiFormatTest"})
      EXPECT_EQ(std::find(names.begin(), names.end(), writing), names.end()) << writing << "\n" << log;
    // The page does not ask a removable disk for readiness, so it is asked here. Without this call
    // the 00h expected below would have no sender in the removable case, and the refused load
    // would not be tried.
    if (c.removable) {
      EXPECT_TRUE(disk->IsUnitReady());
    }
    std::vector<std::uint8_t> opcodes = port.host.sentOpcodes();
    // INQUIRY, MODE SENSE(6), LOG SENSE and TEST UNIT READY: the page has to have really read the
    // disk, so that the missing load does not pass merely because nothing was sent.
    for (std::uint8_t opcode : {0x12, 0x1A, 0x4D, 0x00})
      EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), opcode), opcodes.end()) << int(opcode);
    EXPECT_EQ(std::find(opcodes.begin(), opcodes.end(), 0xA6), opcodes.end()) << "LOAD was sent";
    // Every command must go to the node of this one disk and must pass the host's own rule for
    // disk commands, with the direction it was sent in.
    for (const platform::HostScsiCommand& command : port.host.sent()) {
      EXPECT_EQ(command.node, "/dev/sg1");
      EXPECT_TRUE(platform::sim::hostCommandAllowed(platform::StorageTargetType::Disk, command.cdb.data(),
                                                    static_cast<std::uint8_t>(command.cdb.size()),
                                                    command.dataIn ? storage::dataIn : storage::dataUnspecified))
          << int(command.cdb[0]);
    }
  }
}

// A host's SATA disk: the identification's probe starts no self test on it; it sends nothing at all
// and answers 0, so no ATA self test is offered. (Simulated drives still run it: AtaRequests.)
TEST(ScsiDiskHost, TheSelfTestProbeLeavesAHostDriveAlone) {
  hostdisktest::HostSasPort port;
  auto disk = port.disk(2);
  // Starts at a value other than the expected 0, so that the 0 has to come from the call.
  int answer = -1;
  std::string log = testsupport::debugOutputOf([&] { answer = ataio::DoesSatahddSupportExtendedOfflineSelfTest(*disk); });
  EXPECT_EQ(answer, 0);
  EXPECT_NE(log.find("A host drive: no self test is started on it\n"), std::string::npos) << log;
  EXPECT_TRUE(port.host.sent().empty());
}

// A host disk whose TEST UNIT READY never answers: the adapter gives up at the request's time-out
// (error 121), the disk counts as not ready, and the page holds what was read, without the tests.
TEST(ScsiDiskHost, ATestUnitReadyThatNeverAnswersEndsAtItsTimeOut) {
  hostdisktest::HostSasPort port;
  std::uint32_t turTimeout = 0;
  port.host.script = [&](const platform::HostScsiCommand& command) -> std::optional<platform::HostScsiAnswer> {
    // An empty answer leaves the command to the fixture, so only TEST UNIT READY hangs and the
    // properties read before it are real.
    if (command.cdb[0] != 0x00) return std::nullopt;
    // Kept to show that the request carried a time-out at all; without one nothing would end the
    // wait.
    turTimeout = command.timeoutMs;
    platform::HostScsiAnswer hung;
    hung.timedOut = true;
    return hung;
  };
  auto disk = port.disk(1);
  XmlObject element;
  element.setName("device");
  auto start = std::chrono::steady_clock::now();
  std::string log = testsupport::debugOutputOf([&] { disk->ToXml(element, false); });
  // A generous bound on real time: the test fails if the page keeps waiting or retries for long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(storageio::lastStorageError(), 121);
  EXPECT_GT(turTimeout, 0u) << "a request without a time-out would wait for ever";
  // Rotation rate and self-test time are read before readiness is asked, so they have to be there
  // despite the hang.
  EXPECT_EQ(propertyValue(element, "rotationRate"), "10K RPM");
  EXPECT_EQ(propertyValue(element, "EOSTinfo"), "expected test time in minutes: 40");
  EXPECT_TRUE(testNames(element).empty()) << log;
  // The early return writes the closing line too, so its presence shows that ToXml ended normally.
  EXPECT_NE(log.find("Bye from ScsiDisk::ToXml()"), std::string::npos);
}

// Damaged replies from a host disk (the 600 GB one, 15K RPM, 34 degrees), each cut short of what it
// claims: the page is still written, from the bytes that came back only (the sanitizer build shows no
// read past them).
TEST(ScsiDiskHost, DamagedPagesAreReadOnlyAsFarAsTheyCame) {
  using Answer = platform::HostScsiAnswer;
  auto data = [](Bytes bytes) {
    Answer answer;
    answer.data = std::move(bytes);
    return answer;
  };
  // Each row replaces one reply and names the property that depends on it. A temperature page of 4
  // bytes leaves byte 9 at 0, which is no valid temperature. A block descriptor length of 255
  // points past the 6 bytes sent, so no rate is found. The serial page claims 255 bytes, but the
  // two that came are used. The first row names an opcode the page does not send and so shows the
  // undamaged values.
  const struct Case {
    const char* what;
    std::uint8_t opcode;
    int page;  // -1: any
    Answer answer;
    const char* property;
    const char* value;
  } cases[] = {
      {"as it is", 0xFF, -1, data({}), "temperature", "34 Degrees Celsius"},
      {"log list claiming FFFFh bytes", 0x4D, 0x00, data({0, 0, 0xFF, 0xFF, 0x00, 0x10}), "temperature", "Not available"},
      {"temperature page of its header", 0x4D, 0x0D, data({0x0D, 0, 0x01, 0xFF}), "temperature", "Not available"},
      {"no mode page after the header", 0x1A, 0x04, data({0x03, 0, 0, 0}), "rotationRate", "<none>"},
      {"block descriptors past the reply", 0x1A, 0x04, data({0xFF, 0, 0, 0xFF, 0x84, 0x16}), "rotationRate", "<none>"},
      {"control page cut in its header", 0x1A, 0x0A, data({0x0B, 0, 0, 0, 0x0A}), "EOSTinfo", "Not Supported"},
      {"self-test page of one byte", 0x4D, 0x10, data({0x10}), "EOSTinfo", "expected test time in minutes: 51"},
      {"serial page claiming 255 bytes", 0x12, 0x80, data({0, 0x80, 0, 0xFF, 'Z', 'K'}), "SerialNumber", "ZK"},
      {"SMART page claiming FFFFh bytes", 0x4D, 0x2F, data({0x2F, 0, 0xFF, 0xFF}), "temperature", "34 Degrees Celsius"},
      {"nothing at all", 0x4D, -1, data({}), "EOSTinfo", "Not Supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostdisktest::HostSasPort port;
    port.host.script = [&](const platform::HostScsiCommand& command) -> std::optional<Answer> {
      if (command.cdb[0] != c.opcode) return std::nullopt;
      const bool vpd = c.opcode == 0x12;
      // Bit 0 of byte 1 asks for a vital product data page. The plain inquiry passes undisturbed,
      // since the disk is recognized by it.
      if (vpd && !(command.cdb[1] & 1)) return std::nullopt;
      // A product data page code takes the whole byte, while mode and log pages use the low six
      // bits; masking 80h with 3Fh would turn the serial number page into page 0.
      if (c.page >= 0 && (command.cdb[2] & (vpd ? 0xFF : 0x3F)) != c.page) return std::nullopt;
      return c.answer;
    };
    auto disk = port.disk(0);
    XmlObject element;
    element.setName("device");
    std::string log = testsupport::debugOutputOf([&] { disk->ToXml(element, false); });
    EXPECT_EQ(propertyValue(element, c.property), c.value) << log;
    // Temperature is written after the model, address, rate and serial number, so finding it shows
    // that a damaged reply did not end the page before that point.
    EXPECT_NE(propertyValue(element, "temperature"), "<none>") << "the page was not written whole\n" << log;
    EXPECT_NE(element.findChildren("test").size(), 0u) << log;
  }
}

}  // namespace

