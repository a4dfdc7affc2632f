/*
 * Runs the inventory functions against described systems and checks the nodes they add. object()
 * writes WMI objects as XML, system_ takes them, and run() calls one Add function on a fresh node
 * so that its output stands alone. The last two tests build the whole block instead, one from the
 * host and one from a prepared proc directory. Class providers, machine hardware and the device
 * tree are set through global platform calls, so a test that depends on them sets or restores them
 * itself.
 */
#include "tc/inspect/private/miscosinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/machine/machine_hardware.h"
#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"
#include "tc/inspect/inspecttestsupport.h"
#include "vm/hardware/machinehardware.h"
#include "wellformed.h"

namespace {

// The texts go between single quotes unescaped, so they must not contain a single quote, "<" or
// "&". Double quotes and backslashes, as in the service path, are fine.
std::string object(const std::string& cls, const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string text = "<object class='" + cls + "'>";
  for (const auto& [name, value] : texts) text += "<property name='" + name + "' type='string' value='" + value + "'/>";
  return text + "</object>";
}

// Keeps document order, so comparing the result checks order and count together.
std::vector<std::string> names(const XmlObject& node) {
  std::vector<std::string> all;
  for (const XmlObject& child : node.getChildren()) all.push_back(child.getAttribute("name"));
  return all;
}

// GoogleTest constructs a new fixture for each test, so each starts with its own system_.
class MiscOsInfo : public ::testing::Test {
 protected:
  // Takes a plain function pointer, which fits the Add functions; GetMiscOsInfo has another
  // signature and is called directly.
  XmlObject run(void (*member)(XmlObject&)) {
    XmlObject node;
    node.setName("structure");
    member(node);
    return node;
  }
  inspecttest::DescribedSystem system_;
};

TEST_F(MiscOsInfo, PerObjectStructuresAreNumberedAndNothingCarriesOver) {
  // The first service has no PathName and the second no Description, so a value kept from the
  // previous object would show. The hotfix comment ends in a line break that must not reach
  // drState.
  system_.wmi(object("Win32_Service", {{"Name", "first"}, {"Description", "has one"}, {"State", "Running"}}) +
              object("Win32_Service", {{"Name", "second"}, {"PathName", "\"C:\\Program Files\\X\\svc.exe\" -k"}}) +
              object("RegistryData_Hotfix", {{"ProdID", "KB1"}, {"Comments", "fix\r\n"}}));
  // The providers of the host's services come before described ones: leave only the described.
  platform::setWmiClassProvider("root\\cimv2", "Win32_Service", nullptr);
  XmlObject services = run(AddServices);
  ASSERT_EQ(names(services), (std::vector<std::string>{"Service0", "Service1"}));
  EXPECT_EQ(getPropertyValue(services.getChildren()[0], "svcDescription"), "has one");
  // A null node shows that the property is absent, not merely empty.
  EXPECT_EQ(services.getChildren()[1].selectNode("property[@name='svcDescription']"), nullptr);
  // The listed path keeps quotes and arguments; only the version lookup uses the shortened one.
  EXPECT_EQ(getPropertyValue(services.getChildren()[1], "svcPathName"), "\"C:\\Program Files\\X\\svc.exe\" -k");
  XmlObject hotfixes = run(AddRegistryHotfixes);
  ASSERT_EQ(names(hotfixes), std::vector<std::string>{"Hotfix0"});
  EXPECT_EQ(getPropertyValue(hotfixes.getChildren()[0], "drState"), "fix");
  EXPECT_EQ(hotfixes.getChildren()[0].getAttribute("caption"), "Windows Hotfix");
}

TEST_F(MiscOsInfo, ServiceExecutablesAreCutAfterTheirExtension) {
  // The upper-case row stays whole because only ".exe" in lower case is matched, and the lone
  // quote covers the path that is empty once its quote is removed.
  struct Case {
    std::string path, executable;
  } cases[] = {
      {"\"C:\\Program Files\\X\\svc.exe\" -k netsvcs", "C:\\Program Files\\X\\svc.exe"},
      {"\"C:\\Program Files\\X\\svc.exe\"", "C:\\Program Files\\X\\svc.exe"},
      {"C:\\WINDOWS\\system32\\svchost.exe -k rpcss", "C:\\WINDOWS\\system32\\svchost.exe"},
      {"C:\\WINDOWS\\SVC.EXE -k", "C:\\WINDOWS\\SVC.EXE -k"},
      {"\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceExecutable(c.path), c.executable) << c.path;
  EXPECT_EQ(GetFileVersionText("C:\\WINDOWS\\SVC.EXE -k"), "");
}

TEST_F(MiscOsInfo, WinsServersListOnlyANewPrimaryAndKeepTheirPositions) {
  // Adapter 0 is listed, 1 has no primary, 2 repeats the one listed last and 3 brings a new one.
  // The names therefore end in 0 and 3 rather than 0 and 1.
  system_.wmi(object("Win32_NetworkAdapterConfiguration", {{"WINSPrimaryServer", "10.0.0.1"}, {"WINSSecondaryServer", "10.0.0.2"}}) +
              object("Win32_NetworkAdapterConfiguration", {}) +
              object("Win32_NetworkAdapterConfiguration", {{"WINSPrimaryServer", "10.0.0.1"}}) +
              object("Win32_NetworkAdapterConfiguration", {{"WINSPrimaryServer", "10.0.0.9"}}));
  XmlObject wins = run(AddWinsServers);
  EXPECT_EQ(names(wins), (std::vector<std::string>{"WINSservers0", "WINSservers3"}));
  EXPECT_EQ(getPropertyValue(wins.getChildren()[0], "WINSsecondary"), "10.0.0.2");
}

TEST_F(MiscOsInfo, GroupedInventoriesHoldOnePropertyPerObject) {
  // The size is typed as uint64 here and as a string further down; both must give the same text.
  // Drive A: has neither file system nor size and still gets an entry.
  system_.wmi("<object class='Win32_LogicalDisk'><property name='DeviceID' type='string' value='C:'/>"
              "<property name='FileSystem' type='string' value='NTFS'/>"
              "<property name='Size' type='uint64' value='80000000000'/></object>"
              "<object class='Win32_LogicalDisk'><property name='DeviceID' type='string' value='A:'/></object>" +
              object("Win32_QuickFixEngineering", {{"HotFixID", "KB958644"}, {"Description", "Security Update"}}));
  XmlObject drives = run(AddLogicalDrives);
  ASSERT_EQ(names(drives), std::vector<std::string>{"logicalDrives0"});
  const XmlObject& group = drives.getChildren()[0];
  ASSERT_EQ(group.childCount(), 2u);
  // WMI gives a 64-bit size as text, whichever provider typed it as a number.
  EXPECT_EQ(group.getChildren()[0].getAttribute("caption"), "C:");
  EXPECT_EQ(group.getChildren()[0].getAttribute("value"), "NTFS:   80000000000 bytes");
  EXPECT_EQ(group.getChildren()[1].getAttribute("value"), "size N/A");
  XmlObject updates = run(AddWindowsUpdates);
  ASSERT_EQ(updates.getChildren()[0].childCount(), 1u);
  EXPECT_EQ(updates.getChildren()[0].getChildren()[0].getAttribute("name"), "spName0");
  EXPECT_EQ(updates.getChildren()[0].getChildren()[0].getAttribute("caption"), "KB958644");
  // This description replaces the earlier one, so no update object is left for the checks that
  // follow.
  system_.wmi(object("Win32_LogicalDisk", {{"DeviceID", "C:"}, {"FileSystem", "NTFS"}, {"Size", "80000000000"}}));
  EXPECT_EQ(run(AddLogicalDrives).getChildren()[0].getChildren()[0].getAttribute("value"), "NTFS:   80000000000 bytes");
  // A grouped inventory without objects is its structure alone; the hotfix records add nothing.
  ASSERT_EQ(run(AddWindowsUpdates).childCount(), 1u);
  EXPECT_EQ(run(AddWindowsUpdates).getChildren()[0].childCount(), 0u);
  EXPECT_EQ(run(AddRegistryHotfixes).childCount(), 0u);
}

TEST_F(MiscOsInfo, InterruptsWithoutAssociatedDevicesLeaveTheStructureEmpty) {
  // An interrupt allocated to the tree's root, which is no Plug and Play entity.
  platform::DeviceTree tree;
  platform::DeviceNode root;
  root.instanceId = "HTREE\\ROOT\\0";
  // Number 16 has two digits and so passes the length filter in AddIrqSettings; the entry is
  // dropped only because no device is associated with it.
  root.configurations[platform::allocLogConf] = {{platform::DeviceResourceKind::Irq, 16, 16}};
  tree.nodes.push_back(root);
  platform::setDeviceTree(std::make_shared<const platform::DeviceTree>(tree));
  // The destructor also runs when an ASSERT leaves the test early, so the tree cannot reach later
  // tests.
  struct Restore {
    ~Restore() { platform::setDeviceTree(nullptr); }
  } restore;
  std::vector<platform::WmiObject> interrupts;
  ASSERT_EQ(platform::wmiQuery("root\\cimv2", "select * from Win32_IRQResource", interrupts), 0u);
  // Shows that the interrupt is really reported. Without this, a failing query would give the same
  // empty structure and the test would prove nothing.
  ASSERT_EQ(interrupts.size(), 1u);
  XmlObject irq = run(AddIrqSettings);
  ASSERT_EQ(names(irq), std::vector<std::string>{"IRQ"});
  EXPECT_EQ(irq.getChildren()[0].childCount(), 0u);
}

// The default machine's interrupts, from its devices' allocated resources: a legacy device's line is
// edge-triggered, the PCI functions' shared line level-triggered; shorter numbers first.
TEST_F(MiscOsInfo, TheDefaultMachinesInterruptsAndWhoHoldsThem) {
  system_.install("");
  // The default machine's devices, whatever an earlier test installed.
  platform::setMachineHardware(vm::loadMachineHardware(std::string(OSTREL_BIN_DIR) + "/machine"));
  platform::setDeviceTree(nullptr);
  // run() returns a temporary node; the IRQ structure is copied out of it before it is destroyed.
  XmlObject irq = run(AddIrqSettings).getChildren()[0];
  std::vector<std::pair<std::string, std::string>> lines;
  for (const XmlObject& p : irq.getChildren()) lines.emplace_back(p.getAttribute("name"), p.getAttribute("value"));
  ASSERT_FALSE(lines.empty());
  // One-digit numbers come before two-digit ones, so IRQ 4 leads, and its single holder makes it
  // "Not Shared".
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"IRQ 4, Edge Triggered, Not Shared", "Communications Port (COM1)"}));
  std::size_t shared = 0;
  for (const auto& [name, device] : lines) {
    if (name != "IRQ 11, Level Triggered, Shared") continue;
    ++shared;
    EXPECT_NE(device, "Communications Port (COM1)");
  }
  // "Shared" is written only for two or more devices, each with its own line, so a single match
  // would contradict the label.
  EXPECT_GT(shared, 1u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::pair<std::string, std::string>{"IRQ 11, Level Triggered, Shared", "SATA AHCI controller"}),
            lines.end());
}

