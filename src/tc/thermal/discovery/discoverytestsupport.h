// A scripted machine for the discovery tests: a device-operations factory whose objects answer from the
// script per kind (present, absent, failing, throwing), property operations that answer by name, and a
// facade and a repository that log what reaches them, in one sequence.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/devices/operationsfactories.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/properties/devicepropertyoperations.h"
#include "tc/thermal/repository/discoveryrepository.h"

namespace discoverytest {

using thermalbench::Status;

enum class Kind { bmc, temperature, fan, powerSupply, pic, uid, healthLED, dsi };

inline IPMI::SensorDeviceRecord sensor(unsigned char number, unsigned char readingType = 0x0A, bool available = true,
                                       bool scanningDisabled = false) {
  IPMI::SensorDeviceRecord record;
  record.sensorNumber = number;
  record.deviceNumber = number;
  record.readingType = readingType;
  record.readingAvailable = available;
  record.sensorScanningDisabled = scanningDisabled;
  return record;
}

inline thermalbench::PowerSupply supply(const std::string& status, const std::string& serial = "S") {
  thermalbench::PowerSupply record;
  record.status = status;
  record.serialNumber = serial;
  return record;
}

inline EventStatus failureEvent(std::uint64_t key = 300) { return EventStatus(key, failureCategory); }

// What the machine's devices answer, one entry per kind.
struct Machine {
  std::string bmcName = "Not available";
  std::vector<IPMI::SensorDeviceRecord> temperatureSensors;
  std::vector<IPMI::SensorDeviceRecord> fans;
  std::vector<thermalbench::PowerSupply> supplies;
  std::string picVersion;
  thermalbench::UID_DeviceRecord uid;
  std::string ledName = "Not available";
  std::string dsiSupport;
  std::map<Kind, Status> statuses;
  // Their operation throws this text; a kind in `canceling` throws Canceled.
  std::map<Kind, std::string> throwing;
  std::set<Kind> canceling;
  // Device-operations objects made, per kind.
  std::map<Kind, int> made;

  // One of every kind.
  static Machine full() {
    Machine machine;
    machine.bmcName = "Xmc";
    machine.temperatureSensors = {sensor(1), sensor(2)};
    machine.fans = {sensor(1), sensor(2)};
    machine.supplies = {supply("Ok", "P1"), supply("Ok", "P2")};
    machine.picVersion = "2.1";
    machine.uid.desc = "UID";
    machine.uid.hasDescription = true;
    machine.ledName = "Health LED";
    machine.dsiSupport = "valid";
    return machine;
  }
};

// One kind's device: its own operation answers from the machine, every other is refused.
class ScriptedDevice : public thermalbench::DeviceOperations {
 public:
  ScriptedDevice(Machine& machine, Kind kind) : machine_(machine), kind_(kind) {}
  Status getBMC_Name(std::string& name) override {
    return answer(Kind::bmc, [&] { name = machine_.bmcName; });
  }
  Status getTemperatureSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override {
    return answer(Kind::temperature,
                  [&] { records.insert(records.end(), machine_.temperatureSensors.begin(), machine_.temperatureSensors.end()); });
  }
  Status getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override {
    return answer(Kind::fan, [&] { records.insert(records.end(), machine_.fans.begin(), machine_.fans.end()); });
  }
  Status getPowerSupplyDeviceRecords(std::vector<thermalbench::PowerSupply>& records) override {
    return answer(Kind::powerSupply, [&] { records.insert(records.end(), machine_.supplies.begin(), machine_.supplies.end()); });
  }
  Status getHostPWRMicroVersion(std::string& version) override {
    return answer(Kind::pic, [&] { version = machine_.picVersion; });
  }
  Status getUID_DeviceRecord(thermalbench::UID_DeviceRecord& record) override {
    return answer(Kind::uid, [&] { record = machine_.uid; });
  }
  Status getInternalHealthLED_Name(std::string& name) override {
    return answer(Kind::healthLED, [&] { name = machine_.ledName; });
  }
  Status getDSI_Support(std::string& support) override {
    return answer(Kind::dsi, [&] { support = machine_.dsiSupport; });
  }

 private:
  template <typename Fill>
  Status answer(Kind kind, Fill fill) {
    if (kind != kind_) throw std::domain_error("operation of another kind");
    if (machine_.canceling.count(kind)) throw Canceled();
    // What a device filled before it broke stays with the caller.
    fill();
    const auto broken = machine_.throwing.find(kind);
    if (broken != machine_.throwing.end()) throw std::runtime_error(broken->second);
    return machine_.statuses[kind];
  }
  Machine& machine_;
  Kind kind_;
};

class ScriptedDevices : public thermalbench::DeviceOperationsFactory {
 public:
  explicit ScriptedDevices(Machine& machine) : machine_(machine) {}
  boost::shared_ptr<thermalbench::DeviceOperations> createFanDeviceOperations() override { return make(Kind::fan); }
  boost::shared_ptr<thermalbench::DeviceOperations> createPowerSupplyDeviceOperations() override {
    return make(Kind::powerSupply);
  }
  boost::shared_ptr<thermalbench::DeviceOperations> createTemperatureSensorDeviceOperations() override {
    return make(Kind::temperature);
  }
  boost::shared_ptr<thermalbench::DeviceOperations> createPowerManagementPIC_DeviceOperations() override {
    return make(Kind::pic);
  }
  boost::shared_ptr<thermalbench::DeviceOperations> createBMC_DeviceOperations() override { return make(Kind::bmc); }
  boost::shared_ptr<thermalbench::DeviceOperations> createUID_DeviceOperations() override { return make(Kind::uid); }
  boost::shared_ptr<thermalbench::DeviceOperations> createInternalHealthLED_DeviceOperations() override {
    return make(Kind::healthLED);
  }
  boost::shared_ptr<thermalbench::DeviceOperations> createDSI_DeviceOperations() override { return make(Kind::dsi); }

