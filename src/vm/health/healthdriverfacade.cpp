#include "vm/health/healthdriverfacade.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "common/text/stringutils.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "vm/hardware/driver.h"
#include "vm/health/health.h"
#include "vm/health/healthhelpers.h"
#include "vm/health/healthrequests.h"
#include "vm/health/healthstructures.h"
#include "vm/iml/datarepository.h"
#include "vm/iml/imlschema.h"

HealthDriverFacadeImpl::HealthDriverFacadeImpl() : types(new IMLPropertyTypes) {}

HealthDriverFacadeImpl::~HealthDriverFacadeImpl() {
  for (auto it = records.rbegin(); it != records.rend(); ++it) delete *it;
  for (auto& [number, cls] : classes) delete cls;
  for (FanSlot* f : fanSlots) delete f;
  for (Temp* t : tempSensors) delete t;
  for (PowerSlot* p : powerSlots) delete p;
  delete resilientMemory;
  if (fallbackRecordType_) delete fallbackRecordType_->GetClass();
  delete types;
}

OsDevice* HealthDriverFacadeImpl::openDevice(int) { return nullptr; }

IMLClass* HealthDriverFacadeImpl::getIMLClass(int number) {
  auto it = classes.find(number);
  return it == classes.end() ? nullptr : it->second;
}

std::size_t HealthDriverFacadeImpl::addIMLClasses(const std::vector<IMLClass*>& list) {
  for (IMLClass* cls : list) addIMLClass(cls);
  return list.size();
}

void HealthDriverFacadeImpl::addIMLClass(IMLClass* cls) {
  IMLClass*& slot = classes[cls->GetNumber()];
  if (slot != cls) delete slot;
  slot = cls;
}

bool WindowsHealthDriverFacadeImpl::isNewHealthDriver() {
  std::uint16_t major = 0, minor = 0, build = 0;
  getHealthDriverVersion(major, minor, build);
  return major > 3 || (major == 3 && minor >= 4);
}

OsDevice* WindowsHealthDriverFacadeImpl::openDevice(int) {
  try {
    return new WindowsOsDevice;
  } catch (int) {
    return nullptr;
  }
}

void WindowsHealthDriverFacadeImpl::closeDevice(OsDevice* device) {
  auto* windowsDevice = static_cast<WindowsOsDevice*>(device);
  if (!windowsDevice) return;
  windowsDevice->closeHandle();
  delete windowsDevice;
}

void WindowsHealthDriverFacadeImpl::getHealthDriverVersion(std::uint16_t& major, std::uint16_t& minor,
                                                           std::uint16_t& build) {
  major = minor = build = 0;
  OsDevice* device = openDevice(1);
  if (auto* windowsDevice = dynamic_cast<WindowsOsDevice*>(device)) {
    windowsDevice->getWindowsHealthDriverVersion(major, minor, build);
    debugPrint("Health driver version %d.%d.%d\n", major, minor, build);
  } else {
    debugPrint("Unable to get health driver version\n");
  }
  delete device;
}

HealthDriverFacadeImpl* CreateWindowsHealthDriverFacade() { return new WindowsHealthDriverFacadeImpl; }

HealthDriverFacade* GetHealthDriverFacade() {
  DataRepository* repository = GetDataRepository();
  if (!repository) return nullptr;
  if (void* found = repository->Find("healthDriverFacade")) return static_cast<HealthDriverFacade*>(found);
  HealthDriverFacade* facade = CreateWindowsHealthDriverFacade();
  repository->Register("healthDriverFacade", facade);
  return facade;
}

// ---- the maintenance log ----

