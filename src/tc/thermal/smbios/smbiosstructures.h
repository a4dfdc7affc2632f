// The typed SMBIOS structures: one class per type the component reads, each decoding its fields in its
// constructor and answering one accessor per property (empty when the field is absent).
#pragma once

#include <cstdint>
#include <string>

#include "tc/thermal/smbios/smbiosmodel.h"

// Type 0: the firmware's identity and characteristics.
class BiosInformation : public TypedSMBIOS_Structure {
 public:
  // This is the value the first byte of the formatted area must have. An area starting with 01
  // handed to this class is refused with std::invalid_argument.
  static constexpr std::uint8_t typeNumber = 0;
  // Decodes nothing: getType() still answers 0, but there are no properties, so the accessors
  // return an Optional whose isValid() is false.
  BiosInformation() = default;
  // All decoding happens here, once. An area shorter than its version calls for is still accepted;
  // fields it does not reach simply have no property.
  BiosInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  // Inside the constructor body a virtual call already reaches this override, so base code run
  // from there can ask for this class's number.
  std::uint8_t getType() const override { return typeNumber; }
  // Call isValid() on the returned Optional before value(), because value() throws
  // std::logic_error on an untested one even when it holds something. The name in each accessor is
  // the property name the constructor adds, so a rename has to touch both places, including the
  // name tables used in loops.
  OSTREL_SMBIOS_ACCESSOR(std::string, vendor)
  OSTREL_SMBIOS_ACCESSOR(std::string, biosVersion)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, biosStartingAddress)
  OSTREL_SMBIOS_ACCESSOR(std::string, biosFWDate)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, biosROMSize)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsBiosCharacteristics)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsISA)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsMCA)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsEISA)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPCI)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPCMCIA)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPlugPlay)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsAPM)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsBIOSFlash)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsBIOSShadowing)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsVLVESA)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsESCD)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsBootFromCD)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsSelectableBoot)
  OSTREL_SMBIOS_ACCESSOR(bool, biosROMSocketed)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsBootFromPCMCIA)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsEDD)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsNECFloppy)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsToshibaFloppy)
  OSTREL_SMBIOS_ACCESSOR(bool, supports360KBFloppy)
  OSTREL_SMBIOS_ACCESSOR(bool, supports12MBFloppy)
  OSTREL_SMBIOS_ACCESSOR(bool, supports720KBFloppy)
  OSTREL_SMBIOS_ACCESSOR(bool, supports228MBFloppy)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPrintScreen)
  OSTREL_SMBIOS_ACCESSOR(bool, supports80242Keyboard)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsSerialSerices)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPrinterServices)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsCGAMonoVideoServices)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsNEC98)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsACPI)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsUSBLegacy)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsAGP)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsI2OBoot)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsLS120Boot)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsATAPIZIPBoot)
  OSTREL_SMBIOS_ACCESSOR(bool, supports1394Boot)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsSmartBattery)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsBiosBootSpecification)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsNetworkServiceBoot)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsTargetedContentDistribution)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsUEFI)
  OSTREL_SMBIOS_ACCESSOR(bool, smbiosIsVirtualMachine)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, systemBiosMajorRelease)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, systemBiosMinorRelease)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, embeddedControllerFWMajorRelease)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, embeddedControllerFWMinorRelease)
};

// Type 1: the system's maker, product and identity.
class SystemInformation : public TypedSMBIOS_Structure {
 public:
  // The factory picks this class for areas whose first byte is 01.
  static constexpr std::uint8_t typeNumber = 1;
  SystemInformation() = default;
  // A bare four-byte header is enough to build the object, and then none of the accessors has a
  // value. A string number past the end of the list leaves its property out and records an event;
  // number 0 leaves it out without one.
  SystemInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // Names such as manufacturer and serialNumber recur in other classes at other offsets, and an
  // accessor answers from its own object alone. uuid is a run of decimal byte values, not the
  // usual hyphenated hexadecimal form, so it does not compare directly with a UUID printed by
  // other tools.
  OSTREL_SMBIOS_ACCESSOR(std::string, manufacturer)
  OSTREL_SMBIOS_ACCESSOR(std::string, productName)
  OSTREL_SMBIOS_ACCESSOR(std::string, version)
  OSTREL_SMBIOS_ACCESSOR(std::string, serialNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, uuid)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, wakeupType)
  OSTREL_SMBIOS_ACCESSOR(std::string, skuNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, family)
};

