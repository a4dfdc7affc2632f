/*
 * Copies a memory device record and moves it to and from the component's state stream. Copying,
 * storing and loading each list the fields by hand, so a field added to the class has to be added
 * in all three places. The hardware path is left out of each: a copy starts with it empty and a
 * load clears it, until identification derives it again.
 */
#include "tc/memory/inventory/memdevice.h"

#include <new>

#include "common/streams/ptstream.h"

ZUN_REGISTER_PERSISTENT(MemDevice);

// A member missing from this list silently takes its default in the copy, which is what happens to
// hardwarePath. Clone and Assign both go through here, so they lose the path as well.
MemDevice::MemDevice(const MemDevice& other)
    : Persistent(other),
      type17_Handle(other.type17_Handle),
      dimmIndexNumber(other.dimmIndexNumber),
      reservedNumber(other.reservedNumber),
      boardNumber(other.boardNumber),
      dimmNumber(other.dimmNumber),
      slotLabel(other.slotLabel),
      firstRangeStart(other.firstRangeStart),
      firstRangeEnd(other.firstRangeEnd),
      secondRangeStart(other.secondRangeStart),
      secondRangeEnd(other.secondRangeEnd),
      size(other.size),
      sizeCopy(other.sizeCopy),
      deviceLocator(other.deviceLocator),
      bankLabel(other.bankLabel),
      dimmName(other.dimmName),
      memoryType(other.memoryType),
      reservedText(other.reservedText),
      sizeText(other.sizeText),
      sizeDisplayText(other.sizeDisplayText),
      speedText(other.speedText),
      ecc(other.ecc),
      mcpSpdAddress(other.mcpSpdAddress),
      i2cBus(other.i2cBus),
      i2cAddress(other.i2cAddress),
      thirdMappingByte(other.thirdMappingByte),
      sysconfChannel(other.sysconfChannel),
      sysconfBus(other.sysconfBus),
      sysconfAddress(other.sysconfAddress),
      sysconfLocationFound(other.sysconfLocationFound),
      dwekModuleIndex(other.dwekModuleIndex),
      rankAttribute(other.rankAttribute),
      extendedSize(other.extendedSize),
      configuredClockSpeedText(other.configuredClockSpeedText),
      reservedNumber2(other.reservedNumber2),
      reservedNumber3(other.reservedNumber3),
      minimumVoltageText(other.minimumVoltageText),
      maximumVoltageText(other.maximumVoltageText),
      configuredVoltageText(other.configuredVoltageText) {}

void MemDevice::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const MemDevice*>(&other);
  // An object of another class is ignored without a report. The self check is needed because the
  // next step destroys this object, which would then also be the source.
  if (!source || source == this) return;
  // The assignment operator is deleted, so the record is destroyed and built again in the same
  // storage by the copy constructor.
  this->~MemDevice();
  new (this) MemDevice(*source);
}

// The stream holds bare values without names, so the order and width of the writes must match the
// reads below exactly; one swapped field shifts everything after it. The version argument is not
// used.
void MemDevice::Serialize(ptstream& stream, bool storing, int32_t) {
  if (storing) {
    optstream& out = stream.output();
    // The cast only changes the sign reading of the 16 bits: handle 0xF100 is written as a
    // negative number and comes back as 0xF100 through readUInt16.
    out.writeInt16(static_cast<int16_t>(type17_Handle));
    for (int32_t value : {dimmIndexNumber, reservedNumber, boardNumber, dimmNumber}) out.writeInt32(value);
    out.writeString(slotLabel);
    for (uint64_t value : {firstRangeStart, firstRangeEnd, secondRangeStart, secondRangeEnd, size, sizeCopy})
      out.writeUInt64(value);
    for (const std::string* text : {&deviceLocator, &bankLabel, &dimmName, &memoryType, &reservedText, &sizeText,
                                    &sizeDisplayText, &speedText})
      out.writeString(*text);
    out.writeBool(ecc);
    for (uint8_t value : {mcpSpdAddress, i2cBus, i2cAddress, thirdMappingByte, sysconfChannel, sysconfBus,
                          sysconfAddress})
      out.writeByte(value);
    out.writeBool(sysconfLocationFound);
    out.writeByte(dwekModuleIndex);
    out.writeByte(rankAttribute);
    out.writeUInt64(extendedSize);
    out.writeString(configuredClockSpeedText);
    out.writeUInt64(reservedNumber2);
    out.writeUInt64(reservedNumber3);
    for (const std::string* text : {&minimumVoltageText, &maximumVoltageText, &configuredVoltageText})
      out.writeString(*text);
    return;
  }
  iptstream& in = stream.input();
  type17_Handle = in.readUInt16();
  // The loading lists hold pointers, not values, so that the loop fills the members themselves.
  for (int32_t* value : {&dimmIndexNumber, &reservedNumber, &boardNumber, &dimmNumber}) *value = in.readInt32();
  in.readString(slotLabel);
  for (uint64_t* value : {&firstRangeStart, &firstRangeEnd, &secondRangeStart, &secondRangeEnd, &size, &sizeCopy})
    *value = in.readUInt64();
  for (std::string* text : {&deviceLocator, &bankLabel, &dimmName, &memoryType, &reservedText, &sizeText,
                            &sizeDisplayText, &speedText})
    in.readString(*text);
  ecc = in.readBool();
  for (uint8_t* value : {&mcpSpdAddress, &i2cBus, &i2cAddress, &thirdMappingByte, &sysconfChannel, &sysconfBus,
                         &sysconfAddress})
    *value = in.readByte();
  sysconfLocationFound = in.readBool();
  dwekModuleIndex = in.readByte();
  rankAttribute = in.readByte();
  extendedSize = in.readUInt64();
  in.readString(configuredClockSpeedText);
  reservedNumber2 = in.readUInt64();
  reservedNumber3 = in.readUInt64();
  for (std::string* text : {&minimumVoltageText, &maximumVoltageText, &configuredVoltageText}) in.readString(*text);
  // The path isn't in the stream, so one left from the record's earlier contents would not belong
  // to the device just read.
  hardwarePath.clear();
}
