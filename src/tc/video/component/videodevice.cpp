/*
 * Turns one video controller's identity into property rows, a stream record and the calibration
 * state that screen tests consult. Setters fill the fields first; DoID then writes rows for those
 * that have a value, reads two switches from diagconfig.xml and adds the DirectX tests. Serialize
 * carries the switches along, so a restored device has them without reading the configuration
 * again. IsCalibrateMode copies the device's identity pair into process-wide variables.
 */
#include "tc/video/component/videodevice.h"

#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/video/component/videoproperties.h"
#include "tc/video/component/videomodes.h"
#include "tc/video/discovery/videoinformation.h"
#include "vm/hardware/dvm.h"

ZUN_REGISTER_PERSISTENT(VideoDevice);

// Both start at 0, and a later IsCalibrateMode call on another device replaces them.
std::uint32_t currentControllerIdentity = 0;
std::uint32_t currentSubsystemIdentity = 0;

namespace {

void serializeText(ptstream& stream, bool storing, std::string& text) {
  if (storing)
    stream.output().writeString(text);
  else
    stream.input().readString(text);
}

void serializeList(ptstream& stream, bool storing, std::list<std::string>& list) {
  if (storing) {
    stream.output().writeStringList(list);
  } else {
    // Emptied first so that names the device already holds cannot end up beside the ones read.
    list.clear();
    stream.input().readStringList(list);
  }
}

void serializeFlag(ptstream& stream, bool storing, bool& flag) {
  if (storing)
    stream.output().writeByte(flag ? 1 : 0);
  else
    flag = stream.input().readByte() != 0;
}

void serializeByte(ptstream& stream, bool storing, std::uint8_t& value) {
  if (storing)
    stream.output().writeByte(value);
  else
    value = stream.input().readByte();
}

void serializeWord(ptstream& stream, bool storing, std::uint16_t& value) {
  // The cast only suits the signed writer and keeps the bits: 0xFFFF goes out as -1 and is 65535
  // again when read as unsigned.
  if (storing)
    stream.output().writeInt16(static_cast<std::int16_t>(value));
  else
    value = stream.input().readUInt16();
}

void serializeDword(ptstream& stream, bool storing, std::uint32_t& value) {
  if (storing)
    stream.output().writeInt32(static_cast<std::int32_t>(value));
  else
    value = stream.input().readUInt32();
}

}  // namespace

// Rebuilds the object in place through the copy constructor, so a newly added member is copied
// without a change here. An object of another type leaves this one untouched. The self check is
// essential: without it the destructor would destroy the source before it is copied.
void VideoDevice::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const VideoDevice*>(&other);
  if (!source || source == this) return;
  this->~VideoDevice();
  new (this) VideoDevice(*source);
}

// The last four arguments share one type, so the compiler accepts them in a wrong order: vendor,
// device, sub vendor, subsystem. Neither the bus text nor the controller and subsystem identities
// are derived from these numbers; they have setters of their own.
void VideoDevice::SetPciIdentity(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t vendorId,
                                 std::uint16_t deviceId, std::uint16_t subVendorId, std::uint16_t subsystemId) {
  pciBus = bus;
  pciDevice = device;
  pciFunction = function;
  pciVendorId = vendorId;
  pciDeviceId = deviceId;
  pciSubVendorId = subVendorId;
  pciSubsystemId = subsystemId;
}

void VideoDevice::AddSoftwareVideoMode(const std::string& modeName) {
  for (const std::string& listed : modeList)
    if (listed == modeName) return;
  debugPrint("AddSoftwareVideoMode %s\n", modeName.c_str());
  modeList.push_back(modeName);
}

// Although const, each call writes the globals, even when the answer is false, so calling it just
// to look at the flag also changes the current controller.
bool VideoDevice::IsCalibrateMode() const {
  currentControllerIdentity = controllerIdentity;
  currentSubsystemIdentity = subsystemIdentity;
  return calibrate;
}

