/*
 * Looks for drives in three passes: USB tapes among WMI's media access devices, cartridge drives
 * among its disk drives, and optical drives on the numbered CD-ROM paths. Every match becomes a
 * device object that `addIdentified` hands to the component and, once accepted, asks for its
 * discovery element. Tape and optical numbers come from counters shared by the process, so the
 * order in which drives are found and identified decides their numbers and, for tapes, the path
 * they are opened by.
 */
#include "tc/storage/discovery/removablediscovery.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/namedfile.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/setupapidrives.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/opticaldrivetype.h"
#include "tc/storage/removable/rdxtapedevice.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/scsi/scsicdrom.h"
#include "vm/hardware/wmiclass.h"

namespace {

constexpr std::uint32_t descriptorBufferSize = 551;
constexpr std::uint32_t busTypeUsb = platform::storageBusUsb;
constexpr std::uint32_t busTypeSata = 11;
// Ten characters long, the length the model comparison below spells out as a number; the two have
// to change together.
constexpr char rdxModelPrefix[] = "VK RDX USB";

// The device joins the set, is identified, and its element joins the result.
void addIdentified(Device* device, TestComponent& devices, XmlObject& xml) {
  // A device the component does not accept is not asked for its discovery and leaves no element
  // behind.
  if (devices.AddDevice(device)) xml.addChild(XmlObject(device->Discover(false)));
}

// The drive type GET CONFIGURATION gives, through a temporary optical drive on the path; a drive that
// cannot be asked or a damaged definition file leaves it empty, and the identification names the file.
std::string opticalDriveType(const std::string& path) {
  // The probe is local and never joins the component; only the drive type it finds leaves this
  // function.
  IdeCdrom probe("cdrom", false);
  probe.SetDrivePath(path);
  try {
    probe.UpdateOpticalDriveType();
  } catch (const ZunError& error) {
    debugPrint("identifyOpticalDrives - no drive type for %s: %s %s\n", path.c_str(), error.caption.c_str(),
               error.text.c_str());
    // Only the two captions that concern a definition file are noted for the result. Any other
    // error, such as a drive refusing the command, ends with the debug line.
    if (error.caption == unusableFileCaption || error.caption == opticalDefinitionError) noteUnusableFile(error);
    return "";
  }
  return probe.GetOpticalDriveType();
}

}  // namespace

std::optional<StorageDeviceDescriptor> readStorageDeviceDescriptor(const std::uint8_t* reply, std::uint32_t length) {
  // Thirty-two bytes reach to the end of the bus type, four bytes at offset 28. That also covers
  // the three offset fields at 12, 16 and 20, so they need no check of their own.
  if (!reply || length < 32) return std::nullopt;
  StorageDeviceDescriptor d;
  d.busType = platform::readLe32(reply + 28);
  auto text = [&](std::size_t field) -> std::optional<std::string> {
    const std::uint32_t offset = platform::readLe32(reply + field);
    // An offset equal to the length is already outside. In a reply of 64 bytes, 64 gives no text,
    // while 63 still gives one of at most one character.
    if (offset == 0 || offset >= length) return std::nullopt;
    const char* begin = reinterpret_cast<const char*>(reply + offset);
    // The length left in the reply bounds the search for the NUL: a text at 40 in a reply of 50
    // bytes yields at most 10 characters.
    return std::string(begin, strnlen(begin, length - offset));
  };
  d.vendor = text(12);
  d.product = text(16);
  d.revision = text(20);
  return d;
}

void identifyRemovableDrives(XmlObject& xml, TestComponent& devices) {
  identifyUsbTapesAndRdx(xml, devices);
  identifyOpticalDrives(xml, devices);
}

