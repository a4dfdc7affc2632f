// The system's text and code for the last failed call of the calling thread.
#pragma once

#include <string>

namespace platform {

int lastErrorCode();
std::string lastErrorText();
std::string errorText(int code);

}  // namespace platform
