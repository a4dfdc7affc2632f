#include "vm/health/healthhelpers.h"

#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsmutex.h"
#include "common/xml/xmlobject.h"
#include "platform/sysman/health_driver_layout.h"
#include "vm/hardware/driver.h"
#include "vm/health/health.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthev.h"
#include "vm/health/healthrequests.h"
#include "vm/health/healthstructures.h"
#include "vm/iml/propertydata.h"

namespace {

namespace hd = healthdriver;

HealthDriverFacadeImpl* facadeImpl() { return static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade()); }

XmlObject infoElement(const std::string& caption) {
  XmlObject element;
  element.setName("structure");
  element.setStringAttribute("name", makePropertyName(caption));
  element.setStringAttribute("caption", getLocalizedString(caption));
  element.setStringAttribute("techDetail", "1");
  return element;
}

void addInfoProperty(XmlObject& element, const std::string& caption, const std::string& value) {
  addProperty(element, makePropertyName(caption), getLocalizedString(caption), value, 0);
}

struct AsrRow {
  const char* name;
  const char* caption;
};
const AsrRow asrRows[] = {
    {"JXHSTS", "Automatic System Recovery Status"}, {"JXHCPR", "Automatic System Recovery Timeout"},
    {"JXHDIS", "Dial In Status"},                   {"JXHDOS", "Dial Out Status"},
    {"JXHDON", "Dial Out Number"},                  {"JXHPGN", "Pager Status"},
    {"JXHPNM", "Pager Number"},                     {"JXHRST", "Last Reboot by ASR Event?"},
    {"JXHRCN", "Automatic System Recovery Count"},  {"JXHRLM", "Automatic System Recovery Limit"},
};
const char* const apicModes[] = {"Undefined", "Mapped", "Full Table", "Disabled"};

// A request block of the type on a device of its own; false without a device.
bool sendRequest(int kind, hd::HealthRequest& request, const char* noDevice) {
  HealthDriverFacadeImpl* facade = facadeImpl();
  OsDevice* device = facade ? facade->openDevice(kind) : nullptr;
  if (!device) {
    if (noDevice) debugPrint("%s", noDevice);
    return false;
  }
  const bool ok = device->submitIoctl(&request, nullptr);
  facade->closeDevice(device);
  return ok;
}

void logBytes(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) debugPrint("0x%x ", bytes[i]);
  debugPrint("\n");
}

// One data-table reply of `size` bytes, logged before and after; returns the byte at `answer`.
std::uint8_t indicatorByte(std::uint32_t command, std::size_t size, std::size_t answer) {
  if (!dvmIsHealthAvailable()) return 0;
  std::vector<std::uint8_t> reply(size, 0);
  hd::HealthRequest request{};
  request.type = 1;
  request.code = command;
  request.size = static_cast<std::uint32_t>(size);
  request.data = reinterpret_cast<std::uint64_t>(reply.data());
  logBytes(reply.data(), size);
  HealthDriverFacadeImpl* facade = facadeImpl();
  OsDevice* device = facade ? facade->openDevice(1) : nullptr;
  if (!device) {
    debugPrint("unable to open driver\n");
    return 0;
  }
  (void)device->submitIoctl(&request, nullptr);
  logBytes(reply.data(), size);
  facade->closeDevice(device);
  return reply[answer];
}

std::int32_t integerValue(StructData* data, const char* name) {
  PropertyData* property = data ? data->FindProperty(name) : nullptr;
  auto* value = property ? dynamic_cast<IntegerData*>(property->GetData()) : nullptr;
  return value ? value->GetValue() : 0;
}

// A maintenance note: class 33, code 2, informational.
constexpr int noteClass = 33;
constexpr int noteCode = 2;
constexpr std::uint8_t noteSeverity = 2;

bool healthForClear() {
  if (dvmIsHealthAvailable()) return true;
  debugPrint("dvmImlClear - Health driver is not available, unable to clear IML\n");
  return false;
}

