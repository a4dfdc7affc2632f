// The operating system's details ("osVendorVersion"), the boot configuration file ("boot.ini") and the
// MS-DOS device names ("dosdevices") of the miscellaneous operating-system information.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class XmlObject;

void AddOsDetails(XmlObject& miscOsInfo);
void AddBootIni(XmlObject& miscOsInfo);
void AddDosDevices(XmlObject& miscOsInfo);
bool IsTpmDriverPresent();

// The MS-DOS device names and each name's first target. The list fails (false, with a system error
// code) where no source serves it.
struct DosDeviceSource {
  std::function<bool(std::vector<std::string>& names, int& error)> list;
  std::function<bool(const std::string& name, std::string& target)> target;
};
// Replaces the source (tests); an empty one restores the platform's.
void SetDosDeviceSource(DosDeviceSource source);
