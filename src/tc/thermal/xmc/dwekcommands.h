// The management processor's binary packet commands: the status query and one I2C write-then-read on a
// bus the processor masters, with a drawn sequence number that the reply must echo and its retries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/base/randomnumbergenerator.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/xmc/channel.h"
#include "tc/thermal/xmc/command.h"

namespace Xmc {
namespace DWEK {

class GetStatusCommand : public Xmc_Command {
 public:
  explicit GetStatusCommand(ChannelInterfaceMessenger& messenger) : messenger(messenger) {}
  std::vector<EventStatus> execute() override;
  virtual std::uint32_t getErrorCode() const;
  virtual std::uint32_t getHardwareVersion() const;
  virtual std::uint8_t getQRB_Class() const;
  virtual std::uint8_t getApplication() const;
  virtual bool isRemoteConsoleInUse() const;

 private:
  ChannelInterfaceMessenger& messenger;
  std::uint32_t errorCode = 0;
  std::uint32_t hardwareVersion = 0;
  std::uint8_t qrbClass = 0;
  std::uint8_t application = 0;
  bool remoteConsoleInUse = false;
};

// One access to the processor's I/O bits; its status is the processor's verdict (0 = done).
class IOBitsAccessCommand : public Xmc_Command {
 public:
  IOBitsAccessCommand(ChannelInterfaceMessenger& messenger, std::uint32_t operation, std::uint32_t index,
                      std::uint8_t value)
      : messenger(messenger), operation(operation), index(index), value(value) {}
  std::vector<EventStatus> execute() override;
  virtual std::uint32_t getErrorCode() const;
  virtual std::uint32_t getStatus() const;
  virtual std::uint8_t getIOBitsValue() const;

 private:
  ChannelInterfaceMessenger& messenger;
  std::uint32_t operation;
  std::uint32_t index;
  std::uint32_t status = 0;
  std::uint8_t value;
};

// One block transfer with a data area of 1024 bytes each way.
class I2C_BlockRDWRTransactionCommand : public Xmc_Command {
 public:
  static constexpr std::size_t dataAreaSize = 1024;
  // The fourth to sixth values are kept, not sent. The data buffer must outlive the command; bytes past the
  // data area are not sent.
  I2C_BlockRDWRTransactionCommand(ChannelInterfaceMessenger& messenger, std::uint16_t deviceAddress,
                                  std::uint8_t busNumber, std::uint8_t third, std::uint32_t fourth, std::uint8_t fifth,
                                  std::uint8_t sixth, const ByteBuffer& data)
      : messenger(messenger), deviceAddress(deviceAddress), busNumber(busNumber), third(third), fourth(fourth),
        fifth(fifth), sixth(sixth), data(data) {}
  std::vector<EventStatus> execute() override;
  virtual std::uint32_t getErrorCode() const;
  virtual void getResponseData(std::vector<std::uint8_t>& response) const;
  // The values kept with the request.
  std::uint32_t getFourth() const { return fourth; }
  std::uint8_t getFifth() const { return fifth; }
  std::uint8_t getSixth() const { return sixth; }

 private:
  ChannelInterfaceMessenger& messenger;
  std::uint16_t deviceAddress;
  std::uint8_t busNumber;
  std::uint8_t third;
  std::uint32_t fourth;
  std::uint8_t fifth;
  std::uint8_t sixth;
  const ByteBuffer& data;
  std::vector<std::uint8_t> responseData;
  std::uint32_t errorCode = 0;
};

class I2C_TransactionRequestCommand : public Xmc_Command {
 public:
  // The most bytes one transaction carries each way.
  static constexpr std::uint8_t maxDataCount = 32;
  // err::SoftwareInvalidArgument for an empty generator or time operations, and for a write count the
  // packet cannot carry (the device would be told to take bytes that were never sent).
  I2C_TransactionRequestCommand(ChannelInterfaceMessenger& messenger,
                                std::shared_ptr<RandomNumberGenerator<std::uint16_t>> sequenceGenerator,
                                std::shared_ptr<TimeOperations> timeOperations, std::uint16_t deviceAddress,
                                std::uint8_t busNumber, std::uint8_t writeCount, std::uint8_t readCount,
                                const ByteBuffer& writeBuffer);
  std::vector<EventStatus> execute() override;
  virtual std::uint32_t getErrorCode() const;
  virtual void getI2C_Data(std::vector<std::uint8_t>& data) const;
  std::vector<std::uint8_t> getI2C_DataUnchecked() const { return readData; }

 private:
  ChannelInterfaceMessenger& messenger;
  std::shared_ptr<RandomNumberGenerator<std::uint16_t>> sequenceGenerator;
  std::shared_ptr<TimeOperations> timeOperations;
  std::uint16_t deviceAddress;
  std::uint8_t busNumber;
  std::uint8_t readCount;
  std::uint8_t writeCount;
  const ByteBuffer& writeBuffer;
  std::vector<std::uint8_t> readData;
  std::uint32_t errorCode = 0;
};

// Events of the I2C transaction.
inline constexpr std::uint64_t i2cBusyEvent = 400;
inline constexpr std::uint64_t i2cErrorEvent = 401;
inline constexpr std::uint64_t i2cErrorMessage = 1803;
inline constexpr std::uint64_t i2cNoReplyEvent = 475;

}  // namespace DWEK
}  // namespace Xmc
