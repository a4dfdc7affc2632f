/*
 * Turns packed records from the health driver into property-model structures for fans, temperature
 * sensors, power supplies and memory, and answers questions about their state. Constructors
 * describe each record as named properties with a type, a width and a byte offset; `update` or
 * `refresh` then fetches the bytes and loads them through that description. The yes/no and number
 * queries read the loaded properties back by name without contacting the driver, so they are as
 * fresh as the last load. `readTemperature` and `setThreshold` do go to the driver. When a request
 * fails, fan and power values become zero, while temperature and memory values stay as they were.
 */
#include "vm/health/healthstructures.h"

#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "platform/os/clock.h"
#include "platform/sysman/health_driver_layout.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthrequests.h"
#include "vm/iml/imlmodel.h"

namespace hd = healthdriver;

namespace {

enum class Width { Byte, Word, DoubleWord };

// One property of a record. The name is also the lookup key that `valueOf` uses, so a renamed row
// must be renamed in the query methods too, or they quietly read 0.
struct PropertyRow {
  const char* name;
  const char* type;  // a type of the property-type table
  Width width;
  // Counted in bytes from the start of the record. Records are packed, so a word may sit at an odd
  // offset, as "Device State" does at 1.
  std::uint32_t offset;
};

// A current table wins over the facade's. With neither available this throws, and so does the
// construction of any object whose description has to be built.
IMLPropertyTypes& propertyTypes() {
  if (IMLPropertyTypes* current = IMLPropertyTypes::Current()) return *current;
  auto* facade = static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
  if (!facade) throw std::logic_error("No repository for the health driver facade");
  // The cast above keeps a null pointer null, so the check before this line also covers a missing
  // facade.
  return facade->propertyTypes();
}

Mapper* mapperFor(Width width, std::uint32_t offset) {
  switch (width) {
    case Width::Byte: return new IntMapper<unsigned char>(offset);
    case Width::Word: return new IntMapper<unsigned short int>(offset);
    case Width::DoubleWord: break;
  }
  // Double words leave the switch and end here, which gives every path a return value.
  return new IntMapper<unsigned int>(offset);
}

// The caller decides how long the result lives: `sharedType` keeps it for the process, while the
// temperature and power constructors put it in a `unique_ptr`.
StructMetaDataImpl* buildType(const char* name, std::initializer_list<PropertyRow> rows) {
  IMLPropertyTypes& types = propertyTypes();
  StructMetaDataImpl* type = CreateStructMetaData(name);
  SchemaBuilder builder(types);
  builder.SetCurrentStruct(type);
  for (const PropertyRow& row : rows)
    builder.AddProperty(CreatePropertyMetaData(row.name, types.Find(row.type), mapperFor(row.width, row.offset)));
  return type;
}

// Fans, sensors and power supplies share this layout. "Device State" covers bytes 1 and 2 and
// "Location Designator" bytes 7 and 8, so a buffer needs at least 9 bytes; the callers pass 13.
StructMetaDataImpl* commonType() {
  return buildType("Common", {{"ID", "Byte", Width::Byte, 5},
                              {"Location Designator", "Word", Width::Word, 7},
                              {"Device State", "Word", Width::Word, 1}});
}

// One description per use, built once per property-type table and kept for the process (objects of an
// earlier table may still refer to theirs).
enum SharedType { FanCommon, TempCommon, PowerCommon, FanBasic, SharedTypeCount };
StructMetaData* sharedType(SharedType which) {
  struct Kept {
    IMLPropertyTypes* types = nullptr;
    StructMetaDataImpl* type = nullptr;
  };
  static Kept kept[SharedTypeCount];
  // Allocated on the heap and not freed, so the replaced descriptions stay reachable even while
  // static objects are being destroyed at exit.
  static std::vector<StructMetaDataImpl*>* retired = new std::vector<StructMetaDataImpl*>;
  IMLPropertyTypes* types = &propertyTypes();
  Kept& k = kept[which];
  // Tables are told apart by address. A different one means the cached description was built from
  // the old table's types, so it is set aside rather than deleted and a new one is built.
  if (k.types != types) {
    if (k.type) retired->push_back(k.type);
    k.type = which == FanBasic ? buildType("FanBasic", {{"Speed", "Fan Speed Type", Width::Byte, 6},
                                                        {"Fan Speed", "Byte", Width::Byte, 8}})
                               : commonType();
    k.types = types;
  }
  return k.type;
}


// A name that is not found, or a property that holds no integer, gives 0. Callers therefore cannot
// tell a missing property from a stored zero.
int valueOf(StructData& data, const char* name) {
  PropertyData* property = data.FindProperty(name);
  auto* value = property ? dynamic_cast<IntegerData*>(property->GetData()) : nullptr;
  return value ? value->GetValue() : 0;
}

// An exception from the mapper is logged and goes no further, so an `update` can carry on with its
// next record.
void load(StructData& data, const std::uint8_t* bytes, std::size_t size) {
  try {
    StructMapper(0).Load(bytes, size, &data, 0);
  } catch (const std::exception& error) {
    debugPrint("health record not loaded: %s\n", error.what());
  }
}

bool deviceFor(const std::function<bool(OsDevice*)>& send) { return withHealthDevice("unable to open driver\n", send); }

// The common record, tried again while the management controller's IPMI initialisation runs: 60 seconds
// after the first attempt, 30 after each later one (the last one too).
void loadCommon(OsDevice* device, std::uint16_t code, unsigned int number, StructDataImpl& common, const char* who,
                const char* firstWait, const char* laterWait) {
  // If all four attempts find initialisation still running, the waits add up to 60 + 30 + 30 + 30
  // = 150 seconds, during which the calling thread is blocked inside the device callback.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::uint8_t record[13] = {};
    // A failed request ends the loop at once; only a successful answer that reports initialisation
    // in progress is tried again.
    if (!submitDataTable(device, code, number, 0, record, sizeof record)) {
      debugPrint("%s COMMONFEATUREINFO Iotcl failed\n", who);
      // Clears whatever the failed call may have left in the buffer, so the slot reads as not
      // present instead of keeping its earlier state.
      std::memset(record, 0, sizeof record);
      load(common, record, sizeof record);
      return;
    }
    // Loaded before the progress bit is tested, so the structure holds the latest answer even when
    // the attempts run out.
    load(common, record, sizeof record);
    // The state is little-endian: bytes 0x41 0x00 give 0x0041, where bit 0 says present and bit 6
    // says initialisation is in progress.
    std::uint16_t state = static_cast<std::uint16_t>(record[1] | record[2] << 8);
    debugPrint("%s COMMONFEATUREINFO Iotcl successful, ucDataAvailable: %d, deviceState: %d\n", who, record[0], state);
    const int inProgress = (state >> 6) & 1;
    debugPrint("%s IPMIInitInProgressState: 0x%x, retry : %d\n", who, inProgress, attempt);
    if (!inProgress) return;
    debugPrint("%s", attempt == 0 ? firstWait : laterWait);
    platform::sleepMs(attempt == 0 ? 60000 : 30000);
  }
}

}  // namespace

