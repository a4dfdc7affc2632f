#include "tc/thermal/xmc/dwekcommands.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/mp/management_processor_layout.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "vm/mp/tamselinterface.h"

namespace Xmc {
namespace DWEK {

namespace {
constexpr int i2cAttempts = 4;
constexpr int i2cReceives = 4;
constexpr std::uint32_t afterSendPause = 300;
constexpr std::uint32_t retryPause = 1000;
constexpr std::uint32_t supplySuccessCode = 100;
// The supply did not acknowledge.
constexpr std::uint32_t i2cBusyCode = 105;
}  // namespace

// The exchange of every command with a fixed sequence: the request goes out whole, the reply comes into a
// zero-filled record of its size.
template <typename Request, typename Response>
void exchange(ChannelInterfaceMessenger& messenger, Request& request, Response& response) {
  const auto held = messenger.lockExchange();
  WrappingByteBuffer requestBuffer(request);
  messenger.send(requestBuffer, true);
  response.fill(0);
  WrappingByteBuffer responseBuffer(response);
  messenger.receive(responseBuffer, true);
}

void traceExchange(const char* signature, const std::uint8_t* request, const std::uint8_t* response,
                   std::uint32_t errorCode) {
  std::ostream& trace = dbg::traceStream(0);
  trace << signature << ":" << std::endl;
  trace << "  request.sequence = " << dwek::get16(request, dwek::sequenceOffset) << std::endl;
  trace << "  response.sequence = " << dwek::get16(response, dwek::sequenceOffset) << std::endl;
  trace << "  response.errorCode = " << errorCode << std::endl;
}

std::vector<EventStatus> GetStatusCommand::execute() {
  dataValid = false;
  std::vector<EventStatus> result;
  std::array<std::uint8_t, dwek::version::requestSize> request{};
  dwek::putHeader(request.data(), dwek::version::requestSize, 1, dwek::version::command);
  std::array<std::uint8_t, dwek::version::statusReplySize> response{};
  exchange(messenger, request, response);
  errorCode = dwek::get32(response.data(), dwek::errorCodeOffset);
  hardwareVersion = dwek::get32(response.data(), dwek::version::hardwareOffset);
  qrbClass = response[dwek::version::boardClassOffset];
  remoteConsoleInUse = response[dwek::version::statusOffset] != 0;
  application = response[dwek::version::applicationOffset];
  traceExchange(__PRETTY_FUNCTION__, request.data(), response.data(), errorCode);
  dataValid = true;
  return result;
}

std::uint32_t GetStatusCommand::getErrorCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return errorCode;
}
std::uint32_t GetStatusCommand::getHardwareVersion() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return hardwareVersion;
}
std::uint8_t GetStatusCommand::getQRB_Class() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return qrbClass;
}
std::uint8_t GetStatusCommand::getApplication() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return application;
}
bool GetStatusCommand::isRemoteConsoleInUse() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return remoteConsoleInUse;
}

std::vector<EventStatus> IOBitsAccessCommand::execute() {
  dataValid = false;
  std::array<std::uint8_t, dwek::iobits::packetSize> request{};
  dwek::putHeader(request.data(), dwek::iobits::packetSize, 1, dwek::iobits::command);
  dwek::put32(request.data(), dwek::iobits::operationOffset, operation);
  dwek::put32(request.data(), dwek::iobits::indexOffset, index);
  request[dwek::iobits::valueOffset] = value;
  std::array<std::uint8_t, dwek::iobits::packetSize> response{};
  exchange(messenger, request, response);
  status = dwek::get32(response.data(), dwek::iobits::statusOffset);
  value = response[dwek::iobits::valueOffset];
  std::ostream& trace = dbg::traceStream(0);
  trace << __PRETTY_FUNCTION__ << ":" << std::endl;
  trace << "  operation = " << operation << std::endl << "  index = " << index << std::endl;
  trace << "  response.operation = " << dwek::get32(response.data(), dwek::iobits::operationOffset) << std::endl;
  trace << "  response.index = " << dwek::get32(response.data(), dwek::iobits::indexOffset) << std::endl;
  trace << "  response.status = " << status << std::endl << "  response.value = " << unsigned(value) << std::endl;
  dataValid = true;
  return {};
}

