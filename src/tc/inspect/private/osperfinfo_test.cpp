/*
 * Checks the failure prediction report against three sources: a machine without disks, simulated
 * ATA drives asked directly through their device path, and WMI objects written out by hand. For
 * the simulated drives the tests compare two routes to the same data, the report's hex dump turned
 * back into bytes by undump and the drive's own answer fetched by smartThroughTheSeam.
 * InstalledStorage swaps the global machine storage for a test and puts the former one back at the
 * end of its scope.
 */
#include "tc/inspect/private/osperfinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "dmidecode.h"
#include "platform/machine/device.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/machine_storage.h"
#include "tc/inspect/inspecttestsupport.h"

namespace {

// Writes the bytes as decimal numbers with a blank after each, the form the described uint8[]
// property takes: bytes(20) is "65 66 ... 84 ". The mask wraps values past 255 to 0.
std::string bytes(int count, int first = 0x41) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string((first + i) & 0xFF) + " ";
  return text;
}

// The machine's storage for the test's span.
struct InstalledStorage {
  explicit InstalledStorage(std::shared_ptr<const platform::MachineStorage> storage) {
    platform::setMachineStorage(std::move(storage));
  }
  ~InstalledStorage() { platform::setMachineStorage(saved); }
  // Member initializers run before the constructor's body, so this holds the storage that was in
  // place before setMachineStorage replaced it. Fetching it in the body after that call would save
  // the new storage instead.
  std::shared_ptr<const platform::MachineStorage> saved = platform::machineStorage();
};

TEST(OsPerformanceInfo, NoPublishingDriverGivesAnEmptyText) {
  inspecttest::DescribedSystem system;
  system.install("");
  // No ATA disk: nothing publishes failure prediction.
  InstalledStorage none(std::make_shared<platform::MachineStorage>());
  // Both queries have to fail for this; one that succeeded without objects would give an empty
  // OsPerfInfo structure instead of an empty text.
  EXPECT_EQ(GetOsPerformanceInfo(), "");
}

