#include "tc/video/processing/processingdevice.h"

#include <cctype>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "tc/video/component/videoproperties.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciboards.h"

ZUN_REGISTER_PERSISTENT(ProcessingDevice);

namespace {

std::vector<std::pair<std::string, int>>& gpuSlotCounts() {
  static std::vector<std::pair<std::string, int>> counts;
  return counts;
}

std::uint16_t hexWord(const XmlObject& node, const std::string& path) {
  const std::string text = node.getValue(path);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || value > 0xFFFF) {
    if (!text.empty()) debugPrint("PCI summary: \"%s\" is no 16-bit hexadecimal number; read as 0\n", text.c_str());
    return 0;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

void discoverProcessingDevices(TestComponent& component) { (void)component; }

ProcessingDevice::ProcessingDevice(std::uint8_t bus, std::uint8_t device, std::uint8_t function, const std::string& name)
    : Device(name, true), pciBus(bus), pciDevice(device), pciFunction(function) {
  XmlObject summary;
  try {
    summary.parseXml(dvmGetPCISummary());
  } catch (const std::exception& error) {
    debugPrint("PCI summary unreadable: %s\n", error.what());
    return;
  }
  const XmlObject* node = summary.selectNode(
      formatString("structure[$bus='%d' $device='%d' $function='%d']", bus, device, function));
  if (!node) return;
  slotNumber = node->getValue("property[@name='slotNumber']/@value");
  hardwarePath = "255/255/" + slotNumber;
  revisionId = node->getValue("property[@name='revisionID']/@value");
  pciVendorId = hexWord(*node, "property[@name='vendorID']/@value");
  pciDeviceId = hexWord(*node, "property[@name='deviceID']/@value");
  pciSubVendorId = hexWord(*node, "property[@name='subVendorID']/@value");
  pciSubsystemId = hexWord(*node, "property[@name='subsystemID']/@value");
  dvmGetPCIVendorName(pciVendorId, vendorName);
  dvmGetPCIDeviceName(productName, pciVendorId, pciDeviceId, pciSubVendorId, pciSubsystemId);
  displayName = productName;
  std::string value;
  if (dvmGetPCIBoardField("GetRev", value, pciVendorId, pciDeviceId, pciSubVendorId, pciSubsystemId) && value == "1") {
    const std::string parentBus = node->getValue("property[@name='parentBusNumber']/@value", "255");
    const std::string parentDevice = node->getValue("property[@name='parentDevNumber']/@value", "255");
    const std::string parentFunction = node->getValue("property[@name='parentFunNumber']/@value", "255");
    debugPrint("Parent info: %s %s %s\n", parentBus.c_str(), parentDevice.c_str(), parentFunction.c_str());
    const XmlObject* parent = summary.selectNode(formatString("structure[$bus='%s' $device='%s' $function='%s']",
                                                              parentBus.c_str(), parentDevice.c_str(),
                                                              parentFunction.c_str()));
    std::string description;
    if (parent) {
      const std::string rev = parent->getValue("property[@name='revisionID']/@value");
      if (dvmGetPCIBoardField(formatString("revision[@id='%s']", rev.c_str()), description, pciVendorId, pciDeviceId,
                              pciSubVendorId, pciSubsystemId) &&
          !description.empty()) {
        debugPrint("addDescription: %s\n", description.c_str());
        displayName += " " + description;
        productName = displayName;
      }
    }
  }
  if (dvmIsFactory()) {
    std::string command;
    if (dvmGetPCIBoardField("flashCommand", command, pciVendorId, pciDeviceId, pciSubVendorId, pciSubsystemId) &&
        !command.empty())
      flashCommand = command;
    const int n = NextGpuNumber(slotNumber);
    if (n != 1) displayName = formatString("%s GPU %d", displayName.c_str(), n);
  }
}

void ProcessingDevice::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const ProcessingDevice*>(&other);
  if (!source || source == this) return;
  this->~ProcessingDevice();
  new (this) ProcessingDevice(*source);
}

int ProcessingDevice::NextGpuNumber(const std::string& slot) {
  for (auto& [listed, count] : gpuSlotCounts())
    if (listed == slot) return ++count;
  gpuSlotCounts().emplace_back(slot, 1);
  return 1;
}

std::string ProcessingDevice::BuildCaption() const {
  const std::string caption = getLocalizedString("Processing Device");
  const std::string& name = GetName();
  std::size_t digit = 0;
  while (digit < name.size() && !std::isdigit(static_cast<unsigned char>(name[digit]))) ++digit;
  if (digit == name.size()) return caption;
  const long n = std::strtol(name.c_str() + digit, nullptr, 10);
  return formatString("%s %ld, %s %s", caption.c_str(), n + 1, getLocalizedString("Slot").c_str(), slotNumber.c_str());
}

void ProcessingDevice::DoID(XmlObject& xml, bool catalog) {
  xml.setStringAttribute("class", "ProcessingDevice");
  xml.setStringAttribute("category", getLocalizedString("Other Processing Devices"));
  xml.setStringAttribute("caption", BuildCaption());
  videoproperty::text(xml, "ProductName", "Product name", productName);
  videoproperty::text(xml, "Memory", "Memory", memory);
  videoproperty::text(xml, "BiosRevision", "BIOS Revision", biosRevision);
  videoproperty::text(xml, "gpuUuid", "GPU UUID", gpuUuid);
  videoproperty::text(xml, "FlashVersion", "FlashVersion", flashVersion);
  videoproperty::text(xml, "smcFWVer", "SMC Firmware Version", smcFirmwareVersion);
  videoproperty::text(xml, "smcBootLoaderVersion", "SMC Boot Loader Version", smcBootLoaderVersion);
  videoproperty::text(xml, "smcHWRev", "SMC Hardware Revision", smcHardwareRevision);
  videoproperty::text(xml, "NumberOfCores", "NumberOfCores", numberOfCores);
  videoproperty::text(xml, "Stepping", "Stepping", stepping);
  videoproperty::text(xml, "Model", "Model", model);
  videoproperty::text(xml, "devSerialNum", "Device Serial Number", deviceSerialNumber);
  videoproperty::text(xml, "Vendor", "Vendor", vendorName);
  videoproperty::text(xml, "RevisionId", "Revision ID", revisionId, videoproperty::techDetail);
  videoproperty::id(xml, "vendorID", "Vendor ID", pciVendorId);
  videoproperty::id(xml, "deviceID", "Device ID", pciDeviceId);
  videoproperty::id(xml, "subVendorID", "Sub Vendor ID", pciSubVendorId);
  videoproperty::id(xml, "subsystemID", "Subsystem ID", pciSubsystemId);
  videoproperty::text(xml, "slotNumber", "Slot Number", slotNumber, videoproperty::techDetail);
  if (dvmIsFactory()) videoproperty::text(xml, "hwPath", "Hardware path", hardwarePath);
  (void)catalog;
}

void ProcessingDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  std::string* const first[] = {&displayName, &vendorName, &productName, &memory, &numberOfCores, &flashVersion,
                                &stepping, &model, &hardwarePath, &revisionId, &biosRevision};
  std::uint16_t* const ids[] = {&pciVendorId, &pciDeviceId, &pciSubVendorId, &pciSubsystemId};
  std::string* const second[] = {&smcFirmwareVersion, &smcHardwareRevision, &smcBootLoaderVersion,
                                 &deviceSerialNumber, &gpuUuid};
  std::uint8_t* const place[] = {&pciBus, &pciDevice, &pciFunction};
  if (storing) {
    optstream& out = stream.output();
    for (std::string* text : first) out.writeString(*text);
    for (std::uint16_t* id : ids) out.writeInt16(static_cast<std::int16_t>(*id));
    for (std::string* text : second) out.writeString(*text);
    for (std::uint8_t* number : place) out.writeByte(*number);
    out.writeString(slotNumber);
    out.writeString(flashCommand);
    return;
  }
  iptstream& in = stream.input();
  for (std::string* text : first) in.readString(*text);
  for (std::uint16_t* id : ids) *id = in.readUInt16();
  for (std::string* text : second) in.readString(*text);
  for (std::uint8_t* number : place) *number = in.readByte();
  in.readString(slotNumber);
  in.readString(flashCommand);
}
