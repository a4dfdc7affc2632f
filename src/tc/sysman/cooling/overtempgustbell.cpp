#include "tc/sysman/cooling/overtempgustbell.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsmutex.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/sysman/cooling/overtempchips.h"
#include "vm/health/health.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"

ZUN_REGISTER_PERSISTENT(OverTempDeviceGustbell);

namespace {

constexpr const char* communication = "Gustbell communication error during over temperature test";
constexpr const char* detectFailed = "System failed to detect an over-temperature condition";
constexpr const char* recoverFailed = "System failed to recover from an over-temperature condition";
constexpr const char* noHealthDriver = "No health driver available. It might have been reset.";
constexpr int processorLocation = 3;
constexpr int attempts = 5;

[[noreturn]] void fail(const char* caption, const std::string& text) { throw ZunError(caption, text, ""); }

HealthDriverFacade& health() {
  HealthDriverFacade* facade = dvmIsHealthAvailable() ? GetHealthDriverFacade() : nullptr;
  if (!facade) fail(communication, noHealthDriver);
  return *facade;
}

std::int8_t field(const Gustbell::Record& record, std::size_t at) { return static_cast<std::int8_t>(record[at]); }

constexpr std::size_t tempCaution = 20, tempCritical = 21, tempStatus = 22;

// The cause of each maintenance-log entry as the log's schema decodes it, by position ("" where the
// entry is no shutdown or gives no cause).
std::vector<std::string> decodedShutdownCauses() {
  HealthDriverFacade& facade = health();
  WindowsMutexLock lock(facade.getLock(), 9999);
  facade.loadIMLRecords();
  std::vector<std::string> causes;
  const std::uint64_t count = facade.imlRecordCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string cause;
    IMLRecord* record = facade.getIMLRecord(static_cast<int>(i));
    IMLRecordType* type = record ? record->GetRecordType() : nullptr;
    IMLClass* cls = type ? type->GetClass() : nullptr;
    if (cls && record->GetData()) {
      PropertyData* property = record->GetData()->FindProperty("Cause");
      if (property && property->GetData()) cause = property->GetData()->GetText();
    }
    causes.push_back(std::move(cause));
  }
  return causes;
}

// The sensor's offset and the options byte a run found wait here while it has them changed: a host killed
// meanwhile leaves the sensor raised past caution, and the next run puts them back before it chooses a
// sensor. It need only outlive the host, not the machine, so it is not synced. "sensor offset options",
// the options -1 when they were not read.
std::string keptFile() { return platform::joinPath(platform::currentWriteDirectory(), "boardbench.overtemp.gustbell"); }

bool takeKept(std::size_t sensors, std::size_t& sensor, std::int8_t& offset, int& options) {
  std::string text;
  if (!platform::readFile(keptFile(), text, platform::ownFileReadLimits())) return false;
  int s = -1, o = 0, b = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d %d %d%c", &s, &o, &b, &end) != 4 || end != '\n' || s < 0 ||
      static_cast<std::size_t>(s) >= sensors || o < -128 || o > 127 || b < -1 || b > 255)
    return false;
  sensor = static_cast<std::size_t>(s);
  offset = static_cast<std::int8_t>(o);
  options = b;
  return true;
}

}  // namespace