// ---- fan slot ----

FanSlotImpl::FanSlotImpl() : common_(sharedType(FanCommon)), fanBasic_(sharedType(FanBasic)) {
  populateStructData(&common_, sharedType(FanCommon));
  populateStructData(&fanBasic_, sharedType(FanBasic));
}

// Both parts are local, but `NestedEnum` takes its own share of each enumeration, so the result
// stays usable after this method returns.
Enumeration<PropertyData*>& FanSlotImpl::GetProperties(Enumeration<PropertyData*>& out) {
  Enumeration<PropertyData*> parts[2];
  common_.GetProperties(parts[0]);
  fanBasic_.GetProperties(parts[1]);
  out.Attach(new NestedEnum<PropertyData*>(parts, 2));
  return out;
}

// The common record is searched first and would win if both records had a property of the same
// name.
PropertyData* FanSlotImpl::FindProperty(const std::string& name) {
  if (PropertyData* p = common_.FindProperty(name)) return p;
  return fanBasic_.FindProperty(name);
}

// This and the next two queries test single bits of the state word: 4 redundant, 2 failed, 1
// present. A state of 5 is a present, redundant fan that has not failed; a state of 3 is present
// and failed.
bool FanSlotImpl::isRedundant() { return valueOf(common_, "Device State") & 4; }
bool FanSlotImpl::isFailed() { return valueOf(common_, "Device State") & 2; }
bool FanSlotImpl::isPresent() { return valueOf(common_, "Device State") & 1; }
int FanSlotImpl::getLocation() {
  valueOf(common_, "Location Designator");
  return 0;
}
// The zone is the low five bits of the designator: 0x23 gives zone 3.
int FanSlotImpl::getZoneNumber() {
  const int location = valueOf(common_, "Location Designator");
  debugPrint("LOCATIONDESIGNATOR=%x\n", location);
  return location & 0x1F;
}
int FanSlotImpl::getSpeed() { return valueOf(fanBasic_, "Speed"); }

