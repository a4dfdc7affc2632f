#include "tc/storage/fibre/tolmakfibreadapter.h"

#include <cstring>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/fibre/hbaport.h"
#include "tc/storage/tests/identity/fibrewwntests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/unprobeddevices.h"

ZUN_REGISTER_PERSISTENT(TolmakFibreAdapter);

namespace {

std::uint8_t decimalByte(const XmlObject& entry, const char* name) {
    return static_cast<std::uint8_t>(std::strtoul(getPropertyValue(entry, name).c_str(), nullptr, 10));
}

void addTranslated(XmlObject& element, const char* name, const char* caption, const std::string& value) {
    addProperty(element, name, getLocalizedString(caption), value);
}

}  // namespace

TolmakFibreAdapter::OpenAdapter::~OpenAdapter() {
    if (close && handle) close(handle);
}

TolmakFibreAdapter::TolmakFibreAdapter() : StorageClass(std::string(), nullptr, 0, 0, 0, nullptr, true) {}

TolmakFibreAdapter::TolmakFibreAdapter(const std::string& name)
    : StorageClass(name, nullptr, 0, 0, 0, nullptr, true) {}

TolmakFibreAdapter::TolmakFibreAdapter(const std::string& name, TolmakProxy* libraryProxy, const char* libraryName,
                                       std::uint32_t index)
    : StorageClass(name, nullptr, 0, 0, 0, nullptr, true), proxy(libraryProxy), adapterIndex(index) {
    if (!proxy) return;
    // The name up to its NUL, never past the field.
    if (libraryName) std::memcpy(adapterName, libraryName, ::strnlen(libraryName, sizeof adapterName));
    handle = proxy->OpenAdapter(adapterName);
    if (handle == 0) {
        debugPrint("No venda specific library\n");
        return;
    }
    open = std::make_shared<OpenAdapter>();
    open->close = proxy->GetTable()->closeAdapter;
    open->handle = handle;
    open->hold = proxy->Hold();
    if (proxy->GetAdapterAttributes(handle, &attributes) != hba::HBA_STATUS_OK)
        throw "Could not get adapter attributes. Function call failed";
    manufacturer = recordText(attributes.Manufacturer);
    serialNumber = recordText(attributes.SerialNumber);
    model = recordText(attributes.Model);
    modelDescription = recordText(attributes.ModelDescription);
    std::memcpy(nodeWwn, attributes.NodeWWN.wwn, sizeof nodeWwn);
    nodeSymbolicName = recordText(attributes.NodeSymbolicName);
    hardwareVersion = recordText(attributes.HardwareVersion);
    driverVersion = recordText(attributes.DriverVersion);
    optionRomVersion = recordText(attributes.OptionROMVersion);
    firmwareVersion = recordText(attributes.FirmwareVersion);
    vendorSpecificId = attributes.VendorSpecificID;
    numberOfPorts = attributes.NumberOfPorts;
    driverName = recordText(attributes.DriverName);
    debugPrint("VendorName:      %s\r\n", manufacturer.c_str());
    debugPrint("SerialNumber:    %s\r\n", serialNumber.c_str());
    debugPrint("Model:           %s\r\n", model.c_str());
    debugPrint("ModelDesc:       %s\r\n", modelDescription.c_str());
    debugPrint("NodeWWN:         %s\r\n", formatWwnSpaced(nodeWwn).c_str());
    debugPrint("NodeSymName:     %s\r\n", nodeSymbolicName.c_str());
    debugPrint("HardwareVersion: %s\r\n", hardwareVersion.c_str());
    debugPrint("DriverVersion:   %s\r\n", driverVersion.c_str());
    debugPrint("OptionROMVer:    %s\r\n", optionRomVersion.c_str());
    debugPrint("FirmwareVersion: %s\r\n", firmwareVersion.c_str());
    debugPrint("VendorSpecID:    %08x\r\n", vendorSpecificId);
    debugPrint("NumberOfPorts:   %u\r\n", numberOfPorts);
    debugPrint("DriverName:      %s\r\n", driverName.c_str());
}

TolmakFibreAdapter::TolmakFibreAdapter(const TolmakFibreAdapter& other)
    : StorageClass(other),
      proxy(other.proxy),
      open(other.open),
      adapterIndex(other.adapterIndex),
      handle(other.handle) {
    std::memcpy(adapterName, other.adapterName, sizeof adapterName);
}

void TolmakFibreAdapter::Serialize(ptstream& stream, bool storing, std::int32_t version) {
    ScsiDevice::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeUInt64(sizeof adapterName);
        for (char c : adapterName) out.writeByte(static_cast<std::uint8_t>(c));
        out.writeUInt32(adapterIndex);
        out.writeUInt32(handle);
        out.writeUInt32(numberOfPorts);
        out.writeByte(slot);
        out.writeStringList(portWwns);
        return;
    }
    iptstream& in = stream.input();
    if (in.readUInt64() != sizeof adapterName) throw std::runtime_error("stored adapter name is not 256 bytes");
    for (char& c : adapterName) c = static_cast<char>(in.readByte());
    adapterIndex = in.readUInt32();
    // A handle read back belongs to another process: this object never closes it.
    handle = in.readUInt32();
    numberOfPorts = in.readUInt32();
    slot = in.readByte();
    portWwns.clear();
    in.readStringList(portWwns);
}

void TolmakFibreAdapter::SetPciLocation(bool found, std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    pciFound = found;
    pciBus = bus;
    pciDevice = device;
    pciFunction = function;
}

