// What the inspection component's tests share: the default machine as the process's machine, WMI
// objects of a test's own, and a current directory of its own (the component reads its data file
// there).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/windows/wmi.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machinewmi.h"
#include "vm/osi/oswmi.h"

namespace inspecttest {

// The built default machine, named before anything reads the machine (once per process).
inline const bool defaultMachineNamed = [] {
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  return true;
}();

// Installs a description of the test's own for the operating system and its WMI objects; the
// process's machine stays for everything else.
class DescribedSystem {
 public:
  DescribedSystem() { vm::installMachineHardware(); }
  ~DescribedSystem() { reset(); }
  void install(const std::string& sections, const std::string& attributes = "") {
    testsupport::writeTextFile(dir_.file("machine.xml"), "<machine " + attributes + ">" + sections + "</machine>");
    vm::MachineDescription description(dir_.path);
    vm::installOperatingSystem(description);
  }
  // WMI objects of namespace root\cimv2 (or another) in the machine description's form.
  void wmi(const std::string& objects, const std::string& nameSpace = "root\\cimv2") {
    install("<wmi><namespace name='" + nameSpace + "'>" + objects + "</namespace></wmi>");
  }
  static void reset() {
    vm::MachineDescription description(std::string(OSTREL_BIN_DIR) + "/machine");
    vm::installOperatingSystem(description);
  }
  const std::string& directory() const { return dir_.path; }

 private:
  testsupport::TempDir dir_{"inspectsystem"};
};

// A current directory of the test's own.
class InDirectory {
 public:
  InDirectory() : saved_(platform::currentDirectory()) { platform::changeDirectory(dir_.path); }
  ~InDirectory() { platform::changeDirectory(saved_); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  testsupport::TempDir dir_{"inspectcwd"};
  std::string saved_;
};

}  // namespace inspecttest
