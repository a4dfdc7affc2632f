// The chassis alarm page of a SCSI backplane processor (RECEIVE page 81h): which chassis sensors are
// fitted, which alarms are raised, one result code for the alarm page test, and the sensors' presence
// as identification properties.
#pragma once

#include <array>
#include <cstdint>

#include "common/streams/persistent.h"
#include "platform/arrays/scsi_backplane_layout.h"

class XmlObject;

class AlarmPage : public Persistent {
 public:
  static constexpr int noAlarm = 0;
  static constexpr int fanFailure = -101;
  static constexpr int overTemperature = -102;
  static constexpr int sidePanelOpen = -103;
  static constexpr int redundantSupplyFault = -104;

  AlarmPage() = default;
  explicit AlarmPage(const std::uint8_t* received);

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "AlarmPage"; }
  Persistent* Clone() const override { return new AlarmPage(*this); }
  virtual void ToXml(XmlObject& element, bool catalogOnly);

  bool HasFanSensor() const { return bit(scsibackplane::alarmPresence, 0); }
  bool HasTemperatureSensor() const { return bit(scsibackplane::alarmPresence, 1); }
  bool HasDoorSensor() const { return bit(scsibackplane::alarmPresence, 2); }
  bool HasRedundantPowerSupply() const { return bit(scsibackplane::alarmPresence, 3); }
  // The first alarm in the order fan, temperature, door (with a door sensor), supply (with one).
  int Evaluate() const;
  const std::array<std::uint8_t, scsibackplane::alarmPageSize>& Bytes() const { return bytes; }

 private:
  bool bit(std::size_t byte, int n) const { return bytes[byte] >> n & 1; }
  std::array<std::uint8_t, scsibackplane::alarmPageSize> bytes{};
};
