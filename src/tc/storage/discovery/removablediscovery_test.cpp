/*
 * Runs the descriptor reader and the removable drive walks against machines put together for each
 * test. A fixture installs a storage tree, `CurrentComponent` supplies an empty component, the
 * walk runs, and the elements it returned are matched with the devices the component now holds.
 * The tape and optical drive counters run on from one test to the next, so expected paths and
 * captions are worked out from the count read just before the walk. Fixtures undo what they
 * installed when they go out of scope, which is why each case builds its own.
 */
#include "tc/storage/discovery/removablediscovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_layout.h"
#include "platform/windows/devicetree_fixture.h"
#include "tc/framework/files/namedfile.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/passthrough/atafixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/removable/opticaldrivetype.h"
#include "tc/storage/removable/rdxtapedevice.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/scsi/scsicdrom.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

// A zeroed reply with nothing but the bus type set. The three text offsets stay 0, which the
// reader takes as absent, until `putText` fills them in. Below 32 bytes the bus type does not fit
// and is left out.
std::vector<std::uint8_t> descriptor(std::uint32_t length, std::uint8_t busType) {
  std::vector<std::uint8_t> d(length, 0);
  if (length >= 32) d[28] = busType;
  return d;
}

// Stores the offset and copies as much of the text as fits. No NUL is written: the zeroed buffer
// supplies it as long as nothing else follows directly. With an empty text only the offset is set,
// so it may point anywhere.
void putText(std::vector<std::uint8_t>& d, std::size_t field, std::uint32_t offset, const std::string& text) {
  platform::writeLe32(&d[field], offset);
  for (std::size_t i = 0; i < text.size() && offset + i < d.size(); ++i) d[offset + i] = static_cast<std::uint8_t>(text[i]);
}

TEST(StorageDeviceDescriptor, TextsEndAtTheirNulOrTheEndOfTheReply) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    std::uint32_t length;  // the bytes the request returned
    bool read;
    std::optional<std::string> vendor, product, revision;
  };
  std::vector<Case> cases;
  {
    auto d = descriptor(64, 11);
    // The texts are packed tightly: six characters from 40 and a NUL put the next at 47, three
    // more and a NUL the last at 51. A reader that missed a NUL would run into the neighbour.
    putText(d, 12, 40, "OSTREL");
    putText(d, 16, 47, "DVD");
    putText(d, 20, 51, "1.B0");
    cases.push_back({"three texts", d, 64, true, "OSTREL", "DVD", "1.B0"});
  }
  {
    // The last text fills the reply to its end without a NUL; the buffer holds more past the reply.
    auto d = descriptor(80, 7);
    // The text covers 40 to 79, but only 50 bytes count as returned, which leaves the ten
    // characters expected.
    putText(d, 16, 40, std::string(40, 'P'));
    cases.push_back({"no NUL before the end of the reply", d, 50, true, std::nullopt, std::string(10, 'P'), std::nullopt});
  }
  {
    auto d = descriptor(64, 11);
    // With a length of 64, offset 64 and the huge one give no text at all. Offset 63 is the last
    // byte and holds a NUL, so that text is present but empty, a difference the optional keeps.
    putText(d, 12, 64, "");
    putText(d, 16, 0xFFFFFFF0u, "");
    putText(d, 20, 63, "");
    cases.push_back({"offsets at and past the end", d, 64, true, std::nullopt, std::nullopt, std::string()});
  }
  // One byte short of the 32 the reader asks for.
  cases.push_back({"too short for the bus type", descriptor(31, 0), 31, false, std::nullopt, std::nullopt, std::nullopt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the returned bytes are handed over, so a sanitizer sees any read past them.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.length]);
    std::memcpy(exact.get(), c.reply.data(), c.length);
    auto d = readStorageDeviceDescriptor(exact.get(), c.length);
    ASSERT_EQ(d.has_value(), c.read);
    // A missing descriptor is the expected outcome in the short case, and there is nothing more to
    // compare.
    if (!d) continue;
    EXPECT_EQ(d->busType, c.reply[28]);
    EXPECT_EQ(d->vendor, c.vendor);
    EXPECT_EQ(d->product, c.product);
    EXPECT_EQ(d->revision, c.revision);
  }
}

