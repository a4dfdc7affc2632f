// Tests of the health layer against the simulated driver: a machine description of their own with a
// `healthDriver` section, installed for the test's life, a write directory for its state, and a count
// of the requests that reach the driver by control code and data-table code.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/config/fileutils.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "platform/sysman/health_driver_layout.h"
#include "smbiostable.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/health/health.h"
#include "vm/memory/machinememory.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace healthtest {

struct Counts {
  std::mutex mutex;
  std::map<std::uint32_t, int> byCode;   // control codes
  std::map<std::uint16_t, int> byTable;  // data-table codes
  int of(std::uint32_t code) {
    std::lock_guard<std::mutex> g(mutex);
    return byCode[code];
  }
  int table(std::uint16_t code) {
    std::lock_guard<std::mutex> g(mutex);
    return byTable[code];
  }
};

class CountingDevice : public platform::Device {
 public:
  CountingDevice(std::unique_ptr<platform::Device> inner, Counts& counts) : inner_(std::move(inner)), counts_(counts) {}
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    {
      std::lock_guard<std::mutex> g(counts_.mutex);
      ++counts_.byCode[code];
      if (code == healthdriver::ioctlDataTable && inSize >= 2) {
        std::uint16_t table;
        std::memcpy(&table, in, 2);
        ++counts_.byTable[table];
      }
    }
    return inner_->control(code, in, inSize, out, outSize, returned);
  }

 private:
  std::unique_ptr<platform::Device> inner_;
  Counts& counts_;
};

// Puts the description in place; the destructor brings back the process's own machine.
struct Machine : testsupport::TempDir {
  explicit Machine(const std::string& machineXml) : testsupport::TempDir("healthsim") {
    write("machine.xml", withServerId(machineXml));
    vm::installMachineHardware();
    platform::setMachineHardware(vm::loadMachineHardware(path));
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(path));
    vm::detail::resetSmbiosForTests();
    platform::setHealthDriverDescription(vm::loadHealthDriverDescription(path));
    platform::setMachineMemory(vm::loadMachineMemory(path));
    platform::registerDevice(healthdriver::deviceName, [this](int& error) -> std::unique_ptr<platform::Device> {
      auto inner = platform::sim::openHealthDriver(error);
      if (!inner) return nullptr;
      return std::make_unique<CountingDevice>(std::move(inner), counts);
    });
    vm::detail::resetHealthAvailabilityForTests();
    vm::detail::resetHealthDriverPresenceForTests();
  }
  ~Machine() {
    platform::registerDevice(healthdriver::deviceName, {});
    platform::setMachineHardware(vm::loadMachineHardware(platform::machineDirectory()));
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(platform::machineDirectory()));
    vm::detail::resetSmbiosForTests();
    platform::setHealthDriverDescription(vm::loadHealthDriverDescription(platform::machineDirectory()));
    platform::setMachineMemory(vm::loadMachineMemory(platform::machineDirectory()));
    vm::detail::resetHealthAvailabilityForTests();
    vm::detail::resetHealthDriverPresenceForTests();
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(std::filesystem::path(path) / name, std::ios::binary) << content;
  }
  // Changes the driver's answers in place (a fault that starts now).
  void describe(const std::function<void(platform::HealthDriverDescription&)>& change) {
    auto d = std::make_shared<platform::HealthDriverDescription>(*platform::healthDriverDescription());
    change(*d);
    platform::setHealthDriverDescription(d);
  }

  testsupport::TempWriteDir writeDir;
  Counts counts;

 private:
  // The health driver is used only on a machine whose server id is known: a description without an
  // SMBIOS table gets one with a system id structure.
  static std::string withServerId(const std::string& machineXml) {
    if (machineXml.find("<smbios") != std::string::npos) return machineXml;
    const std::string table =
        "<smbiosTable version=\"2.8\"><structure type=\"195\" handle=\"0xC300\" length=\"5\">"
        "<string offset=\"4\">KVSYS0A4B</string></structure><structure type=\"127\" handle=\"0x7F00\"/>"
        "</smbiosTable>";
    std::string hex;
    for (std::uint8_t byte : smbiostable::buildFromXml(table)) hex += formatString("%02X", byte);
    const std::size_t root = machineXml.find("<machine");
    const std::size_t end = root == std::string::npos ? root : machineXml.find('>', root);
    if (end == std::string::npos) return machineXml;
    std::string xml = machineXml;
    const std::string smbios = "<smbios bytes=\"" + hex + "\"/>";
    // An empty root opens to take the section: after it, the section would be a second root.
    if (xml[end - 1] == '/')
      xml.replace(end - 1, 2, ">" + smbios + "</machine>");
    else
      xml.insert(end + 1, smbios);
    return xml;
  }
};

}  // namespace healthtest
