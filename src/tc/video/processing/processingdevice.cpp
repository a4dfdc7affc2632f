#include "tc/video/processing/processingdevice.h"

#include <cctype>
#include <cstdlib>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "tc/video/component/videoproperties.h"
#include "common/text/zunerror.h"
#include "tc/framework/component/testcomponent.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/pcicapability.h"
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

// The hardware-summary library's PCI summary; false (and a debug line) when it is no XML.
bool loadPciSummary(XmlObject& summary) {
  try {
    summary.parseXml(dvmGetPCISummary());
    return true;
  } catch (const std::exception& error) {
    debugPrint("PCI summary unreadable: %s\n", error.what());
    return false;
  }
}

// A summary number in decimal, 8 bits; one that is no such number reads 0.
std::uint8_t decimalByte(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value > 255) {
    debugPrint("PCI summary: \"%s\" is no 8-bit decimal number; read as 0\n", text.c_str());
    return 0;
  }
  return static_cast<std::uint8_t>(value);
}

std::string placeFilter(unsigned bus, unsigned device, unsigned function) {
  return formatString("structure[$bus='%u' $device='%u' $function='%u']", bus, device, function);
}

unsigned placeKey(const ProcessingDevice::Parent& p) {
  return static_cast<unsigned>(p.bus) << 8 | static_cast<unsigned>(p.device) << 3 | p.function;
}

}  // namespace

void discoverProcessingDevices(TestComponent& component) { (void)component; }

ProcessingDevice::ProcessingDevice(std::uint8_t bus, std::uint8_t device, std::uint8_t function, const std::string& name)
    : Device(name, true), pciBus(bus), pciDevice(device), pciFunction(function) {
  XmlObject summary;
  if (!loadPciSummary(summary)) return;
  const XmlObject* node = summary.selectNode(placeFilter(bus, device, function));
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
  if (catalog) return;

  AddLinkInfo(pciBus, pciDevice, pciFunction, slotNumber, "", "", "GpuLinkInfo", getLocalizedString("GPU Link Info"),
              xml);
  // The switches above the card, up to the first parent of another maker. A summary whose parents loop
  // ends at a function seen before, and after 256 steps in any case.
  Parent current{pciBus, pciDevice, pciFunction, slotNumber, 0};
  std::set<unsigned> seen{placeKey(current)};
  for (int steps = 0; steps < 256; ++steps) {
    Parent parent;
    if (!FindParentBridge(current.bus, current.device, current.function, parent) || parent.vendorId != 0x10B5 ||
        !seen.insert(placeKey(parent)).second)
      break;
    if (parent.device == 0 && parent.function == 0) {
      const bool gpuSwitch = parent.slot != "0";
      AddLinkInfo(parent.bus, parent.device, parent.function, parent.slot, "", "",
                  gpuSwitch ? "GpuPlxLinkInfo" : "ServerPlxLinkInfo",
                  getLocalizedString(gpuSwitch ? "GPU PLX Link Info" : "Server PLX Link Info"), xml);
    }
    current = parent;
  }
}

void ProcessingDevice::ReadLinkRegisters(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                         std::uint32_t& capabilities, std::uint16_t& status) {
  capabilities = 0;
  status = 0;
  const PciConfigReads reads = DriverPciConfigReads(bus, device, function);
  if (reads.byte(0x34) < 0x40) {
    debugPrint("capability pointer not found\n");
    throw ZunError("Failed to get the PCI-e link capability pointer", "", "");
  }
  const PciExpressLinkRegisters link = ReadPciExpressLink(reads);
  capabilities = link.capabilities;
  status = link.status;
}

