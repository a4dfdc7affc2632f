// The operations whose commands (embedded health) are still being built: each reports a
// failure, so nothing reads as done.
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/xmc/operations.h"

namespace Xmc {

namespace {
void pending(const char* signature) { throw err::SoftwareAssertionError(signature, "not available in this build"); }
}  // namespace

std::vector<EventStatus> Xmc_Operations::getPowerSupplyDeviceRecords(std::vector<thermalbench::PowerSupply>&) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>&) { pending(__PRETTY_FUNCTION__); });
}
std::vector<EventStatus> Xmc_Operations::getHostPWRMicroVersion(std::string&) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>&) { pending(__PRETTY_FUNCTION__); });
}
std::vector<EventStatus> Xmc_Operations::getPowerSupplyDeviceStatus(const std::string&, bool& status) {
  status = false;
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>&) { pending(__PRETTY_FUNCTION__); });
}
std::vector<EventStatus> Xmc_Operations::getFanStatus(const std::string&, bool&) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>&) { pending(__PRETTY_FUNCTION__); });
}

}  // namespace Xmc