// Type 3: the chassis.
class SystemEnclosureChassisInformation : public TypedSMBIOS_Structure {
 public:
  // An area starting with 03 belongs to this class.
  static constexpr std::uint8_t typeNumber = 3;
  SystemEnclosureChassisInformation() = default;
  // Reads two count bytes before begin() has checked anything, so that early step has to cope with
  // an area of any size, even an empty one, and leaves the refusal to begin().
  SystemEnclosureChassisInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // chassisTypeEnum and chassisLock share a byte and are therefore present or absent together. The
  // two containedElements accessors describe the size of the record table only; the records
  // themselves have no accessor. skuNumber lies behind that table, so its offset varies from one
  // structure to another.
  OSTREL_SMBIOS_ACCESSOR(std::string, manufacturer)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, chassisTypeEnum)
  OSTREL_SMBIOS_ACCESSOR(bool, chassisLock)
  OSTREL_SMBIOS_ACCESSOR(std::string, version)
  OSTREL_SMBIOS_ACCESSOR(std::string, serialNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, assetTag)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, bootUpState)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, powerSupplyState)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, thermalState)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, securityStatus)
  OSTREL_SMBIOS_ACCESSOR(std::uint32_t, oemDefined)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, height)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, powerCords)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, containedElementsCount)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, containedElementsRecordLength)
  OSTREL_SMBIOS_ACCESSOR(std::string, skuNumber)
};

// Type 4: one processor socket.
class ProcessorInformation : public TypedSMBIOS_Structure {
 public:
  // An area starting with 04 belongs to this class.
  static constexpr std::uint8_t typeNumber = 4;
  ProcessorInformation() = default;
  // The version goes to begin() and to the length table. The calls that add fields take no
  // version; they work from offsets into the area.
  ProcessorInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // The three cache handles are SMBIOS_Handle values, whose kind reads "handle" and not "uint16";
  // this class does not look up the structures they point to. processorFamily and processorFamily2
  // are likewise independent: neither replaces the other, so a caller has to choose between them
  // and allow for the second being absent in areas shorter than 42 bytes.
  OSTREL_SMBIOS_ACCESSOR(std::string, socketDesignation)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, processorType)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, processorFamily)
  OSTREL_SMBIOS_ACCESSOR(std::string, processorManufacturer)
  OSTREL_SMBIOS_ACCESSOR(std::uint64_t, processorID)
  OSTREL_SMBIOS_ACCESSOR(std::string, processorVersion)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, voltage)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, externalClock)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, maxSpeed)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, currentSpeed)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, cpuStatus)
  OSTREL_SMBIOS_ACCESSOR(bool, socketPopulated)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, processorUpgrade)
  OSTREL_SMBIOS_ACCESSOR(SMBIOS_Handle, l1_CacheHandle)
  OSTREL_SMBIOS_ACCESSOR(SMBIOS_Handle, l2_CacheHandle)
  OSTREL_SMBIOS_ACCESSOR(SMBIOS_Handle, l3_CacheHandle)
  OSTREL_SMBIOS_ACCESSOR(std::string, serialNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, assetTag)
  OSTREL_SMBIOS_ACCESSOR(std::string, partNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, coreCount)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, coreEnabled)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, threadCount)
  OSTREL_SMBIOS_ACCESSOR(bool, is64_BitCapable)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, processorFamily2)
};

