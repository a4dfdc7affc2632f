/*
 * Turns the formatted area of an SMBIOS structure into named properties, with one constructor per
 * structure type. A constructor first calls begin() with the area, the strings, the version, the
 * message for a wrong type byte, the expected length and the offsets of its string fields; it then
 * adds fields by offset and closes with end(). Offsets count from the start of the area, whose
 * first four bytes are the header, so the fields start at 0x04. A wrong type ends construction
 * with std::invalid_argument, while an area too short for a field just leaves that property out.
 * The tables at the top name the properties that are added in loops.
 */
#include "tc/thermal/smbios/smbiosstructures.h"

#include <string>

#include "tc/thermal/debug/debugstreams.h"

namespace {

// Index 0 belongs to bit 3 of the characteristics and index 28 to bit 31, so a name's place is its
// bit number minus 3. Inserting or dropping an entry shifts the meaning of the names after it.
const char* const biosCharacteristics[] = {
    "supportsBiosCharacteristics", "supportsISA", "supportsMCA", "supportsEISA", "supportsPCI", "supportsPCMCIA",
    "supportsPlugPlay", "supportsAPM", "supportsBIOSFlash", "supportsBIOSShadowing", "supportsVLVESA",
    "supportsESCD", "supportsBootFromCD", "supportsSelectableBoot", "biosROMSocketed", "supportsBootFromPCMCIA",
    "supportsEDD", "supportsNECFloppy", "supportsToshibaFloppy", "supports360KBFloppy", "supports12MBFloppy",
    "supports720KBFloppy", "supports228MBFloppy", "supportsPrintScreen", "supports80242Keyboard",
    "supportsSerialSerices", "supportsPrinterServices", "supportsCGAMonoVideoServices", "supportsNEC98"};
// Indexed by bit number within the byte at 0x12; the eight names cover the whole byte.
const char* const biosExtension1[] = {"supportsACPI",      "supportsUSBLegacy",    "supportsAGP",
                                      "supportsI2OBoot",   "supportsLS120Boot",    "supportsATAPIZIPBoot",
                                      "supports1394Boot",  "supportsSmartBattery"};
// Names for bits 0 to 4 of the byte at 0x13. The loop that reads them has its own bound of 5, so a
// new name needs a change there too.
const char* const biosExtension2[] = {"supportsBiosBootSpecification", "supportsNetworkServiceBoot",
                                      "supportsTargetedContentDistribution", "supportsUEFI",
                                      "smbiosIsVirtualMachine"};
// Indexed by bit number within the slot's byte at 0x0B.
const char* const slotCharacteristics1[] = {"characteristicsUnknown", "provides5_0_Volts",   "provides3_3_Volts",
                                            "shared",                 "supportsPC_Card16",   "supportsPC_CardBus",
                                            "supportsZoomVideo",      "supportsModemRingResume"};
// Names for the low three bits of the slot's byte at 0x0C; the loop bound of 3 has to agree with
// this table.
const char* const slotCharacteristics2[] = {"supportsPowerManagementEnable", "supportsHotPlug", "supportsSM_Bus"};
// Names for ten consecutive bytes starting at 0x04, in stored order. The place in the table is the
// offset, so reserved bytes need an entry as well.
const char* const i2cSegmentFields[] = {"i2cSegmentNumber",    "i2cMux",    "i2cAddress",    "reserved1",
                                        "maskRegisterToClear", "maskRegisterToSet", "reserved2", "parentSegment",
                                        "segmentInformation",  "reserved3"};

}  // namespace

