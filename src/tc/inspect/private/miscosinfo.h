// The miscellaneous operating-system information ("miscOSInfo"): details, interrupts, services,
// processes, drivers, WINS servers, logical drives, updates, hotfix records, boot file and device names.
#pragma once

#include <string>

class XmlObject;

std::string GetMiscOsInfo();
void AddIrqSettings(XmlObject& miscOsInfo);
void AddServices(XmlObject& miscOsInfo);
void AddProcesses(XmlObject& miscOsInfo);
void AddSystemDrivers(XmlObject& miscOsInfo);
void AddWinsServers(XmlObject& miscOsInfo);
void AddLogicalDrives(XmlObject& miscOsInfo);
void AddWindowsUpdates(XmlObject& miscOsInfo);
void AddRegistryHotfixes(XmlObject& miscOsInfo);
// "%u.%u.%u.%u" of a file's version, empty when it has none.
std::string GetFileVersionText(const std::string& path);
// The executable a service's path names: outer quotes off, cut after the first ".exe".
std::string ServiceExecutable(const std::string& pathName);