// Type 7: one processor cache.
class CacheInformation : public TypedSMBIOS_Structure {
 public:
  // An area starting with 07 belongs to this class.
  static constexpr std::uint8_t typeNumber = 7;
  CacheInformation() = default;
  // socketDesignation is the only field here that depends on the strings; the rest comes from the
  // area alone.
  CacheInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // An accessor's type has to follow the call that adds the property. That is why cacheLevel,
  // three bits wide, and the one-bit granularities are std::uint16_t: the constructor cuts them
  // out with addBits16(). A size means little without its granularity, so read the two together;
  // both come from one word and are present or absent together.
  OSTREL_SMBIOS_ACCESSOR(std::string, socketDesignation)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, cacheLevel)
  OSTREL_SMBIOS_ACCESSOR(bool, cacheSocketed)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, location)
  OSTREL_SMBIOS_ACCESSOR(bool, enabled)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, operationalMode)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, maximumSize)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, maximumSizeGranularity)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, installedSize)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, installedSizeGranularity)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, supportedSRAM_Types)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, currentSRAM_Type)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, cacheSpeed)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, errorCorrectionType)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, systemCacheType)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, associativity)
};

// Type 9: one expansion slot, with the PCI address the slot lookups use.
class SystemSlot : public TypedSMBIOS_Structure {
 public:
  // An area starting with 09 belongs to this class.
  static constexpr std::uint8_t typeNumber = 9;
  SystemSlot() = default;
  // The eleven characteristics flags come from two neighbouring bytes, and the 12-byte length
  // covers only the first of them. Such an area leaves supportsPowerManagementEnable,
  // supportsHotPlug and supportsSM_Bus absent, which is not the same as false.
  SystemSlot(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // The parts of the PCI address end at different offsets, so test each one. An area of 16 bytes
  // has segmentGroupNumber and busNumber but neither deviceNumber nor functionNumber, which share
  // the byte at 0x10; an area of 13 bytes has none of the four.
  OSTREL_SMBIOS_ACCESSOR(std::string, slotDesignation)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, slotType)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, slotDataBusWidth)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, currentUsage)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, slotLength)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, slotID)
  OSTREL_SMBIOS_ACCESSOR(bool, characteristicsUnknown)
  OSTREL_SMBIOS_ACCESSOR(bool, provides5_0_Volts)
  OSTREL_SMBIOS_ACCESSOR(bool, provides3_3_Volts)
  OSTREL_SMBIOS_ACCESSOR(bool, shared)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPC_Card16)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPC_CardBus)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsZoomVideo)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsModemRingResume)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsPowerManagementEnable)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsHotPlug)
  OSTREL_SMBIOS_ACCESSOR(bool, supportsSM_Bus)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, segmentGroupNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, busNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, functionNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, deviceNumber)
};

// Type 17: one memory device.
class MemoryDevice : public TypedSMBIOS_Structure {
 public:
  // Besides answering getType(), this number is printed in the class's own length trace, where it
  // is cast to unsigned so that it appears as 17 and not as a character.
  static constexpr std::uint8_t typeNumber = 17;
  MemoryDevice() = default;
  // A length that does not match the version writes a trace line and nothing more: no exception is
  // thrown for it and the fields are still decoded.
  MemoryDevice(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // The first two accessors return plain 16-bit numbers although their names speak of handles.
  // size and extendedSize are separate raw fields, and the second needs an area of at least 32
  // bytes: a 28-byte area has size and attributes but no extendedSize.
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, physicalMemoryArrayHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, memoryErrorInformationHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, totalWidth)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, dataWidth)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, size)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, formFactor)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, deviceSet)
  OSTREL_SMBIOS_ACCESSOR(std::string, deviceLocator)
  OSTREL_SMBIOS_ACCESSOR(std::string, bankLocator)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, memoryType)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, typeDetail)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, speed)
  OSTREL_SMBIOS_ACCESSOR(std::string, manufacturer)
  OSTREL_SMBIOS_ACCESSOR(std::string, serialNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, assetTag)
  OSTREL_SMBIOS_ACCESSOR(std::string, partNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, attributes)
  OSTREL_SMBIOS_ACCESSOR(std::uint32_t, extendedSize)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, configuredMemoryClockSpeed)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, minimumVoltage)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, maximumVoltage)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, configuredVoltage)
};

