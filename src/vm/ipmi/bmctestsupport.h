// A small machine of a test's own with a management controller: its description directory and write
// directory, the controller and the machine's buses installed for this process, and the hardware-summary
// library replaced by a stand-in whose PCI and sensor summaries the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/machine/device.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/process/library.h"
#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/machine_bmc.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/machinebmc.h"
#include "vm/memory/machinememory.h"

namespace bmctest {

inline std::string& pciSummaryText() {
  static std::string text = "<pciSummary/>";
  return text;
}
inline std::string& ipmiSummaryText() {
  static std::string text = "<ipmiSummary/>";
  return text;
}
extern "C" inline const char* standInPciSummary() { return pciSummaryText().c_str(); }
extern "C" inline const char* standInIpmiSummary() { return ipmiSummaryText().c_str(); }
extern "C" inline void standInFree() {}

// The PCI summary's entry of the management processor's IPMI function (vendor 103Dh, device 3307h,
// subsystem 103Dh:3309h, function 2, revision 04h), or of another revision.
inline std::string xmcIpmiFunction(const std::string& revision = "04h") {
  return "<structure name='pciDevice'><property name='vendorID' value='103d'/>"
         "<property name='deviceID' value='3307'/><property name='subVendorID' value='103D'/>"
         "<property name='subsystemID' value='3309'/><property name='function' value='2'/>"
         "<property name='revisionID' value='" + revision + "'/></structure>";
}

// One raw record: id, record type, time stamp, sensor type and number, direction and event type, data.
inline std::vector<std::uint8_t> selRecord(std::uint16_t id, std::uint8_t sensorType, std::uint8_t sensorNumber,
                                           std::uint8_t eventDirType, std::uint8_t data1,
                                           std::uint8_t recordType = 0x02, std::uint32_t time = 0x6A000000) {
  return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), recordType,
          static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8), static_cast<std::uint8_t>(time >> 16),
          static_cast<std::uint8_t>(time >> 24), 0x20, 0x00, 0x04, sensorType, sensorNumber, eventDirType, data1,
          0xFF, 0xFF};
}

// A device put in place of a built-in one that counts the requests reaching it and keeps their bytes.
class CountingDevice {
 public:
  using Opener = std::unique_ptr<platform::Device> (*)(int&);
  CountingDevice(std::string name, Opener builtIn) : name_(std::move(name)), state_(std::make_shared<State>()) {
    auto state = state_;
    platform::registerDevice(name_, [state, builtIn](int& error) -> std::unique_ptr<platform::Device> {
      std::unique_ptr<platform::Device> inner = builtIn(error);
      if (!inner) return nullptr;
      return std::make_unique<Wrapper>(std::move(inner), state);
    });
  }
  ~CountingDevice() { platform::registerDevice(name_, nullptr); }
  std::size_t count() const { return state_->requests.size(); }
  const std::vector<std::vector<std::uint8_t>>& requests() const { return state_->requests; }

 private:
  struct State {
    std::vector<std::vector<std::uint8_t>> requests;
  };
  class Wrapper : public platform::Device {
   public:
    Wrapper(std::unique_ptr<platform::Device> inner, std::shared_ptr<State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                std::uint32_t* returned) override {
      const auto* bytes = static_cast<const std::uint8_t*>(in);
      if (code == bmc::healthDriverIpmiCode || code == bmc::imbSendMessageCode)
        state_->requests.emplace_back(bytes, bytes + inSize);
      return inner_->control(code, in, inSize, out, outSize, returned);
    }

   private:
    std::unique_ptr<platform::Device> inner_;
    std::shared_ptr<State> state_;
  };
  std::string name_;
  std::shared_ptr<State> state_;
};

