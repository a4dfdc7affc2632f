// The system's text and code for the last failed call of the calling thread.
#pragma once

#include <string>

namespace platform {

int lastErrorCode();
std::string lastErrorText();
std::string errorText(int code);
// The system's message for a system error code that the storage requests end with (storage_layout.h),
// as the message table words it; other codes as the service manager's texts give them.
std::string storageErrorText(int code);
// A storage request that the platform itself failed (not the device) carries the platform's own words:
// the calling thread's storageErrorText of that code gives them until another detail replaces them.
void setStorageErrorDetail(int code, const std::string& text);
// Those words alone: empty when the last detail of the calling thread is of another code.
std::string storageErrorDetail(int code);
// The same where the device's protocol answers a request with a status of its own, no system error (an
// array controller's command status): the words of the calling thread's last such request (empty when
// the platform failed none of it), taken once by whoever reports the status.
void setStatusErrorDetail(const std::string& text);
std::string takeStatusErrorDetail();

}  // namespace platform