void ProcessingDevice::AddLinkInfo(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   const std::string& slot, const std::string& plxFirmwareVersion,
                                   const std::string& flashId, const std::string& name, const std::string& caption,
                                   XmlObject& parent) {
  std::uint32_t capabilities = 0;
  std::uint16_t status = 0;
  ReadLinkRegisters(bus, device, function, capabilities, status);
  XmlObject structure;
  structure.setName("structure");
  structure.setStringAttribute("techDetail", "1");
  structure.setStringAttribute("name", name);
  structure.setStringAttribute("caption", caption);
  addProperty(structure, "BusInfo", getLocalizedString("Bus Information"),
              formatString("PCI BusID: %02X:%02X.%X, Slot: %s", bus, device, function, slot.c_str()));
  videoproperty::text(structure, "plxFirmwareVersion", "PLX Firmware Version", plxFirmwareVersion);
  videoproperty::text(structure, "flashID", "Flash ID", flashId);
  const struct {
    const char* name;
    const char* caption;
    std::string max, actual;
  } rows[] = {
      {"linkWidth", "Link Width", LinkWidthText(capabilities & 0x3F0), LinkWidthText(status & 0x3F0u)},
      {"linkSpeed", "Link Speed", LinkSpeedText(capabilities & 0xF), LinkSpeedText(status & 0xFu)},
  };
  for (const auto& row : rows) {
    XmlObject child;
    child.setName("structure");
    child.setStringAttribute("techDetail", "1");
    child.setStringAttribute("name", row.name);
    child.setStringAttribute("caption", getLocalizedString(row.caption));
    addProperty(child, "Max", "Max Supported", row.max);
    addProperty(child, "Actual", "Actual", row.actual);
    structure.addChild(std::move(child));
  }
  parent.addChild(std::move(structure));
}

bool ProcessingDevice::FindParentBridge(std::uint8_t bus, std::uint8_t device, std::uint8_t function, Parent& parent) {
  XmlObject summary;
  if (!loadPciSummary(summary)) return false;
  const XmlObject* node = summary.selectNode(placeFilter(bus, device, function));
  if (!node) return false;
  parent.bus = decimalByte(node->getValue("property[@name='parentBusNumber']/@value", "255"));
  parent.device = decimalByte(node->getValue("property[@name='parentDevNumber']/@value", "255"));
  parent.function = decimalByte(node->getValue("property[@name='parentFunNumber']/@value", "255"));
  const XmlObject* above = summary.selectNode(placeFilter(parent.bus, parent.device, parent.function));
  if (!above) return false;
  parent.slot = above->getValue("property[@name='slotNumber']/@value");
  parent.vendorId = hexWord(*above, "property[@name='vendorID']/@value");
  return true;
}

std::string ProcessingDevice::LinkWidthText(std::uint32_t field) {
  switch (field >> 4) {
    case 1: return "x1";
    case 2: return "x2";
    case 4: return "x4";
    case 8: return "x8";
    case 12: return "x12";
    case 16: return "x16";
    case 32: return "x32";
    default: return "Undefined";
  }
}

std::string ProcessingDevice::LinkSpeedText(std::uint32_t field) {
  switch (field) {
    case 1: return "2.5 GT/s";
    case 2: return "5.0 GT/s";
    case 3: return "8.0 GT/s";
    default: return "Undefined";
  }
}

void addProcessingDevicesOfClass(const std::string& classCode, const std::string& subClassCode,
                                 TestComponent& component) {
  XmlObject summary;
  if (!loadPciSummary(summary)) return;
  for (const XmlObject* node : summary.selectNodes(
           formatString("structure[$classCode='%s' $subClassCode='%s']", classCode.c_str(), subClassCode.c_str()))) {
    auto* device = new ProcessingDevice(decimalByte(node->getValue("property[@name='bus']/@value")),
                                        decimalByte(node->getValue("property[@name='device']/@value")),
                                        decimalByte(node->getValue("property[@name='function']/@value")),
                                        "ProcessingDevice");
    device->SetDescription(device->GetDisplayName());
    component.AddDevice(device);
  }
}

bool isComputeCapablePresent(const std::string& classCode, const std::string& subClassCode) {
  XmlObject summary;
  if (!loadPciSummary(summary)) return false;
  if (summary.selectNode(
          formatString("structure[$classCode='%s' $subClassCode='%s']", classCode.c_str(), subClassCode.c_str())))
    return true;
  for (const XmlObject* node : summary.selectNodes("structure[$classCode='03h' $subClassCode='00h']")) {
    std::string value;
    if (dvmGetPCIBoardField("computeSupported", value, hexWord(*node, "property[@name='vendorID']/@value"),
                            hexWord(*node, "property[@name='deviceID']/@value"),
                            hexWord(*node, "property[@name='subVendorID']/@value"),
                            hexWord(*node, "property[@name='subsystemID']/@value")) &&
        value == "1")
      return true;
  }
  return false;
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
