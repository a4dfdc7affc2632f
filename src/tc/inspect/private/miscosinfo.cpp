/*
 * Builds the miscOSInfo document by querying WMI classes in root\cimv2 and turning their objects
 * into structures of captioned properties. GetMiscOsInfo creates the root node and hands it to one
 * Add function after another; each appends to it, so the call order is the output order. Services,
 * processes, drivers and registry hotfixes go through addPerObject, which makes a structure per
 * object, while drives, updates and interrupts gather their results in a single one. A failed
 * query is not reported: its section is missing, or empty in the case of interrupts.
 */
#include "tc/inspect/private/miscosinfo.h"

#include <map>

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/windows/os_facts.h"
#include "tc/inspect/private/inventoryxml.h"
#include "tc/inspect/private/osdetails.h"
#include "vm/hardware/wmiclass.h"

namespace {

constexpr const char* cimv2 = "\\\\.\\root\\cimv2";

// One output property: its name, the translation key of its caption and the WMI property it is
// read from. A null wmiName marks a value that the extra callback must supply, since the default
// path would pass the null on to WmiText.
struct PropertySpec {
  const char* name;
  const char* captionKey;
  const char* wmiName;
};

// The per-object pattern: one structure per object, prefix and number, its properties in order; a
// property the object lacks is left out (nothing carries over from the previous object).
template <typename Extra>
void addPerObject(XmlObject& miscOsInfo, const char* query, const char* prefix, const char* captionKey,
                  const std::vector<PropertySpec>& properties, Extra extra) {
  WmiClass wmi(cimv2);
  if (wmi.ExecQuery(query) != 0) return;
  // The number is the object's position in the result. Its structure is added even when no
  // property was, so the numbering has no gaps.
  for (int n = 0; wmi.Next() != 0; ++n) {
    XmlObject structure = MakeInventoryStructure(prefix + std::to_string(n), captionKey);
    for (const PropertySpec& property : properties) {
      // extra is asked first and returns true when it has dealt with the property, even if it
      // added nothing; false leaves it to the default path. There a missing property reads as
      // empty text, which AddTrimmedProperty drops.
      if (!extra(wmi, structure, property))
        AddTrimmedProperty(structure, property.name, getLocalizedString(property.captionKey),
                           WmiText(wmi, property.wmiName));
    }
    miscOsInfo.addChild(std::move(structure));
  }
}

bool noExtra(WmiClass&, XmlObject&, const PropertySpec&) { return false; }

}  // namespace

std::string GetFileVersionText(const std::string& path) { return platform::fileVersionText(path); }

std::string ServiceExecutable(const std::string& pathName) {
  std::string path = pathName;
  if (!path.empty() && path.front() == '"') {
    path.erase(0, 1);
    // A lone quote has become an empty string by now, and back() needs at least one character.
    // With arguments after the closing quote, that quote is not last and goes with the cut below
    // instead.
    if (!path.empty() && path.back() == '"') path.pop_back();
  }
  // The match is case-sensitive: "SVC.EXE -k" comes back whole. The 4 is the length of ".exe",
  // which stays in the result.
  std::size_t exe = path.find(".exe");
  if (exe != std::string::npos) path.resize(exe + 4);
  return path;
}

void AddServices(XmlObject& miscOsInfo) {
  addPerObject(miscOsInfo, "select * from Win32_Service", "Service", "Service",
               {{"svcName", "Service name", "Name"},
                {"svcFileVersion", "Service file version", nullptr},
                {"svcDescription", "Service description", "Description"},
                {"svcState", "Service state", "State"},
                {"svcPathName", "Service path", "PathName"},
                {"svcType", "Service type", "ServiceType"}},
               [](WmiClass& wmi, XmlObject& structure, const PropertySpec& property) {
                 // Only svcFileVersion has a null wmiName; the other properties take the default
                 // path.
                 if (property.wmiName != nullptr) return false;
                 // PathName may carry quotes and arguments, so it is reduced to the executable
                 // before the version lookup. A file without a version gives an empty text and the
                 // property is left out.
                 AddTrimmedProperty(structure, property.name, getLocalizedString(property.captionKey),
                                    GetFileVersionText(ServiceExecutable(WmiText(wmi, "PathName"))));
                 return true;
               });
}

