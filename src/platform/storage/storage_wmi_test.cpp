#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "dmidecode.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_sim.h"
#include "platform/storage/volume_files.h"
#include "platform/usb/machine_usb.h"
#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"
#include "testsupport.h"

namespace {

using namespace platform;
using devicetreetest::DeviceTreeFixture;

constexpr const char* cimv2 = "root\\cimv2";

std::string textOf(const WmiObject& o, const char* name) {
  const WmiValue* v = o.find(name);
  return v ? v->text : std::string("<none>");
}

std::vector<WmiObject> query(const std::string& wql, std::uint32_t expected = 0) {
  std::vector<WmiObject> result;
  EXPECT_EQ(wmiQuery(cimv2, wql, result), expected) << wql;
  return result;
}

struct StorageWmi : ::testing::Test {
  DeviceTreeFixture machine;
  StorageWmi() {
    installStorageWmiProviders();
    // A described disk object gives way to the tree's.
    WmiObject described;
    described.className = "Win32_DiskDrive";
    described.properties.push_back({"Model", WmiValue{WmiType::String, 0, 0, "described disk", {}, {}, {}}});
    setWmiObjects({{cimv2, {described}}});
  }
  ~StorageWmi() override { setWmiObjects({}); }
};

TEST_F(StorageWmi, DrivesComeFromTheTreeWithTheirPlugAndPlayIds) {
  auto disks = query("select * from Win32_DiskDrive");
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(textOf(disks[0], "Model"), "TESTCO SAS DISK SCSI Disk Device");
  EXPECT_EQ(textOf(disks[0], "DeviceID"), "\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(textOf(disks[0], "PNPDeviceID").substr(0, 10), "SCSI\\DISK&");
  EXPECT_EQ(textOf(disks[1], "InterfaceType"), "USB");
  const WmiValue* caps = disks[1].find("Capabilities");
  ASSERT_TRUE(caps);
  ASSERT_EQ(caps->elements.size(), 3u);
  EXPECT_EQ(caps->elements[2].integer, 7);
  // One class names its subclasses' objects: the disks, the DVD drive and the diskette.
  EXPECT_EQ(query("select * from CIM_MediaAccessDevice").size(), 4u);
  auto key = query("select * from Win32_DiskDrive where InterfaceType = 'USB' and Model like '%Flash%'");
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(query("select * from Win32_DiskDrive where InterfaceType = 'USB' and Model like 'Flash%'").size(), 0u);
  auto floppy = query("select * from Win32_PnPEntity where DeviceID like \"%FLOPPY%\"");
  ASSERT_EQ(floppy.size(), 1u);
  EXPECT_EQ(textOf(floppy[0], "__CLASS"), "Win32_PnPEntity");
  EXPECT_EQ(textOf(floppy[0], "__RELPATH").substr(0, 26), "Win32_PnPEntity.DeviceID=\"");
}

// Each logical disk has a letter of its own: the optical drive takes the first one after the disk's
// volumes (not D: beside a volume D:), and every size is a 64-bit value, whoever's object it is.
TEST(StorageWmiVolumes, LogicalDisksHaveLettersOfTheirOwnAndSizesOfOneType) {
  installStorageWmiProviders();
  storagetest::StorageFixture f;
  f.disk().volumes = {{'C', "System", "NTFS", 214748364800ull, 161061273600ull},
                      {'D', "Data", "NTFS", 385269760000ull, 370000000000ull}};
  f.install();
  std::vector<std::string> letters;
  for (const WmiObject& o : query("select * from Win32_LogicalDisk")) {
    letters.push_back(textOf(o, "DeviceID"));
    for (const char* name : {"Size", "FreeSpace"}) {
      const WmiValue* v = o.find(name);
      if (v != nullptr) {
        EXPECT_EQ(v->type, WmiType::UInt64) << letters.back() << " " << name;
      }
    }
  }
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, (std::vector<std::string>{"A:", "C:", "D:", "E:"}));
  // The optical drive's own object names the letter its logical disk has.
  std::vector<WmiObject> optical = query("select * from Win32_CDROMDrive");
  ASSERT_EQ(optical.size(), 1u);
  EXPECT_EQ(textOf(optical[0], "Drive"), "E:");
  std::vector<WmiObject> data = query("select * from Win32_LogicalDisk where DeviceID = 'D:'");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(data[0].find("Size")->integer), 385269760000ull);
}

