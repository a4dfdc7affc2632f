/*
 * Compares the summary with what the host's own tools and files say, then with fixed texts for
 * described systems. The fixture's description decides which version record and WMI objects are
 * seen; tests that need a query to fail or come back empty replace the provider, and TearDown
 * resets it. Tests of the name composed from the version record call ComposeOsCommercialName
 * directly, so they do not depend on WMI. One test also points the proc root at a temporary
 * directory to take facts away.
 */
#include "tc/inspect/private/systeminfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/xml/xmlobject.h"
#include "dmidecode.h"
#include "platform/windows/os_facts.h"
#include "platform/windows/os_version.h"
#include "tc/inspect/inspecttestsupport.h"
#include "testsupport.h"

namespace {

std::string commercialName(const XmlObject& summary) {
  const XmlObject* os = summary.selectNode("structure[@name='operatingSystem']");
  // The marker keeps a summary without an operatingSystem structure apart from one whose
  // commercial name is empty.
  return os ? getPropertyValue(*os, "osCommercialName") : "<none>";
}

class SystemSummary : public ::testing::Test {
 protected:
  // Providers are registered globally, so one set by a test would otherwise answer in the next.
  void TearDown() override { platform::setWmiClassProvider("root\\cimv2", "Win32_OperatingSystem", nullptr); }
  inspecttest::DescribedSystem system_;
};

TEST_F(SystemSummary, ThisHostsNamesReleaseAndDistribution) {
  // Only the service pack is described, yet the expected name also has a caption, an architecture
  // and a build. Those come from the host, so a described object adds to its facts and does not
  // replace them all.
  system_.install("<wmi><namespace name='root\\cimv2'><object class='Win32_OperatingSystem'>"
                  "<property name='CSDVersion' type='string' value='Service Pack 2'/></object></namespace></wmi>");
  XmlObject summary(GetSystemSummary());
  EXPECT_EQ(summary.getAttribute("name"), "systemSummary");
  // The names and the machine as the host gives them.
  EXPECT_EQ(getPropertyValue(summary, "hostName"), dmidecode::runTool({"hostname"}));
  EXPECT_FALSE(getPropertyValue(summary, "hostNodeName").empty());
  EXPECT_EQ(getPropertyValue(summary, "machineHardwareType"), dmidecode::runTool({"uname", "-m"}));
  const XmlObject* os = summary.selectNode("structure[@name='operatingSystem']");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(getPropertyValue(*os, "systemName"), "Linux");
  // The version is the described system's and not the host's, although the build in the commercial
  // name below is the kernel release. The two come from different sources: the version record and
  // WMI.
  EXPECT_EQ(getPropertyValue(*os, "osVendorVersion"), "5.2.3790");
  std::string release = dmidecode::runTool({"uname", "-r"});
  std::string pretty = platform::osRelease()["PRETTY_NAME"];
  // The pointer size of the test program stands in for the host's architecture; a 32-bit build
  // expects no architecture text.
  std::string arch = sizeof(void*) == 8 ? " x64 Version" : "";
  EXPECT_EQ(getPropertyValue(*os, "osCommercialName"), pretty + arch + ", Service Pack 2 (Build " + release + ")");
  // The order of the children: names, the operating system, the machine type.
  std::vector<std::string> names;
  for (const XmlObject& child : summary.getChildren()) names.push_back(child.getAttribute("name"));
  // Comparing the whole list also proves that no further child has been added, such as one for the
  // NetBIOS name.
  EXPECT_EQ(names, (std::vector<std::string>{"hostName", "hostNodeName", "operatingSystem", "machineHardwareType"}));
}

// A kernel that names no machine (no sys/kernel/arch) gives no machine row; the host name keeps its case
// and its length.
TEST_F(SystemSummary, FactsTheKernelDoesNotGiveAreLeftOut) {
  testsupport::TempDir root("sysinfo");
  std::filesystem::create_directories(root.path + "/proc/sys/kernel");
  // The name has 26 characters in mixed case, so a NetBIOS form, in upper case and cut at 15,
  // could not pass for it. The line end of the file must not show up in the property.
  testsupport::writeTextFile(root.path + "/proc/sys/kernel/hostname", "Build-Box-Number-Seventeen\n");
  testsupport::writeTextFile(root.path + "/proc/sys/kernel/ostype", "Linux\n");
  // The roots are global and are put back right after the summary is made, before the checks. Only
  // proc is redirected; the other roots still lead to the host.
  const platform::OsRoots saved = platform::osRoots();
  platform::OsRoots roots = saved;
  roots.proc = root.path + "/proc";
  platform::setOsRoots(roots);
  XmlObject summary(GetSystemSummary());
  platform::setOsRoots(saved);
  EXPECT_EQ(getPropertyValue(summary, "hostName"), "Build-Box-Number-Seventeen");
  // The node itself must be missing. Looking at its value would not tell a missing property from
  // an empty one.
  EXPECT_EQ(summary.selectNode("property[@name='machineHardwareType']"), nullptr);
}

// A description that names this host as the source: the kernel's name and release, as uname gives them.
TEST_F(SystemSummary, TheHostsRecordIsTheKernelsRelease) {
  system_.install("<operatingSystem source='host'/>");
  XmlObject summary(GetSystemSummary());
  const XmlObject* os = summary.selectNode("structure[@name='operatingSystem']");
  ASSERT_NE(os, nullptr);
  // Joined with a blank, the two properties must equal the one line of uname -sr, for instance
  // "Linux 6.8.0".
  EXPECT_EQ(getPropertyValue(*os, "systemName") + " " + getPropertyValue(*os, "osVendorVersion"),
            dmidecode::runTool({"uname", "-sr"}));
  std::string release = dmidecode::runTool({"uname", "-r"});
  std::string arch = sizeof(void*) == 8 ? " x64 Version" : "";
  EXPECT_EQ(getPropertyValue(*os, "osCommercialName"),
            platform::osRelease()["PRETTY_NAME"] + arch + " (Build " + release + ")");
  platform::OsVersionInfo version;
  ASSERT_TRUE(platform::getOsVersion(version));
  // The inner find gives the first dot and the outer one the next, so a release of "6.8.0" is cut
  // to "6.8". With no second dot, find returns npos and substr keeps the whole text.
  EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor),
            release.substr(0, release.find('.', release.find('.') + 1)));
}

