// Helpers of the power device-operations tests: a management processor, a management controller and SMBIOS
// access that answer as the test sets and note every call, and a system configuration held in memory.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/files/sysconfreader.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/os/pcioperations.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/channel.h"
#include "tc/thermal/xmc/operations.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/mp/managementprocessor.h"

namespace powerdevicetest {

using Status = std::vector<EventStatus>;

inline Status failure(std::uint64_t key = 999) { return {EventStatus(key, failureCategory)}; }

inline std::vector<std::uint64_t> keys(const Status& events) {
  std::vector<std::uint64_t> k;
  for (const EventStatus& e : events) k.push_back(e.getKey());
  return k;
}

// "name a,b,c" for a call with those numeric arguments.
inline std::string call(const std::string& name, std::initializer_list<unsigned> arguments = {}) {
  std::ostringstream text;
  text << name;
  const char* separator = " ";
  for (unsigned a : arguments) {
    text << separator << std::hex << std::uppercase << a;
    separator = ",";
  }
  return text.str();
}

// Notes each call as call(); answers what `answers` holds for the call's name (else no event), the
// outputs from the fields below.
class FakeXmc : public Xmc::Xmc_Operations {
 public:
  FakeXmc()
      : Xmc_Operations(std::make_shared<Xmc::CommandFactory>(), PCI_OperationsFactory().createPCI_Operations(),
                       std::make_shared<CommonTimeOperations>()) {}

  Status answer(const std::string& name, std::initializer_list<unsigned> arguments = {}) {
    calls.push_back(call(name, arguments));
    auto found = answers.find(name);
    return found == answers.end() ? Status() : found->second;
  }
  bool called(const std::string& name) const {
    for (const std::string& c : calls)
      if (c.compare(0, name.size() + 1, name + " ") == 0 || c == name) return true;
    return false;
  }

  Status getPowerSupplyDeviceRecords(std::vector<thermalbench::PowerSupply>& records) override {
    records.insert(records.end(), reportSupplies.begin(), reportSupplies.end());
    return answer("getPowerSupplyDeviceRecords");
  }
  Status getPowerSupplyDeviceStatus(const std::string& label, bool& status) override {
    status = label == goodSupply;
    return answer("getPowerSupplyDeviceStatus");
  }
  Status getPowerSupplyBlock(unsigned char code, unsigned char selector, std::vector<thermalbench::PowerSupply>&,
                             unsigned char bus, unsigned short address) override {
    return answer("getPowerSupplyBlock", {code, selector, bus, address});
  }
  Status getPowerSupplyFeatureClass(unsigned char& bus, unsigned char& address, unsigned char& value) override {
    value = featureClass;
    return answer("getPowerSupplyFeatureClass", {bus, address});
  }
  Status getPSFeatureClass_uC(unsigned char& bus, unsigned char& address, unsigned char& value) override {
    value = featureClass;
    return answer("getPSFeatureClass_uC", {bus, address});
  }
  Status getPowerSupplySerialNumber(unsigned char& bus, unsigned char& address, std::string& text) override {
    text = "FRU-SN";
    return answer("getPowerSupplySerialNumber", {bus, address});
  }
  Status getPowerSupplyFirmwareVersion(unsigned char& bus, unsigned char& address, std::string& text) override {
    text = "1.3";
    return answer("getPowerSupplyFirmwareVersion", {bus, address});
  }
  Status getPowerSupplySparePartNumber(unsigned char& bus, unsigned char& address, std::string& text) override {
    text = "FRU-SP";
    return answer("getPowerSupplySparePartNumber", {bus, address});
  }
  Status getPsSerialNumber_uC(unsigned char& bus, unsigned char& address, std::string& text) override {
    text = "UC-SN";
    return answer("getPsSerialNumber_uC", {bus, address});
  }
  Status getPsFirmwareVersion_uC(unsigned char& bus, unsigned char& address, std::string& text) override {
    text = "2.1";
    return answer("getPsFirmwareVersion_uC", {bus, address});
  }
  Status getPsSparePartNumber_uC(unsigned char& bus, unsigned char& address, std::string& text) override {
    text = "UC-SP";
    return answer("getPsSparePartNumber_uC", {bus, address});
  }
  Status isPowerSupplyRedundancySupported(unsigned char& bus, unsigned char& address, bool& supported) override {
    supported = redundancySupported;
    return answer("isPowerSupplyRedundancySupported", {bus, address});
  }
  Status getPowerSupplyType(unsigned char& bus, unsigned char& address, bool& type) override {
    type = typeFlag;
    return answer("getPowerSupplyType", {bus, address});
  }