TEST_F(MiscOsInfo, TheWholeBlockOnThisHostIsWellFormedAndInOrder) {
  system_.install("");
  XmlObject info(GetMiscOsInfo());
  EXPECT_EQ(info.getAttribute("name"), "miscOSInfo");
  std::vector<std::string> all = names(info);
  // Guards the fixed indexes below, which would be out of range in a shorter list.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "osVendorVersion");
  EXPECT_EQ(all[1], "IRQ");
  // AddDosDevices runs last and adds its structure even when the listing fails, so this holds on
  // any host. boot.ini is not checked because it appears only where the file exists.
  EXPECT_EQ(all.back(), "dosdevices");
  std::size_t processes = 0;
  for (const std::string& name : all) processes += name.rfind("Process", 0) == 0 ? 1 : 0;
  EXPECT_GT(processes, 0u);
  EXPECT_NE(std::find(all.begin(), all.end(), "Process0"), all.end());
}

TEST_F(MiscOsInfo, BinaryCommandsAndLongLinesStayWellFormed) {
  std::string proc = system_.directory() + "/proc";
  std::filesystem::create_directories(proc + "/9");
  // The command holds a control character, markup characters and 0xFF, which is not valid UTF-8.
  // The nineteen numbers after the state put 777 in field 23 of the stat line, the virtual memory
  // size, expected below as psSize.
  std::ofstream(proc + "/9/stat") << "9 (a\x01<&\xff) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 777\n";
  std::ofstream(proc + "/9/comm") << "a\x01<&\xff\n";
  std::filesystem::create_directories(proc + "/10");
  std::ofstream(proc + "/10/stat") << "10 (" << std::string(5000, 'x') << ") S 1\n";
  std::ofstream(proc + "/modules") << "odd\x02mod 1 0 - Live 0x0\n";
  system_.install("", "proc='" + proc + "'");
  std::string text = GetMiscOsInfo();
  // The raw text is checked before XmlObject parses it, so a tolerant parser could not hide
  // malformed output.
  EXPECT_EQ(testsupport::wellFormedProblem(text), "");
  XmlObject info(text);
  // Asserted because the next line dereferences the node.
  ASSERT_NE(info.selectNode("structure[@name='Process0']"), nullptr);
  EXPECT_EQ(getPropertyValue(*info.selectNode("structure[@name='Process0']"), "psSize"), "777");
  // A text longer than WMI carries is left out rather than cut.
  EXPECT_EQ(getPropertyValue(*info.selectNode("structure[@name='Process1']"), "psName"), "");
}

}  // namespace
