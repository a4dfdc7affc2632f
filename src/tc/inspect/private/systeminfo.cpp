/*
 * Builds the system summary in two passes over one XML node: GetHostInfo adds the names, an
 * operatingSystem structure and the machine type, then AddOsCommercialName finds that structure
 * again and adds the commercial name to it. The name is put together from WMI's fields, or by
 * ComposeOsCommercialName from the version record when WMI yields no text. That function in turn
 * falls back from the full record to the basic one with the registry's product type, and last to a
 * fixed name. Facts the platform does not give are mostly left out of the summary instead of shown
 * empty.
 */
#include "tc/inspect/private/systeminfo.h"

#include <cstdio>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/windows/os_facts.h"
#include "tc/inspect/private/inventoryxml.h"
#include "vm/hardware/wmiclass.h"
#include "vm/osi/oswmi.h"

namespace {

constexpr const char* windowsName = "Microsoft Windows";
constexpr const char* computeCluster = "Microsoft Windows Server 2003 Compute Cluster Server x64 Edition";
constexpr const char* productOptionsKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
constexpr std::size_t productTypeLimit = 80;

void appendProperty(XmlObject& parent, const std::string& name, const std::string& captionKey,
                    const std::string& value) {
  // The caption goes through the translator, while the name stays as it is, since readers look
  // properties up by it.
  XmlObject node;
  parent.addChild(SetPropertyNode(node, name, getLocalizedString(captionKey), value));
}

bool hasBit(std::uint16_t mask, std::uint16_t bit) { return (mask & bit) != 0; }

// "Service Pack 2 (Build 3790)", or "(Build 3790)" without a service pack: no stray blank.
std::string versionSuffix(const platform::OsVersionInfo& version) {
  char text[256];
  // The build is cut to its low 16 bits, so 70000 shows as 4464. A service pack too long for the
  // buffer is cut off by snprintf, not written past the end.
  std::snprintf(text, sizeof text, "%s%s(%s %d)", version.servicePack.c_str(), version.servicePack.empty() ? "" : " ",
                "Build", static_cast<int>(version.build & 0xFFFF));
  return text;
}

// The registry's product type of the basic record's fallback; false when it cannot be read.
bool readProductType(std::string& type) {
  if (!vm::osRegistryKeyExists(productOptionsKey)) return false;
  if (!vm::osRegistryValue(productOptionsKey, "ProductType", type)) return false;
  // The limit counts the terminator, so a type of up to 79 characters is accepted; a longer one
  // counts as unreadable.
  return type.size() + 1 <= productTypeLimit;
}

}  // namespace

bool IsComputeClusterEdition(std::uint16_t suiteMask) { return hasBit(suiteMask, 0x4000); }

std::string GetSystemSummary() {
  XmlObject summary = MakeInventoryStructure("systemSummary", "System Summary");
  // This has to run first: AddOsCommercialName adds nothing to a summary without an
  // operatingSystem structure.
  GetHostInfo(summary);
  AddOsCommercialName(summary);
  return summary.toString();
}

void GetHostInfo(XmlObject& summary) {
  platform::OsVersionInfo version;
  std::string versionText;
  // The record's release text wins; without one the version is written as major.minor.build, such
  // as "5.2.3790". If the query fails the text stays empty, and osVendorVersion is still added
  // with an empty value.
  if (platform::getOsVersion(version))
    versionText = !version.release.empty() ? version.release
                                           : std::to_string(version.major) + "." + std::to_string(version.minor) +
                                                 "." + std::to_string(version.build);
  else
    debugPrint("sysinfo GetHostInfo() calling GetVersionEx failed %d\n", 1);
  // The NetBIOS name is not put into the summary; a missing one merely leaves a debug line.
  std::string netBios = platform::netBiosComputerName();
  if (netBios.empty())
    debugPrint("sysinfo GetHostInfo() call to GetComputerNameEx ComputerNamePhysicalNetBIOS failed with %d\n", 1);
  std::string dns = platform::dnsComputerName();
  if (dns.empty())
    debugPrint(
        "sysinfo GetHostInfo() call to GetComputerNameEx ComputerNamePhysicalDnsFullyQualified failed with %d\n", 1);
  // The name as the host gives it: the NetBIOS form (upper case, cut at 15) is no name this host has.
  const std::string hostName = platform::kernelFacts().hostName;
  if (!hostName.empty()) appendProperty(summary, "hostName", "Host Name", hostName);
  if (!dns.empty()) appendProperty(summary, "hostNodeName", "Host Node Name", dns);
  XmlObject os = MakeInventoryStructure("operatingSystem", "Operating System");
  // The kernel's own family name; the fixed name only where the kernel gives none.
  std::string systemName = platform::kernelFacts().type;
  appendProperty(os, "systemName", "System Name", systemName.empty() ? windowsName : systemName);
  appendProperty(os, "osVendorVersion", "Version Name", versionText);
  summary.addChild(std::move(os));
  // The kernel's own machine name ("x86_64"); left out where it gives none.
  const std::string machine = platform::kernelFacts().machine;
  if (!machine.empty()) appendProperty(summary, "machineHardwareType", "Machine Hardware Type", machine);
}