std::uint32_t IOBitsAccessCommand::getErrorCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return status;
}
std::uint32_t IOBitsAccessCommand::getStatus() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return status;
}
std::uint8_t IOBitsAccessCommand::getIOBitsValue() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return value;
}

std::vector<EventStatus> I2C_BlockRDWRTransactionCommand::execute() {
  dataValid = false;
  std::array<std::uint8_t, dwek::block::requestSize> request{};
  dwek::putHeader(request.data(), dwek::block::requestSize, 1, dwek::block::command);
  dwek::putGuard(request.data(), dwek::block::guardOffset, platform::ManagementProcessorGuard::PowerSupplyBlock);
  dwek::put16(request.data(), dwek::block::addressOffset, deviceAddress);
  request[dwek::block::busOffset] = busNumber;
  dwek::put32(request.data(), dwek::block::thirdOffset, third);
  dwek::put32(request.data(), dwek::block::areaSizeOffset, dataAreaSize);
  const std::size_t sent = std::min<std::size_t>(data.size(), dataAreaSize);
  if (sent) std::copy_n(data.begin(), sent, request.begin() + dwek::block::requestDataOffset);
  std::array<std::uint8_t, dwek::block::replySize> response{};
  exchange(messenger, request, response);
  errorCode = dwek::get32(response.data(), dwek::errorCodeOffset);
  responseData.assign(response.begin() + dwek::block::replyDataOffset, response.end());
  traceExchange(__PRETTY_FUNCTION__, request.data(), response.data(), errorCode);
  dataValid = true;
  return {};
}

std::uint32_t I2C_BlockRDWRTransactionCommand::getErrorCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return errorCode;
}

void I2C_BlockRDWRTransactionCommand::getResponseData(std::vector<std::uint8_t>& response) const {
  checkDataValid(__PRETTY_FUNCTION__);
  response = responseData;
}

I2C_TransactionRequestCommand::I2C_TransactionRequestCommand(
    ChannelInterfaceMessenger& messenger, std::shared_ptr<RandomNumberGenerator<std::uint16_t>> sequenceGenerator,
    std::shared_ptr<TimeOperations> timeOperations, std::uint16_t deviceAddress, std::uint8_t busNumber,
    std::uint8_t writeCount, std::uint8_t readCount, const ByteBuffer& writeBuffer)
    : messenger(messenger),
      sequenceGenerator(std::move(sequenceGenerator)),
      timeOperations(std::move(timeOperations)),
      deviceAddress(deviceAddress),
      busNumber(busNumber),
      readCount(readCount),
      writeCount(writeCount),
      writeBuffer(writeBuffer) {
  if (!this->sequenceGenerator)
    throw err::SoftwareInvalidArgument("I2C_TransactionRequestCommand", "NULL pointer", "sequenceGeneratorPtr", "NULL");
  if (!this->timeOperations)
    throw err::SoftwareInvalidArgument("I2C_TransactionRequestCommand", "NULL pointer", "timeOperationsPtr", "NULL");
  if (writeCount > maxDataCount)
    throw err::SoftwareInvalidArgument("I2C_TransactionRequestCommand", "write count exceeds the bytes sent",
                                       "writeCount", std::to_string(writeCount));
}

