#include "platform/machine/device_requests.h"

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"

namespace platform {

bool deviceRequestsRecorded() {
  const auto setting = getEnvironmentVariable(deviceRequestLogSetting);
  return setting && !setting->empty() && *setting != "0";
}

void recordDeviceRequest(const std::string& line) {
  if (!deviceRequestsRecorded()) return;
  writeFile(joinPath(currentWriteDirectory(), deviceRequestLogName), line + "\n", WriteOpen::append);
}

}  // namespace platform