void FanSlotImpl::update(unsigned int number) {
  deviceFor([&](OsDevice* device) {
    std::uint8_t basic[11] = {};
    if (submitDataTable(device, hd::dtFanBasic, number, 0, basic, sizeof basic)) {
      debugPrint("FANBASIC Iotcl successful, FanBasic available=%d\n", basic[0]);
    } else {
      debugPrint("FANBASIC Iotcl failed\n");
      // Zeros replace the old speed, so a fan that stops answering does not go on showing its last
      // reading.
      std::memset(basic, 0, sizeof basic);
    }
    load(fanBasic_, basic, sizeof basic);
    loadCommon(device, hd::dtFanCommon, number, common_, "FAN",
               "FAN isIPMIInitInProgress, Retrying after a delay of 60 seconds \n",
               "FAN isIPMIInitInProgress, Retrying after a delay of 30 seconds \n");
    return true;
  });
}

// ---- temperature sensor ----

TempImpl::TempImpl()
    : OwnedStructType{std::unique_ptr<StructMetaDataImpl>(buildType(
          "Temp", {{"Present", "YesNo Type", Width::Byte, 0},
                   {"Temperature Valid", "YesNo Type", Width::Byte, 1},
                   {"Temperature", "Byte", Width::Byte, 2},
                   {"Threshold Valid", "YesNo Type", Width::Byte, 3},
                   {"Threshold", "Byte", Width::Byte, 4}}))},
      StructDataImpl(ownedType.get()),
      common_(sharedType(TempCommon)) {
  // The description is ready by now because `OwnedStructType` is the first base: it is built
  // before `StructDataImpl`, which takes a pointer to it, and destroyed after it. Keep that base
  // order.
  populateStructData(this, ownedType.get());
  populateStructData(&common_, sharedType(TempCommon));
}

bool TempImpl::isPresent() { return valueOf(*this, "Present") != 0; }
// 255 counts as no reading even when the valid byte is set. A reading of 0 passes here, although
// `isOverThreshold` and `checkTemperature` reject it.
bool TempImpl::isTemperatureValid() {
  return valueOf(*this, "Temperature Valid") != 0 && valueOf(*this, "Temperature") != 255;
}
bool TempImpl::isThresholdValid() { return valueOf(*this, "Threshold Valid") & 1; }
// Needs both valid bytes set and a reading other than 0 or 255. The comparison is strict: with a
// threshold of 70, a reading of 70 is not over and 71 is.
bool TempImpl::isOverThreshold() {
  const int temperature = valueOf(*this, "Temperature");
  if (valueOf(*this, "Threshold Valid") == 0 || valueOf(*this, "Temperature Valid") == 0 || temperature == 255 ||
      temperature == 0)
    return false;
  return temperature > valueOf(*this, "Threshold");
}
bool TempImpl::isDevicePresent() { return valueOf(common_, "Device State") & 1; }

// The outputs are filled in step by step: neither is written when a valid byte is zero, and only
// `temperature` is written when the reading is 0 or 255.
int TempImpl::checkTemperature(int offset, int& temperature, int& threshold) {
  if (valueOf(*this, "Threshold Valid") == 0 || valueOf(*this, "Temperature Valid") == 0) return 0;
  temperature = valueOf(*this, "Temperature");
  if (temperature == 255 || temperature == 0) return 0;
  threshold = valueOf(*this, "Threshold");
  // With threshold 70 and offset 5, a reading of 66 gives 2 and 65 does not. This test comes
  // before the low one, so a reading of 8 against threshold 10 and offset 5 gives 2, not 3.
  if (temperature > threshold - offset) return 2;
  if (temperature < 10) return 3;
  return 0;
}