BiosInformation::BiosInformation(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                 const std::string& version) {
  // The length table runs from the newest version down to a null entry for the rest. Each length
  // ends right after a field: 24 after the byte at 0x17, 19 after the one at 0x12, and 18 after
  // the eight bytes at 0x0A.
  begin(area, strings, version, "BiosInformation::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.4", 24}, {"2.1", 19}, {nullptr, 18}}),
        {{"vendor", 0x04}, {"biosVersion", 0x05}, {"biosFWDate", 0x08}});
  addString("vendor", 0x04);
  addString("biosVersion", 0x05);
  addWord("biosStartingAddress", 0x06);
  addString("biosFWDate", 0x08);
  addByte("biosROMSize", 0x09);
  // The characteristics are taken as a whole: unless all eight bytes lie in the area, none of
  // these flags is added, which keeps "absent" distinct from "false".
  if (reaches(0x0A, 8)) {
    const std::uint64_t characteristics = qwordAt(0x0A);
    // Bit 3 says the characteristics are not supported: the property holds its inverse.
    add(biosCharacteristics[0], (characteristics >> 3 & 1) == 0);
    // Bit 4 maps to index 1 and bit 31 to index 28; bits 0 to 2 and 32 to 63 are not published. A
    // value of 0x90 has bits 4 and 7 set, so supportsISA and supportsPCI are true and the others
    // in this loop false. The flags are added even when bit 3 is set.
    for (unsigned bit = 4; bit <= 31; ++bit) add(biosCharacteristics[bit - 3], (characteristics >> bit & 1) != 0);
  }
  // The arguments after the name are the offset, the width in bytes of the value read, and the bit
  // within that value.
  for (unsigned bit = 0; bit < 8; ++bit) addFlag(biosExtension1[bit], 0x12, 1, bit);
  for (unsigned bit = 0; bit < 5; ++bit) addFlag(biosExtension2[bit], 0x13, 1, bit);
  addByte("systemBiosMajorRelease", 0x14);
  addByte("systemBiosMinorRelease", 0x15);
  addByte("embeddedControllerFWMajorRelease", 0x16);
  addByte("embeddedControllerFWMinorRelease", 0x17);
  end();
}

SystemInformation::SystemInformation(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                     const std::string& version) {
  // The offsets listed here repeat those of the addString() calls below, so the two must be
  // changed together. The lengths 27, 25 and 8 end after family, wakeupType and serialNumber.
  begin(area, strings, version, "SystemInformation::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.4", 27}, {"2.1", 25}, {nullptr, 8}}),
        {{"manufacturer", 0x04}, {"productName", 0x05}, {"version", 0x06}, {"serialNumber", 0x07},
         {"skuNumber", 0x19}, {"family", 0x1A}});
  addString("manufacturer", 0x04);
  addString("productName", 0x05);
  addString("version", 0x06);
  addString("serialNumber", 0x07);
  // The identifier is all or nothing: an area ending inside its sixteen bytes yields no uuid
  // property rather than a shortened text.
  if (reaches(0x08, 16)) {
    // Each byte in stored order as a decimal number, nothing between them.
    std::string uuid;
    // Bytes 01 0A FF, for example, contribute "110255": no padding and no hexadecimal.
    for (std::size_t at = 0x08; at < 0x18; ++at) uuid += std::to_string(unsigned(byteAt(at)));
    add("uuid", uuid);
  }
  addByte("wakeupType", 0x18);
  addString("skuNumber", 0x19);
  addString("family", 0x1A);
  end();
}

