// The common interface of the controllers that reach the server's I2C devices: read a byte, write a
// byte, ask whether a device answers. The ASIC number, byte select and masks are for controllers that
// reach I2C through chipset registers; others ignore them.
#pragma once

#include <cstdint>
#include <string>

#include "common/streams/persistent.h"
#include "vm/mp/controller.h"

class I2CController : public Controller, public Persistent {
 public:
  ~I2CController() override;
  virtual std::uint8_t ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) = 0;
  virtual void WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value,
                         std::uint8_t offset, std::uint8_t byteSelect, std::uint8_t andMask,
                         std::uint8_t orMask) = 0;
  // False unless a controller can tell.
  virtual bool IsDevicePresent(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                               std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask);

  std::int32_t GetStreamVersion() const override;
  // Nothing of its own to stream.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
};

// How the controllers stream their members (every controller writes its state the same way).
namespace controllerstream {
void streamWord(ptstream& stream, bool storing, std::uint16_t& value);
void streamByte(ptstream& stream, bool storing, std::uint8_t& value);
// A Boolean byte: 1 or 0.
void streamFlag(ptstream& stream, bool storing, std::uint8_t& value);
void streamFlag(ptstream& stream, bool storing, bool& value);
void streamDword(ptstream& stream, bool storing, std::uint32_t& value);
void streamText(ptstream& stream, bool storing, std::string& text);
}  // namespace controllerstream
