#include "tc/thermal/ipmi/commands.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/sysman/bmc_layout.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/sensorreading.h"

namespace IPMI {

namespace {

constexpr std::uint8_t clearImlSubCommand = 0x0A;
constexpr std::size_t evNameSent = 7;
// Offsets from the record's first byte, which is answer byte 3.
constexpr std::size_t recordAt = 3;
constexpr std::size_t body = bmc::sdr::headerSize;

void refuseEmpty(const boost::shared_ptr<Transport>& transport, const char* where) {
  if (!transport) throw err::SoftwareInvalidArgument(where, "transportPtr is NULL", "transportPtr", "NULL");
}

std::string dump(const std::uint8_t* bytes, std::size_t size) {
  return Utility::hexdump(bytes, bytes + size, true, 16);
}

// Each character 48 higher, then the first blank-delimited word.
std::string bcdPlusDigits(const std::string& text) {
  std::string shifted;
  for (char c : text) shifted.push_back(static_cast<char>(static_cast<unsigned char>(c) + 48));
  std::istringstream in(shifted + "\n");
  std::string word;
  in >> word;
  return word;
}

}  // namespace

std::uint8_t Command::checkCompletionCode() {
  if (state_ == notRun)
    throw err::SoftwareAssertionError("checkCompletionCode",
                                      "Cannot access Completion Code before command's execution.");
  return completionCode_;
}

void Command::requireValidData(const std::string& where) const {
  if (state_ != valid) throw err::SoftwareAssertionError(where, "no valid data available");
}

std::vector<EventStatus> Command::exchange(Transport& transport, std::uint8_t netFn, std::uint8_t command,
                                           const std::vector<std::uint8_t>& request, std::uint8_t* response,
                                           std::size_t responseSize, bool presetCode,
                                           bool (*ok)(const std::uint8_t*)) {
  std::vector<EventStatus> result;
  state_ = notRun;
  completionCode_ = 1;
  if (presetCode) response[0] = 1;
  std::vector<std::uint8_t> sent(request);
  WrappingByteBuffer requestBuffer(sent.empty() ? nullptr : sent.data(), sent.size());
  WrappingByteBuffer responseBuffer(response, responseSize);
  std::vector<EventStatus> carried = transport.execute(netFn, command, requestBuffer, responseBuffer);
  result.insert(result.end(), carried.begin(), carried.end());
  // A short answer leaves the record's later bytes as an earlier answer or the preset left them; they
  // were not said now.
  answered_ = std::min(transport.getAnsweredLength(), responseSize);
  std::fill(response + std::max<std::size_t>(answered_, 1), response + responseSize, 0);
  completionCode_ = response[0];
  if (completionCode_ == 0 && (!ok || ok(response))) {
    state_ = valid;
  } else {
    state_ = failed;
    result.push_back(IPMI_CompletionHandler().handleCompletionCode(completionCode_));
  }
  return result;
}

// ---- the maintenance-log clear ----

ClearIML_Command::ClearIML_Command(boost::shared_ptr<Transport> transport) : transport_(transport) {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> ClearIML_Command::execute() {
  dbg::traceEntry("IPMI::ClearIML_Command", "IPMI::ClearIML_Command::execute");
  std::vector<EventStatus> result =
      exchange(*transport_, bmc::netFnOem, bmc::cmdEnvironmentVariable, {clearImlSubCommand, 0, 0, 0}, response_,
               sizeof response_, false, [](const std::uint8_t* r) { return r[1] == clearImlSubCommand; });
  dbg::traceExit("IPMI::ClearIML_Command", "IPMI::ClearIML_Command::execute");
  return result;
}

// ---- the controller's identity ----

GetDeviceID_Command::GetDeviceID_Command(boost::shared_ptr<Transport> transport) : transport_(transport) {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> GetDeviceID_Command::execute() {
  dbg::traceEntry("IPMI::GetDeviceID_Command", "IPMI::GetDeviceID_Command::execute");
  std::vector<EventStatus> result =
      exchange(*transport_, bmc::netFnApp, bmc::cmdGetDeviceId, {}, response_, sizeof response_, true, nullptr);
  dbg::traceExit("IPMI::GetDeviceID_Command", "IPMI::GetDeviceID_Command::execute");
  return result;
}

bool GetDeviceID_Command::bit(std::size_t at, int bit, const char* where) const {
  requireValidData(where);
  return (response_[at] >> bit) & 1;
}

bool GetDeviceID_Command::areDeviceSDRsProvided() const {
  return bit(2, 7, "IPMI::GetDeviceID_Command::areDeviceSDRsProvided");
}
bool GetDeviceID_Command::areFRU_CommandsSupported() const {
  return bit(6, 3, "IPMI::GetDeviceID_Command::areFRU_CommandsSupported");
}
bool GetDeviceID_Command::areSDR_CommandsSupported() const {
  return bit(6, 1, "IPMI::GetDeviceID_Command::areSDR_CommandsSupported");
}
bool GetDeviceID_Command::areSEL_CommandsSupported() const {
  return bit(6, 2, "IPMI::GetDeviceID_Command::areSEL_CommandsSupported");
}
bool GetDeviceID_Command::areSensorCommandsSupported() const {
  return bit(6, 0, "IPMI::GetDeviceID_Command::areSensorCommandsSupported");
}
bool GetDeviceID_Command::isDeviceSDR_Supported() const {
  requireValidData("IPMI::GetDeviceID_Command::isDeviceSDR_Supported");
  return areDeviceSDRsProvided() && !areSDR_CommandsSupported() && areSensorCommandsSupported();
}
std::uint16_t GetDeviceID_Command::getProductID() const {
  requireValidData("IPMI::GetDeviceID_Command::getProductID");
  return static_cast<std::uint16_t>(response_[10] | response_[11] << 8);
}

// ---- sensor data records ----

SDR_CommandBase::SDR_CommandBase(boost::shared_ptr<Transport> transport, std::uint16_t recordID, const char* className)
    : transport_(transport), recordID_(recordID), className_(className) {}

std::vector<EventStatus> SDR_CommandBase::run(std::uint8_t netFn, std::uint8_t command) {
  const std::vector<std::uint8_t> request = {0, 0, static_cast<std::uint8_t>(recordID_),
                                             static_cast<std::uint8_t>(recordID_ >> 8), 0, bmc::sdrReadWhole};
  return exchange(*transport_, netFn, command, request, response_, sizeof response_, true, nullptr);
}

std::uint8_t SDR_CommandBase::recordType() const { return response_[recordAt + bmc::sdr::typeAt]; }

void SDR_CommandBase::requireCarried(std::size_t at, const char* where) const {
  requireValidData(where);
  if (at >= answered_) throw err::SoftwareAssertionError(where, "no valid data available");
}

std::uint8_t SDR_CommandBase::recordByte(std::size_t at, const char* where) const {
  requireValidData(where);
  return response_[recordAt + at];
}

std::uint8_t SDR_CommandBase::sensorField(std::size_t at, const char* where) const {
  requireValidData(where);
  const std::uint8_t type = recordType();
  return type == bmc::sdr::fullSensor || type == bmc::sdr::compactSensor ? response_[recordAt + at] : 0;
}

std::uint16_t SDR_CommandBase::getNextRecordID() const {
  requireValidData(__PRETTY_FUNCTION__);
  MultiByte<2, LittleEndian> next;
  std::memcpy(&next, response_ + 1, 2);
  return next.getValue();
}
std::uint16_t SDR_CommandBase::getStoredRecordID() const {
  requireValidData(__PRETTY_FUNCTION__);
  return static_cast<std::uint16_t>(response_[recordAt] | response_[recordAt + 1] << 8);
}
std::uint8_t SDR_CommandBase::getEntityID() const {
  return sensorField(body + bmc::sdr::entityIdAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getEntityInstance() const {
  return sensorField(body + bmc::sdr::entityInstanceAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getSensorNumber() const {
  return recordByte(body + bmc::sdr::sensorNumberAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getSensorType() const {
  return sensorField(body + bmc::sdr::sensorTypeAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getReadingType() const {
  return sensorField(body + bmc::sdr::eventReadingTypeAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getSensorUnits() const {
  return sensorField(body + bmc::sdr::baseUnitAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getSensorOwnerID() const {
  return recordByte(body + bmc::sdr::ownerIdAt, __PRETTY_FUNCTION__);
}
std::uint8_t SDR_CommandBase::getSensorOwnerLUN() const {
  return recordByte(body + bmc::sdr::ownerLunAt, __PRETTY_FUNCTION__) & 0x03;
}
std::uint8_t SDR_CommandBase::getSensorChannel() const {
  return recordByte(body + bmc::sdr::ownerLunAt, __PRETTY_FUNCTION__) >> 4;
}

std::string SDR_CommandBase::getSensorID_String() const {
  requireValidData(__PRETTY_FUNCTION__);
  std::size_t codeAt = 0;
  if (recordType() == bmc::sdr::fullSensor) codeAt = body + bmc::sdr::fullIdCodeAt;
  else if (recordType() == bmc::sdr::compactSensor) codeAt = body + bmc::sdr::compactIdCodeAt;
  std::size_t length = 0;
  bool bcd = false;
  std::string text;
  if (codeAt) {
    const std::uint8_t code = response_[recordAt + codeAt];
    const std::size_t from = recordAt + codeAt + 1;
    length = std::min<std::size_t>({code & 0x1FU, responseSize - from, answered_ > from ? answered_ - from : 0});
    bcd = (code >> 6) == 1;
    text.assign(reinterpret_cast<const char*>(response_ + from), length);
    if (bcd) text = bcdPlusDigits(text);
  }
  dbg::traceStream() << "Sensor ID String length: " << length << std::endl;
  dbg::traceStream() << "Sensor ID String" << (bcd ? "(BCD): " : ": ") << text << std::endl;
  return text;
}

GetDeviceSDR_Command::GetDeviceSDR_Command(boost::shared_ptr<Transport> transport, std::uint16_t recordID)
    : SDR_CommandBase(transport, recordID, "IPMI::GetDeviceSDR_Command") {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> GetDeviceSDR_Command::execute() {
  dbg::traceEntry("IPMI::GetDeviceSDR_Command", "IPMI::GetDeviceSDR_Command::execute");
  std::vector<EventStatus> result = run(bmc::netFnSensor, bmc::cmdGetDeviceSdr);
  dbg::traceExit("IPMI::GetDeviceSDR_Command", "IPMI::GetDeviceSDR_Command::execute");
  return result;
}

GetSDR_Command::GetSDR_Command(boost::shared_ptr<Transport> transport, std::uint16_t recordID)
    : SDR_CommandBase(transport, recordID, "IPMI::GetSDR_Command") {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> GetSDR_Command::execute() {
  dbg::traceEntry("IPMI::GetSDR_Command", "IPMI::GetSDR_Command::execute");
  std::vector<EventStatus> result = run(bmc::netFnStorage, bmc::cmdGetSdr);
  if (state_ == valid) {
    dbg::traceStream() << "SDR Response Buffer: " << std::endl;
    dbg::traceStream() << dump(response_, sizeof response_) << std::endl;
  }
  dbg::traceExit("IPMI::GetSDR_Command", "IPMI::GetSDR_Command::execute");
  return result;
}

void GetSDR_Command::getSDR_DataBuffer(std::vector<unsigned char>& buffer) const {
  // A full record's conversion factors end with its exponents; the zeros an answer cut short leaves in
  // their place would convert every reading to 0.
  if (recordType() == bmc::sdr::fullSensor)
    requireCarried(recordAt + body + bmc::sdr::exponentsAt, __PRETTY_FUNCTION__);
  else
    requireValidData(__PRETTY_FUNCTION__);
  buffer.assign(response_, response_ + sizeof response_);
}

std::uint16_t GetSDR_Command::getNextRecordID() const {
  const std::uint16_t next = SDR_CommandBase::getNextRecordID();
  dbg::traceStream() << "SDR Next Record ID: " << next << std::endl;
  return next;
}

std::uint8_t GetSDR_Command::getLinearization() const {
  requireValidData(__PRETTY_FUNCTION__);
  if (recordType() != bmc::sdr::fullSensor) return 0;
  requireCarried(recordAt + body + bmc::sdr::linearizationAt, __PRETTY_FUNCTION__);
  return response_[recordAt + body + bmc::sdr::linearizationAt];
}

std::uint16_t GetSDR_Command::getM_tolerance() const {
  requireValidData(__PRETTY_FUNCTION__);
  if (recordType() != bmc::sdr::fullSensor) return 0;
  requireCarried(recordAt + body + bmc::sdr::mAt + 1, __PRETTY_FUNCTION__);
  const std::uint8_t* at = response_ + recordAt + body + bmc::sdr::mAt;
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t GetSDR_Command::getB_accuracy_exp_direction_rExp_bExp() const {
  requireValidData(__PRETTY_FUNCTION__);
  if (recordType() != bmc::sdr::fullSensor) return 0;
  requireCarried(recordAt + body + bmc::sdr::bAt + 3, __PRETTY_FUNCTION__);
  MultiByte<4, LittleEndian> value;
  std::memcpy(&value, response_ + recordAt + body + bmc::sdr::bAt, 4);
  return value.getValue();
}

// ---- firmware variables ----

GetEV_Command::GetEV_Command(boost::shared_ptr<Transport> transport, const std::string& evName)
    : transport_(transport), evName_(evName) {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
  if (evName_.empty()) throw err::SoftwareInvalidArgument(__PRETTY_FUNCTION__, "evName is empty", "evName", "");
  if (evName_.size() > dataSize)
    throw err::SoftwareInvalidArgument(__PRETTY_FUNCTION__, "evName too big", "evName", evName_);
}

std::vector<EventStatus> GetEV_Command::execute() {
  dbg::traceEntry("IPMI::GetEV_Command", "IPMI::GetEV_Command::execute");
  evDataLength_ = 0;
  std::vector<std::uint8_t> request = {bmc::evReadSubCommand, 0x00, 0x01};
  for (std::size_t k = 0; k < evNameSent; ++k)
    request.push_back(k < evName_.size() ? static_cast<std::uint8_t>(evName_[k]) : 0);
  std::vector<EventStatus> result = exchange(
      *transport_, bmc::netFnOem, bmc::cmdEnvironmentVariable, request, response_, sizeof response_, true,
      [](const std::uint8_t* r) { return r[1] == bmc::evReadSubCommand && r[2] == 0; });
  if (state_ == valid) {
    MultiByte<2, LittleEndian> length;
    std::memcpy(&length, response_ + 3, 2);
    evDataLength_ = length.getValue();
  }
  dbg::traceExit("IPMI::GetEV_Command", "IPMI::GetEV_Command::execute");
  return result;
}

void GetEV_Command::getEV_DataBuffer(std::vector<unsigned char>& buffer) const {
  requireValidData(__PRETTY_FUNCTION__);
  // Never more than the answer carried: a length without its data is no data.
  const std::size_t count = std::min<std::size_t>({evDataLength_, dataSize, answered_ > 5 ? answered_ - 5 : 0});
  buffer.assign(response_ + 5, response_ + 5 + count);
}

// ---- sensor readings and thresholds ----

namespace {
void refuseReserved(std::uint8_t sensorNumber, const char* where) {
  if (sensorNumber == 0xFF) throw err::SoftwareInvalidArgument(where, "The value is reserved", "sensorNumber", "0xFF");
}
}  // namespace

GetSensorReadingCommand::GetSensorReadingCommand(boost::shared_ptr<Transport> transport, std::uint8_t sensorNumber)
    : transport_(transport), sensorNumber_(sensorNumber) {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
  refuseReserved(sensorNumber_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> GetSensorReadingCommand::execute() {
  dbg::traceEntry("IPMI::GetSensorReadingCommand", "IPMI::GetSensorReadingCommand::execute");
  std::vector<EventStatus> result = exchange(*transport_, bmc::netFnSensor, bmc::cmdGetSensorReading, {sensorNumber_},
                                             response_, sizeof response_, true, nullptr);
  if (state_ != valid) {
    dbg::traceStream() << "Sensor Reading Response Buffer: " << std::endl;
    dbg::traceStream() << dump(response_, sizeof response_) << std::endl;
  }
  dbg::traceExit("IPMI::GetSensorReadingCommand", "IPMI::GetSensorReadingCommand::execute");
  return result;
}

std::uint8_t GetSensorReadingCommand::getSensorReading() const {
  requireValidData(__PRETTY_FUNCTION__);
  return response_[1];
}
std::uint8_t GetSensorReadingCommand::getDiscreteSensorReading() const {
  requireValidData(__PRETTY_FUNCTION__);
  return response_[3];
}
bool GetSensorReadingCommand::isReadingAvailable() const {
  requireValidData(__PRETTY_FUNCTION__);
  return !(response_[2] & bmc::readingUnavailable);
}
bool GetSensorReadingCommand::isSensorScanningDisabled() const {
  requireValidData(__PRETTY_FUNCTION__);
  return !(response_[2] & bmc::scanningEnabled);
}

GetSensorThresholdsCommand::GetSensorThresholdsCommand(boost::shared_ptr<Transport> transport,
                                                       std::uint8_t sensorNumber)
    : transport_(transport), sensorNumber_(sensorNumber) {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
  refuseReserved(sensorNumber_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> GetSensorThresholdsCommand::execute() {
  dbg::traceEntry("IPMI::GetSensorThresholdsCommand", "IPMI::GetSensorThresholdsCommand::execute");
  std::vector<EventStatus> result = exchange(*transport_, bmc::netFnSensor, bmc::cmdGetSensorThresholds,
                                             {sensorNumber_}, response_, sizeof response_, true, nullptr);
  dbg::traceExit("IPMI::GetSensorThresholdsCommand", "IPMI::GetSensorThresholdsCommand::execute");
  return result;
}

Optional<unsigned char> GetSensorThresholdsCommand::threshold(int index) const {
  requireValidData(__PRETTY_FUNCTION__);
  Optional<unsigned char> value;
  // A threshold the mask calls readable is there only when the answer reaches its byte.
  if ((response_[1] & (1 << index)) && std::size_t(2 + index) < answered_) value = response_[2 + index];
  return value;
}

Optional<unsigned char> GetSensorThresholdsCommand::getLowerCriticalThreshold() const {
  Optional<unsigned char> value = threshold(1);
  dbg::traceStream() << __PRETTY_FUNCTION__ << " response.lowerCriticalThresholdReadable =  "
                     << ((response_[1] >> 1) & 1) << " response.lowerCriticalThreshold = " << unsigned{response_[3]}
                     << std::endl;
  return value;
}

Optional<unsigned char> GetSensorThresholdsCommand::getUpperCriticalThreshold() const {
  Optional<unsigned char> value = threshold(4);
  dbg::traceStream() << __PRETTY_FUNCTION__ << " response.upperCriticalThresholdReadable =  "
                     << ((response_[1] >> 4) & 1) << " response.upperCriticalThreshold = " << unsigned{response_[6]}
                     << std::endl;
  return value;
}

// ---- the unit-identification light ----

LED_ControlCommand::LED_ControlCommand(boost::shared_ptr<Transport> transport, std::uint8_t b0, std::uint8_t b1,
                                       std::uint8_t b2, std::uint8_t b3, std::uint8_t b4)
    : transport_(transport), request_{b0, b1, b2, b3, b4} {
  refuseEmpty(transport_, __PRETTY_FUNCTION__);
}

std::vector<EventStatus> LED_ControlCommand::execute() {
  dbg::traceEntry("IPMI::LED_ControlCommand", "IPMI::LED_ControlCommand::execute");
  std::uint8_t request[5];
  std::memcpy(request, request_, sizeof request);
  std::uint8_t response[6] = {1};  // no answer is no success
  WrappingByteBuffer requestBuffer(request);
  WrappingByteBuffer responseBuffer(response);
  std::vector<EventStatus> result =
      transport_->execute(bmc::netFnOem, bmc::cmdLedControl, requestBuffer, responseBuffer);
  dbg::traceStream() << "LED Control response Structure: \n"
                     << "  LED type: " << unsigned{response[1]} << "\n"
                     << "  Returncode: " << unsigned{response[2]} << "\n"
                     << "  Status: " << unsigned{response[3]} << "\n"
                     << "  Setting: " << unsigned{response[4]} << "\n"
                     << std::endl;
  // An answer that stops before its status says nothing of the light.
  const bool whole = transport_->getAnsweredLength() > 3;
  if (response[0] != bmc::ccSuccess || !whole) {
    result.push_back(IPMI_CompletionHandler().handleCompletionCode(response[0]));
  } else if (response[2] != 0 || response[3] != request_[2]) {
    // The controller took the request but the light is not as asked: name what it answered.
    result.push_back(EventStatus(442, failureCategory)
                     << (UserMessage(ledSettingRefusedMessage) %
                         Utility::toHexString(response[2] != 0 ? response[2] : response[3], true)));
  } else {
    dbg::traceStream() << "UID setting is successful" << std::endl;
  }
  dbg::traceExit("IPMI::LED_ControlCommand", "IPMI::LED_ControlCommand::execute");
  return result;
}

}  // namespace IPMI
