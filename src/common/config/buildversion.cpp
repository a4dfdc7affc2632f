#include "common/config/buildversion.h"

// The build sets the number from the project's version; a stand-alone compile still gets one.
#ifndef OSTREL_VERSION_NUMBER
#define OSTREL_VERSION_NUMBER "0.0.0"
#endif

std::string getBuildVersionText() { return std::string(OSTREL_VERSION_NUMBER) + " (x86_64)"; }

std::string getCopyrightLine() { return "Copyright (c) 2024 Pellix Systems. All rights reserved."; }