// The test's machine. `bmcSection` is the inner XML of the `bmc` element, `attributes` its attributes.
class BmcMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::installMachineHardware();  // the process's own machine first, so it is not installed over ours
    platform::registerStandInModule(
        hardwareSummaryLibrary, {{"GetPCISummary", reinterpret_cast<void*>(&standInPciSummary)},
                                 {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&standInFree)},
                                 {"GetIPMISummary", reinterpret_cast<void*>(&standInIpmiSummary)},
                                 {"FreeLastIPMISummaryResult", reinterpret_cast<void*>(&standInFree)}});
    pciSummaryText() = "<pciSummary/>";
    ipmiSummaryText() = "<ipmiSummary/>";
    resetProcessState();
  }
  void TearDown() override {
    setDebugOutputEnabled(false);
    resetProcessState();
    platform::setMachineBmc(nullptr);
    platform::setMachineHardware(nullptr);
  }
  static void resetProcessState() {
    vm::detail::resetHardwareSummaryLibraryForTests();
    vm::detail::resetIpmiForTests();
    vm::detail::resetHealthDriverPresenceForTests();
  }

  // Writes machine.xml (and the SEL file when records are given) and installs the machine.
  void install(const std::string& bmcAttributes, const std::string& bmcSection, bool healthDriver = true,
               const std::string& otherSections = "") {
    std::ofstream(machine_.file("machine.xml"))
        << "<machine><healthDriver present='" << (healthDriver ? "yes" : "no") << "'/><bmc " << bmcAttributes
        << ">" << bmcSection << "</bmc>" << otherSections << "</machine>";
    installFrom(machine_.path);
  }
  void installFrom(const std::string& directory) {
    resetProcessState();
    platform::setMachineHardware(vm::loadMachineHardware(directory));
    platform::setMachineBmc(vm::loadMachineBmc(directory));
    platform::setMachineMemory(vm::loadMachineMemory(directory));
  }
  // A described machine with the sensor summary its `bmc` section's sensors make (the event-log reader
  // names sensors from the summary).
  void installWithItsSensors(const std::string& directory) {
    vm::MachineDescription description(directory);
    std::vector<std::tuple<int, int, std::string, std::string>> sensors;
    for (const xml::XmlElement* s : vm::childElementsNamed(*description.section("bmc"), "sensor"))
      sensors.emplace_back(std::stoi(s->getAttribute("type")), std::stoi(s->getAttribute("number")),
                           s->getAttribute("name"), s->getAttribute("analog"));
    setSensors(sensors);
    installFrom(directory);
  }
  // Forgets what earlier requests changed on the machine, as a fresh write directory would.
  void resetMachineState() { std::filesystem::remove_all(writeDir_.path + "/machine-state"); }
  void writeSel(const std::vector<std::vector<std::uint8_t>>& records, const std::string& name = "sel.bin") {
    std::ofstream out(machine_.file(name), std::ios::binary);
    for (const auto& r : records) out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
  }
  // The sensor summary the hardware-summary library gives: (type, number, name, analog) in decimal.
  static void setSensors(const std::vector<std::tuple<int, int, std::string, std::string>>& sensors) {
    std::string text = "<ipmiSummary>";
    for (const auto& [type, number, name, analog] : sensors)
      text += formatString("<property name='sensor' sensortypecode='%d' sensornumber='%d' value='%s' analogsensor='%s'/>",
                           type, number, name.c_str(), analog.c_str());
    ipmiSummaryText() = text + "</ipmiSummary>";
  }
  template <typename F>
  static std::string debugOf(F&& f) {
    setDebugOutputEnabled(true);
    ::testing::internal::CaptureStderr();
    f();
    std::string text = ::testing::internal::GetCapturedStderr();
    setDebugOutputEnabled(false);
    return text;
  }
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }

  testsupport::TempWriteDir writeDir_{"bmctest"};
  testsupport::TempDir machine_{"bmcmachine"};
};

// The project's hardware-summary library in place of the stand-in while it lives, reading `machine`: a
// copy of its own, loaded now, so it takes the machine named in OSTRELMACHINE whatever an earlier load
// took.
struct SummaryLibraryOf {
  explicit SummaryLibraryOf(const std::string& machine) {
    platform::setEnvironmentVariable("OSTRELMACHINE", machine);
    std::filesystem::copy_file(std::string(OSTREL_BIN_DIR) + "/" + hardwareSummaryLibrary,
                               library.file(hardwareSummaryLibrary));
    vm::detail::resetHardwareSummaryLibraryForTests(library.file(hardwareSummaryLibrary));
  }
  ~SummaryLibraryOf() { vm::detail::resetHardwareSummaryLibraryForTests(); }
  SummaryLibraryOf(const SummaryLibraryOf&) = delete;
  SummaryLibraryOf& operator=(const SummaryLibraryOf&) = delete;
  testsupport::EnvVarGuard machineGuard{"OSTRELMACHINE"};
  testsupport::TempDir library{"sensorsummarylibrary"};
};

// Runs the test in a directory of its own, the current directory while it lives.
struct CurrentDirectory {
  explicit CurrentDirectory(const std::string& path) : saved(platform::currentDirectory()) {
    platform::changeDirectory(path);
  }
  ~CurrentDirectory() { platform::changeDirectory(saved); }
  std::string saved;
};

}  // namespace bmctest
