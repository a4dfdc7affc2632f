// The management controller's sensors: a walk of its sensor data records (the SDR repository, or the
// device SDRs of a sensor device) with each sensor's reading and thresholds, converted into engineering
// units, as one summary document with a `property` element per sensor. Discovery, the sensor devices
// and their tests read it; debug output also writes it to "ipmisensordump.xml" in the write directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "vm/ipmi/ipmi.h"

class IpmiSensorInfo {
 public:
  IpmiSensorInfo();
  virtual ~IpmiSensorInfo();
  IpmiSensorInfo(const IpmiSensorInfo&) = delete;
  IpmiSensorInfo& operator=(const IpmiSensorInfo&) = delete;

  // The summary; an empty element when the controller offers no SDRs. A controller that offers SDRs
  // but counts none raises std::runtime_error "Possible ROM problem: IPMI SDR support detected but no SDR
  // records found" (translated).
  XmlObject GetSensorInfo();
  // The reading text of the one sensor whose record id is given (empty when it is no sensor record or
  // cannot be read); its element goes to "test1.xml" in the write directory.
  std::string GetSensorReadingByRecordId(std::uint16_t recordId);
  // The body of the full sensor record of the sensor of that number, the first in the walk; false when
  // the walk finds none.
  bool GetFullSensorRecord(std::uint8_t sensorNumber, std::vector<std::uint8_t>& body);
  // The reading byte (analog) or state bits 0-7; false when the request fails, completes with an error
  // or the reading is unavailable.
  bool GetSensorReading(std::uint8_t sensorNumber, std::uint8_t& value, bool analog);
  // The whole Get Sensor Thresholds reply; true when the request went through.
  bool GetSensorThresholds(IpmiReply& reply, std::uint8_t sensorNumber);
  virtual bool SendRequestIpmi(const IpmiRequest& request, IpmiReply& reply);

  bool isDeviceSdrMode() const { return deviceSdrMode; }
  std::uint8_t getFanCount() const { return fanCount; }

 private:
  struct Iterator {
    std::uint16_t reservationId = 0;
    std::uint16_t totalrecord = 0;
    std::uint16_t nextRecordId = 0;
    // Record ids already read: one seen again ends the walk, so a chain that loops still ends.
    std::vector<bool> seen = std::vector<bool>(0x10000, false);
  };
  struct Header {
    std::uint16_t recordId = 0;
    std::uint8_t type = 0;
    std::uint8_t length = 0;
  };

  void OpenRepository();
  std::uint16_t ReserveRepository();
  bool NextRecord(Header& header);
  // The record's body, as many bytes as its length says or fewer when the controller gave fewer;
  // false when it cannot be read.
  bool ReadRecordBody(const Header& header, std::vector<std::uint8_t>& body);
  void GetSensorDetails(XmlObject& element, const std::vector<std::uint8_t>& body, bool analog);
  XmlObject SensorElement(const Header& header, const std::vector<std::uint8_t>& body, int counter);

  bool deviceSdrMode = false;
  std::unique_ptr<Iterator> iterator;
  std::unique_ptr<IpmiController> controller;
  std::uint8_t fanCount = 0;
};

namespace ipmisensor {
// The sensor reading formula of a full sensor record's body (offsets after the header): the raw byte by
// the record's data format, M, B and the exponents, then the linearization. A body too short for the
// fields gives 0.
double ConvertReading(const std::uint8_t* body, std::size_t size, std::uint8_t raw);
// Whether a full record's body reaches its exponents: one cut before them (a short Get SDR answer, a
// damaged record) has no conversion, and its readings are not available rather than the 0 it gives.
bool CarriesConversion(std::size_t size);
// The name tables; "Unknown" (translated) past their ends, "Unknown entity" for entities.
std::string SensorTypeName(unsigned code);
std::string BaseUnitName(unsigned code);
std::string EntityName(unsigned code);
// The sensor's id string: at most 16 bytes from `at`, within the body, up to the first zero byte.
std::string IdString(const std::vector<std::uint8_t>& body, std::size_t at);
// The reply's data bytes as the debug output shows them.
std::string DumpBuffer(const IpmiReply& reply);
}  // namespace ipmisensor