void TolmakFibreAdapter::DoID(XmlObject& element, bool catalogOnly) {
    AddAdapterProperties(element, catalogOnly);
    // Only a mezzanine card has a FRU EEPROM to hold the port names to.
    if (catalogOnly || IsMezzanineSlotInSysconf(slot)) AddTestWithXml(new FruWWIDVerifyTest(this), element);
    AddTestWithXml(new WorldWideNameDuplicationCheckTest(this), element);
}

void TolmakFibreAdapter::AddAdapterProperties(XmlObject& element, bool catalogOnly) {
    element.setAttribute("class", "FibreChannel");
    element.setStringAttribute("category",
                               getLocalizedString("Storage") + "|" + getLocalizedString("Drive Array Controller(s)"));
    element.setStringAttribute("description", GetDescription());
    if (catalogOnly) return;

    std::list<HBAPort> ports;
    // Only an adapter the library opened has ports to read; an unbound or restored one has none.
    std::uint32_t readable = proxy && open ? GetReadablePorts() : 0;
    for (std::uint32_t i = 0; i < readable; ++i) {
        try {
            ports.emplace_back(proxy, handle, i);
        } catch (const char* message) {
            debugPrint("Could not get the Adapter Port Attributes.Following error occured.-->%s\n", message);
        }
    }
    addTranslated(element, "vendorName", "Vendor Name", manufacturer);
    addTranslated(element, "SerialNumber", "Serial Number", serialNumber);
    addTranslated(element, "Model", "Model Number", model);
    addTranslated(element, "NPortWWN", "Node World Wide Name", formatWwnSpaced(nodeWwn));
    addTranslated(element, "NodeSymbolicName", "Symbolic Node Name", nodeSymbolicName);
    addTranslated(element, "DriverName", "Driver Name", driverName);
    addTranslated(element, "DriverVersion", "Driver Version", cleanVersionText(trimString(driverVersion)));
    addTranslated(element, "OptionROMVersion", "BIOS Firmware Version", cleanVersionText(trimString(optionRomVersion)));
    addTranslated(element, "HardwareVersion", "Hardware Version", hardwareVersion);
    addTranslated(element, "FirmwareVersion", "Firmware Version", cleanVersionText(trimString(firmwareVersion)));
    addTranslated(element, "NumberofPorts", "Number Of Ports", std::to_string(numberOfPorts));

    // Each identification describes the ports as they are now.
    portWwns.clear();
    HBAPortHelper helper;
    int j = 0;
    for (const HBAPort& port : ports) {
        const hba::HBA_PORTATTRIBUTES& r = port.GetRecord(0);
        XmlObject structure("<structure/>");
        structure.setAttribute("techDetail", "1");
        structure.setAttribute("type", "PortInfo");
        structure.setStringAttribute("name", formatString("Device Port%d", j++));
        structure.setStringAttribute("caption", getLocalizedString("Port Attributes"));
        currentPortWwn = port.GetPortWWN();
        addTranslated(structure, "NPortWWN", "Node World Wide Name", port.GetNodeWWN());
        addTranslated(structure, "PortWWN", "Port World Wide Name", currentPortWwn);
        addTranslated(structure, "PortFcId", "Port FcId", std::to_string(r.PortFcId));
        addTranslated(structure, "PortType", "Port Type", std::to_string(r.PortType));
        addTranslated(structure, "PortState", "Port State", std::to_string(r.PortState));
        addTranslated(structure, "PortClassofService", "Port Class of Service",
                      std::to_string(r.PortSupportedClassofService));
        addTranslated(structure, "PortSupportedFc4Types", "Port Supported Fc4 Types", port.GetSupportedFc4Types());
        addTranslated(structure, "PortActiveFc4Type", "Port Active Fc4 Type", port.GetActiveFc4Types());
        addTranslated(structure, "PortSymbolicName", "Port Symbolic Name", port.GetPortSymbolicName());
        addTranslated(structure, "PortOS DeviceName", "Port OS Device Name", port.GetOSDeviceName());
        addTranslated(structure, "PortSupportedSpeed", "Port Supported Speed", std::to_string(r.PortSupportedSpeed));
        addTranslated(structure, "PortSpeed", "Port Speed", std::to_string(r.PortSpeed));
        addTranslated(structure, "PortMaxFrameSize", "Port Max Frame Size", std::to_string(r.PortMaxFrameSize));
        addTranslated(structure, "PortFabricName", "Port Fabric Name", port.GetFabricName());
        addTranslated(structure, "PortTransceiver", "Port Transceiver",
                      helper.GetTransceiver(manufacturer, currentPortWwn));
        portWwns.push_back(currentPortWwn);
        element.addChild(std::move(structure));
    }
    wwnListText.clear();
    for (const std::string& wwn : portWwns) wwnListText += "{" + wwn + "}";
    addTranslated(element, "WWNofPorts", "WWN Of Ports", wwnListText);
    if (pciFound) AddPciProperties(element);
    debugPrint("FC PCI Slot number %d\n", slot);
    if (dvmIsFactory()) addTranslated(element, "hwPath", "Hardware Path", formatString("255/255/%d", slot));
    SetCaption(formatString("%s, Slot %d", GetCaption().c_str(), slot));
    element.setStringAttribute("caption", GetCaption());
}

void TolmakFibreAdapter::AddPciProperties(XmlObject& element) {
    for (const auto& entry : g_pciSummary.getChildren()) {
        if (decimalByte(entry, "bus") != pciBus || decimalByte(entry, "device") != pciDevice ||
            decimalByte(entry, "function") != pciFunction)
            continue;
        for (const auto& child : entry.getChildren()) {
            if (child.getAttribute("name") == "vendorName") continue;
            XmlObject copy(child);
            copy.setAttribute("techDetail", "1");
            element.addChild(std::move(copy));
        }
        slot = decimalByte(entry, "slotNumber");
        return;
    }
}
