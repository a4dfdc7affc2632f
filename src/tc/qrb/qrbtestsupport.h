// What the management-processor component's tests share: the built default machine as the process's
// machine, the programs' directory as the current one (the system configuration lies there), a write
// directory of the program's own, and processors, PCI functions and IPMI controllers of a test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "tc/framework/run/test.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/mp/managementprocessor.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

namespace qrbtest {

using Description = platform::ManagementProcessorDescription;

inline const std::string& binDirectory() {
  static const std::string dir = OSTREL_BIN_DIR;
  return dir;
}

// Named before anything reads the machine (once per process); the prescribed waits run fast.
inline const bool defaultMachineNamed = [] {
  platform::setEnvironmentVariable("OSTRELMACHINE", binDirectory() + "/machine");
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.001");
  return true;
}();

inline const Description& defaultProcessor() {
  static const std::shared_ptr<const Description> d =
      vm::loadManagementProcessor(vm::MachineDescription(binDirectory() + "/machine"));
  return *d;
}

// The programs' directory as the current one while it lives, and its hardware-summary library.
class InBinDirectory {
 public:
  InBinDirectory() : saved_(platform::currentDirectory()) {
    platform::changeDirectory(binDirectory());
    vm::detail::resetHardwareSummaryLibraryForTests(binDirectory() + "/dranex_dl.dll");
    useChannelLibrary(true);
  }
  // The simulated channel library, or none ("kvnci.dll" not installed).
  static void useChannelLibrary(bool present) {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, !present);
    vm::detail::resetChannelLibraryForTests();
    vm::detail::resetControllerChannelLibraryForTests();
  }
  ~InBinDirectory() { platform::changeDirectory(saved_); }

 private:
  std::string saved_;
};

// The default processor as the test edits it, installed while the object lives.
class Processor {
 public:
  explicit Processor(const std::function<void(Description&)>& edit = {}) {
    // An erase or a clear another test left in the machine state is not this processor's.
    for (const char* item : {"managementprocessor.log", "managementprocessor.accounts"})
      platform::updateMachineState(platform::currentWriteDirectory(), item, [](std::string& content, bool) {
        content.clear();
        return true;
      });
    auto d = std::make_shared<Description>(defaultProcessor());
    if (edit) edit(*d);
    platform::setManagementProcessor(d);
  }
  ~Processor() { platform::setManagementProcessor(std::make_shared<Description>(defaultProcessor())); }
};

// A PCI summary of the test's own in place of the machine's: the root's `structure` elements as given.
class PciSummary {
 public:
  explicit PciSummary(const std::string& entries) { drivertest::useStandInPciSummary(entries); }
  ~PciSummary() { vm::detail::resetHardwareSummaryLibraryForTests(binDirectory() + "/dranex_dl.dll"); }
  // An entry of a function at bus:0.0 with the identifiers "VVVV:DDDD/SSSS:UUUU".
  static std::string function(int bus, const std::string& ids) {
    return "<structure name='pciDevice'><property name='bus' value='" + std::to_string(bus) +
           "'/><property name='device' value='0'/><property name='function' value='0'/><property name='vendorID' "
           "value='" + ids.substr(0, 4) + "'/><property name='deviceID' value='" + ids.substr(5, 4) +
           "'/><property name='subVendorID' value='" + ids.substr(10, 4) + "'/><property name='subsystemID' value='" +
           ids.substr(15, 4) + "'/></structure>";
  }
};

// The default machine with an older board described by the `qrb` element's attributes and children, its
// event log as described, installed while the object lives.
class Board {
 public:
  explicit Board(const std::string& attributes, const std::string& children = "") {
    platform::updateMachineState(platform::currentWriteDirectory(), "qrb-log", [](std::string& content, bool) {
      content.clear();
      return true;
    });
    testsupport::writeTextFile(dir_.file("machine.xml"),
                               "<machine><qrb " + attributes + ">" + children + "</qrb></machine>");
    // The process's own installation runs once, first, so it does not replace this one later.
    vm::installMachineHardware();
    platform::setMachineHardware(vm::loadMachineHardware(dir_.path));
  }
  ~Board() { platform::setMachineHardware(vm::loadMachineHardware(binDirectory() + "/machine")); }