  // The microcontroller.
  using Xmc_Operations::getHostPWRMicroVersion;
  Status getHostPWRMicroVersion(unsigned char bus, unsigned char address, unsigned char versionRegister,
                                unsigned char typeRegister, std::string& version) override {
    version = "1.4";
    return answer("getHostPWRMicroVersion", {bus, address, versionRegister, typeRegister});
  }
  Status getHostPWRMicroVersion(std::string& version) override {
    version = "script 1.4";
    return answer("getHostPWRMicroVersion");
  }
  Status getHostPWRMicroType(unsigned char& bus, unsigned char& address, unsigned char& typeRegister,
                             std::string& type) override {
    type = "Quenmoor 3";
    return answer("getHostPWRMicroType", {bus, address, typeRegister});
  }
  Status setQuenmoorFanPWM(unsigned char& bus, unsigned char& address, unsigned char& reg,
                           unsigned char& pwm) override {
    return answer("setQuenmoorFanPWM", {bus, address, reg, pwm});
  }
  Status getQuenmoorPowerCAPMode(unsigned char& bus, unsigned char& address, unsigned char& reg,
                                 unsigned short& value) override {
    value = word;
    return answer("getQuenmoorPowerCAPMode", {bus, address, reg});
  }
  Status getQuenmoorPowerCAPOverride(unsigned char& bus, unsigned char& address, unsigned char& reg,
                                     unsigned short& value) override {
    value = word;
    return answer("getQuenmoorPowerCAPOverride", {bus, address, reg});
  }
  Status setQuenmoorPowerCAPMode(unsigned char& bus, unsigned char& address, unsigned char& reg,
                                 const unsigned short& value) override {
    return answer("setQuenmoorPowerCAPMode", {bus, address, reg, value});
  }
  Status setQuenmoorPowerCAPOverride(unsigned char& bus, unsigned char& address, unsigned char& reg,
                                     const unsigned short& value) override {
    return answer("setQuenmoorPowerCAPOverride", {bus, address, reg, value});
  }
  Status enableFanBlowout() override { return answer("enableFanBlowout"); }
  Status disableFanBlowout() override { return answer("disableFanBlowout"); }

  std::vector<std::string> calls;
  std::map<std::string, Status> answers;
  std::vector<thermalbench::PowerSupply> reportSupplies;
  std::string goodSupply;
  unsigned char featureClass = 1;
  bool redundancySupported = false;
  bool typeFlag = false;
  unsigned short word = 0;
};

class XmcFactory : public Xmc::Xmc_OperationsFactory {
 public:
  explicit XmcFactory(std::shared_ptr<Xmc::Xmc_Operations> operations) : operations_(std::move(operations)) {}
  std::shared_ptr<Xmc::Xmc_Operations> create() override { return operations_; }

 private:
  std::shared_ptr<Xmc::Xmc_Operations> operations_;
};

// A transport factory that has none to give.
class NoTransport : public IPMI::TransportFactory {
 public:
  boost::shared_ptr<IPMI::Transport> create() override { return {}; }
};

// The controller's sensor records and set-up status as the test sets them.
class FakeIpmi : public IPMI::IPMI_Operations {
 public:
  FakeIpmi()
      : IPMI_Operations(boost::shared_ptr<IPMI::TransportFactory>(new NoTransport),
                        boost::shared_ptr<IPMI::CommandFactory>(new IPMI::CommandFactory),
                        boost::shared_ptr<IPMI::EV_DataInterpreterFactory>(new IPMI::EV_DataInterpreterFactory),
                        boost::shared_ptr<IPMI::SensorReadingHelper>(new IPMI::SensorReadingHelper)) {}
  Status getPowerSupplyDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override {
    records.insert(records.end(), sensors.begin(), sensors.end());
    calls.push_back("getPowerSupplyDeviceRecords");
    return listing;
  }
  Status getPowerMeterDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override {
    records.insert(records.end(), sensors.begin(), sensors.end());
    calls.push_back("getPowerMeterDeviceRecords");
    return listing;
  }
  Status getSensorReading(unsigned short recordID, unsigned char sensorNumber, double& value) override {
    value = reading;
    calls.push_back(call("getSensorReading", {recordID, sensorNumber}));
    return {};
  }
  Status getPowerSupplyRedundancyMode(std::string& mode) override {
    mode = "Balanced";
    calls.push_back("getPowerSupplyRedundancyMode");
    return {};
  }
  Status getStatus() const override { return setUp; }

  std::vector<IPMI::SensorDeviceRecord> sensors;
  Status listing;
  Status setUp;
  double reading = 0;
  std::vector<std::string> calls;
};

class IpmiFactory : public IPMI::IPMI_OperationsFactory {
 public:
  explicit IpmiFactory(boost::shared_ptr<FakeIpmi> operations)
      : IPMI_OperationsFactory(boost::shared_ptr<IPMI::TransportFactory>(new NoTransport),
                               boost::shared_ptr<IPMI::CommandFactory>(new IPMI::CommandFactory),
                               boost::shared_ptr<IPMI::EV_DataInterpreterFactory>(new IPMI::EV_DataInterpreterFactory)),
        operations_(std::move(operations)) {}
  boost::shared_ptr<IPMI::IPMI_Operations> create() override { return operations_; }
  // The fake's own set-up status stands for the whole of it.
  Status getStatus() const override { return {}; }