void AddProcesses(XmlObject& miscOsInfo) {
  addPerObject(miscOsInfo, "select * from Win32_Process", "Process", "Process",
               {{"psName", "Process name", "Description"},
                {"psPath", "Process path", "ExecutablePath"},
                {"psSize", "Process size", "VirtualSize"}},
               noExtra);
}

void AddSystemDrivers(XmlObject& miscOsInfo) {
  addPerObject(miscOsInfo, "select * from Win32_SystemDriver", "Driver", "Driver",
               {{"drName", "Driver name", "DisplayName"},
                {"drFileVersion", "Driver file version", nullptr},
                {"drState", "Driver state", "State"},
                {"drType", "Driver type", "ServiceType"},
                {"drPath", "Driver path", "PathName"},
                {"drDate", "Driver install date", "InstallDate"}},
               [](WmiClass& wmi, XmlObject& structure, const PropertySpec& property) {
                 // A std::string makes the comparisons below compare characters, not pointers. The
                 // choice goes by name because drDate does have a WMI source but needs
                 // reformatting: 20130517084109.000000+120 becomes 2013-05-17   08:41:09.
                 std::string name = property.name;
                 if (name == "drFileVersion")
                   AddTrimmedProperty(structure, property.name, getLocalizedString(property.captionKey),
                                      GetFileVersionText(WmiText(wmi, "PathName")));
                 else if (name == "drDate")
                   AddTrimmedProperty(structure, property.name, getLocalizedString(property.captionKey),
                                      FormatWmiDateTime(WmiText(wmi, "InstallDate")));
                 else
                   return false;
                 return true;
               });
}

// The property names also occur in the driver structures, so a reader must tell the two apart by
// the structure's name, such as Hotfix0 and Driver0.
void AddRegistryHotfixes(XmlObject& miscOsInfo) {
  addPerObject(miscOsInfo, "select * from RegistryData_Hotfix", "Hotfix", "Windows Hotfix",
               {{"drName", "Windows Hotfix ID", "ProdID"},
                {"drState", "Hotfix Description", "Comments"},
                {"drType", "Hotfix Service Pack", "Service_Pack"}},
               noExtra);
}

void AddWinsServers(XmlObject& miscOsInfo) {
  WmiClass wmi(cimv2);
  if (wmi.ExecQuery("select * from Win32_NetworkAdapterConfiguration") != 0) return;
  std::string lastListed;
  // n also advances for skipped adapters, so it is the adapter's position: primaries A, none, A, B
  // give WINSservers0 and WINSservers3.
  for (int n = 0; wmi.Next() != 0; ++n) {
    std::string primary = WmiText(wmi, "WINSPrimaryServer");
    // Only the primary listed last is compared. An adapter without one does not reset it, but A,
    // B, A lists A twice.
    if (primary.empty() || primary == lastListed) continue;
    lastListed = primary;
    XmlObject structure = MakeInventoryStructure("WINSservers" + std::to_string(n), "WINS Servers");
    AddTrimmedProperty(structure, "WINSprimary", getLocalizedString("Primary WINS Server"), primary);
    AddTrimmedProperty(structure, "WINSsecondary", getLocalizedString("Secondary Wins Server"),
                       WmiText(wmi, "WINSSecondaryServer"));
    miscOsInfo.addChild(std::move(structure));
  }
}

void AddLogicalDrives(XmlObject& miscOsInfo) {
  WmiClass wmi(cimv2);
  if (wmi.ExecQuery("select * from Win32_LogicalDisk") != 0) return;
  // Created after the query has succeeded: a failure adds nothing, while a result without objects
  // still adds the empty structure.
  XmlObject structure = MakeInventoryStructure("logicalDrives0", "Logical drives");
  for (int n = 0; wmi.Next() != 0; ++n) {
    std::string fileSystem = WmiText(wmi, "FileSystem");
    std::string size = WmiText(wmi, "Size");
    // Gives "NTFS:   80000000000 bytes", or "size N/A" when both parts are missing. The value is
    // never empty, so each drive gets its property.
    std::string value = (fileSystem.empty() ? "" : fileSystem + ":   ") + (size.empty() ? "size N/A" : size + " bytes");
    AddTrimmedProperty(structure, "ldName" + std::to_string(n), WmiText(wmi, "DeviceID"), value);
  }
  miscOsInfo.addChild(std::move(structure));
}