 private:
  testsupport::TempDir dir_{"qrbboardmachine"};
};

// The rows (property names) and groups ("[name]") of an element's children, in order.
inline std::vector<std::string> childNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject& child : element.getChildren()) {
    if (child.getName() == "property")
      names.push_back(child.getAttribute("name"));
    else if (child.getName() == "structure")
      names.push_back("[" + child.getAttribute("name") + "]");
    else
      names.push_back("<" + child.getName() + ">");
  }
  return names;
}

// The names of the element's tests, in order; its other children without them.
inline std::vector<std::string> testNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlObject& child : element.getChildren())
    if (child.getName() == "test") names.push_back(child.getAttribute("name"));
  return names;
}
inline std::vector<std::string> pageNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const std::string& name : childNames(element))
    if (name != "<test>") names.push_back(name);
  return names;
}

// The tests each device creates that are built, in the device's order.
inline const std::vector<std::string> builtProcessorTests = {
    "InitializeTest",        "LogTest",                  "LogClearTest",       "ConfirmDnsNameTest",
    "ConfirmPasswordTest",   "DiagTest",                 "XmcVerifyLoginTest", "NetworkInterfaceStatusTest",
    "NicMacAddressTest",     "ReadPasswordTest",         "ReadSerialNumberTest", "SecurityJumperTest",
    "WriteSerialNumberTest", "EraseNvramTest",           "ConfirmLoginTest",   "MisclConfigTest",
    "WritePasswordTest",     "VerifySerialNumberTest",   "VerifyPasswordTest", "LogTextTest",
    "FirmwareTest",          "LoopBackTest",             "FlashEpromTest",     "SerialTest",
    "ClearXMCIpAddressTest", "VerifyXMCTagPasswordTest", "XRegisterWriteTest"};
// The entry-level controller's, in its catalog (the remote-login test under its test name).
inline const std::vector<std::string> builtTevronTests = {
    "TevronClearLogTest",   "TevronLogTest",      "SelVerifyTest",      "FirmwareTest",
    "TevronNicLoopbackTest", "ZQLMacRangeCheckTest", "ZQLRemoteLoginTest", "ZQLSSLKeyVerifyTest"};
inline const std::vector<std::string> builtBoardTests = {"FirmwareTest", "InitializeTest", "KeyboardTest", "LogTest",
                                                         "MouseTest", "NetworkInterfaceStatusTest", "NICTest",
                                                         "PowerTest", "ResetTest", "SelfTest"};

// "" when the run passed, else the failure's document.
inline std::string outcomeOf(::Test& test, const std::string& attributes) {
  XmlObject run("<runTest " + attributes + "/>");
  try {
    return test.DoRun(run) ? "" : "returned false";
  } catch (const ZunError& error) {
    return error.toString();
  }
}
// A pass for an empty `failure`, else a failure whose document holds it.
inline void expectOutcome(const std::string& outcome, const std::string& failure, const std::string& what) {
  if (failure.empty())
    EXPECT_EQ(outcome, "") << what;
  else
    EXPECT_NE(outcome.find(failure), std::string::npos) << what << ": " << outcome;
}

// The value of the first row of that name anywhere below the element; "(none)" when there is none.
inline std::string rowValue(const XmlObject& element, const std::string& name) {
  for (const XmlObject& child : element.getChildren()) {
    if (child.getName() == "property" && child.getAttribute("name") == name) return child.getAttribute("value");
    if (child.getName() == "structure") {
      std::string below = rowValue(child, name);
      if (below != "(none)") return below;
    }
  }
  return "(none)";
}

}  // namespace qrbtest
