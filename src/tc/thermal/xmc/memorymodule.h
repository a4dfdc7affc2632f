// The SPD data of one memory module through the management processor (read, or write), decoded by the
// layouts of DDR3 (256 bytes) and DDR4 (512 bytes) modules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tc/thermal/xmc/channel.h"
#include "tc/thermal/xmc/command.h"

namespace Xmc {
namespace DWEK {

class MemoryModuleAccessCommand : public Xmc_Command {
 public:
  static constexpr std::size_t writeAreaSize = 256;
  MemoryModuleAccessCommand(ChannelInterfaceMessenger& messenger, std::uint32_t selector, std::uint32_t operation,
                            std::uint32_t moduleIndex);
  // err::SoftwareInvalidArgument for more bytes than the request's data area holds.
  MemoryModuleAccessCommand(ChannelInterfaceMessenger& messenger, std::uint32_t selector, std::uint32_t operation,
                            std::uint32_t moduleIndex, std::uint32_t spdOffset, std::uint32_t byteCount,
                            std::vector<std::uint8_t> writeBytes);
  std::vector<EventStatus> execute() override;
  virtual std::uint32_t getErrorCode() const;
  virtual std::string getSerialNumber() const;
  virtual std::string getUniqueModuleIdentifier() const;
  virtual std::string getModuleType() const;
  virtual std::vector<std::uint8_t> getDimmSpd();
  virtual std::uint8_t getDimmDeviceType() const;
  virtual std::string getDimmDeviceTypeStr() const;
  virtual std::pair<std::uint8_t, std::uint8_t> getManufacturerIdCode() const;
  virtual std::uint8_t getModuleTotalMemoryCapacity() const;
  virtual std::uint8_t getModuleManufacturingLocation() const;
  virtual std::string getModulePartNumber() const;
  virtual std::pair<std::uint8_t, std::uint8_t> getModuleManufacturingDate() const;
  virtual std::string getModuleRevisionCode() const;
  virtual std::pair<std::uint8_t, std::uint8_t> getDramManufacturerIdCode() const;
  virtual std::uint8_t getDramStepping() const;
  virtual bool isModulePresent() const;

 private:
  // The byte of the module's layout: the DDR4 position for a DDR4 module, else the DDR3 one.
  std::uint8_t at(std::size_t ddr3, std::size_t ddr4) const;
  std::string hexRange(std::uint16_t first, std::uint16_t end) const;

  ChannelInterfaceMessenger& messenger;
  std::uint32_t selector;
  std::uint32_t operation;
  std::uint32_t moduleIndex;
  std::vector<std::uint8_t> spdCopy;
  std::vector<std::uint8_t> spd;
  std::uint32_t spdOffset = 0;
  std::uint32_t byteCount = 0;
  std::vector<std::uint8_t> writeBytes;
  std::uint16_t serialFirst = 0, serialEnd = 0;
  std::uint16_t uniqueFirst = 0, uniqueEnd = 0;
  std::uint16_t spdSize = 0;
  std::array<std::uint8_t, 512> ddr4Image{};
  std::array<std::uint8_t, 256> ddr3Image{};
  bool ddr4 = false;
  std::uint32_t errorCode = 0;
  bool present = false;
};

// The SPD held no layout the command knows (a warning).
inline constexpr std::uint64_t unknownMemoryTypeEvent = 166;

}  // namespace DWEK
}  // namespace Xmc
