#include "tc/thermal/xmc/channel.h"

#include "platform/mp/management_processor_layout.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"

namespace Xmc {

namespace {
constexpr int channelTries = 10;
constexpr std::uint32_t pauseBetweenTries = 100;
constexpr std::uint32_t untouchedStatus = 41;
constexpr std::uint32_t packetTimeOut = 5000;
}  // namespace

ChannelInterfaceConnection::ChannelInterfaceConnection()
    : ChannelInterfaceConnection(std::make_shared<CommonTimeOperations>()) {}

ChannelInterfaceConnection::ChannelInterfaceConnection(std::shared_ptr<TimeOperations> timeOperations)
    : timeOperations(std::move(timeOperations)) {}

std::string ChannelInterfaceConnection::getLibraryName() const { return dwek::channelLibraryName; }

// The pause follows every try, the successful one too: the library wants the gap.
template <typename Call>
std::uint32_t ChannelInterfaceConnection::tryStatus(Call call) {
  std::uint32_t status = 0;
  for (int attempt = 0; attempt < channelTries; ++attempt) {
    status = call();
    timeOperations->sleep(pauseBetweenTries);
    if (status == 0) break;
  }
  return status;
}

template <typename Call>
std::uint32_t ChannelInterfaceConnection::tryTransfer(std::uint32_t* status, Call call) {
  std::uint32_t result = 0;
  *status = untouchedStatus;
  for (int attempt = 0; attempt < channelTries; ++attempt) {
    result = call();
    timeOperations->sleep(pauseBetweenTries);
    if (*status == 0) break;
  }
  return result;
}

std::uint32_t ChannelInterfaceConnection::initialize() {
  return tryStatus([&] { return binding.initialize(); });
}

std::uint32_t ChannelInterfaceConnection::create(void** handle, std::uint32_t timeOut) {
  return tryStatus([&] { return binding.create(handle, timeOut ? &timeOut : nullptr); });
}

std::uint32_t ChannelInterfaceConnection::close(void* handle) {
  return tryStatus([&] { return binding.close(handle); });
}

std::uint32_t ChannelInterfaceConnection::send(void* handle, const void* data, std::uint32_t length,
                                               std::uint32_t* status) {
  return tryTransfer(status, [&] { return binding.send(handle, data, length, status); });
}

std::uint32_t ChannelInterfaceConnection::receive(void* handle, void* buffer, std::uint32_t capacity,
                                                  std::uint32_t* status, std::uint32_t timeOut) {
  return tryTransfer(status, [&] { return binding.receive(handle, buffer, capacity, status, timeOut ? &timeOut : nullptr); });
}

ChannelInterfaceMessenger::ChannelInterfaceMessenger()
    : ChannelInterfaceMessenger(std::make_shared<ChannelInterfaceConnection>(),
                                std::make_shared<CommonTimeOperations>()) {}

ChannelInterfaceMessenger::ChannelInterfaceMessenger(std::shared_ptr<ChannelInterfaceConnection> connection,
                                                     std::shared_ptr<TimeOperations> timeOperations) {
  Init(std::move(connection), std::move(timeOperations));
}

ChannelInterfaceMessenger::~ChannelInterfaceMessenger() { closeChannel(); }

void ChannelInterfaceMessenger::Init(std::shared_ptr<ChannelInterfaceConnection> connection,
                                     std::shared_ptr<TimeOperations> timeOperations) {
  if (!connection)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid ChannelInterfaceConnectionPtr pointer in ChannelInterfaceMessenger::ctor.");
  this->connection = std::move(connection);
  this->timeOperations = std::move(timeOperations);
  channel = nullptr;
}

void ChannelInterfaceMessenger::createChannel() {
  if (channel) return;
  std::uint32_t status = connection->initialize();
  if (status != 0)
    throw err::DeviceDriverError(__PRETTY_FUNCTION__, "Unable to initialize channel interface, status = " + std::to_string(status),
                                 connection->getLibraryName());
  status = connection->create(&channel, packetTimeOut);
  if (status != 0)
    throw err::DeviceDriverError(__PRETTY_FUNCTION__, "Unable to create channel interface, status = " + std::to_string(status),
                                 connection->getLibraryName());
}

void ChannelInterfaceMessenger::send(const ByteBuffer& packet, bool /*wait*/) {
  // A reply that did not come in time may still arrive, and this request's receive would take it for its
  // own (the fixed-sequence commands cannot tell): a fresh channel holds no earlier request's reply.
  if (replyMissed) closeChannel();
  createChannel();
  // The library is handed a copy: it may keep the bytes past this call's caller.
  OwningByteBuffer copy(packet.size(), 0);
  if (!packet.empty()) std::copy(packet.begin(), packet.end(), copy.begin());
  std::uint32_t status = 0;
  connection->send(channel, copy.getArray(), static_cast<std::uint32_t>(copy.size()), &status);
  if (status != 0)
    throw err::DeviceDriverError(__PRETTY_FUNCTION__,
                                 "Unable to send DWEK packet to channel interface, status = " + std::to_string(status),
                                 connection->getLibraryName());
}

void ChannelInterfaceMessenger::receive(ByteBuffer& packet, bool wait) {
  createChannel();
  std::uint32_t status = 0;
  connection->receive(channel, packet.getArray(), static_cast<std::uint32_t>(packet.size()), &status,
                      wait ? packetTimeOut : 0);
  if (status != 0) {
    replyMissed = true;
    throw err::DeviceDriverError(__PRETTY_FUNCTION__,
                                 "Unable to receive DWEK packet from channel interface, status = " + std::to_string(status),
                                 connection->getLibraryName());
  }
}

void ChannelInterfaceMessenger::reconnect(unsigned milliseconds) {
  closeChannel();
  timeOperations->sleep(milliseconds);
  createChannel();
}

std::unique_ptr<InterprocessScopedLock> ChannelInterfaceMessenger::lockExchange() {
  if (!exchangeLock) return nullptr;
  return exchangeLock->lock(dwek::channelLockTimeoutSeconds);
}

void ChannelInterfaceMessenger::closeChannel() {
  replyMissed = false;
  if (!channel) return;
  connection->close(channel);
  channel = nullptr;
}

}  // namespace Xmc