// The clear request; the caller holds the IMLChangeLock.
bool clearLog() {
  HealthDriverFacadeImpl* facade = facadeImpl();
  OsDevice* device = facade ? facade->openDevice(0) : nullptr;
  int reason = 0;
  if (!device) {
    reason = 1;
  } else {
    std::vector<std::uint8_t> block(hd::eventLogBlockSize, 0);
    hd::writeU32(block.data() + 4, 2);
    hd::writeU16(block.data() + hd::eventLogBlockEntryOffset, 63);
    if (!device->submitIoctl(block.data(), nullptr)) reason = 2;
  }
  if (reason) debugPrint("%s\n", reason == 1 ? "couldn't open /dev/cevt" : reason == 2 ? "ioctl failed" : "unknown error");
  if (device) facade->closeDevice(device);
  return reason == 0;
}

}  // namespace

bool dvmImlClear() {
  if (!healthForClear()) return false;
  IMLChangeLock lock;
  return clearLog();
}

bool dvmImlClearWithNote(const std::string& note) {
  if (!healthForClear()) return false;
  IMLChangeLock lock;
  if (!clearLog()) return false;
  facadeImpl()->appendIMLEntry(noteClass, noteCode, note, noteSeverity);
  return true;
}

void LogImlMessage(const std::string& text) {
  if (HealthDriverFacade* facade = GetHealthDriverFacade()) facade->appendIMLRecord(noteClass, noteCode, text, noteSeverity);
}

void LogImlDiagsEvent(unsigned int code, const std::string& text, int failed) {
  if (HealthDriverFacade* facade = GetHealthDriverFacade())
    facade->appendIMLRecord(15, static_cast<int>(code), text, failed == 1 ? 15 : 2);
}

bool dvmImlIncrementCount(unsigned int number) { return dvmImlIncrementCounts({number}) < 0; }

bool dvmImlChangeSeverity(unsigned int index, unsigned int severity) {
  return dvmImlChangeSeverities({index}, severity) < 0;
}

std::int64_t dvmImlIncrementCounts(const std::vector<std::uint32_t>& places) {
  HealthDriverFacadeImpl* facade = facadeImpl();
  return facade ? facade->incrementIMLCountAt(places) : -1;
}

std::int64_t dvmImlChangeSeverities(const std::vector<std::uint32_t>& places, unsigned int severity) {
  HealthDriverFacadeImpl* facade = facadeImpl();
  return facade ? facade->changeSeverityAt(places, static_cast<int>(severity)) : -1;
}

std::string dvmGetResilientMemoryInfoXml() {
  if (!dvmIsHealthAvailable()) return "";
  XmlObject element = infoElement("Resilient Memory Info");
  if (HealthDriverFacade* facade = GetHealthDriverFacade()) {
    ResilientMemory* memory = facade->getResilientMemory();
    Enumeration<PropertyData*> properties;
    for (memory->GetProperties(properties); properties.HasMoreElements();) {
      PropertyData* property = properties.NextElement();
      const std::string name = property->GetPropertyMetaData()->GetName();
      const std::string text = property->GetData() ? property->GetData()->GetText() : "";
      const std::string value = name == "Number of modules" || name == "Number of cartridges"
                                    ? text
                                    : getLocalizedString(text == "0" ? "No" : "Yes");
      addInfoProperty(element, name, value);
    }
  }
  return element.toString();
}

std::string dvmGetAsrInfoXml() {
  if (!dvmIsHealthAvailable()) return "";
  XmlObject element = infoElement("ASR Info");
  for (const AsrRow& row : asrRows) {
    std::uint8_t buffer[1000] = {};
    std::uint32_t length = sizeof buffer;
    if (!ReadEvThroughIpmi(row.name, buffer, length)) continue;
    length = std::min<std::uint32_t>(length, sizeof buffer);
    const std::string value = std::strcmp(row.name, "JXHCPR") == 0
                                  ? formatString("%d", static_cast<int>(static_cast<std::int8_t>(buffer[2])))
                                  : std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), length));
    addInfoProperty(element, row.caption, value);
  }
  return element.toString();
}