// The fields a query leaves empty leave no separators behind.
TEST_F(SystemSummary, AQueryWithoutObjectsLeavesTheFixedText) {
  system_.install("");
  // This provider answers with an empty list, so the query succeeds and has no rows. The name then
  // has to come from the fallback just as after a failed query.
  platform::setWmiClassProvider("root\\cimv2", "Win32_OperatingSystem",
                                [] { return std::vector<platform::WmiObject>{}; });
  // Nothing from WMI: the name composed from the version record.
  EXPECT_EQ(commercialName(XmlObject(GetSystemSummary())), ComposeOsCommercialName());
  platform::setWmiClassProvider("root\\cimv2", "Win32_OperatingSystem", [] {
    platform::WmiObject object;
    object.className = "Win32_OperatingSystem";
    platform::WmiValue suite;
    suite.type = platform::WmiType::UInt16;
    // The mask has the bit 0x4000 besides another one, so a test for equality would miss it. The
    // object has no caption, build or service pack, and the name must therefore stand alone,
    // without a comma or "(Build".
    suite.integer = 0x4010;
    object.properties.emplace_back("OSProductSuite", suite);
    return std::vector<platform::WmiObject>{object};
  });
  EXPECT_EQ(commercialName(XmlObject(GetSystemSummary())),
            "Microsoft Windows Server 2003 Compute Cluster Server x64 Edition");
}

