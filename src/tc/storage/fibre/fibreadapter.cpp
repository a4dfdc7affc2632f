#include "tc/storage/fibre/fibreadapter.h"

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"

ZUN_REGISTER_PERSISTENT(FibreAdapter);

FibreAdapter::FibreAdapter() : StorageClass(std::string(), nullptr, 0, 0, 0, nullptr, false) {}

FibreAdapter::FibreAdapter(const std::string& name) : StorageClass(name, nullptr, 0, 0, 0, nullptr, true) {}

FibreAdapter::FibreAdapter(const FibreAdapter& other)
    : StorageClass(other),
      flag(other.flag),
      pciBus(other.pciBus),
      pciDevice(other.pciDevice),
      pciFunction(other.pciFunction),
      slot(other.slot) {}

void FibreAdapter::Serialize(ptstream& stream, bool storing, std::int32_t version) {
    ScsiDevice::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeBool(flag);
        out.writeString(vendorName);
        for (std::uint8_t value : {pciBus, pciDevice, pciFunction, slot}) out.writeByte(value);
    } else {
        iptstream& in = stream.input();
        flag = in.readBool();
        in.readString(vendorName);
        for (std::uint8_t* value : {&pciBus, &pciDevice, &pciFunction, &slot}) *value = in.readByte();
    }
}

std::uint8_t FibreAdapter::PassThrough(ScsiDevice&, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                                       std::uint32_t, int) {
    throw ZunError("SCSI adapter not implemented", "", "");
}

void FibreAdapter::SetLocation(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t slotNumber) {
    pciBus = bus;
    pciDevice = device;
    pciFunction = function;
    slot = slotNumber;
}

void FibreAdapter::AddAdapterProperties(XmlObject& element, bool) {
    element.setAttribute("class", "FibreChannel");
    element.setStringAttribute("category",
                               getLocalizedString("Storage") + "|" + getLocalizedString("Drive Array Controller(s)"));
    element.setStringAttribute("caption", GetCaption());
    element.setStringAttribute("description", GetDescription());
    addProperty(element, "vendorName", getLocalizedString("Vendor Name"), vendorName);
    addByteProperty(element, "PciBus", getLocalizedString("PCI Bus"), pciBus);
    addByteProperty(element, "pciDevice", getLocalizedString("PCI Device Number"), pciDevice);
    addByteProperty(element, "PciFunction", getLocalizedString("PCI Function Number"), pciFunction);
    addByteProperty(element, "PciSlot", getLocalizedString("PCI Slot Number"), slot);
}