void AddWindowsUpdates(XmlObject& miscOsInfo) {
  WmiClass wmi(cimv2);
  if (wmi.ExecQuery("select * from Win32_QuickFixEngineering") != 0) return;
  XmlObject structure = MakeInventoryStructure("WindowsUpdates0", "Windows updates");
  for (int n = 0; wmi.Next() != 0; ++n)
    AddTrimmedProperty(structure, "spName" + std::to_string(n), WmiText(wmi, "HotFixID"), WmiText(wmi, "Description"));
  miscOsInfo.addChild(std::move(structure));
}

// Works in two passes over one WmiClass: the interrupts are all collected first, then a query per
// interrupt finds the devices that hold it. The collecting loop has to end before the second pass,
// which runs its queries on the same wmi object.
void AddIrqSettings(XmlObject& miscOsInfo) {
  XmlObject structure = MakeInventoryStructure("IRQ", "IRQ Settings");
  {
    WmiClass wmi(cimv2);
    struct Interrupt {
      std::string path;
      std::uint16_t trigger = 0;
    };
    std::map<std::string, Interrupt> interrupts;
    if (wmi.ExecQuery("select * from Win32_IRQResource") == 0) {
      while (wmi.Next() != 0) {
        std::string description = WmiText(wmi, "Description");
        Interrupt interrupt;
        interrupt.path = WmiText(wmi, "__RELPATH");
        wmi.GetProperty("TriggerType", interrupt.trigger);
        // Dropping the first four characters turns "IRQ 11" into the key "11"; a description of
        // four characters or fewer gives the empty key. For a repeated key the last object wins.
        interrupts[description.size() > 4 ? description.substr(4) : ""] = interrupt;
      }
    }
    // The map sorts its keys as text, "11" before "4". Taking one-character keys first and
    // two-character keys second puts the numbers in numeric order; keys of other lengths, the
    // empty one included, are not listed.
    for (std::size_t length = 1; length <= 2; ++length)
      for (const auto& [number, interrupt] : interrupts) {
        if (number.size() != length) continue;
        std::string query = "ASSOCIATORS OF {" + interrupt.path + "} WHERE AssocClass = Win32_PNPAllocatedResource";
        if (wmi.ExecQuery(query.c_str()) != 0) continue;
        std::vector<std::string> devices;
        std::string lastPnpId;
        while (wmi.Next() != 0) {
          devices.push_back(WmiText(wmi, "Description"));
          lastPnpId = WmiText(wmi, "PNPDeviceID");
        }
        if (devices.empty()) continue;
        // Types 1, 3 and 4 decide by themselves. For other values, such as the initial 0, the last
        // device's id decides: one starting with "PCI" counts as level triggered, the rest as
        // unknown.
        std::string trigger = interrupt.trigger == 1   ? "Other Trigger Type"
                              : interrupt.trigger == 3 ? "Level Triggered"
                              : interrupt.trigger == 4 ? "Edge Triggered"
                              : lastPnpId.rfind("PCI", 0) == 0 ? "Level Triggered"
                                                               : "Unknown Trigger Type";
        std::string label = "IRQ " + number + ", " + getLocalizedString(trigger) + ", " +
                            getLocalizedString(devices.size() == 1 ? "Not Shared" : "Shared");
        // The holders of one line share the same name and caption, so a shared interrupt appears
        // as repeated entries that differ in value. A device without a description counts towards
        // "Shared" but adds no entry.
        for (const std::string& device : devices) AddTrimmedProperty(structure, label, label, device);
      }
  }
  miscOsInfo.addChild(std::move(structure));
}

std::string GetMiscOsInfo() {
  XmlObject miscOsInfo = MakeInventoryStructure("miscOSInfo", "Miscellaneous Operating System Information");
  AddOsDetails(miscOsInfo);
  AddIrqSettings(miscOsInfo);
  AddServices(miscOsInfo);
  AddProcesses(miscOsInfo);
  AddSystemDrivers(miscOsInfo);
  AddWinsServers(miscOsInfo);
  AddLogicalDrives(miscOsInfo);
  AddWindowsUpdates(miscOsInfo);
  AddRegistryHotfixes(miscOsInfo);
  AddBootIni(miscOsInfo);
  AddDosDevices(miscOsInfo);
  return miscOsInfo.toString();
}