namespace {

namespace hd = healthdriver;

constexpr int assumedImlBytes = 31500;
constexpr std::size_t longestKeptText = 193;
constexpr std::size_t cutTextLength = 192;
constexpr int entryHeaderLength = 30;
constexpr std::uint8_t severityInfo = 2;
constexpr const char* imlEntryLockName = "imlentryupdate";

// The note's first bytes up to the cut, ending on a whole character.
std::string cutText(std::string text) {
  text.resize(wholeCharacterCut(text, cutTextLength));
  return text;
}
// Held only for a few requests, and released by a holder that dies: waited for as long as it takes, as
// the machine state's own lock is.
constexpr unsigned imlEntryLockSeconds = 0;

// Bytes 24 to 29 (or 30 to 35) as century, year in the century, month, day, hour, minute.
void stampTime(std::uint8_t* at, const std::tm& local) {
  const int year = local.tm_year + 1900;
  at[0] = static_cast<std::uint8_t>(year / 100);
  at[1] = static_cast<std::uint8_t>(year % 100);
  at[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
  at[3] = static_cast<std::uint8_t>(local.tm_mday);
  at[4] = static_cast<std::uint8_t>(local.tm_hour);
  at[5] = static_cast<std::uint8_t>(local.tm_min);
}

// A read of entry `number` into a fresh block offering the whole entry.
bool readEntry(HealthDriverFacadeImpl* facade, OsDevice* device, std::vector<std::uint8_t>& block, int number) {
  block.assign(hd::eventLogBlockSize, 0);
  hd::writeU16(block.data() + hd::eventLogBlockEntryOffset, hd::eventLogEntrySize);
  return ReadImlEntry(facade, device, block.data(), number);
}

std::uint32_t entryNumber(const std::vector<std::uint8_t>& block) {
  return hd::readU32(block.data() + hd::eventLogBlockEntryOffset + 2);
}

// The event numbers of the log's entries by place, found by stepping from the first entry: the driver's
// numbers need not run without gaps, and the log document numbers its entries by place. The steps taken
// are kept for the next place asked, so a list of places walks the log once; they hold while the
// IMLChangeLock is held.
class EntryWalk {
 public:
  EntryWalk(HealthDriverFacadeImpl* facade, OsDevice* device) : facade_(facade), device_(device) {}
  // None past the log's end; `failed` is set when the driver failed a read.
  std::optional<std::uint32_t> numberAt(std::uint32_t place, bool& failed) {
    std::vector<std::uint8_t> block;
    while (numbers_.size() <= place && !ended_) {
      const std::int64_t next = numbers_.empty() ? 0 : std::int64_t{numbers_.back()} + 1;
      if (next > 0xFFFFFFFFll || !readEntry(facade_, device_, block, static_cast<int>(static_cast<std::uint32_t>(next)))) {
        failed = next <= 0xFFFFFFFFll && GetLastErrorCode() != eventLogEndedError;
        ended_ = !failed;
        return std::nullopt;
      }
      const std::uint32_t number = entryNumber(block);
      // A driver that does not move the numbers on would be stepped through for ever.
      if (number < next) {
        ended_ = true;
        break;
      }
      numbers_.push_back(number);
    }
    if (place < numbers_.size()) return numbers_[place];
    return std::nullopt;
  }

 private:
  HealthDriverFacadeImpl* facade_;
  OsDevice* device_;
  std::vector<std::uint32_t> numbers_;
  bool ended_ = false;
};

// Reads entry `number` and, when it is there, lets `change` alter it and writes it back; the caller holds
// the IMLChangeLock. False when the driver failed the read or refused the write: an entry that is not
// there, or one that `change` leaves, is nothing to change.
template <typename Change>
bool rewriteHeld(HealthDriverFacadeImpl* facade, OsDevice* device, std::uint32_t number, Change&& change) {
  std::vector<std::uint8_t> block;
  // A read answers the first entry numbered at least `number`: another one means there is no such entry.
  if (!readEntry(facade, device, block, static_cast<int>(number))) return GetLastErrorCode() == eventLogEndedError;
  if (entryNumber(block) != number || !change(block)) return true;
  return UpdateImlEntry(facade, device, block.data(), static_cast<int>(number));
}

// Rewrites the entries at `places` of the log in order, finding each and rewriting it under one hold of
// the IMLChangeLock, so concurrent changes of one entry are never lost and a clear never comes between
// finding an entry, its read and its write. Closes the device. Stops at the first the driver failed
// (a read or its write) and gives its index in `places`; -1 when none failed.
template <typename Change>
std::int64_t rewriteEntriesAt(HealthDriverFacadeImpl* facade, OsDevice* device, const std::vector<std::uint32_t>& places,
                              Change&& change) {
  std::int64_t failedAt = -1;
  try {
    IMLChangeLock lock;
    EntryWalk walk(facade, device);
    for (std::size_t i = 0; i < places.size() && failedAt < 0; ++i) {
      bool failed = false;
      const std::optional<std::uint32_t> number = walk.numberAt(places[i], failed);
      if (number ? !rewriteHeld(facade, device, *number, change) : failed) failedAt = static_cast<std::int64_t>(i);
    }
  } catch (...) {
    facade->closeDevice(device);
    throw;
  }
  facade->closeDevice(device);
  if (failedAt >= 0) debugPrint("the maintenance log entry at %u could not be changed\n", places[static_cast<std::size_t>(failedAt)]);
  return failedAt;
}

// A count already at the largest the entry holds (one damaged or edited) stays there rather than wrap
// round to 0; the entry is still written back, its last update stamped.
bool addOneToCount(std::vector<std::uint8_t>& block) {
  const std::uint32_t count = hd::readU32(block.data() + 36);
  if (count != 0xFFFFFFFFu) hd::writeU32(block.data() + 36, count + 1);
  return true;
}

}  // namespace

IMLChangeLock::IMLChangeLock() : WindowsNamedSemaphore(imlEntryLockName, imlEntryLockSeconds, true) {}

void HealthDriverFacadeImpl::buildIMLSchema() {
  if (fallbackRecordType_) return;
  SchemaBuilder builder(*types);
  fallbackRecordType_ = FillIMLSchema(builder, *types);
  addIMLClasses(std::vector<IMLClass*>(builder.GetClasses().begin(), builder.GetClasses().end()));
}

void HealthDriverFacadeImpl::loadIMLRecords() {
  if (!dvmIsHealthAvailable()) return;
  buildIMLSchema();
  OsDevice* device = openDevice(0);
  if (!device) return;
  for (auto it = records.rbegin(); it != records.rend(); ++it) delete *it;
  records.clear();
  std::uint32_t used = 0;
  int remainingImlBytes = GetImlEntryCount(this, device, used) ? static_cast<int>(used) : assumedImlBytes;
  std::int64_t next = 0;
  while (remainingImlBytes > 0) {
    lastEntryLength_ = 0;
    IMLRecord* record = ReadImlRecord(this, device, static_cast<int>(next));
    if (!record) break;
    records.push_back(record);
    // A driver that does not move the numbers on would be read for ever: the log ends there.
    const std::int64_t following = std::int64_t{record->GetNumber()} + 1;
    if (following <= next) {
      debugPrint("HealthDriverFacadeImpl::loadIMLRecords - entry %lld does not advance the log, stopping\n",
                 static_cast<long long>(next));
      break;
    }
    next = following;
    // An entry whose length says 0 is still an entry, and the ones after it are read; it takes a byte of
    // the log's size, so a driver handing out only such entries still comes to an end.
    remainingImlBytes -= std::max(lastEntryLength_, 1);
  }
  closeDevice(device);
}

bool HealthDriverFacadeImpl::changeSeverity(int index, int severity) {
  return index < 0 || changeSeverityAt({static_cast<std::uint32_t>(index)}, severity) < 0;
}

std::int64_t HealthDriverFacadeImpl::changeSeverityAt(const std::vector<std::uint32_t>& places, int severity) {
  if (!dvmIsHealthAvailable() || places.empty()) return -1;
  OsDevice* device = openDevice(0);
  if (!device) {
    debugPrint("HealthDriverFacadeImpl::changeSeverity unable to open device, exiting \n");
    return 0;
  }
  return rewriteEntriesAt(this, device, places, [severity](std::vector<std::uint8_t>& block) {
    if (block[19] == severityInfo) return false;
    block[19] = static_cast<std::uint8_t>(severity);
    return true;
  });
}

bool HealthDriverFacadeImpl::incrementIMLCount(int number) {
  if (!dvmIsHealthAvailable()) return true;
  OsDevice* device = openDevice(0);
  if (!device) return false;
  bool ok = true;
  try {
    IMLChangeLock lock;
    ok = rewriteHeld(this, device, static_cast<std::uint32_t>(number), addOneToCount);
  } catch (...) {
    closeDevice(device);
    throw;
  }
  closeDevice(device);
  if (!ok) debugPrint("the maintenance log entry %u could not be changed\n", static_cast<unsigned>(number));
  return ok;
}

std::int64_t HealthDriverFacadeImpl::incrementIMLCountAt(const std::vector<std::uint32_t>& places) {
  if (!dvmIsHealthAvailable() || places.empty()) return -1;
  OsDevice* device = openDevice(0);
  if (!device) return 0;
  return rewriteEntriesAt(this, device, places, addOneToCount);
}

void HealthDriverFacadeImpl::appendIMLRecord(int cls, int code, std::string text, std::uint8_t severity) {
  if (!dvmIsHealthAvailable()) {
    debugPrint("HealthDriverFacadeImpl::appendIMLRecord - Health driver is not available, unable to append IML record\n");
    return;
  }
  IMLChangeLock lock;
  appendIMLEntry(cls, code, std::move(text), severity);
}

void HealthDriverFacadeImpl::appendIMLEntry(int cls, int code, std::string text, std::uint8_t severity) {
  int reason = 0;
  OsDevice* device = openDevice(0);
  if (!device) {
    reason = 1;
  } else {
    std::vector<std::uint8_t> block(hd::eventLogBlockSize, 0);
    if (text.size() > longestKeptText) text = cutText(std::move(text));
    hd::writeU16(block.data() + hd::eventLogBlockEntryOffset, static_cast<std::uint16_t>(text.size() + entryHeaderLength));
    block[19] = severity;
    hd::writeU16(block.data() + 20, static_cast<std::uint16_t>(cls));
    hd::writeU16(block.data() + 22, static_cast<std::uint16_t>(code));
    std::int64_t now = 0;
    Time64(&now);
    const std::tm local = LocalTime64(now);
    stampTime(block.data() + 24, local);
    stampTime(block.data() + 30, local);
    hd::writeU32(block.data() + 36, 1);
    std::memcpy(block.data() + 40, text.c_str(), text.size() + 1);
    if (!device->submitIoctl(block.data(), nullptr)) reason = 3;
  }
  if (device) closeDevice(device);
  if (reason) {
    const char* what = reason == 1 ? "couldn't open /dev/cevt" : reason == 3 ? "ioctl failed" : "unknown error";
    debugPrint("%s\n", what);
    // A note that was not kept is not answered as kept.
    ZUN_THROW_RUNTIME(std::string("the maintenance log entry could not be appended: ") + what);
  }
}

std::uint64_t HealthDriverFacadeImpl::imlRecordCount() {
  buildIMLSchema();
  return records.size();
}

IMLRecord* HealthDriverFacadeImpl::getIMLRecord(int position) {
  buildIMLSchema();
  if (position < 0 || static_cast<std::size_t>(position) >= records.size()) return nullptr;
  return records[static_cast<std::size_t>(position)];
}

std::size_t HealthDriverFacadeImpl::imlClassCount() {
  buildIMLSchema();
  return classes.size();
}

Enumeration<IMLClass*>& HealthDriverFacadeImpl::getIMLClasses(Enumeration<IMLClass*>& out) {
  buildIMLSchema();
  out.Attach(new ContainerMappedEnum<std::map<int, IMLClass*>>(classes));
  return out;
}

std::uint32_t HealthDriverFacadeImpl::propertyTypeCount() { return types->GetCount(); }

Enumeration<MetaData*>& HealthDriverFacadeImpl::getPropertyTypes(Enumeration<MetaData*>& out) {
  return types->GetTypes(out);
}

IMLRecord* HealthDriverFacadeImpl::newIMLRecord(int cls, int code) {
  buildIMLSchema();
  IMLClass* found = getIMLClass(cls);
  IMLRecordType* type = found ? found->GetRecordType(static_cast<std::uint32_t>(code)) : nullptr;
  if (!type) return nullptr;
  auto* data = new StructDataImpl(type->GetStructMetaData());
  populateStructData(data, type->GetStructMetaData());
  return new IMLRecordImpl(type, data, 0);
}

// ---- slots, sensors and resilient memory ----

namespace {

// One data-table request on a device of its own; false without a device, after the message.
bool askTable(HealthDriverFacadeImpl& facade, const char* noDevice, std::uint16_t code, std::uint32_t param,
              std::uint8_t* data, std::uint32_t size) {
  OsDevice* device = facade.openDevice(1);
  if (!device) {
    debugPrint("%s", noDevice);
    return false;
  }
  bool ok = submitDataTable(device, code, param, 0, data, size);
  facade.closeDevice(device);
  return ok;
}

bool newDriverDecided = false;
bool newDriver = false;

// Fills the list up to the count; the lists never shrink. Mend: an index past the driver's count as it
// stands now has no object, even where an earlier, larger count left one.
template <typename Base, typename Impl>
Base* slotObject(std::vector<Base*>& list, std::uint8_t count, unsigned int index, bool refresh) {
  while (list.size() < count) list.push_back(new Impl);
  if (index >= count || index >= list.size()) return nullptr;
  Base* object = list[index];
  if (refresh) dynamic_cast<Updatable&>(*object).update(index + 1);
  return object;
}

}  // namespace

std::uint8_t HealthDriverFacadeImpl::fanSlotCount() {
  if (!dvmIsHealthAvailable()) return 0;
  std::uint8_t header[4] = {};
  OsDevice* device = openDevice(1);
  if (!device) {
    debugPrint("FAN unable to openDevice CDT\n");
    return 0;
  }
  const bool ok = submitDataTable(device, hd::dtFanHeader, 0, 0, header, sizeof header);
  closeDevice(device);
  if (!ok) {
    debugPrint("     HealthDriverFacadeImpl::fanSlotCount() IOCTL failed to retrieve the fan Slot Count\n");
    return 0;
  }
  if (!newDriverDecided) {
    newDriverDecided = true;
    newDriver = isNewHealthDriver();
  }
  const std::uint8_t count = newDriver ? header[3] : header[0];
  debugPrint("     HealthDriverFacadeImpl::fanSlotCount() fanHeader->ucMaximum_ucID: %d\n", header[3]);
  debugPrint("     HealthDriverFacadeImpl::fanSlotCount() fanHeader->ucNumSupportedByChassis: %d\n", header[0]);
  debugPrint("     HealthDriverFacadeImpl::fanSlotCount() fanSlotCount: %d\n", count);
  return count;
}

std::uint8_t HealthDriverFacadeImpl::powerSlotCount() {
  if (!dvmIsHealthAvailable()) return 0;
  std::uint8_t header[5] = {};
  OsDevice* device = openDevice(1);
  if (!device) {
    debugPrint("PS unable to openDevice CDT\n");
    return 0;
  }
  const bool ok = submitDataTable(device, hd::dtPowerHeader, 0, 0, header, sizeof header);
  closeDevice(device);
  if (!ok) {
    debugPrint("     HealthDriverFacadeImpl::powerSlotCount() IOCTL failed to retrieve the power Slot Count\n");
    return 0;
  }
  debugPrint("     HealthDriverFacadeImpl::powerSlotCount() powHeader->ucMaximum_ucID: %d\n", header[4]);
  debugPrint("     HealthDriverFacadeImpl::powerSlotCount() powHeader->ucNumSupportedByChassis: %d\n", header[0]);
  debugPrint("     HealthDriverFacadeImpl::powerSlotCount() powerSlotCount: %d\n", header[0]);
  return header[0];
}

std::uint8_t HealthDriverFacadeImpl::tempSensorCount() {
  if (!dvmIsHealthAvailable()) return 0;
  std::uint8_t header[3] = {};
  return askTable(*this, "unable to open driver\n", hd::dtTempHeader, 0, header, sizeof header) ? header[0] : 0;
}

bool HealthDriverFacadeImpl::powerSlotFlag(int index) {
  if (!dvmIsHealthAvailable()) return false;
  std::uint8_t state[3] = {};
  return askTable(*this, "unable to open driver\n", hd::dtPowerFlag, static_cast<std::uint32_t>(index), state, sizeof state) &&
         (state[1] & 1) != 0;
}

FanSlot* HealthDriverFacadeImpl::getFanSlot(unsigned int index) {
  const std::uint8_t count = fanSlotCount();
  const bool ready = WaitForHealthDriverInit();
  if (!ready) debugPrint("Health Driver is not yet initialized..Retrying.. \n");
  return slotObject<FanSlot, FanSlotImpl>(fanSlots, count, index, ready);
}

Temp* HealthDriverFacadeImpl::getTempSensor(unsigned int index) {
  return slotObject<Temp, TempImpl>(tempSensors, tempSensorCount(), index, true);
}

PowerSlot* HealthDriverFacadeImpl::getPowerSlot(unsigned int index) {
  const std::uint8_t count = powerSlotCount();
  const bool ready = WaitForHealthDriverInit();
  if (!ready) debugPrint("Health Driver is not yet initialized..Retrying.. \n");
  return slotObject<PowerSlot, PowerSlotImpl>(powerSlots, count, index, ready);
}

ResilientMemory* HealthDriverFacadeImpl::getResilientMemory() {
  if (!resilientMemory) resilientMemory = new ResilientMemoryImpl;
  if (auto* memory = dynamic_cast<ResilientMemoryImpl*>(resilientMemory)) memory->refresh();
  return resilientMemory;
}

namespace vm::detail {
void resetNewHealthDriverForTests() { newDriverDecided = false; }
}  // namespace vm::detail
