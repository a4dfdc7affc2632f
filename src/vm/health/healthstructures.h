// The health driver's fan slot, temperature sensor, power supply and resilient-memory records as
// structure values of the property model, with the typed questions the components ask of them. The
// facade makes one object per slot or sensor and refreshes it (`update`, `refresh`) before handing it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/iml/enumeration.h"
#include "vm/iml/structdata.h"

class Updatable {
 public:
  // Fetches and loads the records of the 1-based slot or sensor.
  virtual void update(unsigned int number) = 0;
  virtual ~Updatable() = default;
};

class FanSlot : public virtual StructData {
 public:
  virtual bool isRedundant() = 0;
  virtual bool isFailed() = 0;
  virtual bool isPresent() = 0;
  virtual int getLocation() = 0;
  virtual int getZoneNumber() = 0;
  virtual int getSpeed() = 0;
};

class Temp : public virtual StructData {
 public:
  virtual bool isPresent() = 0;
  virtual bool isTemperatureValid() = 0;
  virtual bool isThresholdValid() = 0;
  virtual bool isOverThreshold() = 0;
  virtual bool isDevicePresent() = 0;
  // 0, 2 (over the threshold less the offset) or 3 (below 10 degrees).
  virtual int checkTemperature(int offset, int& temperature, int& threshold) = 0;
  virtual bool readTemperature(unsigned int sensor, int& temperature, int& threshold) = 0;
  virtual bool setThreshold(unsigned int sensor, int threshold) = 0;
  virtual int getLocationDesignator() = 0;
};

class PowerSlot : public virtual StructData {
 public:
  virtual bool isPresent() = 0;
  virtual bool isWorking() = 0;
  virtual bool isRedundant() = 0;
};

class ResilientMemory : public virtual StructData {};

// Owns the structure description that an object is built on, so it outlives the object's values.
struct OwnedStructType {
  std::unique_ptr<StructMetaDataImpl> ownedType;
};

class FanSlotImpl : public FanSlot, public Updatable {
 public:
  FanSlotImpl();
  MetaData* GetMetaData() override { return nullptr; }
  std::string GetText() override { return ""; }
  // "Common" then "FanBasic".
  Enumeration<PropertyData*>& GetProperties(Enumeration<PropertyData*>& out) override;
  PropertyData* FindProperty(const std::string& name) override;
  bool isRedundant() override;
  bool isFailed() override;
  bool isPresent() override;
  int getLocation() override;
  int getZoneNumber() override;
  int getSpeed() override;
  void update(unsigned int number) override;

  StructDataImpl& common() { return common_; }
  StructDataImpl& fanBasic() { return fanBasic_; }

 private:
  StructDataImpl common_;
  StructDataImpl fanBasic_;
};

class TempImpl : private OwnedStructType, public StructDataImpl, public Temp, public Updatable {
 public:
  TempImpl();
  bool isPresent() override;
  bool isTemperatureValid() override;
  bool isThresholdValid() override;
  bool isOverThreshold() override;
  bool isDevicePresent() override;
  int checkTemperature(int offset, int& temperature, int& threshold) override;
  bool readTemperature(unsigned int sensor, int& temperature, int& threshold) override;
  bool setThreshold(unsigned int sensor, int threshold) override;
  int getLocationDesignator() override;
  void update(unsigned int number) override;

  StructDataImpl& common() { return common_; }

 private:
  StructDataImpl common_;
};

class PowerSlotImpl : private OwnedStructType, public StructDataImpl, public PowerSlot, public Updatable {
 public:
  PowerSlotImpl();
  bool isPresent() override;
  bool isWorking() override;
  bool isRedundant() override;
  void update(unsigned int number) override;

  StructDataImpl& common() { return common_; }

 private:
  StructDataImpl common_;
};

class ResilientMemoryImpl : private OwnedStructType, public StructDataImpl, public ResilientMemory {
 public:
  ResilientMemoryImpl();
  // Reads the advanced memory configuration; a failure keeps the values loaded before.
  virtual void refresh();
};

// Walks several enumerations as one, each after the other.
template <typename T>
class NestedEnum : public BaseMaster<T> {
 public:
  // Takes a copy of each enumeration (sharing its master).
  NestedEnum(Enumeration<T>* enumerations, std::size_t count) : parts(count) {
    for (std::size_t i = 0; i < count; ++i) {
      parts[i] = std::make_unique<Enumeration<T>>();
      enumerations[i].ShareWith(*parts[i]);
    }
  }
  bool HasMoreElements() override {
    while (current < parts.size() && !parts[current]->HasMoreElements()) parts[current++].reset();
    return current < parts.size();
  }
  T NextElement() override {
    HasMoreElements();
    return parts[current]->NextElement();
  }

 private:
  std::vector<std::unique_ptr<Enumeration<T>>> parts;
  std::size_t current = 0;
};
