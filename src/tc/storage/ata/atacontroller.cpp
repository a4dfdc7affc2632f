/*
 * Describes an ATA controller found on the PCI bus and writes it out as XML. The constructor
 * copies identity and location from a PCI record, and the type name given with it later selects
 * the caption in DoID. DoID also looks up the board name from the four PCI ids and adds a
 * descriptor for each entry of raidArrays.
 */
#include "tc/storage/ata/atacontroller.h"

#include "common/text/translator.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "vm/hardware/pciboards.h"

ZUN_REGISTER_PERSISTENT(AtaController);

AtaController::AtaController() : StorageClass(std::string("ataController"), true) {}

// The casts keep the low 16 bits of each id, so 0x00011234 would become 0x1234. The type goes both
// to the base class and to typeName, which DoID reads.
AtaController::AtaController(const ata::PciFunctionRecord& record, const std::string& type)
    : StorageClass(type, true), vendorId(static_cast<std::uint16_t>(record.vendorId)),
      deviceId(static_cast<std::uint16_t>(record.deviceId)), subVendorId(static_cast<std::uint16_t>(record.subVendorId)),
      subsystemId(static_cast<std::uint16_t>(record.subsystemId)), pciBus(static_cast<std::int32_t>(record.bus)),
      pciDevice(static_cast<std::int32_t>(record.device)), pciFunction(static_cast<std::int32_t>(record.function)),
      typeName(type) {}

AtaController::AtaController(const AtaController& other)
    : StorageClass(other), vendorId(other.vendorId), deviceId(other.deviceId), subVendorId(other.subVendorId),
      subsystemId(other.subsystemId), pciBus(other.pciBus), pciDevice(other.pciDevice),
      pciFunction(other.pciFunction), typeName(other.typeName) {}

std::string AtaController::GetTypeCaption(const std::string& type) {
    static const char* const captions[][2] = {{"sataController", "SATA Controller"},
                                              {"IdeRaidController", "IDE RAID Controller"},
                                              {"IdeLegacyController", "IDE PATA Controller"},
                                              {"FiberChannelController", "FibreChannel Controller"}};
    // The match is exact, including case: "sataController" is found, "SataController" is not. An
    // unlisted type gets the fixed text below, which is not passed through translation.
    for (const auto& row : captions)
        if (type == row[0]) return getLocalizedString(row[1]);
    return "Unknown ATA Controller Type";
}

void AtaController::DoID(XmlObject& element, bool) {
    const std::string caption = GetTypeCaption(typeName);
    element.setStringAttribute("class", typeName);
    element.setStringAttribute("caption", caption);
    addProperty(element, "TypeCntlr", getLocalizedString("Type of Controller"), caption);
    std::string boardName;
    // The description is set only when the lookup succeeds; otherwise the element goes without
    // that attribute.
    if (dvmGetPCIDeviceName(boardName, vendorId, deviceId, subVendorId, subsystemId))
        element.setStringAttribute("description", boardName);
    for (std::int32_t array : raidArrays) element.addChild(InterfaceDescriptor("sata-ARRAY", array, "parent").ToXml());
    const std::uint32_t drives = GetAtaDriveCount(static_cast<std::uint32_t>(pciBus), static_cast<std::uint32_t>(pciDevice),
                                                  typeName == ideLegacyTypeName);
    for (std::uint32_t i = 0; i < drives; ++i)
        element.addChild(InterfaceDescriptor("Physical", static_cast<std::int32_t>(i), "parent", "Physical Drive",
                                             "Disk Drive Controller")
                             .ToXml());
}

std::uint32_t GetAtaDriveCount(std::uint32_t, std::uint32_t, bool) { return 0; }
