// What the management controller knows, in the shape of the CIM classes: the event log (`CIM_RecordLog`
// "IpmiSel": its record count, size, capacity and last change, and the SEL verify test), a discrete
// sensor (`CIM_Sensor`), an analog one with reading, unit and limits (`CIM_NumericSensor`, with the
// status test its type calls for) and all system fans as one sensor (`CIM_CompositeSystemFanSensor`).
// The sensors are built from an `IpmiSensorRecord`; discovery builds none of those.
#pragma once

#include <cstdint>
#include <string>

#include "tc/sysman/bmc/ipmidevice.h"

// One sensor as the record constructors take it.
struct IpmiSensorRecord {
  std::string kept;        // text 1, kept only
  std::string name;        // text 2
  std::string type;        // text 3: "Temperature", "Voltage" and "Fan" choose a status test
  std::string entity;      // text 4
  std::string unit;        // text 5, of the reading and the limits
  std::string text6;       // texts 6 and 7, kept only
  std::string text7;
  std::string reading;     // text 8: "Unknown" (translated) or a decimal number
  std::string lowerLimit;  // text 9, as the reading
  std::string upperLimit;  // text 10
  std::uint8_t kind = 0;   // byte 1, kept only
  std::uint8_t number = 0; // byte 2: the sensor number
  std::uint8_t second = 0; // bytes 3 and 4: further identifying numbers
  std::uint8_t third = 0;
  std::uint8_t code = 0;   // byte 5: shown in hexadecimal in the device ID
  std::uint8_t instance = 0;  // byte 6: shown after the entity name
  std::uint16_t identifier = 0;
};

class CIM_RecordLog : public SysManDevice<CIM_RecordLog, IpmiDevice> {
 public:
  static constexpr const char* className = "CIM_RecordLog";
  static constexpr const char* deviceClass = "IpmiSel";

  CIM_RecordLog() = default;
  explicit CIM_RecordLog(const std::string& name) : SysManDevice(name) {}
  // Only the IpmiDevice part.
  CIM_RecordLog(const CIM_RecordLog& other) : SysManDevice(other) {}

  void DoID(XmlObject& element, bool catalogOnly) override;
  // Get SEL Info (and Allocation Info where it is offered) as the log's properties; none when the
  // controller gives no answer.
  virtual void GetSelInfo(XmlObject& element);

  std::uint16_t GetMaxRecords() const { return maxRecords; }
  std::uint16_t GetRecordSize() const { return recordSize; }

 private:
  std::string texts[5];
  std::string lastChangeTime;
  std::string lastChangeKind;
  std::uint16_t maxRecords = 0;
  std::uint16_t recordSize = 0;
};

class CIM_Sensor : public SysManDevice<CIM_Sensor, IpmiDevice> {
 public:
  static constexpr const char* className = "CIM_Sensor";
  static constexpr const char* deviceClass = "DiscreteSensor";

  CIM_Sensor() = default;
  explicit CIM_Sensor(const std::string& name) : SysManDevice(name) {}
  CIM_Sensor(const std::string& name, const IpmiSensorRecord& record) : CIM_Sensor(name, record, false) {}
  // Only the IpmiDevice part: the CIM members start empty.
  CIM_Sensor(const CIM_Sensor& other) : SysManDevice(other) {}

  // The device's fields only.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  const std::string& GetSensorName() const { return nameText; }
  const std::string& GetCaptionText() const { return captionText; }
  const std::string& GetDescriptionText() const { return descriptionText; }
  const std::string& GetDeviceId() const { return deviceId; }
  const std::string& GetSensorType() const { return sensorType; }
  bool IsReadingValid() const { return readingValid; }
  double GetReading() const { return reading; }
  bool IsNumeric() const { return numeric != 0; }
  const IpmiSensorRecord& GetRecord() const { return record; }

 protected:
  CIM_Sensor(const std::string& name, const IpmiSensorRecord& from, bool isNumeric);
  // Caption, description, name and device ID from the record.
  void BuildIdentity();

  std::string systemClassName;
  std::string systemName;
  std::string classNameText;
  std::string nameText;
  std::string elementName;
  std::string sensorType;
  std::string captionText;
  std::string descriptionText;
  std::string deviceId;
  double reading = 0;
  std::uint8_t numeric = 0;
  IpmiSensorRecord record;
  bool readingValid = false;
};

class CIM_NumericSensor : public SysManDevice<CIM_NumericSensor, CIM_Sensor> {
 public:
  static constexpr const char* className = "CIM_NumericSensor";
  static constexpr const char* deviceClass = "AnalogSensor";

  CIM_NumericSensor() = default;
  // Without a record only the numeric flag is set.
  explicit CIM_NumericSensor(const std::string& name);
  CIM_NumericSensor(const std::string& name, const IpmiSensorRecord& record);
  CIM_NumericSensor(const CIM_NumericSensor& other) : SysManDevice(other) {}

  // CIM_Sensor's, then the sensor number and the identifier.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  virtual std::uint16_t GetIdentifier() const { return identifier; }
  virtual std::uint8_t* GetDataArea() { return dataArea; }
  // The raw reading strictly between the raw lower and upper critical thresholds, read now through a
  // controller of its own; false on any failure.
  bool IsReadingWithinThresholds();

  std::uint8_t GetSensorNumber() const { return sensorNumber; }
  bool IsLowerLimitValid() const { return lowerValid; }
  bool IsUpperLimitValid() const { return upperValid; }

 private:
  double lowerLimit = 0;
  double upperLimit = 0;
  std::string text7;
  std::string text6;
  std::string unit;
  std::uint8_t sensorNumber = 0;
  bool upperValid = false;
  bool lowerValid = false;
  std::uint16_t identifier = 0;
  std::uint8_t dataArea[66] = {};
};

class CIM_CompositeSystemFanSensor : public SysManDevice<CIM_CompositeSystemFanSensor, CIM_NumericSensor> {
 public:
  static constexpr const char* className = "CIM_CompositeSystemFanSensor";
  static constexpr const char* deviceClass = "CompositeSystemFansSensor";

  CIM_CompositeSystemFanSensor() = default;
  explicit CIM_CompositeSystemFanSensor(const std::string& name) : SysManDevice(name) {}
  CIM_CompositeSystemFanSensor(const CIM_CompositeSystemFanSensor& other) : SysManDevice(other) {}

  // CIM_Sensor's: no sensor number, no identifier.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
};