namespace overtemp {

bool GustbellChip::checked(bool result) {
  if (LastTransactionFailed()) fail("DWEK Command Failed", getLocalizedString("DWEK Command Failed"));
  return result;
}

bool GustbellChip::GetStatusByte(std::uint8_t& status) { return checked(Gustbell::GetStatusByte(status)); }
bool GustbellChip::SetCommandByte(std::uint8_t command) { return checked(Gustbell::SetCommandByte(command)); }
bool GustbellChip::GetOptionsByte(std::uint8_t& options) { return checked(Gustbell::GetOptionsByte(options)); }
bool GustbellChip::SetOptionsByte(std::uint8_t options) { return checked(Gustbell::SetOptionsByte(options)); }
bool GustbellChip::StopXmcMonitoring() { return TurnMonitoring(0x02, 2, 4); }

void GustbellChip::ReadGustbellTempSensorData(std::size_t count) {
  // Mend: no more sensors than the table holds.
  if (count == 0 || count > gustbell::temperatureCount) fail(communication, "Could not read temp sensor data");
  if (!StartXmcMonitoring()) fail(communication, "Could not start Xmc Gustbell monitoring service");
  if (!checked(ReadTempSensorData(count))) fail(communication, "Could not read temp sensor data");
}

void GustbellChip::rewrite(std::size_t sensor, std::int8_t offset, const char* operation) {
  if (!StopXmcMonitoring()) fail(communication, "Could not stop Xmc Gustbell monitoring service");
  Record record = Temperatures()[sensor];
  record[gustbell::tempOffset] = static_cast<std::uint8_t>(offset);
  if (!WriteTemperatureRecord(sensor, record)) debugPrint("OverTempDeviceGustbell::%s: the record was not written\n", operation);
  if (!StartXmcMonitoring()) fail(communication, "Could not start Xmc Gustbell monitoring service");
}

void GustbellChip::SetTemperature(std::size_t sensor, std::int8_t temperature) {
  rewrite(sensor, OffsetFor(sensor, temperature), "SetTemperature");
}

void GustbellChip::SetTemperatureOffset(std::size_t sensor, std::int8_t offset) {
  rewrite(sensor, offset, "SetTemperatureOffset");
}

void GustbellChip::PrintTempSensorValues(std::size_t count) const {
  for (std::size_t i = 0; i < count && i < gustbell::temperatureCount; ++i) {
    const Record& r = TemperatureRecord(i);
    debugPrint("Gustbell sensor %u: raw %d offset %d adjusted %d caution %d critical %d status %02x\n",
               static_cast<unsigned>(i + 1), field(r, 16), field(r, gustbell::tempOffset),
               field(r, gustbell::tempAdjusted), field(r, tempCaution), field(r, tempCritical),
               unsigned{r[tempStatus]});
  }
}

void CheckOffsetRange(std::int8_t adjustedTemp, std::int8_t cautionTemp, std::int8_t offset) {
  const int difference = cautionTemp + 2 - adjustedTemp;
  const int newOffset = difference + offset;
  if (difference > 127 || difference < -128 || newOffset > 127 || newOffset < -128)
    fail("Invalid value for calculated offset",
         formatString("originalTemp: %d, newTemp %d, originalOffset: %d, newOffset: %d", adjustedTemp, cautionTemp,
                      offset, newOffset));
}

bool IsOverheatShutdown(const std::string& cls, const std::string& code, const std::string& cause) {
  return cls == "Operating System" && code == "Auto Shutdown" && cause.find("Overheat") != std::string::npos;
}

}  // namespace overtemp

void OverTempDeviceGustbell::Serialize(ptstream& stream, bool storing, int32_t version) {
  I2CDevice::Serialize(stream, storing, version);
}

void OverTempDeviceGustbell::Initialize() { I2CDevice::Initialize(); }

std::uint32_t OverTempDeviceGustbell::GetSensorCount() { return health().tempSensorCount() & 0xFF; }

bool OverTempDeviceGustbell::IsSensorUsable(std::size_t sensor) {
  Temp* temp = health().getTempSensor(static_cast<unsigned>(sensor));
  return temp && temp->isPresent() && temp->isTemperatureValid() &&
         (temp->getLocationDesignator() & 0x1F) != processorLocation;
}