// A drive's size is its medium's: an optical drive described empty, a diskette taken out or a tray
// opened leave the drive's letter without a size (the survey's "size N/A"), never a size of 0; the
// optical drive's MediaLoaded follows its medium as it is now.
TEST(StorageWmiVolumes, ADriveWithoutItsMediumHasNoSize) {
  installStorageWmiProviders();
  storagetest::StorageFixture f;
  f.dvd().mediaPresent = false;
  f.install();
  auto size = [](std::uint32_t driveType) -> std::string {
    for (const WmiObject& o : query("select * from Win32_LogicalDisk"))
      if (o.find("DriveType") && o.find("DriveType")->integer == driveType)
        return o.find("Size") ? std::to_string(o.find("Size")->integer) : "<none>";
    return "no drive";
  };
  auto loaded = [] {
    for (const WmiObject& o : query("select * from Win32_CDROMDrive"))
      if (o.find("MediaLoaded")) return o.find("MediaLoaded")->integer ? "loaded" : "empty";
    return "no drive";
  };
  EXPECT_EQ(size(5), "<none>");
  EXPECT_STREQ(loaded(), "empty");
  EXPECT_EQ(size(2), "1474560");
  struct Step {
    MediumChange change;
    const char* floppySize;
  };
  for (const Step& step : {Step{MediumChange::Remove, "<none>"}, Step{MediumChange::Insert, "1474560"}}) {
    ASSERT_TRUE(sim::changeMedium(f.floppy(), step.change));
    EXPECT_EQ(size(2), step.floppySize);
  }
  f.dvd().mediaPresent = true;
  f.dvd().trayOpen = true;
  f.install();
  EXPECT_EQ(size(5), "<none>");
  f.dvd().trayOpen = false;
  f.install();
  EXPECT_EQ(size(5), std::to_string(0x58000ull * 2048));
  EXPECT_STREQ(loaded(), "loaded");
  // The operator takes the disc out: the drive is empty now, whatever the description said.
  ASSERT_TRUE(sim::changeMedium(f.dvd(), MediumChange::Remove));
  EXPECT_STREQ(loaded(), "empty");
  EXPECT_EQ(size(5), "<none>");
}

TEST_F(StorageWmi, AssociationsLinkBusesDevicesAndResources) {
  auto links = query("select * from Win32_DeviceBus");
  bool cardOnBus3 = false;
  for (const WmiObject& o : links)
    if (textOf(o, "Antecedent").find("Win32_Bus.DeviceID=\"PCI_BUS_3\"") != std::string::npos &&
        textOf(o, "Dependent").find("VEN_1F3C") != std::string::npos)
      cardOnBus3 = true;
  EXPECT_TRUE(cardOnBus3);
  // The root port is the same element as bus 3.
  bool bridge = false;
  for (const WmiObject& o : query("select * from Win32_PnPDevice"))
    bridge |= textOf(o, "SameElement").find("PCI_BUS_3") != std::string::npos &&
              textOf(o, "SystemElement").find("DEV_0002") != std::string::npos;
  EXPECT_TRUE(bridge);

  auto entities = query("select * from Win32_PnPEntity where DeviceID like 'PCI\\\\VEN_1F3C%'");
  ASSERT_EQ(entities.size(), 1u);
  std::string card = textOf(entities[0], "__PATH");
  auto resources = query("associators of {" + card + "} where AssocClass = Win32_PNPAllocatedResource");
  std::vector<std::string> classes;
  for (const WmiObject& r : resources) classes.push_back(r.className);
  EXPECT_EQ(classes, (std::vector<std::string>{"Win32_PortResource", "Win32_DeviceMemoryAddress", "Win32_IRQResource"}));
  auto irq = query("associators of {" + card + "} where ResultClass = Win32_IRQResource");
  ASSERT_EQ(irq.size(), 1u);
  EXPECT_EQ(irq[0].find("IRQNumber")->integer, 11);
  auto memory = query("associators of {" + card + "} where ResultClass = Win32_DeviceMemoryAddress");
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory[0].find("StartingAddress")->integer, 0xF7000000);
  // Controllers and their drives.
  auto controllers = query("select * from Win32_SCSIController");
  ASSERT_EQ(controllers.size(), 2u);
  auto drives = query("associators of {" + textOf(controllers[0], "__PATH") + "} where ResultClass = Win32_PnPEntity");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(textOf(drives[0], "DeviceID").substr(0, 5), "SCSI\\");
  EXPECT_EQ(query("select * from Win32_IDEController").size(), 1u);
}

