#include "vm/mp/i2ccontroller.h"

#include "common/streams/ptstream.h"

I2CController::~I2CController() = default;

bool I2CController::IsDevicePresent(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                    std::uint8_t, std::uint8_t) {
  return false;
}

std::int32_t I2CController::GetStreamVersion() const { return 0; }

void I2CController::Serialize(ptstream&, bool, std::int32_t) {}

namespace controllerstream {

void streamWord(ptstream& stream, bool storing, std::uint16_t& value) {
  if (storing)
    stream.output().writeInt16(static_cast<std::int16_t>(value));
  else
    value = stream.input().readUInt16();
}

void streamByte(ptstream& stream, bool storing, std::uint8_t& value) {
  if (storing)
    stream.output().writeByte(value);
  else
    value = stream.input().readByte();
}

void streamFlag(ptstream& stream, bool storing, std::uint8_t& value) {
  if (storing)
    stream.output().writeByte(value ? 1 : 0);
  else
    value = stream.input().readByte() != 0 ? 1 : 0;
}

void streamFlag(ptstream& stream, bool storing, bool& value) {
  std::uint8_t byte = value ? 1 : 0;
  streamFlag(stream, storing, byte);
  value = byte != 0;
}

void streamDword(ptstream& stream, bool storing, std::uint32_t& value) {
  if (storing)
    stream.output().writeInt32(static_cast<std::int32_t>(value));
  else
    value = stream.input().readUInt32();
}

void streamText(ptstream& stream, bool storing, std::string& text) {
  if (storing)
    stream.output().writeString(text);
  else
    stream.input().readString(text);
}

}  // namespace controllerstream