std::string ComposeOsCommercialName() {
  platform::OsVersionInfo version;
  // The second argument asks for the full record, with suite and product type. If that cannot be
  // had, the basic record is tried further down.
  if (platform::getOsVersion(version, true)) {
    // A version outside the four below adds no family name. A 6.1 server therefore ends up as
    // nothing but its suffix, such as "(Build 4464)".
    std::string name;
    if (version.major == 6 && version.minor == 0)
      name = version.productType == 1 ? "Microsoft Windows Vista " : "Microsoft Windows Server \"Longhorn\" ";
    else if (version.major == 5 && version.minor == 2)
      name = "Microsoft Windows 2003 Server ";
    else if (version.major == 5 && version.minor == 1)
      name = "Microsoft Windows XP ";
    else if (version.major == 5 && version.minor == 0)
      name = "Microsoft Windows 2000 ";
    std::uint16_t suite = version.suiteMask;
    if (version.productType == 1) {
      name += hasBit(suite, 0x0200) ? "Home Edition " : "Professional ";
    } else if (version.productType == 2 || version.productType == 3) {
      // Editions are named just for 5.2 and 5.0; a 6.0 server keeps its family name alone. The
      // order of the tests matters, as several bits can be set: 0x0082 is Datacenter, not
      // Enterprise. The compute cluster name replaces the family name, where the others are
      // appended to it. Web Edition needs the mask to be exactly 0x0400, so 0x0410 falls through
      // to Standard.
      if (version.major == 5 && version.minor == 2) {
        if (IsComputeClusterEdition(suite))
          name = std::string(computeCluster) + ", ";
        else if (hasBit(suite, 0x0080))
          name += "Datacenter Edition ";
        else if (hasBit(suite, 0x0002))
          name += "Enterprise Edition ";
        else if (suite == 0x0400)
          name += "Web Edition ";
        else
          name += "Standard Edition ";
      } else if (version.major == 5 && version.minor == 0) {
        name += hasBit(suite, 0x0080) ? "Datacenter Server " : hasBit(suite, 0x0002) ? "Advanced Server " : "Server ";
      }
    }
    return name + versionSuffix(version);
  }
  if (!platform::getOsVersion(version, false)) return windowsName;
  std::string type;
  // Without a readable product type the version is not shown either, just the fixed name. A type
  // that is read but matches none of the three gives a name starting with the version number.
  if (!readProductType(type)) return windowsName;
  std::string name;
  if (compareStringsNoCase(type, "WINNT", 0) == 0)
    name = "Workstation ";
  else if (compareStringsNoCase(type, "LANMANNT", 0) == 0)
    name = "Server ";
  else if (compareStringsNoCase(type, "SERVERNT", 0) == 0)
    name = "Advanced Server ";
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%d.%d ", static_cast<int>(version.major), static_cast<int>(version.minor));
  return name + numbers + versionSuffix(version);
}

void AddOsCommercialName(XmlObject& summary) {
  for (std::size_t i = 0; i < summary.childCount(); ++i) {
    // Children are added to this child and not to the summary, so the summary's own list and the
    // index stay valid through the loop.
    XmlObject& child = *(summary.childBegin() + static_cast<std::ptrdiff_t>(i));
    if (compareStringsNoCase(child.getName(), "structure", 0) != 0 ||
        compareStringsNoCase(child.getAttribute("name", ""), "operatingSystem", 0) != 0)
      continue;
    std::string name;
    {
      WmiClass wmi("\\\\.\\root\\cimv2");
      if (wmi.ExecQuery("select * from Win32_OperatingSystem") == 0) {
        std::uint16_t suite = 0;
        std::string caption, servicePack, build, architecture;
        // With several objects the last one wins. The suite is cleared for each row, so a row
        // without the property does not inherit the mask of the one before.
        while (wmi.Next() != 0) {
          suite = 0;
          wmi.GetProperty("OSProductSuite", suite);
          caption = WmiText(wmi, "Caption");
          servicePack = WmiText(wmi, "CSDVersion");
          build = WmiText(wmi, "BuildNumber");
          architecture = WmiText(wmi, "OSArchitecture");
        }
        // The mask overrides whatever caption the object has, even an empty one.
        if (IsComputeClusterEdition(suite)) caption = getLocalizedString(computeCluster);
        std::string architectureText = architecture.find("64") != std::string::npos ? "x64 Version" : "";
        // Only the fields the object gives, so an empty one leaves no separator behind.
        name = caption;
        // Each part brings its separator only when something stands before it. All four fields
        // give "Caption x64 Version, Service Pack 2 (Build 3790)", and a build alone gives "(Build
        // 3790)".
        if (!architectureText.empty()) name += (name.empty() ? "" : " ") + architectureText;
        if (!servicePack.empty()) name += (name.empty() ? "" : getLocalizedString(", ")) + servicePack;
        if (!build.empty())
          name += (name.empty() ? std::string("(Build ") : getLocalizedString(" (Build ")) + build + getLocalizedString(")");
      }
    }
    // Reached with an empty name when the query failed, when it had no objects and when the fields
    // used here were all empty.
    if (name.empty()) name = ComposeOsCommercialName();
    XmlObject node;
    child.addChild(
        SetPropertyNode(node, "osCommercialName", getLocalizedString("Operating System Commercial Name"), name));
  }
}

void AddOsVersionProperties(const platform::OsVersionInfo& version, XmlObject& parent) {
  // The test is on the low 16 bits, so a build of 0x10000 gets no row. The service pack below is
  // added even when it is empty.
  if ((version.build & 0xFFFF) != 0)
    appendProperty(parent, "osBuildNumber", "Build", std::to_string(version.build & 0xFFFF));
  appendProperty(parent, "osVendorVersion", "Operating System Vendor's Version",
                 std::to_string(version.major) + "." + std::to_string(version.minor));
  appendProperty(parent, "osServicePack", "Service Pack ", version.servicePack);
}