SystemEnclosureChassisInformation::SystemEnclosureChassisInformation(const SMBIOS_FormattedArea& area,
                                                                     const SMBIOS_Strings& strings,
                                                                     const std::string& version) {
  // The contained elements sit before the SKU number: n records of m bytes each (none read when the
  // area does not reach the two bytes).
  const std::size_t n = area.size() > 0x13 ? area[0x13] : 0;
  // Guarded separately from the count: an area of exactly 0x14 bytes supplies n but not m, which
  // makes the product 0.
  const std::size_t m = area.size() > 0x14 ? area[0x14] : 0;
  // Computed before begin(), which needs both the lengths and the SKU offset. With n = 2 and m = 3
  // the records take 6 bytes, the SKU number sits at 0x1B, and the 2.7 length is 28, one past it.
  // With no records it sits at 0x15.
  const std::size_t skuOffset = 0x15 + n * m;
  begin(area, strings, version,
        "SystemEnclosureChassisInformation::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.7", 22 + n * m}, {"2.3", 21 + n * m}, {"2.1", 13}, {nullptr, 9}}),
        {{"manufacturer", 0x04}, {"version", 0x06}, {"serialNumber", 0x07}, {"assetTag", 0x08},
         {"skuNumber", skuOffset}});
  addString("manufacturer", 0x04);
  // The byte at 0x05 carries two fields: 0x97 gives chassisTypeEnum 0x17 from the low seven bits
  // and chassisLock true from bit 7.
  addBits8("chassisTypeEnum", 0x05, 1, 0, 0x7F);
  addFlag("chassisLock", 0x05, 1, 7);
  addString("version", 0x06);
  addString("serialNumber", 0x07);
  addString("assetTag", 0x08);
  addByte("bootUpState", 0x09);
  addByte("powerSupplyState", 0x0A);
  addByte("thermalState", 0x0B);
  addByte("securityStatus", 0x0C);
  addDword("oemDefined", 0x0D);
  addByte("height", 0x11);
  addByte("powerCords", 0x12);
  // The same two bytes that placed the SKU number are also published; the records between them and
  // that number are skipped.
  addByte("containedElementsCount", 0x13);
  addByte("containedElementsRecordLength", 0x14);
  addString("skuNumber", skuOffset);
  end();
}

ProcessorInformation::ProcessorInformation(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                           const std::string& version) {
  // The lengths follow the last field each version brings: 42 ends after processorFamily2, 40
  // after the word at 0x26, 35 after partNumber, 32 after l3_CacheHandle and 26 after
  // processorUpgrade.
  begin(area, strings, version, "ProcessorInformation::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.6", 42}, {"2.5", 40}, {"2.3", 35}, {"2.1", 32}, {nullptr, 26}}),
        {{"socketDesignation", 0x04}, {"processorManufacturer", 0x07}, {"processorVersion", 0x10},
         {"serialNumber", 0x20}, {"assetTag", 0x21}, {"partNumber", 0x22}});
  addString("socketDesignation", 0x04);
  addByte("processorType", 0x05);
  addByte("processorFamily", 0x06);
  addString("processorManufacturer", 0x07);
  addQword("processorID", 0x08);
  addString("processorVersion", 0x10);
  addByte("voltage", 0x11);
  addWord("externalClock", 0x12);
  addWord("maxSpeed", 0x14);
  addWord("currentSpeed", 0x16);
  // Status and socket share one byte: 0x41 gives cpuStatus 1 and socketPopulated true. Bits 3 to 5
  // and bit 7 are not published.
  addBits8("cpuStatus", 0x18, 1, 0, 0x07);
  addFlag("socketPopulated", 0x18, 1, 6);
  addByte("processorUpgrade", 0x19);
  // addHandle() stores an SMBIOS_Handle rather than a plain number, matching the accessor types of
  // these three fields.
  addHandle("l1_CacheHandle", 0x1A);
  addHandle("l2_CacheHandle", 0x1C);
  addHandle("l3_CacheHandle", 0x1E);
  addString("serialNumber", 0x20);
  addString("assetTag", 0x21);
  addString("partNumber", 0x22);
  addByte("coreCount", 0x23);
  addByte("coreEnabled", 0x24);
  addByte("threadCount", 0x25);
  // Only bit 2 of the two-byte value at 0x26 is published.
  addFlag("is64_BitCapable", 0x26, 2, 2);
  addWord("processorFamily2", 0x28);
  end();
}