// Type 39: one power-supply bay.
class SystemPowerSupply : public TypedSMBIOS_Structure {
 public:
  // 39 is 0x27 in the area's first byte.
  static constexpr std::uint8_t typeNumber = 39;
  SystemPowerSupply() = default;
  // A short area is accepted here too: eight bytes reach manufacturer at 0x07 and nothing after
  // it.
  SystemPowerSupply(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // The accessors from hotReplaceable to dmtfPowerSupplyType read one 16-bit word, so they are all
  // there or all absent. The constructor also adds that word's top two bits as a property named
  // reserved, which has no accessor here.
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, powerUnitGroup)
  OSTREL_SMBIOS_ACCESSOR(std::string, location)
  OSTREL_SMBIOS_ACCESSOR(std::string, deviceName)
  OSTREL_SMBIOS_ACCESSOR(std::string, manufacturer)
  OSTREL_SMBIOS_ACCESSOR(std::string, serialNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, assetTagNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, modelPartNumber)
  OSTREL_SMBIOS_ACCESSOR(std::string, revisionLevel)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, maxPowerCapacity)
  OSTREL_SMBIOS_ACCESSOR(bool, hotReplaceable)
  OSTREL_SMBIOS_ACCESSOR(bool, present)
  OSTREL_SMBIOS_ACCESSOR(bool, unpluggedFromWall)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, dmtfInputVoltageRangeSwitching)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, status)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, dmtfPowerSupplyType)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, inputVoltageProbeHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, coolingDeviceHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, inputCurrentProbeHandle)
};

// Type 195: the maker's server system identifier.
class ServerSystemIdInformation : public TypedSMBIOS_Structure {
 public:
  // 195 is 0xC3 in the area's first byte.
  static constexpr std::uint8_t typeNumber = 195;
  ServerSystemIdInformation() = default;
  // A wrong type byte raises a message that starts with "ServerSystemId", not with the full class
  // name; search for that prefix when tracing such a failure.
  ServerSystemIdInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // stringHandle returns the text itself, already looked up in the string list. The platform
  // identifier stays in two separate bytes, and nothing here joins them.
  OSTREL_SMBIOS_ACCESSOR(std::string, stringHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, platformIdLow)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, platformIdHigh)
};

// Type 203: the maker's record tying a structure to a PCI device.
class DeviceCorrelationRecord : public TypedSMBIOS_Structure {
 public:
  // 203 is 0xCB in the area's first byte.
  static constexpr std::uint8_t typeNumber = 203;
  DeviceCorrelationRecord() = default;
  // No field refers to the strings, yet the list still goes to begin() with the rest of the
  // arguments.
  DeviceCorrelationRecord(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // deviceHandle and smbusHandle are plain numbers. To match one against a structure, compare it
  // with that structure's getHandle().getValue().
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, deviceHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, smbusHandle)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, vendorID)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, deviceID)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, subsystemVendorID)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, subsystemDeviceID)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, classCode)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, subClassCode)
};

// Type 224: the maker's trusted platform module record.
class TPM_Information : public TypedSMBIOS_Structure {
 public:
  // 224 is 0xE0 in the area's first byte.
  static constexpr std::uint8_t typeNumber = 224;
  TPM_Information() = default;
  // The two flag bytes at 0x04 and 0x05 are split into four numbers, two from each.
  TPM_Information(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // present is a two-bit number here, unlike the bool of the same name in SystemPowerSupply, so
  // compare it with a value rather than treating it as a plain yes or no. optionROM_Measuring is
  // also a std::uint8_t, though it can only be 0 or 1.
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, present)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, optionROM_Measuring)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, disableReason)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, errorCondition)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, trustedModuleType)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, fwVersionhandle)
};