// The bytes of a dump's lines, joined back: the groups before the text column.
std::vector<std::uint8_t> undump(const XmlObject& structure) {
  std::vector<std::uint8_t> bytes;
  for (const XmlObject& line : structure.getChildren()) {
    // The structure also holds the instanceName property, which is not a dump line and would not
    // parse as hex.
    if (line.getAttribute("hexData") != "1") continue;
    std::string value = line.getAttribute("value");
    // Groups of four bytes are three blanks apart and the text column is five away, so the wider
    // gap marks the end of the bytes. From "10 41 FF 7E   20 00     .A.~ ." the part before ".A.~
    // ." remains and gives six bytes.
    std::istringstream words(value.substr(0, value.rfind("     ")));
    for (std::string word; words >> word;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

// SMART READ DATA (or RETURN STATUS) of a drive through its device path, as a disk's driver is asked.
bool smartThroughTheSeam(int drive, std::uint8_t feature, std::vector<std::uint8_t>& data, std::uint8_t& lbaMid) {
  int error = 0;
  auto device = platform::openDevice("\\\\.\\PhysicalDrive" + std::to_string(drive), &error);
  if (!device) return false;
  std::uint8_t in[storage::sendCmdInSize + 1] = {};
  // Feature D0 transfers a sector of 512 bytes, while a status request moves no data. The length
  // also picks the control code below.
  const std::uint32_t length = feature == 0xD0 ? 512 : 0;
  // The buffer size goes in low byte first: 512 is stored as 00 02.
  in[storage::sendCmdInBufferSize] = static_cast<std::uint8_t>(length);
  in[storage::sendCmdInBufferSize + 1] = static_cast<std::uint8_t>(length >> 8);
  std::uint8_t* task = in + storage::sendCmdInTaskFile;
  task[storage::taskFeatures] = feature;
  task[storage::taskCount] = 1;
  task[storage::taskNumber] = 1;
  // ATA drives take the SMART command only with 4F and C2 in the two cylinder registers. A RETURN
  // STATUS answer uses the same registers, and the low one is what lbaMid brings back.
  task[storage::taskCylinderLow] = 0x4F;
  task[storage::taskCylinderHigh] = 0xC2;
  task[storage::taskDriveHead] = 0xA0;
  task[storage::taskCommand] = 0xB0;
  // The 512 bytes are reserved for a status request too, so reading a register behind the header
  // stays inside the buffer.
  std::vector<std::uint8_t> out(storage::sendCmdOutSize + 512);
  std::uint32_t returned = 0;
  const std::uint32_t code =
      length ? storage::ioctlSmartRcvDriveData : storage::ioctlSmartSendDriveCommand;
  // Zero is success for a device's control call.
  if (device->control(code, in, sizeof in, out.data(), static_cast<std::uint32_t>(out.size()), &returned) != 0)
    return false;
  // For a status request the length is 0 and data becomes empty. After READ DATA it is lbaMid that
  // means nothing, being just a byte of the sector, so callers use the one that fits their
  // feature.
  data.assign(out.begin() + storage::sendCmdOutSize, out.begin() + storage::sendCmdOutSize + length);
  // RETURN STATUS answers its registers in place of data.
  lbaMid = out[storage::sendCmdOutSize + storage::taskCylinderLow];
  return true;
}

// The default machine's ATA disks publish what their drives answer: a status (none failing) and the
// SMART data, whose dump joins back to the drive's READ DATA, and reads as skdump reads the drive.
TEST(OsPerformanceInfo, TheDefaultMachinesAtaDisksPublishWhatTheirDrivesAnswer) {
  testsupport::TempWriteDir writeDir{"osperf"};
  inspecttest::DescribedSystem system;
  system.install("");
  XmlObject info(GetOsPerformanceInfo());
  // The pointers lead into info, which must stay alive and unchanged while they are used.
  std::vector<const XmlObject*> status, data;
  for (const XmlObject& child : info.getChildren())
    (child.getAttribute("name") == "FailurePredictData" ? status : data).push_back(&child);
  auto storage = platform::machineStorage();
  ASSERT_TRUE(storage);
  std::vector<const platform::StorageTarget*> ata;
  // Disks that are members of an array are left out of the expected list, as the report is to have
  // no entry for them.
  for (const platform::StorageTarget& t : storage->targets)
    if (t.type == platform::StorageTargetType::Disk && t.ata && !t.arrayMember) ata.push_back(&t);
  ASSERT_FALSE(ata.empty());
  ASSERT_EQ(status.size(), ata.size());
  ASSERT_EQ(data.size(), ata.size());
  // The three lists are matched by position, which holds only while both classes publish the disks
  // in the order of the storage targets. Comparing the instance names shows that status and data
  // belong together; comparing the bytes ties them to the drive.
  for (std::size_t i = 0; i < ata.size(); ++i) {
    SCOPED_TRACE(ata[i]->driveNumber);
    EXPECT_EQ(getPropertyValue(*status[i], "predictFailure"), "No");
    EXPECT_EQ(getPropertyValue(*status[i], "instanceName"), getPropertyValue(*data[i], "instanceName"));
    std::vector<std::uint8_t> read;
    std::uint8_t unused = 0;
    ASSERT_TRUE(smartThroughTheSeam(ata[i]->driveNumber, 0xD0, read, unused));
    EXPECT_EQ(undump(*data[i]), read);
    // The comparison of the bytes above has been made by now, so a host without the tool loses
    // just the second opinion.
    if (!dmidecode::installed("skdump")) continue;
    // What the dump shows, with the drive's identity and thresholds, reads as a drive whose attributes
    // hold. skdump calls grown reallocations "BAD_SECTOR" whatever the thresholds say (a known
    // difference); a failing attribute would read "BAD_ATTRIBUTE_NOW".
    const std::string out = dmidecode::skdumpLoad(ata[i]->ata->identify, undump(*data[i]), ata[i]->ata->thresholds, true);
    const bool sound = out.find("Overall Status: GOOD") != std::string::npos ||
                       out.find("Overall Status: BAD_SECTOR") != std::string::npos;
    EXPECT_TRUE(sound) << out;
    EXPECT_NE(out.find("reallocated-sector-count"), std::string::npos) << out;
  }
}

// A drive past a threshold predicts its failure, as RETURN STATUS says.
TEST(OsPerformanceInfo, ADrivePastItsThresholdPredictsFailure) {
  testsupport::TempWriteDir writeDir{"osperf"};
  inspecttest::DescribedSystem system;
  system.install("");
  // A copy of the machine is changed, never the shared default. The copied targets still point to
  // the same ATA records as the originals, so the disk's record is copied as well before its bytes
  // are written.
  auto failing = std::make_shared<platform::MachineStorage>(*platform::machineStorage());
  platform::StorageTarget* disk = nullptr;
  for (platform::StorageTarget& t : failing->targets)
    if (t.type == platform::StorageTargetType::Disk && t.ata && !disk) disk = &t;
  ASSERT_NE(disk, nullptr);
  auto ata = std::make_shared<platform::StorageAta>(*disk->ata);
  // Attribute 5's normalized value (the first entry, byte 2 + 3) below its threshold.
  ASSERT_GE(ata->smartData.size(), 512u);
  ASSERT_GE(ata->thresholds.size(), 512u);
  // The first entry of both tables must carry the same attribute id, or the value and the
  // threshold written below would belong to different attributes.
  ASSERT_EQ(ata->thresholds[2], ata->smartData[2]);
  // An entry starts at byte 2 with its id; the normalized value is 3 bytes further in the data,
  // and the threshold 1 byte further in the threshold table. The value 1 is then below the
  // threshold 10.
  ata->smartData[2 + 3] = 1;
  ata->thresholds[2 + 1] = 10;
  disk->ata = ata;
  InstalledStorage installed(failing);
  std::vector<std::uint8_t> unusedData;
  std::uint8_t lbaMid = 0;
  // The drive is asked first, so that a wrong prediction further down points to the publishing or
  // the report and not to the changed tables.
  ASSERT_TRUE(smartThroughTheSeam(disk->driveNumber, 0xDA, unusedData, lbaMid));
  EXPECT_EQ(lbaMid, 0xF4) << "the drive itself reports the threshold exceeded";
  XmlObject info(GetOsPerformanceInfo());
  // The changed disk is the first ATA disk among the targets, so its status is expected in the
  // first matching structure.
  const XmlObject* first = info.selectNode("structure[@name='FailurePredictData']");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getPropertyValue(*first, "predictFailure"), "Yes");
}

TEST(OsPerformanceInfo, FailurePredictionPerDiskAndTheVendorBytesItHolds) {
  inspecttest::DescribedSystem system;
  // Two status objects and three data objects are described. Their order in the report is fixed by
  // the order of the queries, so children 0 and 1 are statuses and 2 to 4 are dumps.
  system.wmi(
      "<object class='MSStorageDriver_FailurePredictStatus'>"
      "<property name='InstanceName' type='string' value='SCSI\\Disk&amp;Ven_Orvid\\0_0'/>"
      "<property name='PredictFailure' type='boolean' value='true'/>"
      "<property name='Reason' type='uint32' value='42'/></object>"
      "<object class='MSStorageDriver_FailurePredictStatus'>"
      "<property name='InstanceName' type='string' value='good'/></object>"
      "<object class='MSStorageDriver_FailurePredictData'>"
      "<property name='InstanceName' type='string' value='twenty'/>"
      "<property name='Length' type='uint32' value='20'/>"
      "<property name='VendorSpecific' type='uint8[]' value='" + bytes(20) + "'/></object>"
      // Length claims 512 bytes, the array holds 6: only those are dumped.
      "<object class='MSStorageDriver_FailurePredictData'>"
      "<property name='InstanceName' type='string' value='short'/>"
      "<property name='Length' type='uint32' value='512'/>"
      "<property name='VendorSpecific' type='uint8[]' value='16 65 255 126 32 0'/></object>"
      "<object class='MSStorageDriver_FailurePredictData'>"
      "<property name='InstanceName' type='string' value='none'/>"
      "<property name='Length' type='uint32' value='4294967295'/></object>",
      "root\\wmi");
  XmlObject info(GetOsPerformanceInfo());
  EXPECT_EQ(info.getAttribute("name"), "OsPerfInfo");
  EXPECT_EQ(info.getAttribute("caption"), "Operating System Performance Information");
  ASSERT_EQ(info.childCount(), 5u);
  const XmlObject& failing = info.getChildren()[0];
  EXPECT_EQ(failing.getAttribute("name"), "FailurePredictData");
  EXPECT_EQ(getPropertyValue(failing, "instanceName"), "SCSI\\Disk&Ven_Orvid\\0_0");
  EXPECT_EQ(getPropertyValue(failing, "predictFailure"), "Yes");
  EXPECT_EQ(getPropertyValue(failing, "reason"), "2a");
  // The second object gives nothing but its name, so the prediction and the reason show their
  // defaults.
  EXPECT_EQ(getPropertyValue(info.getChildren()[1], "predictFailure"), "No");
  EXPECT_EQ(getPropertyValue(info.getChildren()[1], "reason"), "0");
  const XmlObject& twenty = info.getChildren()[2];
  EXPECT_EQ(twenty.getAttribute("name"), "SmartOemData");
  // Twenty bytes make one line of 16 and one of 4, and the instance name is the third child. The
  // second line is named by its first and last offset in hex: 16 to 19 is "0010 - 0013".
  ASSERT_EQ(twenty.childCount(), 3u);
  EXPECT_EQ(twenty.getChildren()[1].getAttribute("value"),
            "41 42 43 44   45 46 47 48   49 4A 4B 4C   4D 4E 4F 50     ABCDEFGHIJKLMNOP");
  EXPECT_EQ(twenty.getChildren()[2].getAttribute("name"), "0010 - 0013");
  const XmlObject& held = info.getChildren()[3];
  ASSERT_EQ(held.childCount(), 2u);
  EXPECT_EQ(held.getChildren()[1].getAttribute("name"), "0000 - 0005");
  // The bytes 16, 255 and 0 show as dots in the text column, while 126 is "~" and 32 a real blank.
  // The six bytes come from the array, although Length says 512.
  EXPECT_EQ(held.getChildren()[1].getAttribute("value"), "10 41 FF 7E   20 00     .A.~ .");
  // There is no array here, so no bytes are held and the huge Length leads to no dump line, just
  // the name.
  EXPECT_EQ(info.getChildren()[4].childCount(), 1u);
}

}  // namespace