CacheInformation::CacheInformation(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                   const std::string& version) {
  begin(area, strings, version, "CacheInformation::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.1", 19}, {nullptr, 15}}), {{"socketDesignation", 0x04}});
  addString("socketDesignation", 0x04);
  // Five fields are cut from the word at 0x05 by shifting, then masking. For 0x0181 they are
  // cacheLevel 1, cacheSocketed false, location 0, enabled true and operationalMode 1.
  addBits16("cacheLevel", 0x05, 0, 0x7);
  addFlag("cacheSocketed", 0x05, 2, 3);
  addBits16("location", 0x05, 5, 0x3);
  addFlag("enabled", 0x05, 2, 7);
  addBits16("operationalMode", 0x05, 8, 0x3);
  // The top bit is split from the 15-bit size and nothing is multiplied: 0x8040 gives maximumSize
  // 64 with maximumSizeGranularity 1. The word at 0x09 is split the same way.
  addBits16("maximumSize", 0x07, 0, 0x7FFF);
  addBits16("maximumSizeGranularity", 0x07, 15, 0x1);
  addBits16("installedSize", 0x09, 0, 0x7FFF);
  addBits16("installedSizeGranularity", 0x09, 15, 0x1);
  addWord("supportedSRAM_Types", 0x0B);
  addWord("currentSRAM_Type", 0x0D);
  addByte("cacheSpeed", 0x0F);
  addByte("errorCorrectionType", 0x10);
  addByte("systemCacheType", 0x11);
  addByte("associativity", 0x12);
  end();
}

SystemSlot::SystemSlot(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings, const std::string& version) {
  // The lengths end after the device and function byte at 0x10 (17), the second characteristics
  // byte (13) and the first one (12).
  begin(area, strings, version, "SystemSlot::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.6", 17}, {"2.1", 13}, {nullptr, 12}}), {{"slotDesignation", 0x04}});
  addString("slotDesignation", 0x04);
  addByte("slotType", 0x05);
  addByte("slotDataBusWidth", 0x06);
  addByte("currentUsage", 0x07);
  addByte("slotLength", 0x08);
  addWord("slotID", 0x09);
  for (unsigned bit = 0; bit < 8; ++bit) addFlag(slotCharacteristics1[bit], 0x0B, 1, bit);
  for (unsigned bit = 0; bit < 3; ++bit) addFlag(slotCharacteristics2[bit], 0x0C, 1, bit);
  addWord("segmentGroupNumber", 0x0D);
  addByte("busNumber", 0x0F);
  // One byte holds both halves: 0x1A gives functionNumber 2 from the low three bits and
  // deviceNumber 3 from the upper five.
  addBits8("functionNumber", 0x10, 1, 0, 0x07);
  addBits8("deviceNumber", 0x10, 1, 3, 0x1F);
  end();
}

MemoryDevice::MemoryDevice(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                           const std::string& version) {
  // Zero stands in place of a length because this class does the comparison itself further down.
  begin(area, strings, version, "MemoryDevice::verifyInputParameters(): incorrect type specified in header", 0,
        {{"deviceLocator", 0x10}, {"bankLocator", 0x11}, {"manufacturer", 0x17}, {"serialNumber", 0x18},
         {"assetTag", 0x19}, {"partNumber", 0x1A}});
  // The lengths end after configuredVoltage (40), configuredMemoryClockSpeed (34), attributes
  // (28), partNumber (27) and typeDetail (21). A mismatch is only traced; decoding carries on with
  // the bytes there are.
  const std::size_t expected =
      expectedLength(version, {{"2.8", 40}, {"2.7", 34}, {"2.6", 28}, {"2.3", 27}, {nullptr, 21}});
  // This class words its length line its own way.
  if (area.size() != expected)
    dbg::traceStream(0) << "An SMBIOS structure length is incorrect. Type=" << unsigned(typeNumber)
                        << " SMBIOS Version=" << version << " expected length=" << expected
                        << " Actual length=" << area.size() << " <-- Memory Device Structure" << std::endl;
  addWord("physicalMemoryArrayHandle", 0x04);
  addWord("memoryErrorInformationHandle", 0x06);
  addWord("totalWidth", 0x08);
  addWord("dataWidth", 0x0A);
  // Published as stored. It is not merged with extendedSize, which is a separate property at 0x1C.
  addWord("size", 0x0C);
  addByte("formFactor", 0x0E);
  addByte("deviceSet", 0x0F);
  addString("deviceLocator", 0x10);
  addString("bankLocator", 0x11);
  addByte("memoryType", 0x12);
  addWord("typeDetail", 0x13);
  addWord("speed", 0x15);
  addString("manufacturer", 0x17);
  addString("serialNumber", 0x18);
  addString("assetTag", 0x19);
  addString("partNumber", 0x1A);
  addByte("attributes", 0x1B);
  addDword("extendedSize", 0x1C);
  addWord("configuredMemoryClockSpeed", 0x20);
  addWord("minimumVoltage", 0x22);
  addWord("maximumVoltage", 0x24);
  addWord("configuredVoltage", 0x26);
  end();
}

