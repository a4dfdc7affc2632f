// What a run asked of the hardware, for tests that must show a run asked nothing: with the setting set,
// every open of a device, each of its requests and each packet sent to the management processor is
// appended as one line to "device-requests.log" in the write directory.
#pragma once

#include <string>

namespace platform {

inline constexpr const char* deviceRequestLogSetting = "OSTRELDEVICELOG";
inline constexpr const char* deviceRequestLogName = "device-requests.log";

bool deviceRequestsRecorded();
// One line ("open \\.\KvnHlth", "control \\.\KvnHlth 222004h"); nothing when the setting is not set.
void recordDeviceRequest(const std::string& line);

}  // namespace platform