// Fetches a fresh record and also reloads this object's own properties, but not the common record.
// The outputs are written only when the result is true.
bool TempImpl::readTemperature(unsigned int sensor, int& temperature, int& threshold) {
  bool result = false;
  deviceFor([&](OsDevice* device) {
    std::uint8_t record[7] = {};
    if (!submitDataTable(device, hd::dtTemperature, sensor, 0, record, sizeof record)) return false;
    // Loaded before the availability byte is checked, so an answer without data still replaces the
    // earlier values.
    load(*this, record, sizeof record);
    if (record[0]) {
      temperature = record[2];
      threshold = record[4];
      debugPrint("getemps temp %d- ucDataAvailable=%d -Temperature=%d -Threshold=%d\n", sensor, 1, record[2], record[4]);
      result = true;
    } else {
      debugPrint("getemps  failed temp %d- ucDataAvailable=%d -Temperature=%d -Threshold=%d\n", sensor, 0, record[2],
                 record[4]);
    }
    return true;
  });
  return result;
}

bool TempImpl::setThreshold(unsigned int sensor, int threshold) {
  debugPrint("threshold to set sensor %d = %d\n", sensor, threshold);
  std::uint8_t packet[hd::thresholdPacketSize] = {};
  packet[0] = 1;
  packet[1] = 1;
  // Sensors are numbered from 1 by callers and from 0 in the packet: sensor 3 is sent as 2.
  packet[2] = static_cast<std::uint8_t>(sensor - 1);
  // One byte is sent, so a threshold outside 0 to 255 loses its upper bits: 300 would go out as
  // 44.
  packet[9] = static_cast<std::uint8_t>(threshold);
  packet[10] = 1;
  hd::HealthRequest r{};
  r.type = 6;
  r.code = 358;
  r.size = sizeof packet;
  // The request carries the address of the local packet, so the packet must stay in scope until
  // `submitIoctl` returns.
  r.data = reinterpret_cast<std::uint64_t>(packet);
  debugPrint("high limit for sensor %d+1 before call = %d\n", packet[2], packet[9]);
  bool ok = false;
  deviceFor([&](OsDevice* device) {
    ok = device->submitIoctl(&r, nullptr);
    return ok;
  });
  if (ok)
    debugPrint("new high limit for sensor %d = %x valid = %x\n", sensor, packet[9], packet[10]);
  else
    debugPrint("new threshold for sensor %d failed\n", sensor);
  // The loaded properties are not changed here; the "Threshold" value follows at the next
  // successful `update` or `readTemperature`.
  return ok;
}

int TempImpl::getLocationDesignator() {
  const int location = valueOf(common_, "Location Designator");
  debugPrint("LOCATIONDESIGNATOR Temp=%x\n", location);
  return location;
}

// The two records are independent: each is loaded only if its own request succeeds, and otherwise
// its earlier values remain. Unlike fans and power supplies, the common record is read once, with
// no wait for initialisation.
void TempImpl::update(unsigned int number) {
  deviceFor([&](OsDevice* device) {
    std::uint8_t record[7] = {};
    if (submitDataTable(device, hd::dtTemperature, number, 0, record, sizeof record)) {
      load(*this, record, sizeof record);
      debugPrint("temp %d- ucDataAvailable=%d -Temperature=%d -Threshold=%d\n", number, record[0], record[2], record[4]);
      debugPrint("debug1\n");
    }
    std::uint8_t common[13] = {};
    if (submitDataTable(device, hd::dtTempCommon, number, 0, common, sizeof common)) {
      load(common_, common, sizeof common);
      debugPrint("Temp COMMONFEATUREINFO iocl successful ucDataAvailable: %d, deviceState: %d\n", common[0],
                 common[1] | common[2] << 8);
    } else {
      debugPrint("Temp COMMONFEATUREINFO iocl failed\n");
    }
    return true;
  });
}

// ---- power supply ----