SystemPowerSupply::SystemPowerSupply(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                     const std::string& version) {
  // One length serves every version: 22 ends after the word at 0x14.
  begin(area, strings, version, "SystemPowerSupply::verifyInputParameters(): incorrect type specified in header", 22,
        {{"location", 0x05}, {"deviceName", 0x06}, {"manufacturer", 0x07}, {"serialNumber", 0x08},
         {"assetTagNumber", 0x09}, {"modelPartNumber", 0x0A}, {"revisionLevel", 0x0B}});
  addByte("powerUnitGroup", 0x04);
  addString("location", 0x05);
  addString("deviceName", 0x06);
  addString("manufacturer", 0x07);
  addString("serialNumber", 0x08);
  addString("assetTagNumber", 0x09);
  addString("modelPartNumber", 0x0A);
  addString("revisionLevel", 0x0B);
  addWord("maxPowerCapacity", 0x0C);
  // Seven fields fill the sixteen bits at 0x0E, with each shift starting where the previous field
  // stops. For 0x1193, hotReplaceable and present are true, unpluggedFromWall is false, the range
  // switching is 2, the status 3, the supply type 4 and reserved 0.
  addFlag("hotReplaceable", 0x0E, 2, 0);
  addFlag("present", 0x0E, 2, 1);
  addFlag("unpluggedFromWall", 0x0E, 2, 2);
  addBits8("dmtfInputVoltageRangeSwitching", 0x0E, 2, 3, 0x0F);
  addBits8("status", 0x0E, 2, 7, 0x07);
  addBits8("dmtfPowerSupplyType", 0x0E, 2, 10, 0x0F);
  addBits8("reserved", 0x0E, 2, 14, 0x03);
  addWord("inputVoltageProbeHandle", 0x10);
  addWord("coolingDeviceHandle", 0x12);
  addWord("inputCurrentProbeHandle", 0x14);
  end();
}

ServerSystemIdInformation::ServerSystemIdInformation(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                                     const std::string& version) {
  // The message prefix is shorter than the class name, and the tests compare it exactly.
  begin(area, strings, version, "ServerSystemId::verifyInputParameters(): incorrect type specified in header",
        expectedLength(version, {{"2.7", 7}, {nullptr, 5}}), {{"stringHandle", 0x04}});
  // Despite its name the property holds text: the byte at 0x04 is a number into the string list.
  addString("stringHandle", 0x04);
  addByte("platformIdLow", 0x05);
  addByte("platformIdHigh", 0x06);
  end();
}

DeviceCorrelationRecord::DeviceCorrelationRecord(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                                 const std::string& version) {
  // The list is empty because no field here refers to a string. The expected 31 bytes go beyond
  // the last field added, which ends at 0x12; the remainder is not published.
  begin(area, strings, version,
        "DeviceCorrelationRecord::verifyInputParameters(): incorrect type specified in header", 31, {});
  addWord("deviceHandle", 0x04);
  addWord("smbusHandle", 0x06);
  addWord("vendorID", 0x08);
  addWord("deviceID", 0x0A);
  addWord("subsystemVendorID", 0x0C);
  addWord("subsystemDeviceID", 0x0E);
  addByte("classCode", 0x10);
  addByte("subClassCode", 0x11);
  end();
}

