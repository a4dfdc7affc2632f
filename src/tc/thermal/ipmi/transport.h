// One IPMI request to the management controller and its answer, through the health driver's IPMI
// control: the request and answer travel in the driver's fixed records, the answer's network function is
// checked, and a failing completion code becomes a failure event when a command asks for one.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/os/ioconnection.h"

class IO_Control : boost::noncopyable {
 public:
  virtual ~IO_Control() = default;
  virtual void execute() = 0;
};

namespace IPMI {

class Transport : boost::noncopyable {
 public:
  virtual ~Transport() = default;
  // Empty on success; every failure is thrown.
  virtual std::vector<EventStatus> execute(std::uint8_t netFn, std::uint8_t command, const ByteBuffer& request,
                                           ByteBuffer& response) = 0;
  // std::domain_error: only a transport over a driver keeps an answer length.
  virtual std::uint16_t getResponseLength();
  // How many bytes of the last answer reached the caller's buffer, completion code first; a transport
  // that cannot tell hands over whole answers.
  virtual std::size_t getAnsweredLength() const { return static_cast<std::size_t>(-1); }
};

// The driver's records: 2-byte count, netFn, command or completion code, 300 data bytes.
inline constexpr std::size_t healthRecordSize = 304;
inline constexpr std::size_t healthDataSize = 300;

#pragma pack(push, 1)
struct HealthIpmiRequest {
  std::uint8_t length[2];
  std::uint8_t netFn;
  std::uint8_t command;
  std::uint8_t data[healthDataSize];
};
struct HealthIpmiResponse {
  std::uint8_t length[2];
  std::uint8_t netFn;
  std::uint8_t data[healthDataSize];  // completion code, then the answer's data
  std::uint8_t padding;
};
#pragma pack(pop)
static_assert(sizeof(HealthIpmiRequest) == healthRecordSize && sizeof(HealthIpmiResponse) == healthRecordSize);

// One control request over a connection; the connection and both buffers outlive it.
class WindowsPassthroughIO_Control : public IO_Control {
 public:
  // err::SoftwareAssertionError for an empty request or response buffer.
  WindowsPassthroughIO_Control(IO_Connection& connection, const ByteBuffer& request, ByteBuffer& response);
  void execute() override;
  // The bytes the driver reported writing in the last execute.
  std::uint32_t getReturnedBytes() const { return returned_; }

 private:
  IO_Connection& connection_;
  const ByteBuffer& request_;
  ByteBuffer& response_;
  std::uint32_t returned_ = 0;
};

class WindowsIO_ControlFactory : boost::noncopyable {
 public:
  virtual ~WindowsIO_ControlFactory() = default;
  virtual boost::shared_ptr<IO_Control> createWindowsIO_Control(IO_Connection& connection, const ByteBuffer& request,
                                                               ByteBuffer& response);
};

class WindowsIPMI_Transport : public Transport {
 public:
  // err::SoftwareAssertionError for an empty connection or factory.
  WindowsIPMI_Transport(boost::shared_ptr<IO_Connection> connection,
                        boost::shared_ptr<WindowsIO_ControlFactory> factory);
  // The answer's bytes (completion code first) go to the start of `response`, never more than the
  // answer holds; err::UnexpectedValueError when the answer's netFn is not netFn + 1.
  std::vector<EventStatus> execute(std::uint8_t netFn, std::uint8_t command, const ByteBuffer& request,
                                   ByteBuffer& response) override;
  std::uint16_t getResponseLength() override;
  std::size_t getAnsweredLength() const override { return answered_; }

 private:
  boost::shared_ptr<IO_Connection> connection_;
  boost::shared_ptr<WindowsIO_ControlFactory> factory_;
  HealthIpmiRequest request_{};
  HealthIpmiResponse response_{};
  WrappingByteBuffer requestBuffer_;
  WrappingByteBuffer responseBuffer_;
  std::size_t answered_ = 0;
};

class IPMI_CompletionHandler {
 public:
  virtual ~IPMI_CompletionHandler() = default;
  // Event 442 with one message (1928 busy, 1930 a refused request, 1931 the rest) naming the code.
  virtual EventStatus handleCompletionCode(std::uint8_t completionCode) const;
};

}  // namespace IPMI