// A SATA function whose second port is a legacy IDE channel is still one controller, over the drives
// of both its ports.
TEST_F(StorageWmi, AFunctionWithALegacyChannelIsOneIdeController) {
  machine.storage->controllers.push_back({"ide", 0, 31, 2, 3, "SATA controller"});
  platform::StorageTarget disk;
  disk.port = 3;
  disk.driveNumber = 2;
  disk.blocks = 1000;
  disk.inquiry = devicetreetest::inquiryOf(0, "ATA", "IDE DISK", false);
  machine.storage->targets.push_back(disk);
  machine.install();
  auto controllers = query("select * from Win32_IDEController");
  ASSERT_EQ(controllers.size(), 1u);
  std::vector<std::string> drives;
  for (const WmiObject& o :
       query("associators of {" + textOf(controllers[0], "__PATH") + "} where ResultClass = Win32_PnPEntity"))
    drives.push_back(textOf(o, "DeviceID").substr(0, textOf(o, "DeviceID").find('\\')));
  // The enumerators: the legacy channel's disk and the AHCI port's DVD drive.
  std::sort(drives.begin(), drives.end());
  EXPECT_EQ(drives, (std::vector<std::string>{"IDE", "SCSI"}));
}

TEST_F(StorageWmi, PathsParseAndNameTheirObjects) {
  auto entities = query("select * from Win32_PnPEntity where DeviceID like 'FDC%'");
  ASSERT_EQ(entities.size(), 1u);
  std::string relative = textOf(entities[0], "__RELPATH");
  auto parsed = parseWmiPath(textOf(entities[0], "__PATH"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->nameSpace, "root\\cimv2");
  EXPECT_EQ(parsed->className, "Win32_PnPEntity");
  ASSERT_EQ(parsed->keys.size(), 1u);
  EXPECT_EQ(parsed->keys[0].second, textOf(entities[0], "DeviceID"));
  WmiObject got;
  ASSERT_EQ(wmiGetObject(cimv2, relative, got), 0u);
  EXPECT_EQ(textOf(got, "DeviceID"), textOf(entities[0], "DeviceID"));
  EXPECT_EQ(wmiGetObject(cimv2, "Win32_PnPEntity.DeviceID=\"NOPE\"", got), wbemNotFound);
  ASSERT_EQ(wmiGetObject(cimv2, "__SystemClass", got), 0u);
  EXPECT_EQ(textOf(got, "__SERVER"), wmiServerName());

  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"Win32_Bus.DeviceID=\"PCI_BUS_0\"", true},
      {"\\\\HOST\\root\\cimv2:Win32_IRQResource.IRQNumber=11", true},
      {"Win32_Thing=@", true},
      {"Win32_Bus.DeviceID=\"PCI_BUS_0", false},
      {"Win32_Bus.DeviceID=", false},
      {".DeviceID=\"x\"", false},
      {"\\\\HOST:Win32_Bus", false},
      {"Win32_Bus.DeviceID=\"a\" trailing", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWmiPath(c.text).has_value(), c.parses) << c.text;
}

TEST_F(StorageWmi, MalformedQueriesAreRefusedWhole) {
  const char* bad[] = {
      "select * from",
      "select * from Win32_Bus where",
      "select * from Win32_Bus where DeviceID like",
      "select * from Win32_Bus where DeviceID = 'open",
      "select * from Win32_Bus where A = 1 and",
      "associators of {Win32_Bus.DeviceID=\"PCI_BUS_0\"",
      "associators of {Win32_Bus.DeviceID=\"PCI_BUS_0} where Color = Red",
      "associators of {\"} where AssocClass = Win32_DeviceBus",
  };
  for (const char* q : bad) {
    std::vector<WmiObject> result;
    std::uint32_t code = wmiQuery(cimv2, q, result);
    EXPECT_TRUE(code == wbemInvalidQuery || code == wbemInvalidObjectPath) << q;
    EXPECT_TRUE(result.empty()) << q;
  }
}

