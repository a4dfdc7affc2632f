// The requests the component sends to the management controller, each holding its answer: the
// controller's identity, sensor data records (from the repository or the controller's own), sensor
// readings and thresholds, and the maker's requests (firmware variables, the maintenance-log clear, the
// unit-identification light). execute reports a failing completion code as an event; the readers of an
// answer refuse to run unless the last execute succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/ipmi/transport.h"

namespace IPMI {

class Command : boost::noncopyable {
 public:
  virtual ~Command() = default;
  // err::SoftwareAssertionError before the first execute.
  virtual std::uint8_t checkCompletionCode();
  virtual std::vector<EventStatus> execute() = 0;

 protected:
  enum State { notRun = 0, failed = 1, valid = 2 };
  // err::SoftwareAssertionError "no valid data available" unless the last execute succeeded.
  void requireValidData(const std::string& where) const;
  // Sends the request into `response` and judges the answer; `ok` is the command's own test beyond a
  // completion code of 0.
  std::vector<EventStatus> exchange(Transport& transport, std::uint8_t netFn, std::uint8_t command,
                                    const std::vector<std::uint8_t>& request, std::uint8_t* response,
                                    std::size_t responseSize, bool presetCode, bool (*ok)(const std::uint8_t*));

  std::uint8_t completionCode_ = 1;
  int state_ = notRun;
  // The bytes the last answer carried, completion code first; the rest of the record reads 0.
  std::size_t answered_ = 0;
};

class ClearIML_Command : public Command {
 public:
  explicit ClearIML_Command(boost::shared_ptr<Transport> transport);
  std::vector<EventStatus> execute() override;

 private:
  boost::shared_ptr<Transport> transport_;
  std::uint8_t response_[255] = {};
};

class GetDeviceID_Command : public Command {
 public:
  explicit GetDeviceID_Command(boost::shared_ptr<Transport> transport);
  std::vector<EventStatus> execute() override;
  virtual bool areDeviceSDRsProvided() const;
  virtual bool areFRU_CommandsSupported() const;
  virtual bool areSDR_CommandsSupported() const;
  virtual bool areSEL_CommandsSupported() const;
  virtual bool areSensorCommandsSupported() const;
  // Device SDRs provided, no repository, a sensor device.
  virtual bool isDeviceSDR_Supported() const;
  virtual boost::shared_ptr<Transport> getTransport() const { return transport_; }
  virtual std::uint16_t getProductID() const;

 private:
  bool bit(std::size_t at, int bit, const char* where) const;
  boost::shared_ptr<Transport> transport_;
  std::uint8_t response_[16] = {};
};

// The readers shared by both SDR requests over the 67-byte answer.
class SDR_CommandBase : public Command {
 public:
  virtual std::uint16_t getNextRecordID() const;
  virtual std::uint8_t getEntityID() const;
  virtual std::uint8_t getEntityInstance() const;
  virtual std::uint8_t getSensorNumber() const;
  virtual std::uint8_t getSensorType() const;
  virtual std::uint8_t getReadingType() const;
  virtual std::uint8_t getSensorUnits() const;
  virtual std::string getSensorID_String() const;
  virtual std::uint8_t getSensorOwnerID() const;
  virtual std::uint8_t getSensorOwnerLUN() const;
  virtual std::uint8_t getSensorChannel() const;
  virtual boost::shared_ptr<Transport> getTransport() const { return transport_; }
  virtual std::uint16_t getRecordID() const { return recordID_; }
  // The id the record itself carries (the one asked for may be 0, the first record's alias).
  std::uint16_t getStoredRecordID() const;
  static constexpr std::size_t responseSize = 67;

 protected:
  SDR_CommandBase(boost::shared_ptr<Transport> transport, std::uint16_t recordID, const char* className);
  std::vector<EventStatus> run(std::uint8_t netFn, std::uint8_t command);
  std::uint8_t recordType() const;
  // A field of a full or compact sensor record (offset from the record's first byte), else 0.
  std::uint8_t sensorField(std::size_t at, const char* where) const;
  std::uint8_t recordByte(std::size_t at, const char* where) const;
  // requireValidData, and the answer reached response byte `at`: a conversion factor it did not carry
  // is no factor.
  void requireCarried(std::size_t at, const char* where) const;