// Type 228: the maker's I2C segment record.
class I2CDeviceInfo : public TypedSMBIOS_Structure {
 public:
  // 228 is 0xE4 in the area's first byte; the neighbouring maker's types 230 and 234 have classes
  // of their own.
  static constexpr std::uint8_t typeNumber = 228;
  I2CDeviceInfo() = default;
  // The fields are ten single bytes added in a loop, so an area cut short loses the last ones
  // first.
  I2CDeviceInfo(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // The order here is the stored order, and the names are those of the table the constructor loops
  // over. Unlike the power supply's reserved bits, the three reserved bytes can be read through
  // accessors.
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, i2cSegmentNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, i2cMux)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, i2cAddress)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, reserved1)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, maskRegisterToClear)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, maskRegisterToSet)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, reserved2)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, parentSegment)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, segmentInformation)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, reserved3)
};

// Type 230: where a power supply's FRU data lies on the I2C bus.
class SystemPowerSupplyAdditionalInformation : public TypedSMBIOS_Structure {
 public:
  // 230 is 0xE6 in the area's first byte.
  static constexpr std::uint8_t typeNumber = 230;
  // The handle of such an object is 0 and its property count is 0.
  SystemPowerSupplyAdditionalInformation() = default;
  // A copy of the built object gives the same properties and handle as its source.
  SystemPowerSupplyAdditionalInformation(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // type39Handle is a plain number, and this class does not fetch the structure it refers to. bus
  // and address are single bytes kept as stored: a record ending in 03 A0 gives bus 3 and address
  // 0xA0.
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, type39Handle)
  OSTREL_SMBIOS_ACCESSOR(std::string, manufacturer)
  OSTREL_SMBIOS_ACCESSOR(std::string, revisionLevel)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, fruAccessMethod)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, bus)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, address)
};

// Type 234: the maker's I2C device record: a backup-power module (device type 0) or a PMBus device; the PMBus fields have no accessor.
class I2CDeviceAdditionalInfo : public TypedSMBIOS_Structure {
 public:
  // 234 is 0xEA in the area's first byte.
  static constexpr std::uint8_t typeNumber = 234;
  I2CDeviceAdditionalInfo() = default;
  // The layout follows the device type byte inside the area, not the version, so two structures of
  // this type can have different properties under the same SMBIOS version.
  I2CDeviceAdditionalInfo(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // The accessors from zorbelVersion to reserved have a value only for device type 0 in an area of
  // at least 16 bytes. Check deviceType first: for another type they are all absent, and the four
  // PMBus properties can be reached by name only.
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, type228Handle)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, i2cAddress)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, deviceType)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, zorbelVersion)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, fruAddress)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, loadCapacity)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, totalRequestedLoad)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, info)
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, reserved)
};

// Type 236: the maker's record of a backplane's FRU data.
class BackplaneFRU_Information : public TypedSMBIOS_Structure {
 public:
  // 236 is 0xEC in the area's first byte.
  static constexpr std::uint8_t typeNumber = 236;
  BackplaneFRU_Information() = default;
  // The expected length does not depend on the version, and no field uses the string list.
  BackplaneFRU_Information(const SMBIOS_FormattedArea& formattedArea, const SMBIOS_Strings& strings, const std::string& smbiosVersion);
  std::uint8_t getType() const override { return typeNumber; }
  // expanderWWID is the last field and needs all 17 bytes; an area of 16 still gives i2cAddress,
  // boxNumber and nvramID.
  OSTREL_SMBIOS_ACCESSOR(std::uint8_t, i2cAddress)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, boxNumber)
  OSTREL_SMBIOS_ACCESSOR(std::uint16_t, nvramID)
  OSTREL_SMBIOS_ACCESSOR(std::uint64_t, expanderWWID)
};
