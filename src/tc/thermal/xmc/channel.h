// The management processor's channel: the library "kvnci.dll" reached through the one binding of the tree,
// each call tried up to ten times 100 ms apart, and the messenger that opens one channel when first needed
// and turns every library failure into err::DeviceDriverError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/os/namedsemaphore.h"
#include "tc/thermal/os/timeoperations.h"
#include "vm/mp/kvncibinding.h"

namespace Xmc {

class ChannelInterfaceConnection {
 public:
  ChannelInterfaceConnection();
  explicit ChannelInterfaceConnection(std::shared_ptr<TimeOperations> timeOperations);
  ChannelInterfaceConnection(const ChannelInterfaceConnection&) = delete;
  ChannelInterfaceConnection& operator=(const ChannelInterfaceConnection&) = delete;
  virtual ~ChannelInterfaceConnection() = default;

  virtual std::string getLibraryName() const;
  virtual std::uint32_t initialize();
  virtual std::uint32_t create(void** handle, std::uint32_t timeOut);
  virtual std::uint32_t close(void* handle);
  // The caller's status word starts at 41 and is 0 once the library took or gave a packet.
  virtual std::uint32_t send(void* handle, const void* data, std::uint32_t length, std::uint32_t* status);
  virtual std::uint32_t receive(void* handle, void* buffer, std::uint32_t capacity, std::uint32_t* status,
                                std::uint32_t timeOut);

 private:
  template <typename Call>
  std::uint32_t tryStatus(Call call);
  template <typename Call>
  std::uint32_t tryTransfer(std::uint32_t* status, Call call);

  KvnciBinding binding;
  std::shared_ptr<TimeOperations> timeOperations;
};

class ChannelInterfaceMessenger {
 public:
  ChannelInterfaceMessenger();
  ChannelInterfaceMessenger(std::shared_ptr<ChannelInterfaceConnection> connection,
                            std::shared_ptr<TimeOperations> timeOperations);
  ChannelInterfaceMessenger(const ChannelInterfaceMessenger&) = delete;
  ChannelInterfaceMessenger& operator=(const ChannelInterfaceMessenger&) = delete;
  virtual ~ChannelInterfaceMessenger();

  virtual void send(const ByteBuffer& packet, bool wait);
  // The reply is written into the caller's buffer, whose size is the most that is taken.
  virtual void receive(ByteBuffer& packet, bool wait);
  virtual void reconnect(unsigned milliseconds);
  void createChannel();
  void closeChannel();
  // The cross-process lock every packet exchange over this messenger holds, so that the exchanges of
  // two processes never interleave on the channel; none is taken when it is not set.
  void setExchangeLock(std::shared_ptr<InterprocessNamedMutex> lock) { exchangeLock = std::move(lock); }
  // Held until the result is destroyed; empty when no lock is set.
  std::unique_ptr<InterprocessScopedLock> lockExchange();

 private:
  void Init(std::shared_ptr<ChannelInterfaceConnection> connection, std::shared_ptr<TimeOperations> timeOperations);

  std::shared_ptr<ChannelInterfaceConnection> connection;
  std::shared_ptr<TimeOperations> timeOperations;
  void* channel = nullptr;
  // A receive on the open channel failed: its reply may come later, so the next send opens a new channel.
  bool replyMissed = false;
  std::shared_ptr<InterprocessNamedMutex> exchangeLock;
};

}  // namespace Xmc