  boost::shared_ptr<Transport> transport_;
  std::uint16_t recordID_;
  std::uint8_t response_[responseSize] = {};
  const char* className_;
};

class GetDeviceSDR_Command : public SDR_CommandBase {
 public:
  GetDeviceSDR_Command(boost::shared_ptr<Transport> transport, std::uint16_t recordID);
  std::vector<EventStatus> execute() override;
};

class GetSDR_Command : public SDR_CommandBase {
 public:
  GetSDR_Command(boost::shared_ptr<Transport> transport, std::uint16_t recordID);
  std::vector<EventStatus> execute() override;
  // All 67 bytes of the answer.
  virtual void getSDR_DataBuffer(std::vector<unsigned char>& buffer) const;
  std::uint16_t getNextRecordID() const override;
  virtual std::uint8_t getLinearization() const;
  virtual std::uint16_t getM_tolerance() const;
  virtual std::uint32_t getB_accuracy_exp_direction_rExp_bExp() const;
};

class GetEV_Command : public Command {
 public:
  // The name is refused when empty or longer than 256 characters; only its first seven are sent.
  GetEV_Command(boost::shared_ptr<Transport> transport, const std::string& evName);
  std::vector<EventStatus> execute() override;
  // The variable's data, never more than the answer's 256-byte field holds.
  virtual void getEV_DataBuffer(std::vector<unsigned char>& buffer) const;
  virtual std::string getEV_Name() const { return evName_; }
  virtual boost::shared_ptr<Transport> getTransport() const { return transport_; }
  static constexpr std::size_t dataSize = 256;

 private:
  boost::shared_ptr<Transport> transport_;
  std::string evName_;
  std::uint8_t response_[5 + dataSize] = {};
  std::uint32_t evDataLength_ = 0;
};

class GetSensorReadingCommand : public Command {
 public:
  GetSensorReadingCommand(boost::shared_ptr<Transport> transport, std::uint8_t sensorNumber);
  std::vector<EventStatus> execute() override;
  virtual std::uint8_t getSensorReading() const;
  virtual std::uint8_t getDiscreteSensorReading() const;
  virtual bool isReadingAvailable() const;
  virtual bool isSensorScanningDisabled() const;
  virtual bool isAtOrBelowLowerNonCriticalThreshold() const { return response_[3] & 0x01; }
  virtual bool isAtOrBelowLowerCriticalThreshold() const { return response_[3] & 0x02; }
  virtual bool isAtOrBelowLowerNonRecoverableThreshold() const { return response_[3] & 0x04; }
  virtual bool isAtOrAboveUpperNonCriticalThreshold() const { return response_[3] & 0x08; }
  virtual bool isAtOrAboveUpperCriticalThreshold() const { return response_[3] & 0x10; }
  virtual bool isAtOrAboveUpperNonRecoverableThreshold() const { return response_[3] & 0x20; }
  virtual std::uint8_t getRequestedSensorNumber() const { return sensorNumber_; }
  virtual boost::shared_ptr<Transport> getTransport() const { return transport_; }

 private:
  boost::shared_ptr<Transport> transport_;
  std::uint8_t sensorNumber_;
  std::uint8_t response_[5] = {};
};

class GetSensorThresholdsCommand : public Command {
 public:
  GetSensorThresholdsCommand(boost::shared_ptr<Transport> transport, std::uint8_t sensorNumber);
  std::vector<EventStatus> execute() override;
  // Empty where the answer marks the threshold as not readable.
  virtual Optional<unsigned char> getLowerNonCriticalThreshold() const { return threshold(0); }
  virtual Optional<unsigned char> getLowerCriticalThreshold() const;
  virtual Optional<unsigned char> getLowerNonRecoverableThreshold() const { return threshold(2); }
  virtual Optional<unsigned char> getUpperNonCriticalThreshold() const { return threshold(3); }
  virtual Optional<unsigned char> getUpperCriticalThreshold() const;
  virtual Optional<unsigned char> getUpperNonRecoverableThreshold() const { return threshold(5); }
  virtual std::uint8_t getRequestedSensorNumber() const { return sensorNumber_; }
  virtual boost::shared_ptr<Transport> getTransport() const { return transport_; }

 private:
  Optional<unsigned char> threshold(int index) const;
  boost::shared_ptr<Transport> transport_;
  std::uint8_t sensorNumber_;
  std::uint8_t response_[8] = {};
};

class LED_ControlCommand : public Command {
 public:
  LED_ControlCommand(boost::shared_ptr<Transport> transport, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                     std::uint8_t b3, std::uint8_t b4);
  // A failing completion code, a non-zero return code or a status unlike the setting asked for is a
  // failure entry: the light is not as the caller wanted.
  std::vector<EventStatus> execute() override;

 private:
  boost::shared_ptr<Transport> transport_;
  std::uint8_t request_[5];
};

// The events of an LED answer that is not the setting asked for.
inline constexpr std::uint64_t ledSettingRefusedMessage = 1931;

}  // namespace IPMI
