// SMBIOS version texts compared as versions: runs of digits by their numeric value, so 2.10 follows 2.7.
#pragma once

#include <string>

// Negative, 0 or positive as `a` is below, equal to or above `b`.
int compareVersions(const std::string& a, const std::string& b);