void identifyUsbTapesAndRdx(XmlObject& xml, TestComponent& devices) {
  WmiClass wmi("\\\\.\\root\\cimv2");
  // Without a connection or with a failed query the tapes are passed over without an error. The
  // disk drive query further down is tried independently of this one's outcome.
  if (wmi.isConnected() &&
      wmi.ExecQuery("SELECT * FROM CIM_MediaAccessDevice WHERE DeviceID LIKE \"USBSTOR%\"") == WBEM_S_NO_ERROR) {
    while (wmi.Next()) {
      std::string creationClass;
      // The query also returns USB disks and optical drives, since their classes derive from the
      // same one; the creation class singles out the tapes.
      if (wmi.GetProperty("CreationClassName", creationClass) != WBEM_S_NO_ERROR || creationClass != "Win32_TapeDrive")
        continue;
      if (isSubsystemDisabled("USB_TapeDrives")) continue;
      // The number the tape's own identification is about to take.
      auto* tape = new UsbTape("usbTape");
      // The counter is read afresh for each tape and moves on when `addIdentified` identifies it.
      // With the count at 2, the first tape opens as tape2 and the next as tape3, so
      // identification cannot be put off until after the loop.
      tape->SetDriver(new ScsiDriver(formatString("\\\\.\\tape%u", tapeDriveCounter)));
      addIdentified(tape, devices, xml);
    }
  }
  // Cartridge drives are disks to the system: known by the model text their family begins with.
  if (wmi.isConnected() && wmi.ExecQuery("SELECT * FROM Win32_DiskDrive") == WBEM_S_NO_ERROR) {
    std::int32_t count = 0;
    while (wmi.Next()) {
      std::string model;
      if (wmi.GetProperty("Model", model) != WBEM_S_NO_ERROR || model.compare(0, 10, rdxModelPrefix) != 0) continue;
      if (isSubsystemDisabled("RDX_TapeDrives")) continue;
      auto* drive = new RdxTapeDevice("rdxTape");
      // `count` rises only for drives that are really made, so other disks between them leave no
      // gap in the captions.
      drive->SetCaption(formatString("%s %d", getLocalizedString("RDX Tape Drive").c_str(), ++count));
      drive->SetDescription(model);
      drive->SetModel(model);
      std::string deviceId;
      // A drive whose DeviceID cannot be read is still added, but with neither driver nor device
      // path.
      if (wmi.GetProperty("DeviceID", deviceId) == WBEM_S_NO_ERROR) {
        drive->SetDriver(new ScsiDriver(deviceId));
        drive->SetDevicePath(deviceId);
      }
      addIdentified(drive, devices, xml);
    }
  }
}

void identifyOpticalDrives(XmlObject& xml, TestComponent& devices) {
  if (isSubsystemDisabled("USB_OpticalDrives")) return;
  for (int n = 0; n <= 15; ++n) {
    const std::string path = formatString("%s%d", storage::cdromPrefix, n);
    auto drive = storageio::openStoragePath(path);
    // A number without a drive is passed by, so a gap in the numbering does not end the walk.
    if (!drive) continue;
    // StorageDeviceProperty, PropertyStandardQuery.
    const std::uint8_t query[12] = {};
    std::vector<std::uint8_t> reply(descriptorBufferSize, 0);
    platform::writeLe32(&reply[4], descriptorBufferSize);
    std::uint32_t returned = 0;
    if (!storageio::storageControl(*drive, storage::ioctlStorageQueryProperty, query, sizeof query, reply.data(),
                                   descriptorBufferSize, &returned))
      continue;
    // The count reported by the driver is capped at the buffer size, so the reader's bounds hold
    // even if the driver claims more.
    auto descriptor = readStorageDeviceDescriptor(reply.data(), std::min(returned, descriptorBufferSize));
    if (!descriptor) continue;
    if (descriptor->busType == busTypeUsb) return;
    if (descriptor->busType != busTypeSata) continue;
    // Taken only after the bus checks, so a drive passed by uses up no number.
    const std::int32_t number = ++g_opticalDriveCount;
    std::string model;
    if (descriptor->vendor) {
      debugPrint("vendor=[%s]\n", descriptor->vendor->c_str());
      // Blanks that pad the vendor field stay in the model, followed by this separating one.
      // Without a vendor the model begins directly with the product.
      model = *descriptor->vendor + " ";
    } else {
      debugPrint("no vendor ID available!\n");
    }
    if (descriptor->product) {
      debugPrint("product=[%s]\n", descriptor->product->c_str());
      model += *descriptor->product;
    } else {
      debugPrint("no product ID available!\n");
    }
    auto* cdrom = new ScsiCdrom("cdrom", path);
    cdrom->SetDriveNumber(number);
    cdrom->SetModel(model);
    cdrom->SetFirmware(descriptor->revision.value_or(""));
    cdrom->SetDriveType(opticalDriveType(path));
    addIdentified(cdrom, devices, xml);
  }
}