std::string dvmGetApicInfoXml() {
  if (!dvmIsHealthAvailable()) return "";
  XmlObject element = infoElement("APIC Info");
  std::uint8_t buffer[10] = {};
  std::uint32_t length = sizeof buffer;
  if (ReadEvThroughIpmi("JXSBKT", buffer, length))
    addInfoProperty(element, "APIC Mode", getLocalizedString(apicModes[(buffer[1] >> 2) & 3]));
  return element.toString();
}

bool dvmIsEvFlagClear() {
  if (!dvmIsHealthAvailable()) return false;
  std::uint8_t buffer[10] = {};
  std::uint32_t length = sizeof buffer;
  return !(ReadEvThroughIpmi("JXSBKT", buffer, length) && (buffer[7] & 0x80) != 0);
}

bool dvmHealthControlGet(void*) {
  if (!dvmIsHealthAvailable()) return false;
  hd::HealthRequest request{};
  request.type = 3;
  request.code = 0;
  return sendRequest(3, request, nullptr);
}

bool dvmHealthControlSet(int) {
  if (!dvmIsHealthAvailable()) return false;
  hd::HealthRequest request{};
  request.type = 3;
  request.code = 1;
  return sendRequest(3, request, nullptr);
}

bool healthRequest3On(int unused) { return dvmHealthControlSet(unused); }

bool healthRequest3Off() { return dvmHealthControlGet(nullptr); }

bool dvmSetUidLight(bool on) {
  if (!dvmIsHealthAvailable()) return false;
  hd::HealthRequest request{};
  request.type = 4;
  request.code = on ? 1 : 0;
  return sendRequest(1, request, "unable to open driver\n");
}

std::uint8_t dvmGetIndicatorStatus() { return indicatorByte(1501, 5, 1); }
std::uint8_t dvmGetHealthRecord1503() { return indicatorByte(1503, 3, 0); }

bool dvmFindMemoryErrorInIml(ImlMemoryErrorLocation& location) {
  location.healthAvailable = 0;
  if (!dvmIsHealthAvailable()) return false;
  location.healthAvailable = 1;
  HealthDriverFacade* facade = GetHealthDriverFacade();
  if (!facade) return false;
  // The records are the facade's list: another thread's load would free them under the walk.
  WindowsMutex& lock = facade->getLock();
  if (!lock.lock(9999)) {
    debugPrint("dvmFindMemoryErrorInIml - the IML lock was not obtained\n");
    return false;
  }
  struct Release {
    WindowsMutex& lock;
    ~Release() { lock.unlock(); }
  } release{lock};
  facade->loadIMLRecords();
  const std::uint64_t count = facade->imlRecordCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    IMLRecord* record = facade->getIMLRecord(static_cast<int>(i));
    IMLRecordType* type = record ? record->GetRecordType() : nullptr;
    IMLClass* cls = type ? type->GetClass() : nullptr;
    if (!cls || cls->GetNumber() != 3 || type->GetCode() != 1) continue;
    StructData* data = record->GetData();
    if (!data) continue;
    const std::int32_t severity = integerValue(data, "Severity");
    if (severity != 15 && severity != 9) continue;
    location.module = integerValue(data, "Module");
    location.slot = integerValue(data, "Slot");
    if ((location.module == -1 && location.slot == -1) || (location.module > 0 && location.slot >= 0)) return true;
  }
  return false;
}

std::int64_t GetCurrentTime64() { return GetTime64(nullptr); }

std::int64_t Time64(std::int64_t* time) { return GetTime64(time); }

std::tm LocalTime64(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::tm GmTime64(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}