std::size_t OverTempDeviceGustbell::countOverheatEntries(const char* unreadable) {
  health();
  XmlObject log;
  try {
    log.parseXml(BuildImlFromEventLog(0, "", false));
  } catch (const std::exception& error) {
    debugPrint("OverTempDeviceGustbell: %s\n", error.what());
    fail(detectFailed, unreadable);
  }
  std::vector<std::string> decoded;
  bool decodedRead = false;
  std::size_t count = 0;
  for (const XmlObject* entry : std::as_const(log).selectNodes("structure")) {
    const std::string cls = entry->getAttribute("class"), code = entry->getAttribute("code");
    std::string cause = getPropertyValue(*entry, "Cause");
    // Mend: the processor's log gives no Cause; the entry's cause as the log's schema decodes it.
    if (cause.empty() && cls == "Operating System" && code == "Auto Shutdown") {
      if (!decodedRead) {
        try {
          decoded = decodedShutdownCauses();
        } catch (const ZunError&) {
          throw;
        } catch (const std::exception& error) {
          debugPrint("OverTempDeviceGustbell: %s\n", error.what());
          fail(detectFailed, unreadable);
        }
        decodedRead = true;
      }
      const long position = std::strtol(entry->getAttribute("eventNumber", "-1").c_str(), nullptr, 10);
      if (position >= 0 && static_cast<std::size_t>(position) < decoded.size()) cause = decoded[position];
    }
    if (overtemp::IsOverheatShutdown(cls, code, cause)) ++count;
  }
  return count;
}

std::size_t OverTempDeviceGustbell::CountOverheatEntries() { return countOverheatEntries("Unable to read original IML"); }

bool OverTempDeviceGustbell::SystemResponseVerified(std::size_t previousCount) {
  return countOverheatEntries("Unable to read IML") > previousCount;
}

void OverTempDeviceGustbell::ResetHealthLed() { overtemp::HealthLed::Darken(); }

bool OverTempDeviceGustbell::putBackKept() {
  std::size_t leftSensor = 0;
  std::int8_t leftOffset = 0;
  int leftOptions = -1;
  if (!takeKept(sensorCount, leftSensor, leftOffset, leftOptions)) return false;
  debugPrint("OverTempDeviceGustbell: putting back sensor %zu's offset %d a killed run left raised\n", leftSensor + 1,
             leftOffset);
  chip.SetTemperatureOffset(leftSensor, leftOffset);
  if (leftOptions < 0 || chip.SetOptionsByte(static_cast<std::uint8_t>(leftOptions))) platform::removeFile(keptFile());
  // The reading follows the offset a few polls later, as after the run's own restore.
  chip.ReadGustbellTempSensorData(sensorCount);
  for (int attempt = 0; attempt < attempts && PauseUnlessCanceled(500); ++attempt) {
    const Gustbell::Record& r = chip.TemperatureRecord(leftSensor);
    if (field(r, tempCaution) > field(r, gustbell::tempAdjusted) + 5) break;
    chip.ReadGustbellTempSensorData(sensorCount);
  }
  return true;
}

void OverTempDeviceGustbell::PutBackKilledRun() {
  if (!platform::fileExists(keptFile())) return;
  sensorCount = GetSensorCount();
  if (sensorCount == 0 || sensorCount > gustbell::temperatureCount) return;
  chip.ReadGustbellTempSensorData(sensorCount);
  putBackKept();
}