 private:
  boost::shared_ptr<thermalbench::DeviceOperations> make(Kind kind) {
    ++machine_.made[kind];
    return boost::shared_ptr<thermalbench::DeviceOperations>(new ScriptedDevice(machine_, kind));
  }
  Machine& machine_;
};

// Answers each name with the value given for it, or "<name> value"; a grouped answer keeps its path name.
class ScriptedProperties : public DevicePropertyOperations {
 public:
  explicit ScriptedProperties(const std::map<std::string, Property>& answers) : answers_(answers) {}
  Property getProperty(const FullPropertyName&) override { throw std::logic_error("not asked by discovery"); }
  Property getProperty(const std::string&, const PropertyName&) override {
    throw std::logic_error("not asked by discovery");
  }
  Property getProperty(const PropertyName& name) override {
    const auto answer = answers_.find(name.getName());
    if (answer != answers_.end()) return answer->second;
    return Property(name.getName(), name.getName() + " value");
  }

 private:
  std::map<std::string, Property> answers_;
};

class ScriptedPropertyFactory : public thermalbench::DevicePropertyOperationsFactory {
 public:
  boost::shared_ptr<DevicePropertyOperations> createTemperatureSensorPropertyOperations(
      const IPMI::SensorDeviceRecord&) override {
    return make();
  }
  boost::shared_ptr<DevicePropertyOperations> createFanSensorPropertyOperations(const IPMI::SensorDeviceRecord&) override {
    return make();
  }
  boost::shared_ptr<DevicePropertyOperations> createPowerSupplyPropertyOperations(
      const thermalbench::PowerSupply&) override {
    return make();
  }
  boost::shared_ptr<DevicePropertyOperations> createPowerManagementPIC_PropertyOperations() override { return make(); }
  boost::shared_ptr<DevicePropertyOperations> createDSI_PropertyOperations() override { return make(); }
  boost::shared_ptr<DevicePropertyOperations> createUID_PropertyOperations(thermalbench::UID_DeviceRecord) override {
    return make();
  }
  // Keyed by the requested name.
  std::map<std::string, Property> answers;
  bool cancel = false;

 private:
  boost::shared_ptr<DevicePropertyOperations> make() {
    if (cancel) throw Canceled();
    return boost::shared_ptr<DevicePropertyOperations>(new ScriptedProperties(answers));
  }
};

// diagconfig.xml of the given text; a missing one without text.
class ConfigText : public TextFileAccessor {
 public:
  explicit ConfigText(const std::string& text, bool exists = true)
      : TextFileAccessor("diagconfig.xml"), text_(text), exists_(exists) {}
  std::string readContents() const override { return text_; }
  bool exists() const override { return exists_; }

 private:
  std::string text_;
  bool exists_;
};

// "status" and the keys of each status the facade gets, "+" and the identifier of each device stored.
using Log = std::vector<std::string>;

class LoggingFacade : public UI_Facade {
 public:
  explicit LoggingFacade(Log& log) : log_(log) {}
  void setOperationCaption(const UserMessage&) override {}
  void setProgress(unsigned int) override {}
  void advanceProgress(unsigned int) override {}
  void setProgressTotal(unsigned int) override {}
  std::string getTextFromUser(const UserMessage&) override { return ""; }
  std::vector<UserMessage>::const_iterator getChoiceFromUser(const UserMessage&,
                                                             const std::vector<UserMessage>& choices) override {
    return choices.begin();
  }
  void displayMessage(const UserMessage&) override {}
  void addEvent(const EventStatus& event) override { addEvents({event}); }
  void addEvents(const std::vector<EventStatus>& events) override {
    std::string line = "status";
    for (const EventStatus& event : events) line += " " + std::to_string(event.getKey());
    log_.push_back(line);
    received.insert(received.end(), events.begin(), events.end());
  }
  void beginRun() override {}
  void setRetry(int) override {}
  std::vector<EventStatus> received;

 private:
  Log& log_;
};

class LoggingRepository : public DiscoveryRepositoryImpl {
 public:
  explicit LoggingRepository(Log& log) : log_(log) {}
  void addDiscoveredDevice(const DiscoveredDevice& device) override {
    DiscoveryRepositoryImpl::addDiscoveredDevice(device);
    log_.push_back("+" + device.getIdentifier());
  }

 private:
  Log& log_;
};

}  // namespace discoverytest
