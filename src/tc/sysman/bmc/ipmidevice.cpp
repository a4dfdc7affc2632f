#include "tc/sysman/bmc/ipmidevice.h"

#include <map>
#include <mutex>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"

ZUN_REGISTER_PERSISTENT(IpmiDevice);

namespace {

// A controller a state file brought belongs to no Initialize bracket, and a damaged file may name the
// same one in several devices: the process keeps each once, and no device holds it.
void adoptRestored(IpmiController* restored) {
  static std::mutex mutex;
  static std::map<IpmiController*, std::unique_ptr<IpmiController>> kept;
  std::lock_guard<std::mutex> guard(mutex);
  if (!kept.count(restored)) kept.emplace(restored, std::unique_ptr<IpmiController>(restored));
}

}  // namespace

IpmiDevice::~IpmiDevice() = default;

void IpmiDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeObjectPointer(controller.get());
    return;
  }
  // Read as the class it must be: the stream refuses another class.
  IpmiController* restored = nullptr;
  stream.input().readObjectPointer(restored);
  if (restored) adoptRestored(restored);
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
