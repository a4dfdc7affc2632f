#include "tc/thermal/devices/bmcdeviceoperations.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/tracedstatus.h"

namespace thermalbench {

namespace {

const char* const bmcClass = "thermalbench::BMC_DeviceOperations";
constexpr std::uint64_t unknownControllerEvent = 356;
const char* const notAvailable = "Not available";

void entry(const char* name) { dbg::traceEntry(bmcClass, std::string(bmcClass) + "::" + name); }
void exit(const char* name) { dbg::traceExit(bmcClass, std::string(bmcClass) + "::" + name); }

}  // namespace

BMC_DeviceOperations::BMC_DeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                                           boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                                           boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations)
    : xmcOperationsFactory_(std::move(xmcOperationsFactory)),
      smbiosTableOperations_(std::move(smbiosTableOperations)) {
  entry("BMC_DeviceOperations");
  if (!xmcOperationsFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid Xmc_OperationsFactory pointer");
  if (!smbiosTableOperations_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid SMBIOS_TableOperations pointer");
  xmcOperations_ = xmcOperationsFactory_->create();
  ipmi_.open(std::move(ipmiOperationsFactory));
  exit("BMC_DeviceOperations");
}

Status BMC_DeviceOperations::getBMC_Name(std::string& name) {
  name = notAvailable;
  // Guarded as a whole, so that a failing SMBIOS read is this search's event and ends nothing else.
  return tracedStatus(bmcClass, "getBMC_Name", __PRETTY_FUNCTION__, [&](Status& events) {
    if (is_Nubo()) {
      name = "Nubo";
    } else if (is_ZQL()) {
      name = "ZQL";
    } else if (!is_Xmc(name)) {
      events.emplace_back(unknownControllerEvent, failureCategory);
      name = notAvailable;
    }
  });
}

bool BMC_DeviceOperations::is_Nubo() {
  entry("is_Nubo");
  bool answer = false;
  // What the request reports only decides the answer.
  err::guardedStatus("bool __cdecl thermalbench::BMC_DeviceOperations::is_Nubo(void)", [&](Status& events) {
    ipmi_.run(events, [&](IPMI::IPMI_Operations& ipmi) { return ipmi.isNubo(answer); });
  });
  exit("is_Nubo");
  return answer;
}

bool BMC_DeviceOperations::is_ZQL() {
  entry("is_ZQL");
  const bool answer = smbiosTableOperations_->getMachineId().empty();
  exit("is_ZQL");
  return answer;
}

bool BMC_DeviceOperations::is_Xmc(std::string& name) {
  entry("is_Xmc");
  Xmc::Xmc_Version version = Xmc::XmcUnknown;
  xmcOperations_->getXmc_Type(version);
  static const char* const names[] = {"Xmc", "Xmc2", "Xmc3", "Xmc4"};
  const bool known = version >= Xmc::Xmc1 && version <= Xmc::Xmc4;
  if (known) name = names[version - Xmc::Xmc1];
  exit("is_Xmc");
  return known;
}

}  // namespace thermalbench
