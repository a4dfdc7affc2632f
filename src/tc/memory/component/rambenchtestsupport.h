// Helpers of the memory component's tests: machines of their own with an SMBIOS table, a system
// configuration in the current directory, a PCI summary the test decides, the kernel driver running,
// and the component as the library's current one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/windows/os_facts.h"
#include "smbiostable.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/meminventory.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "tc/memory/spd/dimmspdcollector.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/machinebmc.h"
#include "vm/memory/dimmspd.h"
#include "vm/mp/tamselinterface.h"

namespace ramtest {

// A machine description whose SMBIOS table holds the system id structure of machine A4B, then
// `structures`; `more` adds sections.
inline std::string machineWith(const std::string& structures, const std::string& more = "") {
  const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(
      "<smbiosTable version='2.8'><structure type='195' handle='0xC300' length='5'><string offset='4'>KVSYS0A4B"
      "</string></structure>" +
      structures + "<structure type='127' handle='0x7F00'/></smbiosTable>");
  std::string hex;
  for (std::uint8_t byte : dump) hex += formatString("%02X", byte);
  return "<machine><smbios bytes='" + hex + "'/>" + more + "</machine>";
}

inline std::string array16() {
  return "<structure type='16' handle='0x1000' length='0x0F'><byte offset='5' value='3'/>"
         "<word offset='0xD' value='3'/></structure>";
}

// A memory device of array 1000h: 72-bit total and 64-bit data width, DDR4.
inline std::string device17(unsigned handle, const char* locator, unsigned size, const char* bank = "CPU 1",
                            unsigned speed = 2400, unsigned deviceSet = 0) {
  return formatString(
      "<structure type='17' handle='0x%04X' length='0x1B'><word offset='4' value='0x1000'/>"
      "<word offset='8' value='72'/><word offset='0xA' value='64'/><word offset='0xC' value='0x%04X'/>"
      "<byte offset='0xF' value='%u'/><string offset='0x10'>%s</string><string offset='0x11'>%s</string>"
      "<byte offset='0x12' value='0x1A'/><word offset='0x15' value='%u'/></structure>",
      handle, size, deviceSet, locator, bank, speed);
}

// One PCI function's configuration space: little-endian values at their offsets.
struct Function {
  unsigned device, function;
  std::map<unsigned, std::uint32_t> dwords;
  std::map<unsigned, std::uint16_t> words;
  std::map<unsigned, std::uint8_t> bytes;
  std::string clearOnWrite;
};

inline std::string pciSection(const std::vector<Function>& functions) {
  std::string xml = "<pci>";
  for (const Function& f : functions) {
    std::uint8_t space[256] = {};
    for (auto [at, v] : f.dwords)
      for (int i = 0; i < 4; ++i) space[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    for (auto [at, v] : f.words) space[at] = static_cast<std::uint8_t>(v), space[at + 1] = static_cast<std::uint8_t>(v >> 8);
    for (auto [at, v] : f.bytes) space[at] = v;
    std::string hex;
    for (std::uint8_t b : space) hex += formatString("%02x ", unsigned{b});
    xml += formatString("<function bus='0' device='%u' function='%u' config='%s'", f.device, f.function, hex.c_str());
    if (!f.clearOnWrite.empty()) xml += " clearOnWrite='" + f.clearOnWrite + "'";
    xml += "/>";
  }
  return xml + "</pci>";
}

// The machine, the configuration and the component, for one test. The machine has no management
// processor unless the test installs one after the rig.
struct Rig {
  Rig(const std::string& machineXml, const std::string& systemEntries, const std::string& pci = "")
      : machine(machineXml), cwd("ramcwd") {
    // An earlier test's processor stays installed process-wide, and with it what was read of it.
    platform::setManagementProcessor(nullptr);
    vm::detail::resetChannelLibraryForTests();
    vm::detail::resetXmcGenerationForTests();
    rambench::detail::resetDwekSpdForTests();
    drivertest::runKernelDriver();
    platform::setMachineBmc(vm::loadMachineBmc(machine.path));
    vm::detail::resetIpmiForTests();
    drivertest::useStandInPciSummary(pci);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path);
    testsupport::writeTextFile("sysconf.xml", "<SYSCONF><SYSTEM key='A4B'>" + systemEntries + "</SYSTEM></SYSCONF>");
    dvmLoadDiagConfig();
    currentTestComponent = &component;
    component.ResizeArray(CountSmbiosMemoryDevices(GetSmbiosXml()));
    EnumerateMemoryDevices(component);
  }
  ~Rig() {
    currentTestComponent = nullptr;
    component.Uninitialize();
    setFactory(false);
    std::filesystem::current_path(previous);
    platform::setMachineBmc(nullptr);
    vm::detail::resetIpmiForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  static void setFactory(bool on) {
    dvmLoadDiagConfig();
    dvmDiagConfig().removeChildren("factory");
    if (on) {
      XmlObject factory;
      factory.setName("factory");
      dvmDiagConfig().addChild(factory);
    }
  }
  // The device's identification element.
  XmlObject identify() {
    XmlObject element;
    element.setName("device");
    device.DoID(element, false);
    return element;
  }

  healthtest::Machine machine;
  testsupport::TempDir cwd;
  std::filesystem::path previous;
  MemoryTestComponent component;
  TotalMemoryDevice device{"memory"};
};

// A proc directory of the test's own, so the memory figures the operating system gives are fixed.
struct FixedProc {
  explicit FixedProc(const std::string& meminfo = "MemTotal:       8388608 kB\nMemAvailable:   6291456 kB\n",
                     const std::string& status = "VmSize:     1048576 kB\n")
      : saved(platform::osRoots()) {
    std::filesystem::create_directories(dir.path + "/self");
    testsupport::writeTextFile(dir.path + "/meminfo", meminfo);
    testsupport::writeTextFile(dir.path + "/self/status", status);
    platform::OsRoots roots = saved;
    roots.proc = dir.path;
    platform::setOsRoots(roots);
  }
  ~FixedProc() { platform::setOsRoots(saved); }
  FixedProc(const FixedProc&) = delete;
  FixedProc& operator=(const FixedProc&) = delete;

  testsupport::TempDir dir{"ramproc"};
  platform::OsRoots saved;
};

// Runs the body once with the command's parameter values: "passed", "failed" or the error's caption,
// text and seed.
inline std::string outcomeOf(Test& test, const std::string& command = "<test/>") {
  test.ResetParameters();
  ParameterList(test.GetParameters()).SetValues(XmlObject(command));
  XmlObject run("<test/>");
  try {
    return test.DoRun(run) ? "passed" : "failed";
  } catch (const ZunError& error) {
    return error.caption + " |" + error.text + "|" + error.seed;
  }
}

}  // namespace ramtest
