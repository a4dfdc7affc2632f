/*
 * Adds the operating system's details, the lines of boot.ini and the MS-DOS device names to the
 * node it is given. The details come from WMI and a registry check, the boot lines from a file on
 * the system drive. Device names pass through a replaceable source: AddDosDevices first gets the
 * list, then asks for each name's target, and both steps fall back to the platform when no source
 * is set. That source is one static object shared by all callers, so replace it only while no
 * listing runs.
 */
#include "tc/inspect/private/osdetails.h"

#include <cstring>
#include <memory>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"
#include "platform/machine/device.h"
#include "tc/inspect/private/inventoryxml.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/wmiclass.h"
#include "vm/osi/oswmi.h"

namespace {

constexpr const char* tpmDriverKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\IFXTPM\\Enum";
constexpr std::uint32_t deviceListBytes = 65280;
constexpr std::uint32_t deviceTargetBytes = 512;

// Created on first use and returned by reference, so SetDosDeviceSource can assign through it. Its
// two functions start empty, which selects the platform.
DosDeviceSource& dosDeviceSource() {
  static DosDeviceSource source;
  return source;
}

// The platform's device names: one call into a buffer of fixed size, so a longer list fails (122).
bool platformDosDevices(std::vector<std::string>& names, int& error) {
  std::vector<char> buffer(deviceListBytes);
  std::uint32_t stored = platform::queryDosDevice(nullptr, buffer.data(), deviceListBytes, error);
  if (stored == 0) return false;
  // The names lie back to back, each ended by a zero byte, and an empty name closes the list:
  // "A:\0C:\0\0" gives "A:" at 0 and "C:" at 3. The step runs after the body, so names.back() is
  // the name just added. stored bounds the search for a name's end.
  for (std::size_t at = 0; at < stored && buffer[at] != '\0'; at += names.back().size() + 1)
    names.emplace_back(buffer.data() + at, strnlen(buffer.data() + at, stored - at));
  return true;
}

bool platformDosDeviceTarget(const std::string& name, std::string& target) {
  char buffer[deviceTargetBytes];
  int error = 0;
  std::uint32_t stored = platform::queryDosDevice(name.c_str(), buffer, sizeof buffer, error);
  // The error code is dropped here; the caller just skips a name without a target.
  if (stored == 0) return false;
  // The first of the targets, as the fixed buffer holds it.
  target.assign(buffer, strnlen(buffer, stored));
  return true;
}

bool listDosDevices(std::vector<std::string>& names, int& error) {
  if (dosDeviceSource().list) return dosDeviceSource().list(names, error);
  return platformDosDevices(names, error);
}

bool dosDeviceTarget(const std::string& name, std::string& target) {
  if (dosDeviceSource().target) return dosDeviceSource().target(name, target);
  // A source that has a list but no target function resolves nothing, because its names are its
  // own and the platform must not be asked about them.
  return !dosDeviceSource().list && platformDosDeviceTarget(name, target);
}

}  // namespace

void SetDosDeviceSource(DosDeviceSource source) { dosDeviceSource() = std::move(source); }

// Goes by the existence of the driver's registry key alone; no device is opened.
bool IsTpmDriverPresent() {
  return vm::osRegistryKeyExists(tpmDriverKey);
}

