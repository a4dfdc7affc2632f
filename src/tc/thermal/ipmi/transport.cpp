/*
 * Carries IPMI requests to a health driver through an I/O control call and turns failed completion
 * codes into event statuses. The transport fills its own request record, has the factory wrap its
 * two buffers in a control object, runs that, and then copies the answer to the caller. Both
 * records are members reused by each call, so a call overwrites the previous answer, and nothing
 * here locks them.
 */
#include "tc/thermal/ipmi/transport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/sysman/bmc_layout.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/accesserrors.h"

namespace IPMI {

std::uint16_t Transport::getResponseLength() { throw std::domain_error("ejectMedia not implemented"); }

WindowsPassthroughIO_Control::WindowsPassthroughIO_Control(IO_Connection& connection, const ByteBuffer& request,
                                                           ByteBuffer& response)
    : connection_(connection), request_(request), response_(response) {
  // Empty buffers are refused at construction, before there is a control to execute.
  if (request.empty()) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Request Buffer is empty in ctor.");
  if (response.empty()) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Response Buffer is empty in ctor.");
}

void WindowsPassthroughIO_Control::execute() {
  dbg::traceEntry("IPMI::WindowsPassthroughIO_Control", "IPMI::WindowsPassthroughIO_Control::execute");
  // The driver's byte count is kept because the transport needs it afterwards to limit how much of
  // the answer it copies.
  returned_ = connection_.ioctl(bmc::healthDriverIpmiCode, request_, response_);
  dbg::traceExit("IPMI::WindowsPassthroughIO_Control", "IPMI::WindowsPassthroughIO_Control::execute");
}

boost::shared_ptr<IO_Control> WindowsIO_ControlFactory::createWindowsIO_Control(IO_Connection& connection,
                                                                               const ByteBuffer& request,
                                                                               ByteBuffer& response) {
  dbg::traceEntry("IPMI::WindowsIO_ControlFactory", "IPMI::WindowsIO_ControlFactory::createWindowsIO_Control");
  boost::shared_ptr<IO_Control> control(new WindowsPassthroughIO_Control(connection, request, response));
  dbg::traceExit("IPMI::WindowsIO_ControlFactory", "IPMI::WindowsIO_ControlFactory::createWindowsIO_Control");
  return control;
}

// The buffers are made once over the member records, and `execute` refills those records in place
// before each call.
WindowsIPMI_Transport::WindowsIPMI_Transport(boost::shared_ptr<IO_Connection> connection,
                                             boost::shared_ptr<WindowsIO_ControlFactory> factory)
    : connection_(connection), factory_(factory), requestBuffer_(request_), responseBuffer_(response_) {
  if (!connection_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid IO_ConnectionPtr pointer in LinuxIPMI_Transport ctor.");
  if (!factory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid WindowsIO_ControlFactoryPtr pointer in WindowsIPMI_Transport ctor.");
}

// The status list is always empty; a network function mismatch is reported by an exception. The
// completion code is not judged here: it is the first byte copied to the caller.
std::vector<EventStatus> WindowsIPMI_Transport::execute(std::uint8_t netFn, std::uint8_t command,
                                                        const ByteBuffer& request, ByteBuffer& response) {
  dbg::traceEntry("IPMI::WindowsIPMI_Transport", "IPMI::WindowsIPMI_Transport::execute");
  const std::uint64_t size = request.size();
  // The length goes low byte first: 300 is stored as 0x2C, 0x01.
  request_.length[0] = static_cast<std::uint8_t>(size);
  request_.length[1] = static_cast<std::uint8_t>(size >> 8);
  request_.netFn = netFn;
  request_.command = command;
  const std::size_t sent = static_cast<std::size_t>(std::min<std::uint64_t>(size, healthDataSize));
  // Clears what a longer earlier request left behind the new data.
  std::fill(std::begin(request_.data), std::end(request_.data), 0);
  if (sent) std::memcpy(request_.data, request.begin(), sent);
  // A reply shorter than its header leaves no stale network function or count behind.
  response_ = HealthIpmiResponse{};
  // Stays 0 if the control cannot be made or its call throws.
  answered_ = 0;
  std::uint32_t returned = 0;
  {
    boost::shared_ptr<IO_Control> made =
        factory_->createWindowsIO_Control(*connection_, requestBuffer_, responseBuffer_);
    made->execute();
    // Only the passthrough control reports a byte count. Any other kind is taken to have filled
    // the whole record, so the limit below then comes from the length field and the buffer sizes.
    if (auto* passthrough = dynamic_cast<WindowsPassthroughIO_Control*>(made.get()))
      returned = passthrough->getReturnedBytes();
    else
      returned = static_cast<std::uint32_t>(healthRecordSize);
  }
  // The driver's count is of the data after the completion code; the code comes too. Never past the
  // record, the bytes the driver wrote or the caller's buffer.
  std::size_t count = std::size_t{response_.length[0]} | std::size_t{response_.length[1]} << 8;
  count = std::min<std::size_t>(count + 1, healthDataSize);
  // Three bytes precede the data, so 8 returned bytes allow 5 of data. The comparison keeps the
  // unsigned subtraction from wrapping when 3 or fewer came back.
  count = std::min<std::size_t>(count, returned > 3 ? returned - 3 : 0);
  count = std::min<std::size_t>(count, static_cast<std::size_t>(response.size()));
  if (count) std::memcpy(response.begin(), response_.data, count);
  answered_ = count;
  // An answer carries the request's network function plus one, such as 0x05 for 0x04. The check
  // comes after the copy, so on a mismatch the caller's buffer and `answered_` are already set.
  const unsigned expected = unsigned{netFn} + 1;
  if (response_.netFn != expected)
    throw err::UnexpectedValueError(__PRETTY_FUNCTION__,
                                    "Netfn mismatch in response.  Should be " + std::to_string(expected),
                                    response_.netFn);
  dbg::traceExit("IPMI::WindowsIPMI_Transport", "IPMI::WindowsIPMI_Transport::execute");
  return {};
}

// The length as the driver stated it, without the completion code and without the limits applied
// to the copy, so it can exceed the bytes the caller received.
std::uint16_t WindowsIPMI_Transport::getResponseLength() {
  return static_cast<std::uint16_t>(response_.length[0] | response_.length[1] << 8);
}

// Produces a failure status for any code, 0x00 included, so success must be recognised before
// calling.
EventStatus IPMI_CompletionHandler::handleCompletionCode(std::uint8_t code) const {
  // Conditions that may pass, such as a busy node, a timeout or a firmware update in progress.
  static const std::uint8_t busy[] = {0xC0, 0xC3, 0xD0, 0xD1, 0xD2};
  static const std::uint8_t refused[] = {0xC1, 0xC2, 0xC7, 0xC8, 0xC9, 0xCC, 0xCD, 0xCF};
  static const std::uint8_t other[] = {0xC4, 0xC5, 0xCA, 0xCB, 0xCE, 0xD3, 0xD4, 0xD5, 0xD6, 0xFF};
  auto in = [code](const auto& set) { return std::find(std::begin(set), std::end(set), code) != std::end(set); };
  // Remains for codes that no branch names, such as 0x7F, 0xBF or 0xD7.
  std::uint64_t message = 1931;
  if (in(busy)) message = 1928;
  else if (in(refused)) message = 1930;
  else if (in(other)) message = 1931;
  else if ((code >= 0x01 && code <= 0x7E) || (code >= 0x80 && code <= 0xBE)) message = 1930;
  return EventStatus(442, failureCategory) << (UserMessage(message) % Utility::toHexString(code, true));
}

}  // namespace IPMI