// A drive of the walk: its controller's kind, its CDROM number, and whether its descriptor query fails.
struct Drive {
  const char* kind;
  int number;
  bool queryFails = false;
};

// A machine with optical drives only, each on a controller of its own, so that a drive's bus type
// follows from the kind given for it. The tree is complete before it is installed.
struct OpticalTree : storageiotest::Installed {
  testsupport::TempWriteDir write;
  testsupport::TempDir dir;
  std::shared_ptr<platform::MachineStorage> tree = std::make_shared<platform::MachineStorage>();

  explicit OpticalTree(const std::vector<Drive>& drives) {
    std::uint8_t port = 0;
    for (const Drive& d : drives) {
      platform::StorageController controller;
      controller.kind = d.kind;
      controller.port = port;
      tree->controllers.push_back(controller);
      platform::StorageTarget cd;
      // Controller and target have to carry the same port to belong together; the number moves on
      // only after both have used it.
      cd.port = port++;
      cd.type = platform::StorageTargetType::Cdrom;
      cd.driveNumber = d.number;
      cd.blocks = 333000;
      cd.blockSize = 2048;
      cd.removable = true;
      // A standard INQUIRY answer of 36 bytes filled with blanks, with type 5 for an optical
      // drive. Vendor, product and revision go to offsets 8, 16 and 32, and what they leave of
      // their 8, 16 and 4 characters stays blank. Those blanks turn up again in the model expected
      // below.
      cd.inquiry = std::vector<std::uint8_t>(36, ' ');
      cd.inquiry[0] = 5;
      std::memcpy(&cd.inquiry[8], "OSTREL", 6);
      std::memcpy(&cd.inquiry[16], "DVD-ROM DV-28S", 14);
      std::memcpy(&cd.inquiry[32], "1.B0", 4);
      // CD-ROM and DVD-ROM profiles, the CD current.
      cd.configuration = {0, 0, 0, 16, 0, 0, 0, 0x08, 0, 0, 0x03, 8, 0, 0x10, 0, 0, 0, 0x08, 1, 0};
      // The fault is tied to the one control code, so the drive can still be opened and the walk
      // fails at the descriptor query and not before.
      if (d.queryFails) {
        platform::StorageFault fault;
        fault.kind = platform::StorageFault::Kind::Control;
        fault.control = storage::ioctlStorageQueryProperty;
        fault.error = storage::errorIoDevice;
        cd.faults.push_back(fault);
      }
      tree->targets.push_back(cd);
    }
    platform::setMachineStorage(tree);
  }
  // Takes the tree away again, so that the next case or test does not find these drives.
  ~OpticalTree() { platform::setMachineStorage(nullptr); }
};

// Makes an empty component the current one and restores the former at the end. `previous` is
// initialized before the constructor body runs, so it holds the pointer from before the change.
struct CurrentComponent {
  StorageTestComponent component;
  TestComponent* previous = currentTestComponent;
  CurrentComponent() { currentTestComponent = &component; }
  ~CurrentComponent() { currentTestComponent = previous; }
};

// Looking up a missing name with square brackets gives an empty text, the same as an empty
// property. A test that must tell the two apart has to use `count`.
std::map<std::string, std::string> propertiesOf(const XmlObject& element) {
  std::map<std::string, std::string> properties;
  for (const XmlObject* p : element.findChildren("property")) properties[p->getAttribute("name")] = p->getAttribute("value");
  return properties;
}

// The paths of the drives the walk made, in its order; their captions number on from the count.
std::vector<std::string> walk(XmlObject& result) {
  CurrentComponent current;
  // Read before the walk, because captions and the final count are relative to it: with 2 drives
  // counted so far, the first new one is "Optical Drive 3".
  const std::int32_t before = g_opticalDriveCount;
  identifyOpticalDrives(result, current.component);
  std::vector<std::string> paths;
  const auto elements = result.findChildren("device");
  // Every device added must have brought exactly one element, and the other way round.
  EXPECT_EQ(elements.size(), current.component.GetDevices().size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto* cdrom = dynamic_cast<ScsiCdrom*>(current.component.FindDevice(elements[i]->getAttribute("name")));
    if (!cdrom) {
      // The function returns a value, so a fatal assertion cannot be used here. The failure is
      // recorded and the element left out of the paths.
      ADD_FAILURE() << "not an optical drive: " << elements[i]->getAttribute("name");
      continue;
    }
    paths.push_back(cdrom->GetDevicePath());
    EXPECT_EQ(elements[i]->getAttribute("caption"), "Optical Drive " + std::to_string(before + 1 + static_cast<int>(i)));
  }
  // Drives that were passed by must not have used up a number.
  EXPECT_EQ(g_opticalDriveCount, before + static_cast<std::int32_t>(paths.size()));
  return paths;
}