PowerSlotImpl::PowerSlotImpl()
    : OwnedStructType{std::unique_ptr<StructMetaDataImpl>(buildType(
          "Power", {{"Present", "YesNo Type", Width::Byte, 0}, {"Severity", "Severity Type", Width::Byte, 17}}))},
      StructDataImpl(ownedType.get()),
      common_(sharedType(PowerCommon)) {
  populateStructData(this, ownedType.get());
  populateStructData(&common_, sharedType(PowerCommon));
}

bool PowerSlotImpl::isPresent() { return valueOf(common_, "Device State") & 1; }
// Only the failure bit is tested, so a state of 0 counts as working although `isPresent` is false.
// Ask `isPresent` as well to tell an empty slot from a good supply.
bool PowerSlotImpl::isWorking() {
  const int state = valueOf(common_, "Device State");
  debugPrint("power slot device state %x\n", state);
  return !(state & 2);
}
bool PowerSlotImpl::isRedundant() {
  const int state = valueOf(common_, "Device State");
  debugPrint("power slot device state %x\n", state);
  return state & 4;
}

void PowerSlotImpl::update(unsigned int number) {
  deviceFor([&](OsDevice* device) {
    // The whole record is fetched, but the description maps only byte 0, "Present", and byte 17,
    // "Severity".
    std::uint8_t record[136] = {};
    if (submitDataTable(device, hd::dtPower, number, 0, record, sizeof record)) {
      debugPrint("POWERSUPPLYPOWERDATA iotcl successful\n");
    } else {
      debugPrint("POWERSUPPLYPOWERDATA iotcl failed\n");
      std::memset(record, 0, sizeof record);
    }
    load(*this, record, sizeof record);
    loadCommon(device, hd::dtPowerCommon, number, common_, "PS",
               "PS isIPMIInitInProgress, retry after a sleep of 60 seconds \n",
               "PS isIPMIInitInProgress, retry after a sleep for 30 seconds. \n");
    return true;
  });
}

// ---- resilient memory ----

namespace {
// The position of a name fixes its offset, four bytes per entry: "Configured for raid" has index 6
// and so is read at byte 24. Adding or moving a name shifts every later property.
StructMetaDataImpl* resilientMemoryType() {
  static const char* const names[25] = {"Number of modules",
                                        "Number of cartridges",
                                        "Supports hotplug",
                                        "Supports raid",
                                        "Supports online spare",
                                        "Supports single board mirrored",
                                        "Configured for raid",
                                        "Configured for online spare",
                                        "Configured for single board mirrored",
                                        "Supports hot add",
                                        "Configured for hot add",
                                        "Supports hot remove",
                                        "Configured for hot remove",
                                        "Supports verify",
                                        "Configured for verify",
                                        "Supports delay add",
                                        "Configured for delay add",
                                        "Supports RIV rate",
                                        "Configured RIV rate",
                                        "Supports alarm quiet",
                                        "Configured for alarm quiet",
                                        "Supports advanced ECC",
                                        "Configured for advanced ecc",
                                        "Supports dual board mirrored",
                                        "Configured for dual board mirrored"};
  IMLPropertyTypes& types = propertyTypes();
  StructMetaDataImpl* type = CreateStructMetaData("ResilientMemory");
  SchemaBuilder builder(types);
  builder.SetCurrentStruct(type);
  // The last property starts at 4 * 24 = 96 and ends at byte 100, inside the 116 bytes that
  // `refresh` fetches.
  for (std::uint32_t i = 0; i < 25; ++i)
    builder.AddProperty(CreatePropertyMetaData(names[i], types.DoubleWord(), new IntMapper<unsigned int>(4 * i)));
  return type;
}
}  // namespace

ResilientMemoryImpl::ResilientMemoryImpl()
    : OwnedStructType{std::unique_ptr<StructMetaDataImpl>(resilientMemoryType())}, StructDataImpl(ownedType.get()) {
  populateStructData(this, ownedType.get());
}

void ResilientMemoryImpl::refresh() {
  deviceFor([&](OsDevice* device) {
    std::vector<std::uint8_t> record(116, 0);
    // The configuration is a single record rather than one per slot, so number 0 is passed in
    // place of a 1-based slot.
    if (submitDataTable(device, hd::dtAmpConfiguration, 0, 0, record.data(), 116)) load(*this, record.data(), 116);
    return true;
  });
}