std::vector<EventStatus> I2C_TransactionRequestCommand::execute() {
  const std::string signature = __PRETTY_FUNCTION__;
  std::ostream& trace = dbg::traceStream(0);
  trace << ">>>> I2C_TransactionRequestCommand::execute()" << std::endl;
  dataValid = false;
  errorCode = 0;
  readData.clear();
  std::vector<EventStatus> result;

  std::array<std::uint8_t, dwek::i2c::packetSize> request{};
  dwek::putHeader(request.data(), dwek::i2c::packetSize, 0, dwek::i2c::command);
  dwek::putGuard(request.data(), dwek::i2c::guardOffset, platform::ManagementProcessorGuard::Factory);
  dwek::put16(request.data(), dwek::i2c::addressOffset, deviceAddress);
  request[dwek::i2c::busOffset] = busNumber;
  request[dwek::i2c::writeCountOffset] = writeCount;
  request[dwek::i2c::readCountOffset] = readCount;
  const std::size_t sent = std::min<std::size_t>(writeBuffer.size(), maxDataCount);
  if (sent) std::copy_n(writeBuffer.begin(), sent, request.begin() + dwek::i2c::dataOffset);
  const std::size_t kept = std::min<std::size_t>(readCount, maxDataCount);

  for (int attempt = 1; attempt <= i2cAttempts; ++attempt) {
    if (attempt > 1) trace << signature << " Retrying I2C Request. Retry #" << attempt - 1 << std::endl;
    const std::uint16_t sequence = sequenceGenerator->next();
    dwek::put16(request.data(), dwek::sequenceOffset, sequence);
    // One attempt's send and receives form one exchange: no other process's packet comes between.
    const auto held = messenger.lockExchange();
    WrappingByteBuffer requestBuffer(request);
    messenger.send(requestBuffer, true);
    timeOperations->sleep(afterSendPause);

    std::array<std::uint8_t, dwek::i2c::packetSize> response{};
    WrappingByteBuffer responseBuffer(response);
    bool matched = false;
    for (int receive = 1; receive <= i2cReceives && !matched; ++receive) {
      if (receive > 1) {
        trace << signature << " Received unexpected response sequence: request.sequence = " << sequence
              << "  response.sequence = " << dwek::get16(response.data(), dwek::sequenceOffset)
              << ". Retrying receive. Retry #" << receive - 1 << std::endl;
        timeOperations->sleep(retryPause);
      }
      messenger.receive(responseBuffer, true);
      matched = dwek::get16(response.data(), dwek::sequenceOffset) == sequence;
    }
    if (!matched) {
      dataValid = false;
      timeOperations->sleep(retryPause);
      continue;
    }
    readData.assign(response.begin() + dwek::i2c::dataOffset, response.begin() + dwek::i2c::dataOffset + kept);
    errorCode = dwek::get32(response.data(), dwek::errorCodeOffset);
    dataValid = true;
    if (errorCode == 0) {
      trace << signature << ": Succeeded after sending command " << attempt << " times." << std::endl;
      trace << "i2cRead " << std::endl << Utility::hexdump(readData.begin(), readData.end()) << std::endl;
      break;
    }
    trace << signature << ":" << "  request.sequence = " << sequence
          << "  response.sequence = " << dwek::get16(response.data(), dwek::sequenceOffset)
          << "  response.errorCode = " << errorCode << std::endl;
    timeOperations->sleep(retryPause);
  }

  // A supply's microcontroller counts its statuses from 100: 100 is its success, and its data stand.
  if (errorCode != 0 && errorCode != supplySuccessCode) dataValid = false;
  if (errorCode == i2cBusyCode) {
    result.emplace_back(i2cBusyEvent, failureCategory);
  } else if (errorCode != 0 && errorCode != supplySuccessCode) {
    result.push_back(EventStatus(i2cErrorEvent, failureCategory) << (UserMessage(i2cErrorMessage) % errorCode));
  } else if (!dataValid) {
    trace << signature << ": Did not receive a valid reply after " << 3 << " retries." << std::endl;
    result.emplace_back(i2cNoReplyEvent, failureCategory);
  }
  trace << "<<<< I2C_TransactionRequestCommand::execute()" << std::endl;
  return result;
}

std::uint32_t I2C_TransactionRequestCommand::getErrorCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return errorCode;
}

void I2C_TransactionRequestCommand::getI2C_Data(std::vector<std::uint8_t>& data) const {
  checkDataValid(__PRETTY_FUNCTION__);
  data = readData;
}

}  // namespace DWEK
}  // namespace Xmc
