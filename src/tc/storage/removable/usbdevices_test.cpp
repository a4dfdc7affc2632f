/*
 * Checks the USB disk, diskette and tape through what they show outside: discovery elements, saved
 * records, copies and driver ownership. Two helpers do the shared work, one identifying a device
 * into a fresh element and one saving and restoring it through memory. Where a device has to
 * answer, the fixture supplies a simulated drive and the ScsiDriver is opened on its port. Disks
 * and diskettes get drivers that live on the stack, whereas tapes must get theirs from new because
 * they delete them.
 */
#include "tc/storage/removable/usbdevices.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/scsidriver.h"

namespace {

// Turns a ZunError into a test failure with its caption and text. The element is still returned
// with whatever was written before the error, so later checks run and show how far it got.
XmlObject identified(Device& device, bool catalogOnly = false) {
  XmlObject element;
  element.setName("device");
  try {
    device.DoID(element, catalogOnly);
  } catch (const ZunError& e) {
    ADD_FAILURE() << e.caption << ": " << e.text;
  }
  return element;
}

// The restored object starts from the default constructor, so a value that matches the original
// has come through the record. The original is not const because Serialize serves both directions
// and is a non-const method.
template <typename T>
T roundTrip(T& original) {
  optstream out;
  original.Serialize(out, true, 0);
  iptstream in(out.buffer(), iptstream::memory);
  T restored;
  restored.Serialize(in, false, 0);
  return restored;
}

TEST(UsbFloppy, CaptionCapacityAndItsSixMediaTests) {
  // The access tests size themselves on the drive: a simulated one answers.
  csmitest::CsmiFixture f;
  // Declared outside the loop so that it outlives both diskettes, which use it without freeing it.
  ScsiDriver port(csmitest::portPath);
  // Two numbers show that the caption follows the number that was set and is not a constant.
  for (std::uint32_t number : {1u, 2u}) {
    USBFloppy floppy("usbFloppy");
    floppy.SetDriver(&port);
    floppy.SetFloppyNumber(number);
    floppy.SetModel("TEAC USB Floppy");
    floppy.SetVendor("TEAC");
    // A caption set beforehand must be replaced by the one DoID builds, in the object as well as
    // in the element.
    floppy.SetCaption("whatever the discovery said");
    XmlObject element = identified(floppy);
    EXPECT_EQ(element.getAttribute("caption"), "USB Diskette " + std::to_string(number));
    EXPECT_EQ(floppy.GetCaption(), "USB Diskette " + std::to_string(number));
    EXPECT_EQ(element.getAttribute("class"), "Diskette");
    EXPECT_EQ(element.getAttribute("description"), "TEAC USB Floppy");
    EXPECT_EQ(getPropertyValue(element, "capacity"), "1.44 Mbytes");
    EXPECT_EQ(getPropertyValue(element, "Vendor"), "TEAC");
    std::vector<std::string> tests;
    // Properties are children of the element too, so the tests are picked out by their element
    // name.
    for (const XmlObject& child : element.getChildren())
      if (child.getName() == "test") {
        tests.push_back(child.getAttribute("name"));
        EXPECT_EQ(child.getAttribute("requiresMedia"), "1") << tests.back();
      }
    // Compares order as well as content: the tests must come out in table order.
    EXPECT_EQ(tests, (std::vector<std::string>{"SeqReadTest", "BflyReadTest", "RandReadTest", "SeqRwrcTest",
                                               "BflyRwrcTest", "RandRwrcTest"}));
    // A second identification replaces the tests, it does not add to them.
    identified(floppy);
    // Six and not twelve: a test added under a name already present takes the place of the earlier
    // one.
    EXPECT_EQ(floppy.GetTests().size(), 6u);
  }
}

TEST(UsbFloppy, RestoredWithItsTextsAndNumber) {
  USBFloppy floppy("usbFloppy");
  floppy.SetFloppyNumber(3);
  floppy.SetModel("Model");
  floppy.SetVendor("Vendor");
  // Goes through the record, unlike the copy made further down, which is why the texts and the
  // number survive here.
  USBFloppy restored = roundTrip(floppy);
  EXPECT_EQ(restored.GetFloppyNumber(), 3u);
  EXPECT_EQ(restored.GetModelText(), "Model");
  EXPECT_EQ(restored.GetVendor(), "Vendor");
  // A copy keeps the base only.
  USBFloppy copy(floppy);
  EXPECT_EQ(copy.GetFloppyNumber(), 0u);
  EXPECT_EQ(copy.GetVendor(), "");
}

TEST(UsbDisk, DiscoveryElement) {
  // No driver is set: the element is built from stored values alone. LUN 3 differs from the zero
  // bus and target ids, so a mix-up would show.
  USBDisk disk("usbDisk", nullptr, 0, 0, 3, nullptr);
  disk.SetDriveNumber(2);
  XmlObject element;
  element.setName("device");
  disk.ToXml(element, false);
  EXPECT_EQ(element.getAttribute("class"), "scsiDisk");
  EXPECT_EQ(element.getAttribute("caption"), "USB Drive 2");
  EXPECT_EQ(element.getAttribute("category"), "Storage|Hard Drive(s)");
  // The model is empty, so the generic text stands in for it.
  EXPECT_EQ(element.getAttribute("description"), "USB Disk On Key");
  std::vector<std::string> names;
  // Collects the property names in the order written, so a missing, extra or moved property fails
  // the comparison.
  for (const XmlObject& child : element.getChildren()) names.push_back(child.getAttribute("name"));
  // No serial number, no property for it; the others even when empty.
  EXPECT_EQ(names, (std::vector<std::string>{"Vendor", "ScsiLun", "capacity"}));
  EXPECT_EQ(getPropertyValue(element, "ScsiLun"), "3");
  EXPECT_EQ(std::string(disk.GetClassName()), "USBDisk");
}

// The capacity is the one text a USB disk fills; a saved disk comes back with its block record only.
TEST(UsbDisk, CapacityFromTheDriveAndNotRestored) {
  csmitest::CsmiFixture f;
  ScsiDriver port(csmitest::portPath);
  USBDisk disk("usbDisk", nullptr, 0, 0, 0, nullptr);
  disk.SetDriver(&port);
  // The simulated drive reports 1000 blocks of 512 bytes, which makes 512000.
  EXPECT_EQ(disk.UpdateCapacity(), 1000u * 512u);
  XmlObject element;
  element.setName("device");
  disk.ToXml(element, false);
  const std::string capacity = getPropertyValue(element, "capacity");
  EXPECT_EQ(capacity, disk.GetCapacityText());
  // Without this check, two empty texts would pass the comparison above.
  EXPECT_FALSE(capacity.empty());
  // A restored driver would be the restorer's to free: the record is saved without one.
  disk.SetDriver(nullptr);
  // The original held a capacity text at this point, so the empty one found below shows that the
  // record leaves it out.
  USBDisk restored = roundTrip(disk);
  XmlObject again;
  again.setName("device");
  restored.ToXml(again, false);
  EXPECT_EQ(getPropertyValue(again, "capacity"), "");
  EXPECT_EQ(getPropertyValue(again, "Vendor"), "");
  EXPECT_EQ(again.getAttribute("description"), "USB Disk On Key");
}

TEST(UsbDisk, MadeFromAnIdentifiedScsiDevice) {
  ScsiDriver driver("\\\\.\\PhysicalDrive5");
  ScsiDevice adapter("adapter", nullptr, nullptr, 0, 7, 0, nullptr, false);
  std::uint8_t address[ScsiDevice::addressSize];
  // Fills the address with 1, 2, 3 and so on, so a dropped or shifted byte changes the comparison.
  for (std::size_t n = 0; n < sizeof address; ++n) address[n] = static_cast<std::uint8_t>(n + 1);
  ScsiDevice identifiedDevice("usbKey", &driver, &adapter, 1, 2, 3, address, false);
  // Set to true first, so the false expected at the end proves that the factory clears it.
  identifiedDevice.SetIsTestDevice(true);
  // The pointer frees the disk, while driver and adapter are stack objects that the disk must
  // leave alone.
  std::unique_ptr<USBDisk> disk(USBDisk::CreateFromScsiDevice(identifiedDevice));
  EXPECT_EQ(disk->GetDriver(), &driver);
  EXPECT_EQ(disk->GetAdapter(), &adapter);
  // Three different ids, so swapped arguments would be noticed.
  EXPECT_EQ(std::vector<int>({disk->GetBusID(), disk->GetDevID(), disk->GetLun()}), std::vector<int>({1, 2, 3}));
  // Stops the test on null, because the next check reads through the pointer.
  ASSERT_NE(disk->GetAddress(), nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(disk->GetAddress(), disk->GetAddress() + sizeof address),
            std::vector<std::uint8_t>(address, address + sizeof address));
  EXPECT_FALSE(disk->IsTestDevice());
}

TEST(UsbTape, EveryIdentificationTakesTheNextTapeNumber) {
  csmitest::CsmiFixture f;
  // The counter is global to the process; setting it makes the expected numbers independent of
  // tests that ran earlier.
  tapeDriveCounter = 1;  // one SCSI tape numbered before
  UsbTape tape("usbTape");
  // Allocated with new because the tape's destructor deletes it.
  tape.SetDriver(new ScsiDriver(csmitest::portPath));
  XmlObject first = identified(tape);
  EXPECT_EQ(tape.GetTapeNumber(), 2u);
  EXPECT_EQ(first.getAttribute("class"), "usbTape");
  EXPECT_EQ(first.getAttribute("description"), "USB Tape Drive");
  EXPECT_EQ(first.getAttribute("caption"), "Tape Drive 2 - ATA OSTREL SATA500");
  identified(tape);
  EXPECT_EQ(tape.GetTapeNumber(), 3u);
  // A catalog run takes a number as well, although its caption does not show one: the three runs
  // give 2, 3 and 4.
  XmlObject catalog = identified(tape, true);
  EXPECT_EQ(catalog.getAttribute("caption"), "USB Tape Drive");
  EXPECT_EQ(tapeDriveCounter, 4u);
  UsbTape restored = roundTrip(tape);
  // Restoring brings back the saved 4 and takes no new number from the counter.
  EXPECT_EQ(restored.GetTapeNumber(), 4u);
}

TEST(UsbTape, ACopyAndItsTapeEachFreeTheirOwnDriver) {
  // Under the sanitizer a driver freed twice, or left behind, fails the run.
  auto* tape = new UsbTape("usbTape");
  tape->SetDriver(new ScsiDriver("\\\\.\\tape0"));
  auto* copy = tape->Clone();
  // Has to hold before the driver is dereferenced below.
  ASSERT_NE(copy->GetDriver(), nullptr);
  EXPECT_NE(copy->GetDriver(), tape->GetDriver());
  EXPECT_EQ(copy->GetDriver()->GetDevicePath(), "\\\\.\\tape0");
  // Assignment makes a third driver, which this stack object frees when the test ends.
  UsbTape assigned;
  assigned.Assign(*tape);
  EXPECT_EQ(assigned.GetDriver()->GetDevicePath(), "\\\\.\\tape0");
  // The original goes first, so the copy must still have a valid driver of its own to free.
  delete tape;
  delete copy;
}

}  // namespace
