// What the storage drivers publish about failure prediction ("OsPerfInfo"): per disk whether a failure
// is predicted and why, and the drive's vendor-specific SMART data as a hex dump.
#pragma once

#include <string>

class XmlObject;

// Empty when neither class can be queried.
std::string GetOsPerformanceInfo();
bool AddFailurePredictionStatus(XmlObject& osPerfInfo);
bool AddSmartOemData(XmlObject& osPerfInfo);
