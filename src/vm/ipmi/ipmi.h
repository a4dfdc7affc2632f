// IPMI requests to the baseboard management controller. Two roads lead there: the health driver, when
// the management processor offers IPMI on one of its PCI functions, else the IPMI driver's request
// library (platform/sysman/bmc_layout.h). `IpmiController` sends with retries on busy completion codes; the
// callers test the result and the completion code themselves.
#pragma once

#include <cstdint>
#include <string>

#include "common/streams/persistent.h"
#include "vm/mp/controller.h"

struct IpmiRequest {
  std::uint8_t netFn = 0;
  std::uint8_t command = 0;
  // The caller's bytes; dataLength of them are sent.
  const std::uint8_t* data = nullptr;
  std::uint8_t dataLength = 0;
};

struct IpmiReply {
  std::uint8_t completionCode = 0;
  std::uint8_t data[1024] = {};
  // Valid bytes of data, never more than its size.
  std::int32_t dataLength = 0;
};

// A request for the caller's bytes.
IpmiRequest makeIpmiRequest(std::uint8_t netFn, std::uint8_t command, const std::uint8_t* data = nullptr,
                            std::uint8_t dataLength = 0);

// True when the transport delivered a reply (its completion code may still be non-zero).
bool SendIpmiRequest(const IpmiRequest& request, IpmiReply& reply);
// A request bridged to the IPMB controller at `targetAddress` through Send Message (netfn 06h, command
// 34h, channel 0): the bridged response comes back inside Send Message's answer. `reply` carries its
// completion code, and its data from that completion code on (data[0] is the completion code again,
// data[1] the response's first byte). False when either exchange was not delivered or the answer
// does not hold a whole response to this request.
bool SendIpmbRequest(const IpmiRequest& request, IpmiReply& reply, std::uint8_t targetAddress,
                     std::uint8_t requesterAddress, std::uint8_t targetLun = 0, std::uint8_t sequence = 0);
bool SendIpmiThroughHealthDriver(const IpmiRequest& request, IpmiReply& reply);
bool SendIpmiThroughImbDriver(const IpmiRequest& request, IpmiReply& reply);
bool IsIpmiAvailable();
bool IsIpmiThroughHealthDriver();
// Decided once per process: a management-processor IPMI function in the PCI summary and the health
// driver present. A hardware-summary library that cannot be loaded raises its error and is asked again
// next time.
bool IsXmcIpmiPresent();
// Asked anew on every call.
bool IsImbDriverPresent();

class IpmiController : public Controller, public Persistent {
 public:
  IpmiController() = default;
  ~IpmiController() override = default;
  // SendIpmiRequest, repeated (at most 6 sends, 100 ms apart) while the reply carries a busy code; false
  // when no usable reply came.
  virtual bool SendRequest(const IpmiRequest& request, IpmiReply& reply);

  // Persistent: nothing to stream.
  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream&, bool, int32_t) override {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "IpmiController"; }
  Persistent* Clone() const override { return new IpmiController(); }

  // Reads the named firmware variable into `value` (room for `length` bytes); `length` then holds the
  // number of bytes stored. True when the controller gave the value.
  bool getEvThroughIpmiDriver(const std::string& name, std::uint8_t* value, std::uint32_t& length);
};

// Switches an LED (type 1: the unit-identification LED) on (1) or off (0); true when the controller
// confirms the setting.
bool setLedThroughIpmiDriver(IpmiController& controller, std::uint8_t ledType, std::uint8_t setting);
// One byte of a DIMM's SPD ROM, sent once without retries; true when the controller answered it.
bool IpmiReadSpdByte(std::uint8_t card, std::uint8_t dimm, std::uint16_t address, std::uint8_t& value);
bool IpmiClearSpdByte(std::uint8_t card, std::uint8_t dimm, std::uint16_t address);

namespace vm::detail {
// Forgets the once-per-process management-processor IPMI test.
void resetIpmiForTests();
}  // namespace vm::detail
