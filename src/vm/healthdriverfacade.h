// The health-driver facade: the one object of a repository through which the system reaches the health
// driver. It hands out and takes back the devices that requests go through (vm/windowsosdevice.h),
// owns the maintenance log's classes and the property-type table, and keeps the fan, temperature, power
// and resilient-memory objects (vm/healthstructures.h).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "common/windows/windowsmutex.h"
#include "vm/imlmodel.h"
#include "vm/imlpropertytypes.h"
#include "vm/windowsosdevice.h"

class FanSlot;
class Temp;
class PowerSlot;
class ResilientMemory;

class HealthDriverFacade {
 public:
  // The lock that callers hold while they load and list the log's records.
  virtual WindowsMutex& getLock() = 0;
  virtual ~HealthDriverFacade() = default;
};

class HealthDriverFacadeImpl : public HealthDriverFacade {
 public:
  // Empty class map and lists; a new property-type table that becomes the current one.
  HealthDriverFacadeImpl();
  ~HealthDriverFacadeImpl() override;
  HealthDriverFacadeImpl(const HealthDriverFacadeImpl&) = delete;
  HealthDriverFacadeImpl& operator=(const HealthDriverFacadeImpl&) = delete;

  WindowsMutex& getLock() override { return lock; }
  virtual bool isNewHealthDriver() = 0;
  // Callers pass 0 for log requests, 1 for data tables, 2 for firmware variables, 3 for control
  // requests; the kind changes nothing.
  virtual OsDevice* openDevice(int kind);
  virtual void closeDevice(OsDevice* device) = 0;
  // The class registered under the number, or null; the registry is left unchanged.
  virtual IMLClass* getIMLClass(int number);
  virtual std::size_t addIMLClasses(const std::vector<IMLClass*>& classes);
  // Stores the class under its own number, replacing (and destroying) one held there.
  virtual void addIMLClass(IMLClass* cls);

  IMLPropertyTypes& propertyTypes() { return *types; }
  // The length of the last entry read (the entry reader stores it).
  int lastEntryLength = 0;
  int remainingImlBytes = 0;
  // Null until the log's schema is built; entries of no known class decode with it.
  IMLRecordType* fallbackRecordType = nullptr;

 protected:
  std::map<int, IMLClass*> classes;  // owned
  std::vector<IMLRecord*> records;   // owned
  std::vector<FanSlot*> fanSlots;    // owned
  std::vector<Temp*> tempSensors;    // owned
  std::vector<PowerSlot*> powerSlots;  // owned
  ResilientMemory* resilientMemory = nullptr;

 private:
  IMLPropertyTypes* types;
  WindowsMutex lock;
};

class WindowsHealthDriverFacadeImpl : public HealthDriverFacadeImpl {
 public:
  ~WindowsHealthDriverFacadeImpl() override = default;
  // Version 3.4 or later.
  bool isNewHealthDriver() override;
  // A new device on the driver, or null when it does not open.
  OsDevice* openDevice(int kind) override;
  void closeDevice(OsDevice* device) override;
  // 0.0.0 when the driver does not answer.
  virtual void getHealthDriverVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& build);
};

HealthDriverFacadeImpl* CreateWindowsHealthDriverFacade();
// The repository's facade, made and registered as "healthDriverFacade" on first use; null without a
// repository.
HealthDriverFacade* GetHealthDriverFacade();