 private:
  boost::shared_ptr<FakeIpmi> operations_;
};

// The server's key and product, its type-39 handles and the I2C places of type-230 records by handle.
class FakeSmbios : public SMBIOS_TableOperations {
 public:
  std::string getSystemKey() override { return systemKey; }
  std::string getProductName() override { return productName; }
  std::uint16_t getPowerSupplyHandle(std::uint8_t index) override {
    indexes.push_back(index);
    return handles.at(index);
  }
  bool getPowerSupplyI2CLocation(std::uint16_t handle, std::uint8_t& bus, std::uint8_t& address) override {
    auto found = places.find(handle);
    if (found == places.end()) return false;
    bus = found->second.first;
    address = found->second.second;
    return true;
  }
  std::string systemKey = "A4B";
  std::string productName = "Calvorin Aster";
  std::vector<std::uint16_t> handles;
  std::map<std::uint16_t, std::pair<std::uint8_t, std::uint8_t>> places;
  std::vector<unsigned> indexes;
};

class MemoryText : public TextFileAccessor {
 public:
  explicit MemoryText(std::string contents) : TextFileAccessor("sysconf.xml"), contents_(std::move(contents)) {}
  std::string readContents() const override { return contents_; }
  void writeContents(const std::string& contents) override { contents_ = contents; }
  bool exists() const override { return true; }

 private:
  std::string contents_;
};

// The system A4B with the apparatus elements given.
inline boost::shared_ptr<SysConfFileReader> sysconf(const std::string& apparatus) {
  return boost::shared_ptr<SysConfFileReader>(new SysConfFileReader(boost::shared_ptr<TextFileAccessor>(
      new MemoryText("<SYSCONF><SYSTEM key='A4B'>" + apparatus + "</SYSTEM></SYSCONF>"))));
}

// The shipped system configuration.
inline boost::shared_ptr<SysConfFileReader> shippedSysconf() {
  return boost::shared_ptr<SysConfFileReader>(new SysConfFileReader(boost::shared_ptr<TextFileAccessor>(
      new TextFileAccessor(std::string(OSTREL_SOURCE_DIR) + "/data/sysconf.xml.in"))));
}

// Waits that are not waited for: the channel's pauses between tries, the controller's reading retries.
class NoPauses : public CommonTimeOperations {
 public:
  void sleep(std::uint32_t) override {}
};

// The built default machine and its management processor behind the simulated channel library, for one
// test, its machine state in a write directory of the test's own. The power-management controller (engine
// 5, 44h) answers `typeWord` for its type: 1300h a "Quenmoor 12" as described, 0800h a "Quenmoor 3".
class DefaultMachineProcessor {
 public:
  explicit DefaultMachineProcessor(std::uint16_t typeWord = 0x1300) {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    const auto description = vm::MachineDescription::load(std::string(OSTREL_BIN_DIR) + "/machine");
    auto processor =
        std::make_shared<platform::ManagementProcessorDescription>(*vm::loadManagementProcessor(*description));
    for (auto& device : processor->i2cDevices)
      if (device.bus == 5 && device.address == 0x44) device.picValues.at(0x09) = typeWord;
    platform::setManagementProcessor(processor);
  }
  ~DefaultMachineProcessor() { platform::setManagementProcessor(nullptr); }
  DefaultMachineProcessor(const DefaultMachineProcessor&) = delete;
  DefaultMachineProcessor& operator=(const DefaultMachineProcessor&) = delete;

  // Operations that reach the processor without pausing.
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> operationsFactory() const {
    return boost::shared_ptr<Xmc::Xmc_OperationsFactory>(new Xmc::Xmc_OperationsFactory(
        std::make_shared<Xmc::CommandFactory>(time, std::make_shared<Xmc::ChannelInterfaceMessenger>(
                                                        std::make_shared<Xmc::ChannelInterfaceConnection>(time), time)),
        std::make_shared<PCI_OperationsFactory>(), time));
  }
  // What the power-management controller answers for the command now (FFFFh: no such command).
  static std::uint16_t picWord(std::uint8_t command) {
    return platform::sim::powerPicWord(5, 0x44, command).value_or(0xFFFF);
  }

  std::shared_ptr<NoPauses> time = std::make_shared<NoPauses>();

 private:
  testsupport::TempWriteDir writeDirectory_{"thermaldevices"};
  thermaltest::MachineInPlace machine_;
};

}  // namespace powerdevicetest