TPM_Information::TPM_Information(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                 const std::string& version) {
  begin(area, strings, version, "TPM_Information::verifyInputParameters(): incorrect type specified in header", 10,
        {});
  // Both fields come from the byte at 0x04 and are stored as numbers, so present ranges from 0 to
  // 3.
  addBits8("present", 0x04, 1, 0, 0x03);
  addBits8("optionROM_Measuring", 0x04, 1, 2, 0x01);
  // A byte of 0x0D gives disableReason 1 from the low two bits and errorCondition 3 from the next
  // four.
  addBits8("disableReason", 0x05, 1, 0, 0x03);
  addBits8("errorCondition", 0x05, 1, 2, 0x0F);
  addByte("trustedModuleType", 0x06);
  // The byte at 0x07 is passed over, so the word starts at 0x08 and ends at the expected length of
  // 10.
  addWord("fwVersionhandle", 0x08);
  end();
}

I2CDeviceInfo::I2CDeviceInfo(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                             const std::string& version) {
  begin(area, strings, version, "I2CDeviceInfo::verifyInputParameters(): incorrect type specified in header", 14, {});
  // Index 0 reads offset 0x04 and index 9 reads 0x0D, the last byte of the 14 expected.
  for (std::size_t at = 0; at < 10; ++at) addByte(i2cSegmentFields[at], 0x04 + at);
  end();
}

SystemPowerSupplyAdditionalInformation::SystemPowerSupplyAdditionalInformation(const SMBIOS_FormattedArea& area,
                                                                               const SMBIOS_Strings& strings,
                                                                               const std::string& version) {
  begin(area, strings, version,
        "SystemPowerSupplyAdditionalInformation::verifyInputParameters(): incorrect type specified in header", 11,
        {{"manufacturer", 0x06}, {"revisionLevel", 0x07}});
  // Stored as a plain 16-bit number, low byte first: 00 27 becomes 0x2700.
  addWord("type39Handle", 0x04);
  addString("manufacturer", 0x06);
  addString("revisionLevel", 0x07);
  addByte("fruAccessMethod", 0x08);
  addByte("bus", 0x09);
  addByte("address", 0x0A);
  end();
}

I2CDeviceAdditionalInfo::I2CDeviceAdditionalInfo(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                                 const std::string& version) {
  // The device type at 07h picks the layout; an area too short to hold it is taken as the module's
  // layout for the length line, and the byte after the area is never read.
  const bool hasDeviceType = area.size() > 0x07;
  const bool module = !hasDeviceType || area[0x07] == 0;
  // 16 ends after the module's reserved byte at 0x0F, 12 after the PMBus device's byte at 0x0B.
  begin(area, strings, version, "I2CAdditionalInfo::verifyInputParameters(): incorrect type specified in header",
        module ? 16 : 12, {});
  // These three fields come before the point where the layouts part, so they are added for both.
  addWord("type228Handle", 0x04);
  addByte("i2cAddress", 0x06);
  addByte("deviceType", 0x07);
  // Each layout's tail is added whole or not at all. A 12-byte area with device type 0 gets
  // neither group, while the same area with type 2 gets the four PMBus fields.
  if (hasDeviceType && module && reaches(0x08, 8)) {
    addByte("zorbelVersion", 0x08);
    addByte("fruAddress", 0x09);
    addWord("loadCapacity", 0x0A);
    addWord("totalRequestedLoad", 0x0C);
    addByte("info", 0x0E);
    addByte("reserved", 0x0F);
  } else if (hasDeviceType && !module && reaches(0x08, 4)) {
    addByte("PMBUSVersion", 0x08);
    addByte("faultTableClass", 0x09);
    addByte("faultTableByte", 0x0A);
    addByte("faultTableBit", 0x0B);
  }
  end();
}

BackplaneFRU_Information::BackplaneFRU_Information(const SMBIOS_FormattedArea& area, const SMBIOS_Strings& strings,
                                                   const std::string& version) {
  // 17 ends after the eight bytes of expanderWWID at 0x09.
  begin(area, strings, version,
        "BackplaneFRU_Information::verifyInputParameters(): incorrect type specified in header", 17, {});
  addByte("i2cAddress", 0x04);
  // The fields are packed without padding, so words sit at the odd offsets 0x05 and 0x07.
  addWord("boxNumber", 0x05);
  addWord("nvramID", 0x07);
  addQword("expanderWWID", 0x09);
  end();
}
