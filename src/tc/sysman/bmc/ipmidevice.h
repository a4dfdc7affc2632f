// The bases of the devices reached through the baseboard management controller and of their tests.
// An `IpmiDevice` holds an `IpmiController` between `Initialize` and `Uninitialize` only (the framework
// brackets identification and every test run with them); requests go through `SendRequest`.
#pragma once

#include <memory>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"
#include "vm/ipmi/ipmi.h"

class ptstream;

class IpmiDevice : public SysManDevice<IpmiDevice, Device> {
 public:
  static constexpr const char* className = "IpmiDevice";
  static constexpr const char* deviceClass = "IPMI";

  IpmiDevice() = default;
  explicit IpmiDevice(const std::string& name) : SysManDevice(name, true) {}
  // Mend: the copy holds no controller, so it never uses one the original deletes at its Uninitialize.
  IpmiDevice(const IpmiDevice& other) : SysManDevice(other) {}
  ~IpmiDevice() override;

  // The device's fields, then the held controller (null outside the bracket); a restored device holds
  // none, whatever its record names.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Initialize() override;
  void Uninitialize() override;
  void DoID(XmlObject&, bool) override {}

  // The held controller's send (retries on busy codes); false when none is held or no usable reply
  // came. The completion code stays in the reply: callers judge it.
  virtual bool SendRequest(const IpmiRequest& request, IpmiReply& reply);
  // Null outside the Initialize/Uninitialize bracket.
  IpmiController* GetController() const { return controller.get(); }
  // Puts a controller of the caller's in place of the held one (tests script a controller's replies).
  void SetController(std::unique_ptr<IpmiController> replacement) { controller = std::move(replacement); }

 private:
  std::unique_ptr<IpmiController> controller;
};

// A request answered with completion code 0 and at least `minimum` data bytes: what every decoder of a
// reply asks before it reads one (a short or failed reply is no answer).
bool SendForData(IpmiDevice& device, const IpmiRequest& request, IpmiReply& reply, int minimum);

// The base of the tests of IPMI devices: it adds nothing, and does not lock its device.
class IpmiTest : public Test {
 public:
  IpmiTest() = default;
  IpmiTest(const std::string& name, IpmiDevice* device) : Test(name, device) {}
  IpmiTest(const IpmiTest& other) = default;
  bool LocksDevice() const override { return false; }
};