bool OverTempDeviceGustbell::forceOverTemp(bool, std::int32_t delaySeconds) {
  const std::uint64_t delayMs = static_cast<std::uint64_t>(delaySeconds < 0 ? 0 : delaySeconds) * 1000;
  const std::size_t previousCount = CountOverheatEntries();
  sensorCount = GetSensorCount();
  if (sensorCount == 0) fail(detectFailed, "No sensor reported");
  // Mend: the table holds 64 records; a larger count is refused.
  if (sensorCount > gustbell::temperatureCount)
    fail(communication, formatString("%u sensors reported, more than the table holds", sensorCount));
  chip.ReadGustbellTempSensorData(sensorCount);
  putBackKept();
  chip.PrintTempSensorValues(sensorCount);

  std::size_t sensor = sensorCount;
  for (std::size_t i = 0; i < sensorCount && sensor == sensorCount; ++i) {
    const Gustbell::Record& r = chip.TemperatureRecord(i);
    const int adjusted = field(r, gustbell::tempAdjusted), caution = field(r, tempCaution),
              critical = field(r, tempCritical);
    if (IsSensorUsable(i) && (r[tempStatus] & 1) && caution > 0 && caution > adjusted + 5 && critical >= caution + 5)
      sensor = i;
  }
  if (sensor == sensorCount) fail(communication, "No valid sensors found");
  const Gustbell::Record chosen = chip.TemperatureRecord(sensor);
  overtemp::CheckOffsetRange(field(chosen, gustbell::tempAdjusted), field(chosen, tempCaution),
                             field(chosen, gustbell::tempOffset));

  std::uint8_t options = 0;
  bool optionsChanged = false;
  const bool optionsRead = chip.GetOptionsByte(options);
  if (!platform::writeFileAtomic(keptFile(),
                                 formatString("%zu %d %d\n", sensor, field(chosen, gustbell::tempOffset),
                                              optionsRead ? int{options} : -1),
                                 0600, false))
    debugPrint("OverTempDeviceGustbell: what it changes could not be kept in %s\n", keptFile().c_str());
  if (optionsRead) {
    if (chip.SetOptionsByte(2)) {
      platform::sleepMs(1000);
      optionsChanged = true;
    } else {
      debugPrint("OverTempDeviceGustbell: the options byte was not changed\n");
    }
  } else {
    debugPrint("OverTempDeviceGustbell: the options byte was not read\n");
  }
  const std::int8_t savedOffset = field(chosen, gustbell::tempOffset);
  const int savedAdjusted = field(chosen, gustbell::tempAdjusted);
  const auto target = static_cast<std::int8_t>(field(chosen, tempCaution) + 2);
  const int number = static_cast<int>(sensor) + 1;
  debugPrint("OverTempDeviceGustbell: sensor %d to %d, offset %d\n", number, target, chip.OffsetFor(sensor, target));
  chip.SetTemperature(sensor, target);

  // A cancel cuts every wait short and skips the verdicts; the offset and the options byte still go back.
  try {
    PauseUnlessCanceled(delayMs);
    bool reached = false;
    for (int attempt = 0; attempt < attempts && !reached && PauseUnlessCanceled(500); ++attempt) {
      chip.ReadGustbellTempSensorData(sensorCount);
      const Gustbell::Record& now = chip.TemperatureRecord(sensor);
      reached = field(now, gustbell::tempAdjusted) > field(now, tempCaution);
      if (!reached) {
        debugPrint("Over temp adjusted value not reached, retrying...\n");
        chip.SetTemperature(sensor, target);
      }
    }
    if (!reached) debugPrint("OverTempDeviceGustbell: sensor %d did not reach %d\n", number, target);
    PauseUnlessCanceled(5000);
  } catch (...) {
    chip.SetTemperatureOffset(sensor, savedOffset);
    chip.ReadGustbellTempSensorData(sensorCount);
    chip.PrintTempSensorValues(sensorCount);
    throw;
  }

  try {
    chip.SetTemperatureOffset(sensor, savedOffset);
    PauseUnlessCanceled(delayMs);
    bool normal = false;
    for (int attempt = 0; attempt < attempts && !normal && PauseUnlessCanceled(500); ++attempt) {
      chip.ReadGustbellTempSensorData(sensorCount);
      normal = field(chip.TemperatureRecord(sensor), gustbell::tempAdjusted) <= savedAdjusted + 2;
    }
    if (!normal && !Canceled()) fail(recoverFailed, formatString("Sensor %d failed to return to original temperature", number));
  } catch (...) {
    if (optionsChanged && !chip.SetOptionsByte(options))
      debugPrint("OverTempDeviceGustbell: the options byte was not restored\n");
    else
      platform::removeFile(keptFile());
    throw;
  }
  if (optionsChanged && !chip.SetOptionsByte(options)) fail(communication, "Option byte could not be restored");
  platform::removeFile(keptFile());
  if (Canceled()) {
    ResetHealthLed();
    return false;
  }

  if (!SystemResponseVerified(previousCount))
    fail(detectFailed, formatString("System did not behave as expected when sensor %d was set at temp caution trip "
                                    "point of %d",
                                    number, target));
  platform::sleepMs(500);
  ResetHealthLed();
  return true;
}
