/*
 * Gives an operator single-byte access to one configured chip. Identification attaches a read test
 * and a write test to the device; each test later parses its hexadecimal parameters, gets its
 * device back through genericDevice and calls that device's ReadByte or WriteByte. Those add the
 * configured asic, bus, address, byte select and masks and hand the access to the bound
 * controller. The read either judges the byte or shows it, while the write runs with write
 * protection lifted.
 */
#include "tc/sysman/i2c/generici2c.h"

#include <cstdint>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"

ZUN_REGISTER_PERSISTENT(GenericI2CDevice);
ZUN_REGISTER_PERSISTENT(GenericI2CReadByte);
ZUN_REGISTER_PERSISTENT(GenericI2CWriteByte);

void GenericI2CDevice::DoID(XmlObject& element, bool catalogOnly) {
  if (!catalogOnly) SetAgainLineLeftLifted();
  SetCaption(getLocalizedString("GenericI2C"));
  I2CDevice::DoID(element, catalogOnly);
  AddTestWithXml(new GenericI2CReadByte(this), element);
  AddTestWithXml(new GenericI2CWriteByte(this), element);
}

std::uint8_t GenericI2CDevice::ReadByte(std::uint32_t offset) {
  return RequireController().ReadByte(GetAsic(), GetBus(), GetDeviceAddress(), static_cast<std::uint8_t>(offset),
                                      GetByteSelect(), GetAndMask(), GetOrMask());
}

// The controller takes the value before the offset, the reverse of this method's own order. Both
// are cast to eight bits, so swapping them would still compile and would write the offset's number
// at the value's address.
void GenericI2CDevice::WriteByte(std::uint32_t offset, std::uint32_t value) {
  RequireController().WriteByte(GetAsic(), GetBus(), GetDeviceAddress(), static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(offset), GetByteSelect(), GetAndMask(), GetOrMask());
}

namespace {

// A test attached to no device, or to one of another class, ends here with an error before the bus
// is touched.
GenericI2CDevice& genericDevice(const ::Test& test) {
  GenericI2CDevice* device = test.GetDeviceAs<GenericI2CDevice>();
  if (!device) throw ZunError("Fail to get valid controllers", "", "");
  return *device;
}

// Keeps the low eight bits of the parsed number, so an offset of 1A0 reaches byte A0h.
std::uint8_t hexByte(const StringParameter& parameter) {
  return static_cast<std::uint8_t>(parseHexString(parameter.GetValue()));
}

}  // namespace

GenericI2CReadByte::GenericI2CReadByte(Device* device) : NvramFamily<GenericI2CReadByte>("GenericI2CReadByte", device) {
  Describe("Read Byte", "Read a byte from a generic I2C device on an I2C bus");
  interactive = true;
}

void GenericI2CReadByte::SetParameters() {
  offset.Init("offset", getLocalizedString("Byte Offset"), getLocalizedString("Offset of the byte in the generic I2C device"),
              "0");
  AddParameter(&offset);
  mask.Init("mask", getLocalizedString("Mask Byte"), getLocalizedString("Bit Mask for Bits To Test"), "");
  AddParameter(&mask);
  verifyByte.Init("verifybyte", getLocalizedString("Byte to Verify"), getLocalizedString("Byte to Verify"), "0");
  AddParameter(&verifyByte);
  errorMessage.Init("errorMessage", getLocalizedString("Error Message"),
                    getLocalizedString("Text to replace generic error message"), "");
  AddParameter(&errorMessage);
  flag.Init("flag", getLocalizedString("Verify Byte Read"), getLocalizedString("Verify byte read matches byte input"),
            false);
  AddParameter(&flag);
}

bool GenericI2CReadByte::DoRun(XmlObject&) {
  const std::uint8_t at = hexByte(offset);
  // Empty text means all eight bits count. A mask of 0 is different: both sides become 0 and the
  // comparison passes for every byte.
  const std::uint8_t bits = mask.GetValue().empty() ? std::uint8_t{0xFF} : hexByte(mask);
  const std::uint8_t expected = hexByte(verifyByte);
  const std::uint8_t value = genericDevice(*this).ReadByte(at);
  debugPrint("GenericI2C byte read from offset %x = %x, mask = %x\n", unsigned{at}, unsigned{value}, unsigned{bits});
  if (flag.GetValue()) {
    // Equal under the mask is a match, also when both sides are 0 there.
    if ((value & bits) != (expected & bits))
      throw ZunError("Byte read from generic I2C device did not match the test byte", errorMessage.GetValue(), "");
    return true;
  }
  // Without the flag nothing is judged: the run passes whatever byte was read.
  PromptButtons(formatString("GenericI2C byte read from offset %x = %x\n", unsigned{at}, unsigned{value}),
                getLocalizedString("OK"));
  return true;
}

GenericI2CWriteByte::GenericI2CWriteByte(Device* device)
    : NvramFamily<GenericI2CWriteByte>("GenericI2CWriteByte", device) {
  Describe("Write Byte", "Write a byte to a generic I2C device on an I2C bus");
  interactive = true;
  destructive = true;
}

void GenericI2CWriteByte::SetParameters() {
  offset.Init("offset", getLocalizedString("Byte Offset"), getLocalizedString("Offset of the byte in the generic I2C device"),
              "0");
  AddParameter(&offset);
  byte.Init("byte", getLocalizedString("Write Data Byte"), getLocalizedString("Byte to be written to the generic I2C device"),
            "0");
  AddParameter(&byte);
}

bool GenericI2CWriteByte::DoRun(XmlObject&) {
  GenericI2CDevice& device = genericDevice(*this);
  const std::uint8_t at = hexByte(offset), value = hexByte(byte);
  // Offset and value are parsed before the protection is lifted, so a parse error leaves it
  // untouched. The 1 ms wait stands inside the lambda to keep the protection off until it is over.
  device.WithWriteProtectLifted(nvram::writeMismatch, [&] {
    device.WriteByte(at, value);
    platform::sleepMs(1);
  });
  return true;
}
