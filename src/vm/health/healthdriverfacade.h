// The health-driver facade: the one object of a repository through which the system reaches the health
// driver. It hands out and takes back the devices that requests go through (vm/hardware/windowsosdevice.h),
// owns the maintenance log's classes and the property-type table, and keeps the fan, temperature, power
// and resilient-memory objects (vm/health/healthstructures.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/windows/windowsmutex.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/iml/imlmodel.h"
#include "vm/iml/imlpropertytypes.h"

class FanSlot;
class Temp;
class PowerSlot;
class ResilientMemory;

// Held by every process of the installation while it changes the log: a rewrite from its read of the
// entry to its write-back, an append, and a clear together with the note that records it. After a clear
// the driver numbers entries from 1 again, so a rewrite whose read came before the clear would land on a
// new entry of the same number. The lock is not reentrant: one who holds it calls the unlocked forms.
class IMLChangeLock : public WindowsNamedSemaphore {
 public:
  IMLChangeLock();
};

class HealthDriverFacade {
 public:
  // Reads the whole log into the record list (the old list stays when no device opens). Stops at a
  // failing read, once the log's size in entry lengths is read, and at an entry that does not move the
  // event number on.
  virtual void loadIMLRecords() = 0;
  // Gives the entry at place `index` of the log (the first is 0, whatever the driver numbers it) the
  // severity, unless it is an informational one. False when the driver failed the change (a read or its
  // write); without the driver, past the log's end and for an informational entry nothing changes, and
  // that is no failure.
  virtual bool changeSeverity(int index, int severity) = 0;
  virtual std::uint64_t imlRecordCount() = 0;
  // The record at that position of the last load; null past the end.
  virtual IMLRecord* getIMLRecord(int position) = 0;
  virtual std::size_t imlClassCount() = 0;
  virtual Enumeration<IMLClass*>& getIMLClasses(Enumeration<IMLClass*>& out) = 0;
  // The class registered under the number, or null; the registry is left unchanged.
  virtual IMLClass* getIMLClass(int number) = 0;
  virtual std::uint32_t propertyTypeCount() = 0;
  virtual Enumeration<MetaData*>& getPropertyTypes(Enumeration<MetaData*>& out) = 0;
  virtual std::uint8_t fanSlotCount() = 0;
  // The refreshed object of the slot (from 0); null past the count.
  virtual FanSlot* getFanSlot(unsigned int index) = 0;
  virtual std::uint8_t tempSensorCount() = 0;
  virtual Temp* getTempSensor(unsigned int index) = 0;
  virtual bool powerSlotFlag(int index) = 0;
  virtual std::uint8_t powerSlotCount() = 0;
  virtual PowerSlot* getPowerSlot(unsigned int index) = 0;
  // Appends an entry; a text of more than 193 characters keeps its first 192.
  virtual void appendIMLRecord(int cls, int code, std::string text, std::uint8_t severity) = 0;
  // Adds one to the count of the entry of that event number; false as for changeSeverity.
  virtual bool incrementIMLCount(int number) = 0;
  virtual ResilientMemory* getResilientMemory() = 0;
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

  void loadIMLRecords() override;
  bool changeSeverity(int index, int severity) override;
  std::uint64_t imlRecordCount() override;
  IMLRecord* getIMLRecord(int position) override;
  std::size_t imlClassCount() override;
  Enumeration<IMLClass*>& getIMLClasses(Enumeration<IMLClass*>& out) override;
  std::uint32_t propertyTypeCount() override;
  Enumeration<MetaData*>& getPropertyTypes(Enumeration<MetaData*>& out) override;
  std::uint8_t fanSlotCount() override;
  FanSlot* getFanSlot(unsigned int index) override;
  std::uint8_t tempSensorCount() override;
  Temp* getTempSensor(unsigned int index) override;
  bool powerSlotFlag(int index) override;
  std::uint8_t powerSlotCount() override;
  PowerSlot* getPowerSlot(unsigned int index) override;
  void appendIMLRecord(int cls, int code, std::string text, std::uint8_t severity) override;
  // appendIMLRecord for a caller that holds the IMLChangeLock and knows the driver is available.
  void appendIMLEntry(int cls, int code, std::string text, std::uint8_t severity);
  bool incrementIMLCount(int number) override;
  // changeSeverity and a count's increment for the entries at those places of the log, in order, the log
  // walked once: the index in `places` of the first the driver failed, which ends the list; -1 when none
  // failed.
  std::int64_t changeSeverityAt(const std::vector<std::uint32_t>& places, int severity);
  std::int64_t incrementIMLCountAt(const std::vector<std::uint32_t>& places);
  ResilientMemory* getResilientMemory() override;
  WindowsMutex& getLock() override { return lock; }
  virtual bool isNewHealthDriver() = 0;
  virtual void reservedOperation() {}
  // A new record of no event number for the class and code, its data empty; null when the schema has
  // no such record type.
  virtual IMLRecord* newIMLRecord(int cls, int code);
  // Callers pass 0 for log requests, 1 for data tables, 2 for firmware variables, 3 for control
  // requests; the kind changes nothing.
  virtual OsDevice* openDevice(int kind);
  virtual void closeDevice(OsDevice* device) = 0;
  IMLClass* getIMLClass(int number) override;
  virtual std::size_t addIMLClasses(const std::vector<IMLClass*>& classes);
  // Stores the class under its own number, replacing (and destroying) one held there.
  virtual void addIMLClass(IMLClass* cls);

  IMLPropertyTypes& propertyTypes() { return *types; }
  // Builds the log's schema on the first call; later calls return at once.
  void buildIMLSchema();
  // The length of the last entry read: the entry request stores it here, the log reader steps by it.
  int lastEntryLength() const { return lastEntryLength_; }
  void setLastEntryLength(int length) { lastEntryLength_ = length; }
  // Null until the log's schema is built; entries of no known class decode with it.
  IMLRecordType* fallbackRecordType() const { return fallbackRecordType_; }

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
  int lastEntryLength_ = 0;
  IMLRecordType* fallbackRecordType_ = nullptr;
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

namespace vm::detail {
// Lets the next fan count ask again whether the driver is new.
void resetNewHealthDriverForTests();
}  // namespace vm::detail