TEST_F(SystemSummary, WithoutWmiTheNameIsComposedFromTheVersionRecord) {
  // Each row pairs a described system with the exact name expected. Some differ in a single
  // detail: 0x0400 is Web Edition but 0x0410 is Standard, 0x0082 has two edition bits and the
  // higher edition wins, and build 70000 is shown as 70000 - 65536 = 4464. In the rows with the
  // basic record the registry decides: with a product type there is an edition, without the key
  // just the fixed name.
  struct Case {
    const char* section;
    const char* name;
  } cases[] = {
      {"<operatingSystem version='5.2.3790' servicePack='Service Pack 2' productType='3' suite='0x4000'/>",
       "Microsoft Windows Server 2003 Compute Cluster Server x64 Edition, Service Pack 2 (Build 3790)"},
      {"<operatingSystem version='5.2.3790' productType='3' suite='0x0400'/>",
       "Microsoft Windows 2003 Server Web Edition (Build 3790)"},
      {"<operatingSystem version='5.2.3790' productType='3' suite='0x0410'/>",
       "Microsoft Windows 2003 Server Standard Edition (Build 3790)"},
      {"<operatingSystem version='5.2.3790' productType='2' suite='0x0082'/>",
       "Microsoft Windows 2003 Server Datacenter Edition (Build 3790)"},
      {"<operatingSystem version='5.0.2195' productType='3' suite='0x0002' servicePack='Service Pack 4'/>",
       "Microsoft Windows 2000 Advanced Server Service Pack 4 (Build 2195)"},
      {"<operatingSystem version='5.1.2600' productType='1' suite='0x0200'/>", "Microsoft Windows XP Home Edition (Build 2600)"},
      {"<operatingSystem version='6.0.6001' productType='3'/>", "Microsoft Windows Server \"Longhorn\" (Build 6001)"},
      {"<operatingSystem version='6.1.70000' productType='3'/>", "(Build 4464)"},
      {"<operatingSystem versionQuery='fail'/>", "Microsoft Windows"},
      // Only the basic record: the edition is the registry's product type.
      {"<operatingSystem versionQuery='basic' version='5.2.3790'/><registry>"
       "<key path='HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions'>"
       "<value name='ProductType' data='ServerNT'/></key></registry>",
       "Advanced Server 5.2 (Build 3790)"},
      {"<operatingSystem versionQuery='basic'/>", "Microsoft Windows"},
  };
  for (const Case& c : cases) {
    // Every row installs its own description, replacing the one before, and the section is printed
    // on failure to tell which row it was.
    system_.install(c.section);
    EXPECT_EQ(ComposeOsCommercialName(), c.name) << c.section;
  }
  // The two masks differ only in the place of the digit 4, and the lower one belongs to the Web
  // Edition.
  EXPECT_TRUE(IsComputeClusterEdition(0x4000));
  EXPECT_FALSE(IsComputeClusterEdition(0x0400));
}

TEST_F(SystemSummary, ASummaryWithoutAnOperatingSystemChildGetsNoName) {
  XmlObject summary;
  summary.setName("structure");
  // With no operatingSystem structure to hold the name, the call must leave the summary as it was
  // and not create one.
  AddOsCommercialName(summary);
  EXPECT_EQ(summary.childCount(), 0u);
  XmlObject parent;
  platform::OsVersionInfo version;
  // The low 16 bits of this build are zero, so the build row is left out. The version row and the
  // empty service pack row make the two children, and "5.2" comes from the defaults of the record,
  // as the test sets neither number.
  version.build = 0x10000;
  AddOsVersionProperties(version, parent);
  ASSERT_EQ(parent.childCount(), 2u);
  EXPECT_EQ(parent.getChildren()[0].getAttribute("name"), "osVendorVersion");
  EXPECT_EQ(parent.getChildren()[0].getAttribute("value"), "5.2");
}

}  // namespace