TEST_F(StorageWmi, ObjectTextIsWellFormedCimXml) {
  if (!dmidecode::installed("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  testsupport::TempDir dir;
  std::vector<WmiObject> objects = query("select * from Win32_DiskDrive");
  auto more = query("select * from Win32_PnPEntity");
  objects.insert(objects.end(), more.begin(), more.end());
  WmiObject odd;
  odd.className = "Win32_Odd";
  odd.properties.push_back({"Text", WmiValue{WmiType::String, 0, 0, std::string("a<b&\"c\"\x01", 9), {}, {}, {}}});
  objects.push_back(odd);
  int n = 0;
  for (const WmiObject& o : objects) {
    for (int flags = 0; flags < 4; ++flags) {
      std::string file = dir.file("object" + std::to_string(n++) + ".xml");
      std::ofstream(file) << wmiObjectText(o, flags & 1, flags & 2);
      int status = -1;
      std::string out = dmidecode::runTool({"xmllint", "--noout", file}, &status);
      EXPECT_EQ(status, 0) << out;
    }
  }
  std::string text = wmiObjectText(objects[0], true, true);
  EXPECT_EQ(text.find("__PATH"), std::string::npos);
  EXPECT_NE(text.find("<QUALIFIER NAME=\"key\""), std::string::npos);
  EXPECT_NE(wmiObjectText(objects[0], false, false).find("NAME=\"__PATH\""), std::string::npos);
}

TEST(WmiCom, ApartmentsArePerThreadAndSecurityIsSetOnce) {
  EXPECT_EQ(comInitialize(true), 0);
  EXPECT_EQ(comInitialize(true), comSFalse);
  EXPECT_EQ(comInitialize(false), comChangedMode);
  comUninitialize();
  comUninitialize();
  std::int32_t first = comInitializeSecurity();
  EXPECT_TRUE(first == 0 || first == comTooLate);
  EXPECT_EQ(comInitializeSecurity(), comTooLate);
}

}  // namespace

namespace {

// A disk's volumes are its partitions; the associations lead from a USB disk to its drive letters, as a
// search for the USB keys' letters walks them (identifiers with their backslashes doubled).
TEST_F(StorageWmi, AUsbDisksVolumesLeadToItsDriveLetters) {
  machine.storage->targets[2].volumes = {{'E', "USBKEY", "FAT", 1024000, 1024000, 0, 2000}};
  machine.install();
  auto keys = query("SELECT * FROM Win32_DiskDrive where interfacetype = \"USB\"");
  ASSERT_EQ(keys.size(), 1u);
  std::string id;
  for (char c : textOf(keys[0], "DeviceID")) id += c == '\\' ? std::string("\\\\") : std::string(1, c);
  auto partitions =
      query("ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"" + id + "\"} WHERE ResultClass = Win32_DiskPartition");
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_EQ(textOf(partitions[0], "DeviceID"), "Disk #1, Partition #0");
  auto letters = query("ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"Disk #1, Partition #0\"} WHERE ResultClass = "
                       "Win32_LogicalDisk");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(textOf(letters[0], "DeviceID"), "E:");
  EXPECT_EQ(letters[0].find("DriveType")->integer, 2);
  // The other disks have no volumes, so no partitions.
  EXPECT_EQ(query("select * from Win32_DiskPartition").size(), 1u);
}

// The USB tree of the tests below: a controller with a hub on root port 1 and the key on the hub's port 2.
struct KeyBehindHub {
  std::shared_ptr<const MachineUsb> previous = machineUsb();
  std::shared_ptr<MachineUsb> tree = std::make_shared<MachineUsb>();
  explicit KeyBehindHub(const std::string& key) {
    UsbDevice hub;
    hub.port = 1;
    hub.hub = true;
    hub.hubPorts = 4;
    hub.instanceId = "USB\\VID_1F0A&PID_0102\\1";
    UsbDevice device;
    device.port = 2;
    device.instanceId = key;
    hub.devices.push_back(device);
    UsbController c;
    c.rootPorts = 2;
    c.devices.push_back(hub);
    tree->controllers.push_back(c);
  }
  UsbDevice& hub() { return tree->controllers[0].devices[0]; }
  UsbDevice& key() { return hub().devices[0]; }
  void install() { setMachineUsb(tree); }
  ~KeyBehindHub() { setMachineUsb(previous); }
};

// A USB unit goes with its device: pulled from its port, the key has no disk, no letter, no files and
// its drive does not open, nor does a handle opened before answer; put back, it has them again, in the
// same process.
TEST_F(StorageWmi, AUsbKeyPulledFromItsPortTakesItsDiskAndVolumeWithIt) {
  testsupport::TempWriteDir write{"ostrelusbunit"};
  const std::string device = "USB\\VID_1F0A&PID_0108\\1";
  KeyBehindHub usb(device);
  usb.install();
  // 16 MB with a 12 MB FAT volume, large enough to take files.
  machine.storage->targets[2].blocks = 32768;
  machine.storage->targets[2].volumes = {{'E', "USBKEY", "FAT", 24576 * 512, 24576 * 512, 2048, 24576}};
  machine.storage->targets[2].usbDevice = device;
  machine.install();
  ASSERT_TRUE(setUsbDevicePlugged(device, true));
  std::unique_ptr<Device> held = openDevice("\\\\.\\PHYSICALDRIVE1");
  ASSERT_NE(held, nullptr);
  for (bool plugged : {true, false, true}) {
    ASSERT_TRUE(setUsbDevicePlugged(device, plugged));
    std::vector<std::uint8_t> block(512);
    std::uint32_t done = 0;
    EXPECT_EQ(held->read(0, block.data(), 512, &done), plugged ? 0 : storage::errorDeviceNotConnected) << plugged;
    EXPECT_EQ(held->write(0, block.data(), 512, &done), plugged ? 0 : storage::errorDeviceNotConnected) << plugged;
    std::uint8_t geometry[24];
    EXPECT_EQ(held->control(storage::ioctlDiskGetDriveGeometry, nullptr, 0, geometry, sizeof geometry, &done) == 0,
              plugged)
        << plugged;
    const std::size_t present = plugged ? 1u : 0u;
    EXPECT_EQ(query("SELECT * FROM Win32_DiskDrive where interfacetype = \"USB\"").size(), present) << plugged;
    EXPECT_EQ(query("SELECT * FROM Win32_LogicalDisk where DeviceID = \"E:\"").size(), present) << plugged;
    EXPECT_EQ(writeVolumeFile("\\\\.\\E:\\SSO.DAT", "data", false), plugged);
    EXPECT_EQ(openDevice("\\\\.\\PHYSICALDRIVE1") != nullptr, plugged);
  }
}

// The unit is there only while its device is on its port as the hub walk sees it: a key whose port
// reports no device, one below a hub pulled or reporting none, and one the USB tree does not hold at
// all have no disk, letter or files, and their drive does not open.
TEST_F(StorageWmi, AUsbKeyIsThereOnlyWhileItAndTheHubsAboveItAreOnTheirPorts) {
  testsupport::TempWriteDir write{"ostrelusbunitpath"};
  const std::string device = "USB\\VID_1F0A&PID_0108\\1";
  const struct {
    const char* name;
    std::function<void(KeyBehindHub&)> change;
    bool present;
  } cases[] = {
      {"on its port", [](KeyBehindHub&) {}, true},
      {"its port reports no device", [](KeyBehindHub& u) { u.key().status = 0; }, false},
      {"a failed enumeration", [](KeyBehindHub& u) { u.key().status = 3; }, true},
      {"its hub reports no device", [](KeyBehindHub& u) { u.hub().status = 0; }, false},
      {"its hub pulled", [](KeyBehindHub&) { ASSERT_TRUE(setUsbDevicePlugged("usb\\vid_1f0a&pid_0102\\1", false)); }, false},
      {"not in the tree", [](KeyBehindHub& u) { u.key().instanceId = "USB\\VID_1F0A&PID_0108\\2"; }, false},
  };
  machine.storage->targets[2].blocks = 32768;
  machine.storage->targets[2].volumes = {{'E', "USBKEY", "FAT", 24576 * 512, 24576 * 512, 2048, 24576}};
  machine.storage->targets[2].usbDevice = device;
  machine.install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setUsbDevicePlugged("USB\\VID_1F0A&PID_0102\\1", true));
    KeyBehindHub usb(device);
    c.change(usb);
    usb.install();
    const std::size_t present = c.present ? 1u : 0u;
    EXPECT_EQ(query("SELECT * FROM Win32_DiskDrive where interfacetype = \"USB\"").size(), present);
    EXPECT_EQ(query("SELECT * FROM Win32_LogicalDisk where DeviceID = \"E:\"").size(), present);
    EXPECT_EQ(writeVolumeFile("\\\\.\\E:\\SSO.DAT", "data", false), c.present);
    EXPECT_EQ(openDevice("\\\\.\\PHYSICALDRIVE1") != nullptr, c.present);
  }
}

TEST_F(StorageWmi, AConditionMayAskForInequality) {
  EXPECT_EQ(query("select * from Win32_DiskDrive where InterfaceType != \"USB\"").size(), 1u);
  EXPECT_EQ(query("select * from Win32_DiskDrive where InterfaceType <> 'USB' AND Index != 0").size(), 0u);
  EXPECT_EQ(query("select * from Win32_DiskDrive where Index != 0").size(), 1u);
  query("select * from Win32_DiskDrive where Index ! 0", wbemInvalidQuery);
}

}  // namespace
