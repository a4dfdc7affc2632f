/*
 * Checks how raw SMBIOS structure bytes become typed properties. Hex dumps are turned into bytes
 * and handed, with a string list and a version, either to the factory or straight to a class's
 * constructor; the results are then read back as a property listing or through the accessors. Two
 * channels of complaint are kept apart: a length that disagrees with the version is written to the
 * trace, while a string reference past the list becomes an event on the structure. In neither case
 * is the structure refused, so the tests also check which properties survive.
 */
#include "tc/thermal/smbios/smbiosstructures.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/smbios/smbiostestsupport.h"

namespace {

using thermaltest::bytes;
using thermaltest::eventsText;
using thermaltest::properties;
using thermaltest::traceOf;

// One table row: the input of a createStructure call and what must come out of it. A new row needs
// all six values, in this order.
struct Case {
  const char* what;
  // Hex text of the formatted area without its strings: type, length, a two-byte little-endian
  // handle, then the type's own fields.
  const char* area;
  // Strings are referenced by number starting at 1, and 0 means no string. In the first row the
  // bytes 01 02 00 after the handle give manufacturer 'Korvane', productName 'Aster' and no
  // version property at all.
  SMBIOS_Strings strings;
  // Decides which length counts as correct. Eight bytes pass for type 1 at 2.0, while type 195
  // with five bytes at 2.7 is reported as short of 7.
  const char* version;
  // The whole listing in order, compared as one text, so an extra, missing or reordered property
  // fails the row. A field the area is too short for is absent here, not listed as zero.
  const char* properties;
  // The expected length the trace line names, 0 when there is none.
  int expectedLength;
};

// Rebuilds the trace line exactly, including the missing separator between the version and
// "expected length". The type is printed in decimal, so E4h appears as 228.
std::string lengthLine(int type, const std::string& version, int expected, std::size_t actual) {
  return "An SMBIOS structure length is incorrect. " + std::to_string(type) + "\t" + version +
         "expected length=" + std::to_string(expected) + "actual length=" + std::to_string(actual) + "\n";
}

// Every class through the factory: its properties in order, as typed, and its length line.
TEST(SmbiosTypedStructuresTest, PropertiesFollowTheLengthAlone) {
  // Some values need decoding by hand. Type 3: two elements of 3 bytes start at offset 21, so the
  // SKU reference sits at 21 + 2 * 3 = 27, the last of 28 bytes. Type 7: 8080h has its top bit as
  // granularity 1 and the low 15 bits as size 128. Type 9: 1Ah is device 26 / 8 = 3 and function
  // 26 % 8 = 2. Type 39: in 10A2h, bits 3 to 6 give 4, bits 7 to 9 give 1 and bits 10 to 13 give
  // 4. Type 224: 2Eh splits into reason 2 (low two bits) and error 2Eh >> 2 = 11.
  const Case cases[] = {
      {"type 1 at 2.8, uuid bytes as decimals", "01 1B 00 01 01 02 00 00 00 01 0A FF 00 00 00 00 00 00 00 00 00 00 00 10 06 00 02",
       {"Korvane", "Aster"}, "2.8",
       "manufacturer='Korvane' productName='Aster' uuid='01102550000000000016' wakeupType=6 family='Aster'", 0},
      {"type 1 of a 2.0 table", "01 08 00 01 01 02 00 00", {"Korvane", "Aster"}, "2.0",
       "manufacturer='Korvane' productName='Aster'", 0},
      {"type 3 with two 3-byte contained elements before the SKU", "03 1C 00 03 01 97 00 00 00 03 03 03 02 00 00 00 00 02 02 02 03 "
       "00 00 00 00 00 00 02", {"Korvane", "SKU-9"}, "2.7",
       "manufacturer='Korvane' chassisTypeEnum=23 chassisLock=true bootUpState=3 powerSupplyState=3 thermalState=3 "
       "securityStatus=2 oemDefined=0 height=2 powerCords=2 containedElementsCount=2 containedElementsRecordLength=3 "
       "skuNumber='SKU-9'", 0},
      {"type 3 at 2.3 ends at the contained elements", "03 15 00 03 00 17 00 00 00 03 03 03 02 78 56 34 12 02 02 00 00", {},
       "2.3", "chassisTypeEnum=23 chassisLock=false bootUpState=3 powerSupplyState=3 thermalState=3 securityStatus=2 "
       "oemDefined=305419896 height=2 powerCords=2 containedElementsCount=0 containedElementsRecordLength=0", 0},
      {"type 4 at 2.1: handles, no 2.3 strings", "04 20 00 04 01 03 B3 02 F1 06 03 00 FF FB EB BF 00 8C 64 00 C4 09 C4 09 41 "
       "2F 00 07 01 07 FF FF", {"CPU 1", "Maker"}, "2.1",
       "socketDesignation='CPU 1' processorType=3 processorFamily=179 processorManufacturer='Maker' "
       "processorID=13829424153406670577 voltage=140 externalClock=100 maxSpeed=2500 currentSpeed=2500 cpuStatus=1 "
       "socketPopulated=true processorUpgrade=47 l1_CacheHandle=h1792 l2_CacheHandle=h1793 l3_CacheHandle=h65535", 0},
      {"type 4 at 2.6 with a 2.5 length", "04 28 00 04 00 03 B3 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 41 "
       "00 00 00 00 00 00 00 00 00 00 0C 0C 18 04 00", {}, "2.6",
       "processorType=3 processorFamily=179 processorID=0 voltage=0 externalClock=0 maxSpeed=0 currentSpeed=0 cpuStatus=1 "
       "socketPopulated=true processorUpgrade=0 l1_CacheHandle=h0 l2_CacheHandle=h0 l3_CacheHandle=h0 coreCount=12 "
       "coreEnabled=12 threadCount=24 is64_BitCapable=true", 42},
      {"type 7: configuration and size bit fields", "07 13 00 07 01 A9 01 80 80 20 00 20 00 20 00 00 05 05 08", {"L3"}, "2.8",
       "socketDesignation='L3' cacheLevel=1 cacheSocketed=true location=1 enabled=true operationalMode=1 maximumSize=128 "
       "maximumSizeGranularity=1 installedSize=32 installedSizeGranularity=0 supportedSRAM_Types=32 currentSRAM_Type=32 "
       "cacheSpeed=0 errorCorrectionType=5 systemCacheType=5 associativity=8", 0},
      {"type 9: characteristics, segment, bus, device and function", "09 11 00 09 01 B6 0D 04 04 01 00 0C 03 00 00 03 1A",
       {"PCIe Slot 1"}, "2.8",
       "slotDesignation='PCIe Slot 1' slotType=182 slotDataBusWidth=13 currentUsage=4 slotLength=4 slotID=1 "
       "characteristicsUnknown=false provides5_0_Volts=false provides3_3_Volts=true shared=true supportsPC_Card16=false "
       "supportsPC_CardBus=false supportsZoomVideo=false supportsModemRingResume=false "
       "supportsPowerManagementEnable=true supportsHotPlug=true supportsSM_Bus=false segmentGroupNumber=0 busNumber=3 "
       "functionNumber=2 deviceNumber=3", 0},
      {"type 9 of a 2.1 table", "09 0D 00 09 01 B6 0D 04 04 01 00 0C 03", {"Slot"}, "2.1",
       "slotDesignation='Slot' slotType=182 slotDataBusWidth=13 currentUsage=4 slotLength=4 slotID=1 "
       "characteristicsUnknown=false provides5_0_Volts=false provides3_3_Volts=true shared=true supportsPC_Card16=false "
       "supportsPC_CardBus=false supportsZoomVideo=false supportsModemRingResume=false "
       "supportsPowerManagementEnable=true supportsHotPlug=true supportsSM_Bus=false", 0},
      {"type 39: the characteristics word's fields", "27 16 00 27 01 01 02 03 00 00 00 00 20 03 A2 10 FF FF FF FF FF FF",
       {"PS 1", "PS 800W", "Korvane"}, "2.8",
       "powerUnitGroup=1 location='PS 1' deviceName='PS 800W' manufacturer='Korvane' maxPowerCapacity=800 "
       "hotReplaceable=false present=true unpluggedFromWall=false dmtfInputVoltageRangeSwitching=4 status=1 "
       "dmtfPowerSupplyType=4 reserved=0 inputVoltageProbeHandle=65535 coolingDeviceHandle=65535 "
       "inputCurrentProbeHandle=65535", 0},
      {"type 195 of a 2.7 table, five bytes", "C3 05 00 C3 01", {"KVSYS0A4B"}, "2.7", "stringHandle='KVSYS0A4B'", 7},
      {"type 195 with its platform bytes", "C3 07 00 C3 01 34 12", {"X"}, "2.8",
       "stringHandle='X' platformIdLow=52 platformIdHigh=18", 0},
      {"type 203, 17 bytes", "CB 11 00 CB 00 09 FF FF FF FF 45 10 3C 10 3C 06 01", {}, "2.8",
       "deviceHandle=2304 smbusHandle=65535 vendorID=65535 deviceID=4165 subsystemVendorID=4156 subsystemDeviceID=1596 "
       "classCode=1", 31},
      {"type 224: state bits", "E0 0A 00 E0 05 2E 02 00 34 12", {}, "2.8",
       "present=1 optionROM_Measuring=1 disableReason=2 errorCondition=11 trustedModuleType=2 fwVersionhandle=4660", 0},
      {"type 224 of the default machine, five bytes", "E0 05 00 E0 01", {}, "2.8",
       "present=1 optionROM_Measuring=0", 10},
      {"type 228 cut after the address", "E4 07 00 E4 03 01 E0", {}, "2.8", "i2cSegmentNumber=3 i2cMux=1 i2cAddress=224", 14},
      {"type 230 without bus and address", "E6 09 00 E6 00 27 01 02 01", {"Korvane", "A02"}, "2.8",
       "type39Handle=9984 manufacturer='Korvane' revisionLevel='A02' fruAccessMethod=1", 11},
      {"type 230, five bytes", "E6 05 00 E6 00", {}, "2.8", "", 11},
      {"type 234, a backup-power module", "EA 10 00 EA 00 E4 30 00 01 A6 C8 00 64 00 00 00", {}, "2.8",
       "type228Handle=58368 i2cAddress=48 deviceType=0 zorbelVersion=1 fruAddress=166 loadCapacity=200 "
       "totalRequestedLoad=100 info=0 reserved=0", 0},
      {"type 234, a PMBus device", "EA 0C 00 EA 00 E4 40 05 12 01 02 03", {}, "2.8",
       "type228Handle=58368 i2cAddress=64 deviceType=5 PMBUSVersion=18 faultTableClass=1 faultTableByte=2 faultTableBit=3", 0},
      {"type 234, a PMBus device with module bytes", "EA 10 00 EA 00 E4 40 05 12 01 02 03 AA BB CC DD", {}, "2.8",
       "type228Handle=58368 i2cAddress=64 deviceType=5 PMBUSVersion=18 faultTableClass=1 faultTableByte=2 faultTableBit=3",
       12},
      {"type 234, a module cut to the PMBus length", "EA 0C 00 EA 00 E4 30 00 01 A6 C8 00", {}, "2.8",
       "type228Handle=58368 i2cAddress=48 deviceType=0", 16},
      {"type 234 without its device-type byte", "EA 07 00 EA 00 E4 30", {}, "2.8", "type228Handle=58368 i2cAddress=48", 16},
      {"type 236: fields at odd offsets", "EC 11 00 EC A0 01 00 02 00 11 33 22 11 80 43 01 50", {}, "2.8",
       "i2cAddress=160 boxNumber=1 nvramID=2 expanderWWID=5764963215333274385", 0},
  };
  const SMBIOS_StructureFactory factory;
  for (const Case& c : cases) {
    // Declared outside the lambda so that the structure outlives the traced call and can be
    // inspected afterwards.
    boost::shared_ptr<SMBIOS_Structure> structure;
    const SMBIOS_FormattedArea area = bytes(c.area);
    // Only the creation runs under the trace capture, so text traced by the later property reads
    // cannot mix into the comparison.
    const std::string trace = traceOf([&] { structure = factory.createStructure(area, c.strings, c.version); });
    // A fatal assertion, because the next lines dereference the pointer. It ends the test, so the
    // remaining rows are not run.
    ASSERT_TRUE(structure) << c.what;
    EXPECT_EQ(properties(*structure), c.properties) << c.what;
    // An expected length of 0 demands an empty trace. Otherwise the actual length is the number of
    // bytes in the area: type 230 with five bytes must report expected 11, actual 5.
    EXPECT_EQ(trace, c.expectedLength ? lengthLine(area[0], c.version, c.expectedLength, area.size()) : "") << c.what;
    // A wrong length alone must not raise an event; it shows up in the trace only.
    EXPECT_EQ(eventsText(structure->getEventStatuses()), "") << c.what;
  }
}

// Grows one type-0 record from 18 to 20 to 26 bytes and checks the property count at each size:
// 34, then 47 with the two extension bytes, then 51 with the four release bytes.
TEST(SmbiosTypedStructuresTest, BiosCharacteristicsAndReleases) {
  // 2.0, 18 bytes: strings, segment, date, ROM size and the 29 characteristics flags only.
  const std::string head = "00 12 00 00 01 02 00 E8 03 FF 90 00 00 00 00 00 00 00";
  BiosInformation bios(bytes(head), {"Korvane", "P89", "03/14/2025"}, "2.0");
  // Two strings, the segment, the date and the ROM size make 5, plus 29 flags.
  EXPECT_EQ(bios.getNumberOfProperties(), 34u);
  Optional<std::uint16_t> segment = bios.biosStartingAddress();
  ASSERT_TRUE(segment.isValid());
  // Bytes 00 E8 are little-endian. The next assertion on FFh shows that the raw byte is returned,
  // not a size computed from it.
  EXPECT_EQ(segment.value(), 0xE800);
  Optional<std::uint8_t> romSize = bios.biosROMSize();
  ASSERT_TRUE(romSize.isValid());
  EXPECT_EQ(romSize.value(), 255);
  // QWORD 90h: bit 3 clear (characteristics supported), bits 4 and 7 set.
  std::string flags;
  // The type name is tested first because boost::get throws when the variant holds another type,
  // and this listing mixes strings, numbers and flags.
  for (auto p = bios.propertiesBegin(); p != bios.propertiesEnd(); ++p)
    if (p->getTypeName() == "bool" && boost::get<bool>(p->getValue())) flags += p->getName() + " ";
  // The first name is there because its bit is clear: bit 3 is stored inverted, unlike bits 4 and
  // 7.
  EXPECT_EQ(flags, "supportsBiosCharacteristics supportsISA supportsPCI ");
  // Without the extension byte the answer is "not present", which callers must tell apart from
  // false.
  EXPECT_FALSE(bios.supportsACPI().isValid());

  // 3.2, 26 bytes: everything through the controller release, the two extra bytes ignored.
  const std::string full = "00 1A 00 00 01 02 00 E8 03 FF 08 00 00 00 00 00 00 00 01 08 02 0E 01 04 FF FF";
  std::string trace;
  BiosInformation newer;
  trace = traceOf([&] { newer = BiosInformation(bytes(full), {"Korvane", "P89", "03/14/2025"}, "3.2"); });
  EXPECT_EQ(trace, lengthLine(0, "3.2", 24, 26));
  // 34 + 13 properties from the extension bytes + 4 release numbers. The two surplus FFh bytes add
  // none.
  EXPECT_EQ(newer.getNumberOfProperties(), 51u);
  // In this record the QWORD is 08h, the first extension byte 01h (ACPI, bit 0) and the second 08h
  // (UEFI, bit 3).
  Optional<bool> supported = newer.supportsBiosCharacteristics(), acpi = newer.supportsACPI(), uefi = newer.supportsUEFI();
  ASSERT_TRUE(supported.isValid() && acpi.isValid() && uefi.isValid());
  EXPECT_FALSE(supported.value()) << "bit 3 set: not supported";
  EXPECT_TRUE(acpi.value());
  EXPECT_TRUE(uefi.value());
  Optional<std::uint8_t> major = newer.systemBiosMajorRelease();
  ASSERT_TRUE(major.isValid());
  EXPECT_EQ(major.value(), 2);

  // 2.10 is not below 2.4: 24 is expected.
  EXPECT_EQ(traceOf([&] { BiosInformation(bytes(head), {"A", "B", "C"}, "2.10"); }), lengthLine(0, "2.10", 24, 18));
  // 2.3 with both extension bytes: 19 is expected; no release numbers.
  BiosInformation twoExtensions;
  // Each byte takes three characters including its space, so 20 * 3 - 1 = 59 characters keep 20
  // bytes without a trailing space. The replace at position 3 rewrites the length byte to 14h,
  // which is 20, so that it agrees with the shortened area.
  EXPECT_EQ(traceOf([&] {
              twoExtensions = BiosInformation(bytes(full.substr(0, 20 * 3 - 1).replace(3, 2, "14")), {"A", "B", "C"}, "2.3");
            }),
            lengthLine(0, "2.3", 19, 20));
  // Both extension bytes are read although only 19 bytes are expected at this version: the bytes
  // present decide.
  EXPECT_EQ(twoExtensions.getNumberOfProperties(), 47u);
  EXPECT_FALSE(twoExtensions.systemBiosMajorRelease().isValid());
}

// One bad reference costs one field and one event. The event text names the structure type, the
// version and the property, and fields before and after the bad one must still be read.
TEST(SmbiosTypedStructuresTest, StringReferencesPastTheListWarnPerField) {
  // Type 0: biosVersion 3 with two strings.
  BiosInformation bios(bytes("00 12 00 00 01 03 00 E8 02 FF 90 00 00 00 00 00 00 00"), {"Korvane", "03/14/2025"}, "2.8");
  EXPECT_EQ(eventsText(bios.getEventStatuses()), "42/1 137(0,2.8,biosVersion)");
  // The date reference, 02, follows the bad one, so reading it proves that parsing went on.
  Optional<std::string> vendor = bios.vendor(), date = bios.biosFWDate();
  ASSERT_TRUE(vendor.isValid() && date.isValid());
  EXPECT_EQ(date.value(), "03/14/2025");
  EXPECT_FALSE(bios.biosVersion().isValid());

  // Type 17: partNumber 7 of six strings.
  MemoryDevice memory(bytes("11 1B 00 11 00 10 FE FF 48 00 40 00 00 40 09 00 01 02 1A 80 00 80 0C 03 04 05 07"),
                      {"PROC 1 DIMM 1", "Bank 0", "Maker", "S", "A", "P"}, "2.4");
  // Only the last of the four string references, 03 04 05 07, is past the list; the serial number
  // is string 4.
  EXPECT_EQ(eventsText(memory.getEventStatuses()), "42/1 137(17,2.4,partNumber)");
  Optional<std::string> serial = memory.serialNumber();
  ASSERT_TRUE(serial.isValid());
  EXPECT_EQ(serial.value(), "S");

  // Type 230: manufacturer 0 is no error; revisionLevel 3 of two is.
  SystemPowerSupplyAdditionalInformation record(bytes("E6 0B 00 E6 00 27 00 03 00 03 A0"), {"A", "B"}, "2.8");
  // A single event is expected, which also proves that the zero manufacturer reference raised
  // none.
  EXPECT_EQ(eventsText(record.getEventStatuses()), "42/1 137(230,2.8,revisionLevel)");
  // Zero must stay distinguishable from a missing byte here; it is up to the reader of the record
  // to give zero a meaning.
  Optional<std::uint8_t> method = record.fruAccessMethod();
  ASSERT_TRUE(method.isValid()) << "an access method of 0 is still a value";
  EXPECT_EQ(method.value(), 0);
}

// Type 17 phrases its length complaint differently from the other classes, so the text is spelled
// out here instead of coming from lengthLine.
TEST(SmbiosTypedStructuresTest, MemoryDeviceWordsItsOwnLengthLine) {
  const std::string area34 =
      "11 22 00 11 00 10 FE FF 48 00 40 00 FF 7F 09 00 01 02 1A 80 00 80 0C 03 04 05 06 02 00 80 00 00 40 06";
  MemoryDevice memory;
  const std::string trace = traceOf([&] {
    memory = MemoryDevice(bytes(area34), {"PROC 1 DIMM 1", "Bank 0", "Maker", "S", "A", "P"}, "2.8");
  });
  EXPECT_EQ(trace,
            "An SMBIOS structure length is incorrect. Type=17 SMBIOS Version=2.8 expected length=40 Actual length=34 "
            "<-- Memory Device Structure\n");
  Optional<std::uint16_t> size = memory.size(), clock = memory.configuredMemoryClockSpeed();
  Optional<std::uint32_t> extended = memory.extendedSize();
  ASSERT_TRUE(size.isValid() && clock.isValid() && extended.isValid());
  // 7FFFh is not replaced by the extended size: both accessors return their own raw field, and
  // combining them is left to the caller.
  EXPECT_EQ(size.value(), 0x7FFF) << "kept as stored";
  EXPECT_EQ(extended.value(), 0x8000u);
  // Bytes 40 06 are 0640h, the last two of the 34, so the voltages beyond them are absent.
  EXPECT_EQ(clock.value(), 1600);
  EXPECT_FALSE(memory.minimumVoltage().isValid());
  // A 31-byte one has the attributes but not the extended size.
  MemoryDevice shorter(bytes(area34.substr(0, 31 * 3 - 1).replace(3, 2, "1F")), {"A", "B", "C", "D", "E", "F"}, "2.6");
  // The attributes byte is at offset 27. The extended size needs offsets 28 to 31, and 31 bytes
  // hold only three of those four, so it is left out whole rather than read in part.
  EXPECT_TRUE(shorter.attributes().isValid());
  EXPECT_FALSE(shorter.extendedSize().isValid());
}

// A type-228 structure with the properties a test gives, as no firmware record would hold them.
class GivenI2CDeviceInfo : public I2CDeviceInfo {
 public:
  // Properties are added in the given order and duplicates are kept, which lets a test choose
  // names and value types that parsing bytes would not produce.
  explicit GivenI2CDeviceInfo(const std::vector<std::pair<const char*, SMBIOS_PropertyValue>>& given) {
    for (const auto& [name, value] : given) add(name, value);
  }
};

// Covers the lookup behind the accessors: no match gives an invalid Optional, several matches give
// the first, and a match of the wrong type throws.
TEST(SmbiosI2CDeviceInfoTest, AccessorsTakeTheFirstPropertyOfTheirNameAndRefuseAnotherKind) {
  const I2CDeviceInfo empty;
  // A default-constructed object already knows its type but holds no properties.
  EXPECT_EQ(empty.getType(), 228);
  EXPECT_FALSE(empty.i2cSegmentNumber().isValid());
  EXPECT_FALSE(empty.reserved3().isValid());
  const GivenI2CDeviceInfo given({{"i2cMux", std::uint8_t(1)},
                                  {"i2cMux", std::uint8_t(2)},
                                  {"segmentInformation", std::uint8_t(4)},
                                  {"i2cAddress", std::uint16_t(0x34)}});
  Optional<std::uint8_t> mux = given.i2cMux();
  ASSERT_TRUE(mux.isValid());
  EXPECT_EQ(mux.value(), 1);
  Optional<std::uint8_t> information = given.segmentInformation();
  ASSERT_TRUE(information.isValid());
  EXPECT_EQ(information.value(), 4);
  // The value 34h would fit in a byte, but it was stored as 16 bits. The variant's type must match
  // exactly; nothing is converted.
  EXPECT_THROW(given.i2cAddress(), boost::bad_get);
}

}  // namespace