void AddOsDetails(XmlObject& miscOsInfo) {
  // These stay empty when the query fails or returns no object. Their properties are then left
  // out, but the structure is still added.
  std::string caption, version, build, windowsDirectory, user, lastBoot, checked;
  {
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (wmi.ExecQuery("select * from Win32_OperatingSystem") == 0) {
      // Each object overwrites the values of the one before, so the last one is reported.
      while (wmi.Next() != 0) {
        caption = WmiText(wmi, "Caption");
        version = WmiText(wmi, "Version");
        build = WmiText(wmi, "BuildNumber");
        windowsDirectory = WmiText(wmi, "WindowsDirectory");
        user = WmiText(wmi, "RegisteredUser");
        bool debug = false;
        wmi.GetProperty("Debug", debug);
        lastBoot = FormatWmiDateTime(WmiText(wmi, "LastBootUpTime"));
        checked = getLocalizedString(debug ? "Checked" : "Free");
        debugPrint("OS Name: %s\n", caption.c_str());
        debugPrint("OS Version  & Service Pack: %s\n", version.c_str());
        debugPrint("OS Last Boot Time: %s\n", lastBoot.c_str());
      }
    }
  }
  std::string tcpa = getLocalizedString(IsTpmDriverPresent() ? "Yes" : "No");
  XmlObject structure = MakeInventoryStructure("osVendorVersion", "Operating System Vendor's Version");
  AddTrimmedProperty(structure, "osSystemInfo", getLocalizedString("System Information"), caption);
  AddTrimmedProperty(structure, "osVersion", getLocalizedString("OS Version"), version);
  AddTrimmedProperty(structure, "osLastBoot", getLocalizedString("Last boot time"), lastBoot);
  AddTrimmedProperty(structure, "osBuildNumber", getLocalizedString("Build"), build);
  AddTrimmedProperty(structure, "osWindowsDir", getLocalizedString("System directory"), windowsDirectory);
  AddTrimmedProperty(structure, "osRegisteredUser", getLocalizedString("Registered user"), user);
  AddTrimmedProperty(structure, "osChecked", getLocalizedString("Checked or free build"), checked);
  AddTrimmedProperty(structure, "tcpaSupported", getLocalizedString("Trusted Computer Platform Alliance supported"),
                     tcpa);
  miscOsInfo.addChild(std::move(structure));
}

void AddBootIni(XmlObject& miscOsInfo) {
  std::string drive = vm::systemDriveDirectory();
  if (drive.empty()) return;
  std::unique_ptr<Dir> listing(Dir::Open(drive));
  if (!listing) return;
  while (listing->hasNext()) {
    std::string entry = listing->next();
    if (entry.find("boot.ini") == std::string::npos) continue;
    std::string content;
    platform::ReadLimits limits;
    // Limits how much of the file is read into memory. A file that cannot be read adds no
    // structure.
    limits.maxBytes = platform::maxDocumentBytes;
    if (!platform::readFile(platform::joinPath(drive, "boot.ini"), content, limits)) continue;
    XmlObject structure;
    // Set directly because the caption is the file's name and not a translation key, which
    // MakeInventoryStructure would expect.
    structure.setName("structure");
    structure.setAttribute("name", "boot.ini");
    structure.setAttribute("caption", "boot.ini");
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
      // getline removes only the line feed, so the carriage return of a Windows line end is still
      // there. The empty check comes first because back() needs a character.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string text = toUtf8(line);
      // The line is both name and caption and the value stays empty. AddTrimmedProperty would drop
      // such a property, hence the direct call.
      addProperty(structure, text, text, "", 0);
    }
    miscOsInfo.addChild(std::move(structure));
  }
}

void AddDosDevices(XmlObject& miscOsInfo) {
  XmlObject structure = MakeInventoryStructure("dosdevices", "MS-DOS Devices");
  std::vector<std::string> names;
  int error = 0;
  if (!listDosDevices(names, error)) {
    // Reported as debug lines: identification never waits for an operator.
    debugPrint("%s failed with error %d: %s\n", "Teste", error, platform::errorText(error).c_str());
    debugPrint("Dos devices function failed\n");
    // The empty structure is added on failure too, so the output contains dosdevices in either
    // case.
    miscOsInfo.addChild(std::move(structure));
    return;
  }
  for (const std::string& name : names) {
    // Names with an opening brace and a later closing one, such as "Volume{1234}", are left out; a
    // single brace does not exclude a name.
    std::size_t open = name.find('{');
    if (open != std::string::npos && name.find('}', open) != std::string::npos) continue;
    std::string target;
    if (!dosDeviceTarget(name, target)) continue;
    // Each entry is named "device"; only the caption, which holds the device name, tells them
    // apart.
    AddTrimmedProperty(structure, "device", name, target);
  }
  miscOsInfo.addChild(std::move(structure));
}
