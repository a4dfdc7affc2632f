#include "tc/sysman/bmc/ipmidevice.h"

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "vm/mp/controllerorb.h"

ZUN_REGISTER_PERSISTENT(IpmiDevice);

IpmiDevice::~IpmiDevice() = default;

void IpmiDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeObjectPointer(controller.get());
    return;
  }
  // Read as the class it must be: the stream refuses another class. A controller a state file brought
  // belongs to no Initialize bracket: the process keeps it, and no device holds it.
  IpmiController* restored = nullptr;
  stream.input().readObjectPointer(restored);
  keepRestoredController(restored);
  controller.reset();
}

void IpmiDevice::Initialize() {
  debugPrint("IpmiDevice::Initialize()\n");
  controller = std::make_unique<IpmiController>();
}

void IpmiDevice::Uninitialize() { controller.reset(); }

bool IpmiDevice::SendRequest(const IpmiRequest& request, IpmiReply& reply) {
  reply = IpmiReply();
  return controller && controller->SendRequest(request, reply);
}

bool SendForData(IpmiDevice& device, const IpmiRequest& request, IpmiReply& reply, int minimum) {
  return device.SendRequest(request, reply) && reply.completionCode == 0 && reply.dataLength >= minimum;
}
