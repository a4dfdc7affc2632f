// The one object through which the power-and-cooling devices reach the management controller over IPMI:
// the log clear, the boot order and redundancy mode from firmware variables, the controller model, the
// light, and the sensors by type with their readings in their units and their critical thresholds. No
// operation lets an exception out: everything raised inside becomes a status entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/ipmi/evinterpreters.h"
#include "tc/thermal/ipmi/factories.h"
#include "tc/thermal/ipmi/sensorreading.h"
#include "tc/thermal/os/timeoperations.h"

struct ThresholdValues {
  Optional<unsigned char> lowerCritical;
  Optional<unsigned char> upperCritical;
};

namespace IPMI {

struct SensorDeviceRecord {
  unsigned char sensorNumber = 0xFF;
  unsigned short recordID = 0;
  unsigned char entityID = 0;
  unsigned char entityInstance = 0;
  std::string entityName;
  unsigned char sensorType = 0;
  unsigned char readingType = 0;
  unsigned char sensorUnits = 0;
  std::string sensorUnitsName;
  unsigned short nextRecordID = 0;
  ThresholdValues thresholdValues;
  unsigned char deviceNumber = 0;
  bool readingAvailable = false;
  bool sensorScanningDisabled = false;
  unsigned char sensorReading = 0;
  std::string sensorID_String;
  unsigned char sensorOwnerID = 0;
  unsigned char sensorOwnerLUN = 0;
  unsigned char sensorChannel = 0;
};

class IPMI_Operations : boost::noncopyable {
 public:
  // The transport is made here, once; without one the object is still made and getStatus tells why.
  // `time` waits between reading tries (the platform's scaled clock when none is given).
  IPMI_Operations(boost::shared_ptr<TransportFactory> transportFactory,
                  boost::shared_ptr<CommandFactory> commandFactory,
                  boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory,
                  boost::shared_ptr<SensorReadingHelper> sensorReadingHelper,
                  std::shared_ptr<TimeOperations> time = nullptr);
  virtual ~IPMI_Operations() = default;
  virtual std::vector<EventStatus> clearIML();
  virtual std::vector<EventStatus> getBootOrder(unsigned char bus, unsigned char device, unsigned char function,
                                                Optional<unsigned char>& bootOrder);
  virtual std::vector<EventStatus> getSensorReading(unsigned short recordID, unsigned char sensorNumber,
                                                    double& reading);
  virtual std::vector<EventStatus> getSensorLowerThreshold(unsigned char sensorNumber, unsigned char entityID,
                                                           Optional<unsigned char>& threshold);
  virtual std::vector<EventStatus> getSensorUpperThreshold(unsigned char sensorNumber, unsigned char entityID,
                                                           Optional<unsigned char>& threshold);
  // What a raw byte of the record's sensor (a threshold, say) stands for in its unit, by the record's
  // factors as a reading is; a device SDR's sensor gives the byte itself.
  virtual std::vector<EventStatus> convertSensorReading(unsigned short recordID, unsigned char raw, double& value);
  // The unit code of the record's sensor (IPMI's base unit: 1 degrees C, 2 degrees F, ...), from the
  // device SDR where the controller gives only those.
  virtual std::vector<EventStatus> getSensorUnits(unsigned short recordID, unsigned char& units);
  virtual std::vector<EventStatus> getPowerSupplyDeviceRecords(std::vector<SensorDeviceRecord>& records);
  virtual std::vector<EventStatus> getTemperatureSensorDeviceRecords(std::vector<SensorDeviceRecord>& records);
  virtual std::vector<EventStatus> getFanSensorDeviceRecords(std::vector<SensorDeviceRecord>& records);
  virtual std::vector<EventStatus> getPowerMeterDeviceRecords(std::vector<SensorDeviceRecord>& records);
  virtual std::vector<EventStatus> getPowerSupplyRedundancyMode(std::string& mode);
  virtual std::vector<EventStatus> isNubo(bool& result);
  virtual std::vector<EventStatus> setUID_DeviceState(unsigned char led, unsigned char state);
  virtual std::vector<EventStatus> getStatus() const { return status_; }

  std::vector<EventStatus> getSDR_Record(unsigned short recordID, SensorDeviceRecord& record);
  std::vector<EventStatus> getDeviceSDR_Record(unsigned short recordID, SensorDeviceRecord& record);
  bool isDeviceSDR_Supported();
  // Appends the sensors of `type`; a record id met twice ends the walk with a failure.
  std::vector<EventStatus> getSensorDeviceRecordsByType(unsigned char type, std::vector<SensorDeviceRecord>& records,
                                                        bool useEntityInstance);
  std::vector<EventStatus> executeGetThresholdsCommand(unsigned char sensorNumber, unsigned char entityID);
  void cacheThresholds(unsigned char sensorNumber, unsigned char entityID, GetSensorThresholdsCommand& command);

 private:
  std::vector<EventStatus> threshold(unsigned char sensorNumber, unsigned char entityID, bool upper,
                                     Optional<unsigned char>& threshold);
  template <typename Command>
  std::vector<EventStatus> readRecord(const char* name, boost::shared_ptr<Command> command, SensorDeviceRecord& record);
  std::vector<EventStatus> recordsByType(const char* name, unsigned char type, bool useEntityInstance,
                                         std::vector<SensorDeviceRecord>& records);

  boost::shared_ptr<TransportFactory> transportFactory_;
  boost::shared_ptr<CommandFactory> commandFactory_;
  boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory_;
  boost::shared_ptr<SensorReadingHelper> sensorReadingHelper_;
  boost::shared_ptr<Transport> transport_;
  std::map<unsigned char, ThresholdValues> thresholdCache_;
  std::vector<EventStatus> status_;
  std::shared_ptr<TimeOperations> time_;
  // The id the last record read carries, for the walk's loop guard.
  unsigned short lastStoredRecordID_ = 0;
};

class IPMI_OperationsFactory : boost::noncopyable {
 public:
  IPMI_OperationsFactory();
  IPMI_OperationsFactory(boost::shared_ptr<TransportFactory> transportFactory,
                         boost::shared_ptr<CommandFactory> commandFactory,
                         boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory);
  virtual ~IPMI_OperationsFactory() = default;
  virtual boost::shared_ptr<IPMI_Operations> create();
  virtual std::vector<EventStatus> getStatus() const { return status_; }
  void Init(boost::shared_ptr<TransportFactory> transportFactory, boost::shared_ptr<CommandFactory> commandFactory,
            boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory);
  // The waits of the operations it makes; the platform's scaled clock unless a test sets another.
  void setTimeOperations(std::shared_ptr<TimeOperations> time) { time_ = std::move(time); }

 private:
  boost::shared_ptr<TransportFactory> transportFactory_;
  boost::shared_ptr<CommandFactory> commandFactory_;
  boost::shared_ptr<EV_DataInterpreterFactory> evDataInterpreterFactory_;
  std::vector<EventStatus> status_;
  std::shared_ptr<TimeOperations> time_;
};

}  // namespace IPMI