std::string cdrom(int n) { return storage::cdromPrefix + std::to_string(n); }

TEST(OpticalDriveWalk, SataDrivesUntilTheFirstUsbOne) {
  testsupport::TempDir here;
  // Uses the path of the directory declared before it, so the two have to stay in this order; the
  // directory is then also the last to go.
  storageiotest::InDirectory in(here.path);
  struct Case {
    const char* what;
    std::vector<Drive> drives;
    std::vector<std::string> made;
  };
  // In the second row the ATAPI drive is merely passed by, while the USB drive ends the walk, so
  // the SATA drive at number 3 is not made. In the row on gaps the drive at 16 lies just past the
  // last path tried.
  const Case cases[] = {
      {"one SATA drive", {{"sata", 0}}, {cdrom(0)}},
      {"SATA, ATAPI, USB, SATA", {{"sata", 0}, {"ide", 1}, {"usb", 2}, {"sata", 3}}, {cdrom(0)}},
      {"a USB drive first ends the walk", {{"usb", 0}, {"sata", 1}}, {}},
      {"SAS and SCSI buses are passed by", {{"sas", 0}, {"scsi", 1}, {"sata", 2}}, {cdrom(2)}},
      {"no optical drive", {}, {}},
      {"gaps go on; 15 is the last number", {{"sata", 3}, {"sata", 15}, {"sata", 16}}, {cdrom(3), cdrom(15)}},
      {"a failing descriptor query skips its drive", {{"sata", 0, true}, {"sata", 1}}, {cdrom(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built inside the loop, so each case starts from its own drives alone.
    OpticalTree tree(c.drives);
    XmlObject result("<idResult/>");
    EXPECT_EQ(walk(result), c.made);
  }
}

TEST(OpticalDriveWalk, TheDriveCarriesItsDescriptorTextsTypeCapacityAndTests) {
  testsupport::TempDir here;
  storageiotest::InDirectory in(here.path);
  OpticalTree tree({{"sata", 0}});
  XmlObject result("<idResult/>");
  // An assertion, since the next line takes the first element and needs one to be there.
  ASSERT_EQ(walk(result), std::vector<std::string>{cdrom(0)});
  const XmlObject& drive = *result.findChildren("device").front();
  EXPECT_EQ(drive.getAttribute("name"), "cdrom0");
  EXPECT_EQ(drive.getAttribute("class"), "cdrom");
  auto properties = propertiesOf(drive);
  // The vendor text, a blank and the product text, as the descriptor gives them.
  EXPECT_EQ(properties["Model"], "OSTREL   DVD-ROM DV-28S  ");
  EXPECT_EQ(drive.getAttribute("description"), properties["Model"]);
  EXPECT_EQ(properties["Firmware"], "1.B0");
  // The highest profile the drive lists.
  EXPECT_EQ(properties["Type"], "DVD-ROM");
  EXPECT_EQ(properties["capacity"], "635 Mbytes");
  std::vector<std::string> tests;
  for (const XmlObject* test : drive.findChildren("test")) tests.push_back(test->getAttribute("name"));
  // The names are compared in order, so a test added to the drive or moved within its list shows
  // up here.
  EXPECT_EQ(tests, (std::vector<std::string>{"SeqReadTest", "RandReadTest", "cdNoMediaPresentTest", "testUnitReadyTest",
                                             "CdLedTest"}))
      << drive.toString();
}

// A drive-type file that is there but damaged leaves the drive without a type, the drive still made and
// listed, and is named with its line for the identification's result.
TEST(OpticalDriveWalk, ADamagedDriveTypeFileIsNamedForTheIdentification) {
  testsupport::TempDir here;
  storageiotest::InDirectory in(here.path);
  OpticalTree tree({{"sata", 0}});
  // Called for its effect alone: notes left over from earlier tests are taken away, so that those
  // read at the end stem from this walk.
  takeUnusableFileNotes();
  testsupport::writeTextFile(opticalDefinitionFile, "CD=8\nDVD 16\n");
  XmlObject result("<idResult/>");
  ASSERT_EQ(walk(result), std::vector<std::string>{cdrom(0)});
  // No type at all, in contrast to the "CDROM" given to a drive that merely does not answer: a
  // damaged file is not covered up by a default.
  EXPECT_EQ(propertiesOf(*result.findChildren("device").front())["Type"], "");
  std::vector<std::string> named;
  for (const ZunError& note : takeUnusableFileNotes()) named.push_back(note.caption + ": " + note.text);
  EXPECT_EQ(named, std::vector<std::string>{std::string(opticalDefinitionError) + ": driveTypes.txt: malformed at line 2"});
}

// A drive whose descriptor points past its reply and whose product text runs to the reply's end, with
// more in the buffer behind it.
class DamagedDescriptorDrive : public platform::Device {
 public:
  int control(std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    // Nothing but the descriptor query is answered. The request for the drive's configuration
    // therefore fails, which the type expected in the test relies on.
    if (code != storage::ioctlStorageQueryProperty) return storage::errorInvalidFunction;
    // Everything behind the first 40 bytes is 'P', up to the end of the caller's buffer, so a text
    // read beyond the reply would come out too long instead of stopping at a NUL. The caller's
    // buffer must hold at least those 40 bytes.
    std::vector<std::uint8_t> d(outSize, 'P');
    std::fill(d.begin(), d.begin() + 40, 0);
    platform::writeLe32(&d[12], 60);  // the vendor at the reply's end
    // From offset 40 to the 60 bytes reported as returned makes the twenty characters the test
    // expects. The revision offset stays 0, so there is no revision.
    platform::writeLe32(&d[16], 40);
    d[28] = 11;
    std::memcpy(out, d.data(), outSize);
    *returned = 60;
    return 0;
  }
};

TEST(OpticalDriveWalk, ADamagedDescriptorGivesTextsBoundedByTheReply) {
  testsupport::TempDir here;
  storageiotest::InDirectory in(here.path);
  OpticalTree tree({});
  // The storage tree is empty, so the path is served by this registration alone. The factory makes
  // a new drive every time it is called.
  platform::registerDevice(cdrom(0), [](int&) { return std::make_unique<DamagedDescriptorDrive>(); });
  XmlObject result("<idResult/>");
  std::string log = testsupport::debugOutputOf([&] { EXPECT_EQ(walk(result), std::vector<std::string>{cdrom(0)}); });
  // Withdrawn before the first assertion that could leave the test, so the damaged drive does not
  // stay behind for later ones.
  platform::registerDevice(cdrom(0), nullptr);
  ASSERT_EQ(result.findChildren("device").size(), 1u);
  auto properties = propertiesOf(*result.findChildren("device").front());
  // The vendor is absent, so the model is the product alone, without a blank in front.
  EXPECT_EQ(properties["Model"], std::string(20, 'P'));
  // `count` shows that an empty firmware text leaves the property out altogether, which a lookup
  // by name could not.
  EXPECT_EQ(properties.count("Firmware"), 0u);
  // A drive that does not answer GET CONFIGURATION is a CD-ROM drive.
  EXPECT_EQ(properties["Type"], "CDROM");
  EXPECT_NE(log.find("no vendor ID available!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("product=[" + std::string(20, 'P') + "]\n"), std::string::npos) << log;
}

// USB tape drives, from WMI's media access devices: the device tree's tape drives behind the USB
// controller and the SAS card.
struct TapeTree : storageiotest::Installed, devicetreetest::DeviceTreeFixture {
  testsupport::TempWriteDir write;
  // Tapes numbered from the count the next one will be opened by.
  TapeTree(int usbTapes, int sasTapes) {
    // The walk opens each tape by the current count, which earlier tests may have raised.
    // Numbering from 0 would then leave the walk opening paths without a tape.
    int number = static_cast<int>(tapeDriveCounter);
    for (int i = 0; i < usbTapes + sasTapes; ++i) {
      platform::StorageTarget tape;
      tape.type = platform::StorageTargetType::Tape;
      // The USB tapes come first, on the USB controller's port 2; the rest sit on the SAS card's
      // port 1.
      tape.port = i < usbTapes ? 2 : 1;
      tape.target = static_cast<std::uint8_t>(4 + i);
      tape.driveNumber = number++;
      tape.removable = true;
      tape.inquiry = devicetreetest::inquiryOf(1, "TESTCO", "DAT TAPE", true);
      storage->targets.push_back(tape);
    }
    // Only after all tapes are in the tree, so that what gets installed includes them.
    install();
  }
};

TEST(UsbTapeWalk, TheUsbTapeDrivesOfWmiEachOnTheTapePathOfTheCount) {
  struct Case {
    const char* what;
    int usbTapes, sasTapes;
    std::size_t made;
  };
  // The third row depends on the query asking for USB storage ids only, the fourth on the check of
  // the creation class, since the USB disk passes the query but is no tape.
  const Case cases[] = {
      {"one USB tape", 1, 0, 1},
      {"two USB tapes", 2, 0, 2},
      {"a tape behind the SAS card is the port walk's", 0, 1, 0},
      {"a USB disk, an optical drive and a diskette, no tape", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TapeTree tree(c.usbTapes, c.sasTapes);
    CurrentComponent current;
    XmlObject result("<idResult/>");
    const std::uint32_t before = tapeDriveCounter;
    identifyUsbTapesAndRdx(result, current.component);
    const auto elements = result.findChildren("device");
    ASSERT_EQ(elements.size(), c.made) << result.toString();
    EXPECT_EQ(current.component.GetDevices().size(), c.made);
    EXPECT_EQ(tapeDriveCounter, before + c.made);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto* tape = dynamic_cast<UsbTape*>(current.component.FindDevice(elements[i]->getAttribute("name")));
      ASSERT_NE(tape, nullptr);
      ASSERT_NE(tape->GetDriver(), nullptr);
      // The path takes the count as it was, the caption the number after it: with the count at 2,
      // the drive on tape2 is called "Tape Drive 3".
      EXPECT_EQ(tape->GetDriver()->GetDevicePath(), "\\\\.\\tape" + std::to_string(before + i));
      EXPECT_EQ(elements[i]->getAttribute("class"), "usbTape");
      // The drive answered INQUIRY on that path: its model names it.
      EXPECT_EQ(elements[i]->getAttribute("caption"),
                "Tape Drive " + std::to_string(before + 1 + i) + " - TESTCO DAT TAPE");
    }
  }
}

// Cartridge drives among the disk drives: the fixture's SAS disk and USB key, and these disks after them.
struct CartridgeWalkTree : storageiotest::Installed, devicetreetest::DeviceTreeFixture {
  testsupport::TempWriteDir write;
  struct Disk {
    std::uint8_t port;  // 2 the USB controller, 1 the SAS card
    const char* product;
  };
  explicit CartridgeWalkTree(const std::vector<Disk>& disks) {
    // Disk numbers 0 and 1 belong to the fixture's own two disks, so the first one added here is
    // PHYSICALDRIVE2.
    int number = 2;
    for (const Disk& d : disks) {
      platform::StorageTarget disk;
      disk.port = d.port;
      disk.target = static_cast<std::uint8_t>(4 + number);
      disk.driveNumber = number++;
      disk.blocks = 2000000;
      disk.removable = true;
      // The bus adds its part to the model text: vendor "VK" and product "RDX" behind the USB
      // controller read "VK RDX USB Device", which begins with the prefix the walk looks for.
      disk.inquiry = devicetreetest::inquiryOf(0, "VK", d.product, true);
      storage->targets.push_back(disk);
    }
    install();
  }
};

std::string physicalDrive(int n) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(n); }

TEST(RdxDriveWalk, TheDiskDrivesWhoseModelBeginsWithTheCartridgePrefix) {
  struct Case {
    const char* what;
    std::vector<CartridgeWalkTree::Disk> disks;
    std::vector<std::string> paths;  // of the drives made, in order
  };
  // In the third row the flash disk takes number 2, so the cartridge drives are found on 3 and 4,
  // while their captions still count 1 and 2. "RDX 2" shares only "VK RDX " with the prefix and is
  // turned down.
  const Case cases[] = {
      {"no cartridge drive among the SAS disk and the USB key", {}, {}},
      {"one cartridge drive", {{2, "RDX"}}, {physicalDrive(2)}},
      {"two, among other disks", {{2, "FLASH"}, {2, "RDX"}, {2, "RDX"}}, {physicalDrive(3), physicalDrive(4)}},
      {"the first seven characters alike, then others", {{2, "RDX 2"}}, {}},
      {"behind the SAS card the model says SCSI", {{1, "RDX"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartridgeWalkTree tree(c.disks);
    // The count starts again in every call.
    for (int call = 0; call < 2; ++call) {
      // A component of its own for each call, so the devices of the first call are not counted
      // among those of the second.
      CurrentComponent current;
      XmlObject result("<idResult/>");
      identifyUsbTapesAndRdx(result, current.component);
      const auto elements = result.findChildren("device");
      ASSERT_EQ(elements.size(), c.paths.size()) << result.toString();
      EXPECT_EQ(current.component.GetDevices().size(), c.paths.size());
      for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlObject& element = *elements[i];
        auto* rdx = dynamic_cast<RdxTapeDevice*>(current.component.FindDevice(element.getAttribute("name")));
        ASSERT_NE(rdx, nullptr) << element.toString();
        ASSERT_NE(rdx->GetDriver(), nullptr);
        EXPECT_EQ(rdx->GetDriver()->GetDevicePath(), c.paths[i]);
        EXPECT_EQ(element.getAttribute("name"), "rdxTape" + std::to_string(i));
        EXPECT_EQ(element.getAttribute("class"), "rdxTape");
        // Captions count from 1 and device names from 0, so the first drive is "RDX Tape Drive 1"
        // under the name rdxTape0.
        EXPECT_EQ(element.getAttribute("caption"), "RDX Tape Drive " + std::to_string(i + 1));
        EXPECT_EQ(element.getAttribute("description"), "VK RDX USB Device");
        auto properties = propertiesOf(element);
        EXPECT_EQ(properties["Model"], "VK RDX USB Device");
        EXPECT_EQ(properties["DevicePath"], c.paths[i]);
        // Answered by the drive on that path.
        EXPECT_EQ(properties["Firmware"], "1.00");
        EXPECT_EQ(properties["capacity"], "1.02 Gbytes");
        EXPECT_EQ(element.findChildren("test").size(), 1u);
      }
    }
  }
}

TEST(RemovableDriveStep, SwitchedOffTheWalksMakeNoDrive) {
  // The switches come from a configuration given to a process started for this test, so the other
  // tests keep their walks switched on.
  storagetest::inFreshProcess(
      "<diagConfig><tc name=\"libdiskbench.so\"><disabledSubsystem>USB_OpticalDrives</disabledSubsystem>"
      "<disabledSubsystem>USB_TapeDrives</disabledSubsystem><disabledSubsystem>RDX_TapeDrives</disabledSubsystem>"
      "</tc></diagConfig>",
      [](const std::string&) {
        {
          // Kept in a block of its own because its destructor clears the machine's storage; ending
          // any later, it would take away the tree installed below.
          OpticalTree tree({{"sata", 0}});
          XmlObject result("<idResult/>");
          EXPECT_TRUE(walk(result).empty());
        }
        // A tape and a cartridge drive are really present, so an empty result is owed to the
        // switches and not to a lack of drives.
        TapeTree tree(1, 0);
        platform::StorageTarget cartridge;
        cartridge.port = 2;
        cartridge.target = 9;
        cartridge.driveNumber = 2;
        cartridge.blocks = 2000000;
        cartridge.removable = true;
        cartridge.inquiry = devicetreetest::inquiryOf(0, "VK", "RDX", true);
        tree.storage->targets.push_back(cartridge);
        // The constructor has already installed the tree once; the cartridge drive was added
        // afterwards and needs a second call.
        tree.install();
        CurrentComponent current;
        XmlObject result("<idResult/>");
        identifyUsbTapesAndRdx(result, current.component);
        EXPECT_TRUE(result.findChildren("device").empty()) << result.toString();
      });
}

}  // namespace
