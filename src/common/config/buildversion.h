// The build's identity as the replies and logs show it.
#pragma once

#include <string>

// The version number and " (x86_64)".
std::string getBuildVersionText();
std::string getCopyrightLine();