void VideoDevice::DoID(XmlObject& xml, bool catalog) {
  xml.setStringAttribute("class", "Graphics");
  xml.setStringAttribute("category", getLocalizedString("Graphics"));
  const std::string caption = getLocalizedString("Video Device");
  SetCaption(caption);
  if (catalog) {
    xml.setStringAttribute("caption", caption);
    xml.setStringAttribute("description", caption);
    for (const std::string& name : softwareVideoModeNames()) modeList.push_back(name);
  }

  videoproperty::text(xml, "VesaVersion", "VESA version", vesaVersion, videoproperty::techDetail);
  videoproperty::text(xml, "CardOEM", "OEM Manufacturer", cardOem);
  videoproperty::text(xml, "Vendor", "Vendor", vendor);
  videoproperty::text(xml, "ProductName", "Product name", productName);
  videoproperty::text(xml, "AGPSpeed", "AGP Speed", agpSpeed);
  videoproperty::text(xml, "PCIExpressSpeed", "PCI Express Speed", pciExpressSpeed);
  videoproperty::text(xml, "AIMCard", "AIM Card", aimCard);
  videoproperty::text(xml, "BusInfo", "Bus Information", busInfo);
  if (dvmIsFactory()) videoproperty::text(xml, "hwPath", "Hardware path", hardwarePath);
  videoproperty::text(xml, "ProductRevision", "Product revision", productRevision, videoproperty::techDetail);
  videoproperty::text(xml, "RevisionId", "Revision ID", revisionId, videoproperty::techDetail);
  videoproperty::text(xml, "Memory", "Memory", memory);
  videoproperty::text(xml, "Memory", "Frame Buffer Memory", frameBufferMemory);
  videoproperty::text(xml, "Firmware", "Firmware", firmware);
  videoproperty::text(xml, "MonitorManufacturer", "Monitor Manufacturer", monitorManufacturer);
  videoproperty::text(xml, "MonitorID", "Monitor ID", monitorId, videoproperty::techDetail);
  videoproperty::text(xml, "MonitorSerial", "Monitor serial number", monitorSerial, videoproperty::techDetail);
  videoproperty::text(xml, "MonitorYear", "Year Manufactured", monitorYear, videoproperty::techDetail);
  videoproperty::text(xml, "MonitorWeek", "Week Manufactured", monitorWeek, videoproperty::techDetail);
  videoproperty::text(xml, "MonitorSyncSignal", "Synchronization signal type", monitorSyncSignal, videoproperty::techDetail);
  videoproperty::text(xml, "MonitorHorizontal", "Horizontal dimension (max)", monitorHorizontal, videoproperty::techDetail);
  videoproperty::text(xml, "MonitorVertical", "Vertical dimension (max)", monitorVertical, videoproperty::techDetail);
  videoproperty::text(xml, "Gamma", "Gamma", gamma, videoproperty::techDetail);
  // An ID of 0 gives no row, and others are padded to four digits: 0x0DD8 is shown as "0DD8".
  videoproperty::id(xml, "vendorID", "Vendor ID", pciVendorId);
  videoproperty::id(xml, "deviceID", "Device ID", pciDeviceId);
  videoproperty::id(xml, "subVendorID", "Sub Vendor ID", pciSubVendorId);
  videoproperty::id(xml, "subsystemID", "Subsystem ID", pciSubsystemId);
  videoproperty::text(xml, "slotNumber", "Slot Number", slotNumber, videoproperty::techDetail);
  videoproperty::text(xml, "expansionSlotName", "Expansion Slot Name", expansionSlotName, videoproperty::techDetail);
  videoproperty::text(xml, "BiosRevision", "BIOS Revision", biosRevision, 0, false);

  // Cleared before the file is looked at, so a repeated discovery drops a switch whose file or
  // entry has gone since.
  calibrate = false;
  saveScreen = false;
  if (isReadableFile("diagconfig.xml")) {
    XmlObject config;
    config.loadFromFile("diagconfig.xml");
    // The file name is relative, so the current directory decides which configuration applies. The
    // switch must be exactly "1"; "true" leaves it off. The tests expect this name pattern to
    // match both "libDisplayBench.so" and "libdisplaybench.so", but not "libnicbench.so".
    if (config.getValue("tc[@#name='displ']/@calibrate") == "1") {
      debugPrint("video calibrate mode is on\n");
      calibrate = true;
    }
    if (config.getValue("tc[@#name='displ']/@savescreen") == "1") {
      debugPrint("save screen mode is on\n");
      saveScreen = true;
    }
  }

  if (!videoTimings.empty()) {
    XmlObject structure;
    structure.setName("structure");
    structure.setStringAttribute("name", "VideoTimings");
    structure.setStringAttribute("caption", getLocalizedString("Video Timings"));
    for (const std::string& timing : videoTimings) addProperty(structure, "videotiming", " ", timing, videoproperty::hexData);
    xml.addChild(std::move(structure));
  }

  // The catalog lists the DirectX tests whatever version is installed; a discovered device gets
  // them only from 0x0700 upwards.
  if (GetDirectXVersion() >= 0x0700 || catalog) AddDirectXTests(xml, *this, catalog);
}

// Reading and writing share this one sequence and no field carries a tag, so the order of the
// calls is the record's format. Moving or inserting a field makes records already written read
// wrongly. The firmware text is not part of the record, so a newly restored device has it empty.
void VideoDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  for (std::string* text : {&extraText1, &extraText2, &vesaVersion, &cardOem, &vendor, &productName, &productRevision,
                            &monitorManufacturer, &monitorId, &monitorSerial, &monitorYear, &monitorWeek,
                            &monitorSyncSignal, &monitorHorizontal, &monitorVertical, &gamma, &memory, &agpSpeed,
                            &pciExpressSpeed, &busInfo, &hardwarePath, &aimCard})
    serializeText(stream, storing, *text);
  serializeList(stream, storing, extraList);
  serializeList(stream, storing, modeList);
  serializeList(stream, storing, videoTimings);
  serializeFlag(stream, storing, calibrate);
  serializeDword(stream, storing, controllerIdentity);
  serializeDword(stream, storing, subsystemIdentity);
  serializeFlag(stream, storing, saveScreen);
  serializeFlag(stream, storing, extraFlag);
  serializeText(stream, storing, revisionId);
  serializeText(stream, storing, biosRevision);
  serializeByte(stream, storing, pciBus);
  serializeByte(stream, storing, pciDevice);
  serializeByte(stream, storing, pciFunction);
  // The sub vendor comes before the device ID here, unlike in the argument order of
  // SetPciIdentity.
  serializeWord(stream, storing, pciVendorId);
  serializeWord(stream, storing, pciSubVendorId);
  serializeWord(stream, storing, pciDeviceId);
  serializeWord(stream, storing, pciSubsystemId);
  serializeText(stream, storing, slotNumber);
}

// Reads the file anew on each call and touches neither a device nor the current identities, so its
// answer can differ from the flag a device took at discovery. No file or no matching entry means
// false.
bool DiagConfigCalibrate() {
  if (!isReadableFile("diagconfig.xml")) return false;
  XmlObject config;
  config.loadFromFile("diagconfig.xml");
  if (config.getValue("tc[@#name='displ']/@calibrate") != "1") return false;
  debugPrint("video calibrate mode is on\n");
  return true;
}
