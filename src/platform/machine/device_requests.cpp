#include "platform/machine/device_requests.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"

namespace platform {

bool deviceRequestsRecorded() {
  thread_local struct {
    std::uint64_t scope = 0;
    bool recorded = false;
  } kept;
  const std::uint64_t scope = settingsScopeNumber();
  if (scope && kept.scope == scope) return kept.recorded;
  const char* setting = std::getenv(deviceRequestLogSetting);
  kept.scope = scope;
  kept.recorded = setting && *setting && std::string_view(setting) != "0";
  return kept.recorded;
}

void recordDeviceRequest(const std::string& line) {
  if (!deviceRequestsRecorded()) return;
  writeFile(joinPath(currentWriteDirectory(), deviceRequestLogName), line + "\n", WriteOpen::append);
}

}  // namespace platform
