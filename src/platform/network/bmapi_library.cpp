// The stand-in of the Broadcom management library: its functions by ordinal over the 14E4 adapters of
// the network tree. An adapter's handle is its place in the tree plus 1; the 5706 class's adapters are
// also listed as physical NICs (handle 1000h plus the place) whose per-NIC record names that handle.
// Diagnostics need the diagnostic mode, and the tests that take the adapter from its driver need the
// driver suspended; suspends, resumes and LED changes are recorded in the machine state. A host
// adapter is known without data: its diagnostics, suspends and LEDs are refused.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/machine/byte_order.h"
#include "platform/machine/sim_devices.h"
#include "platform/network/bmapi_layout.h"
#include "platform/network/machine_network.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"

namespace platform {
namespace {

using namespace bmapi;

// Handles from here up are physical ones. The adapter at place 2 has its own handle 3 and, if its
// class is listed, the physical handle 0x1002. The two ranges stay apart only while places are
// below 0xFFF.
constexpr std::uint32_t physicalBase = 0x1000;
constexpr std::uint32_t statusRefused = 200;  // the feature is not available for the device
constexpr std::uint32_t statusDriverNotSuspended = 64;
constexpr std::uint32_t statusNicNotSupported = 36;
constexpr std::uint32_t statusNoAsfTables = 95;

// Guards the flag and the three sets below. It is not recursive, so code holding it must not call
// ready() or runTest(), which lock it themselves.
std::mutex stateMutex;
bool initialized = false;
// Keyed by the adapter's own handle, so diagnostic mode entered through 0x1002 also holds for
// handle 3. uninitialize() leaves the entries in place.
std::set<std::uint32_t> inDiagnostics;
std::set<std::uint32_t> suspended;
// Resume failures already answered, by handle: a failing resume fails once.
std::set<std::uint32_t> resumeFailed;

// The adapter pointer points into the network's list, so the shared pointer beside it must live as
// long as the adapter is used. A null adapter means the handle named nothing usable.
struct Found {
  std::shared_ptr<const MachineNetwork> network;
  const NetworkAdapter* adapter = nullptr;
  std::uint32_t handle = 0;  // the adapter's own (not physical) handle
};

bool broadcom(const MachineNetwork& network, const NetworkAdapter& a) {
  return adapterPciVendor(network, a) == 0x14E4;
}

// Resolves either kind of handle to one adapter: 3 and 0x1002 both give place 2 and handle 3.
// Callers check only the adapter for null.
Found byHandle(std::uint32_t handle) {
  Found f;
  f.network = machineNetwork();
  if (!f.network) return f;
  std::uint32_t index = handle >= physicalBase ? handle - physicalBase : handle - 1;
  // Handle 0 is refused by name because subtracting 1 from it wraps around to the largest unsigned
  // value.
  if (handle == 0 || index >= f.network->adapters.size()) return f;
  const NetworkAdapter& a = f.network->adapters[index];
  if (!broadcom(*f.network, a)) return f;
  // Only chip classes 4 and 101 have a physical handle. The same adapter's own handle is accepted
  // whatever its class.
  if (handle >= physicalBase && a.diagnostics.chipClass != 4 && a.diagnostics.chipClass != 101) return f;
  f.adapter = &a;
  f.handle = index + 1;
  return f;
}

// A test without an entry passes, so the tree's data needs to name only the statuses that differ
// from 0.
std::uint32_t statusOf(const NetworkAdapter& a, unsigned id) {
  auto it = a.diagnostics.statuses.find(id);
  return it == a.diagnostics.statuses.end() ? 0 : it->second;
}

// Clears the whole field, then normally copies at most size - 1 bytes so that a NUL remains. With
// withoutNul the text repeats to the last byte: "9.1" in 16 bytes becomes "9.19.19.19.19.19". An
// empty text leaves zeros either way.
void putText(std::uint8_t* record, std::uint32_t offset, std::uint32_t size, const std::string& text, bool withoutNul) {
  std::memset(record + offset, 0, size);
  if (withoutNul && !text.empty())
    for (std::uint32_t i = 0; i < size; ++i) record[offset + i] = static_cast<std::uint8_t>(text[i % text.size()]);
  else
    std::memcpy(record + offset, text.data(), std::min<std::size_t>(text.size(), size - 1));
}

void version(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (build) *build = 0;
}

// The first 14E4 adapter in tree order with a nonzero initStatus decides the answer, and the flag
// then stays as it was. Calls are not counted: one uninitialize() ends any number of them.
std::uint32_t initialize() {
  auto network = machineNetwork();
  if (network)
    for (const NetworkAdapter& a : network->adapters)
      if (broadcom(*network, a) && a.diagnostics.initStatus) return a.diagnostics.initStatus;
  std::lock_guard<std::mutex> lock(stateMutex);
  initialized = true;
  return 0;
}

std::uint32_t uninitialize() {
  std::lock_guard<std::mutex> lock(stateMutex);
  bool was = initialized;
  initialized = false;
  return was ? 0 : statusNotInitialized;
}

bool ready() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return initialized;
}

// Counts through byHandle(), the same check allPhyNic() makes, so the count matches the records
// that function can fill.
std::uint32_t numPhyNic(std::uint32_t* count) {
  if (!ready()) return statusNotInitialized;
  if (!count) return 5;
  auto network = machineNetwork();
  std::uint32_t n = 0;
  if (network)
    for (std::uint32_t i = 0; i < network->adapters.size(); ++i) n += byHandle(physicalBase + i).adapter ? 1 : 0;
  *count = n;
  return 0;
}

// The buffer must hold count records of 420 bytes. Adapters beyond count are left out and the
// status is still 0.
std::uint32_t allPhyNic(void* records, std::uint32_t count) {
  if (!ready()) return statusNotInitialized;
  if (!records) return 5;
  auto network = machineNetwork();
  std::uint32_t written = 0;
  auto* bytes = static_cast<std::uint8_t*>(records);
  for (std::uint32_t i = 0; network && i < network->adapters.size() && written < count; ++i) {
    // Skipped places leave no gap. With 14E4 adapters of classes 4, 5 and 101, records 0 and 1 get
    // handles 0x1000 and 0x1002.
    if (!byHandle(physicalBase + i).adapter) continue;
    std::memset(bytes + written * phyNicListRecordSize, 0, phyNicListRecordSize);
    writeLe32(bytes + written * phyNicListRecordSize + phyNicListHandle, physicalBase + i);
    ++written;
  }
  return 0;
}

// Matches the name against each 14E4 adapter's guid, ignoring case, and gives the first match's
// own handle, not the physical one. On failure the caller's handle is left unwritten.
std::uint32_t handleByServiceName(const char* name, std::uint32_t* handle) {
  if (!ready()) return statusNotInitialized;
  if (!name || !handle) return 5;
  auto network = machineNetwork();
  auto lower = [](std::string t) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  for (std::uint32_t i = 0; network && i < network->adapters.size(); ++i) {
    const NetworkAdapter& a = network->adapters[i];
    const std::string& service = a.guid;
    // Without the empty check, an empty name would match an adapter that has no guid.
    if (broadcom(*network, a) && !service.empty() && lower(service) == lower(name)) {
      *handle = i + 1;
      return 0;
    }
  }
  return statusNotFound;
}

// Leads from a physical handle back to the adapter's own: 0x1002 writes 3 at offset 16. An own
// handle is answered as invalid here.
std::uint32_t perNicInfo(std::uint32_t handle, void* record) {
  if (!ready()) return statusNotInitialized;
  Found f = byHandle(handle);
  if (!f.adapter || handle < physicalBase) return statusInvalidHandle;
  auto* r = static_cast<std::uint8_t*>(record);
  // The caller must set the version word before the call. Nothing is written to a record with
  // another version.
  if (!r || readLe32(r) != perNicInfoVersion) return 54;
  writeLe32(r + perNicInfoRelated, f.handle);
  return 0;
}

std::uint32_t getPhyNic(std::uint32_t handle, void* record) {
  Found f = byHandle(handle);
  if (!f.adapter) return statusInvalidHandle;
  auto* r = static_cast<std::uint8_t*>(record);
  // The first word is the caller's buffer size, not a version; 16 covers the chip class at offset
  // 8.
  if (!r || readLe32(r) < phyNicSize) return statusBufferTooShort;
  writeLe32(r + phyNicChipClass, f.adapter->diagnostics.chipClass);
  return 0;
}

std::uint32_t initDiag(std::uint32_t handle) {
  Found f = byHandle(handle);
  if (!f.adapter) return statusInvalidHandle;
  if (f.network->host) return statusRefused;
  // A configured failure returns before the handle is entered, so later tests answer
  // statusDiagNotInitialized.
  if (f.adapter->diagnostics.initDiagStatus) return f.adapter->diagnostics.initDiagStatus;
  std::lock_guard<std::mutex> lock(stateMutex);
  inDiagnostics.insert(f.handle);
  return 0;
}

std::uint32_t unInitDiag(std::uint32_t handle) {
  Found f = byHandle(handle);
  if (!f.adapter) return statusInvalidHandle;
  std::lock_guard<std::mutex> lock(stateMutex);
  // The set does not count entries, so one call ends the mode however often initDiag() ran, and a
  // second call answers 79.
  return inDiagnostics.erase(f.handle) ? 0 : statusDiagNotInitialized;
}

std::uint32_t suspendDriver(std::uint32_t handle) {
  Found f = byHandle(handle);
  if (!f.adapter) return statusInvalidHandle;
  if (f.network->host) return statusRefused;
  if (f.adapter->diagnostics.suspendStatus) return f.adapter->diagnostics.suspendStatus;
  // The machine state is recorded first. If that fails, the handle is not marked suspended and the
  // tests that need suspension keep refusing.
  if (!recordAdapterDriver(*f.adapter, true)) return 61;
  std::lock_guard<std::mutex> lock(stateMutex);
  suspended.insert(f.handle);
  return 0;
}

// The handle leaves the suspended set only after both records succeed, so a failed resume can be
// tried again with the adapter still counted as suspended.
std::uint32_t resumeDriver(std::uint32_t handle) {
  Found f = byHandle(handle);
  if (!f.adapter) return statusInvalidHandle;
  if (f.network->host) return statusRefused;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The insert reports true only the first time, so the configured failure is answered once and
    // the next call goes on to resume. The lock's block ends before the machine state is recorded.
    if (f.adapter->diagnostics.resumeStatus && resumeFailed.insert(f.handle).second) return f.adapter->diagnostics.resumeStatus;
  }
  if (!recordAdapterDriver(*f.adapter, false)) return 74;
  // The driver takes the adapter back with its LEDs: one a killed run's blinks left lit goes out.
  if (adapterLedLit(*f.adapter) && !recordAdapterLed(*f.adapter, false)) return 74;
  std::lock_guard<std::mutex> lock(stateMutex);
  suspended.erase(f.handle);
  return 0;
}

// A test on the adapter: in diagnostic mode, with the driver off it where the test needs that.
std::uint32_t runTest(std::uint32_t handle, unsigned id, bool needsSuspend) {
  Found f = byHandle(handle);
  if (!f.adapter) return statusInvalidHandle;
  if (f.network->host) return statusRefused;
  std::lock_guard<std::mutex> lock(stateMutex);
  if (!inDiagnostics.count(f.handle)) return statusDiagNotInitialized;
  if (needsSuspend && !suspended.count(f.handle)) return statusDriverNotSuspended;
  return statusOf(*f.adapter, id);
}

// The second argument is the key into the adapter's configured statuses: an entry 3 with value 1
// makes the internal memory test answer 1. Of these seven, only the EEPROM test runs without
// suspension.
std::uint32_t testControlRegisters(std::uint32_t h) { return runTest(h, 0, true); }
std::uint32_t testMiiRegisters(std::uint32_t h) { return runTest(h, 1, true); }
std::uint32_t testEeprom(std::uint32_t h) { return runTest(h, 2, false); }
std::uint32_t testInternalMemory(std::uint32_t h) { return runTest(h, 3, true); }
std::uint32_t testInterrupt(std::uint32_t h) { return runTest(h, 4, true); }
std::uint32_t testCpu(std::uint32_t h) { return runTest(h, 8, true); }
std::uint32_t testAsf(std::uint32_t h) { return runTest(h, 10, true); }

std::uint32_t testLoopBack(std::uint32_t h, std::uint16_t number) {
  // Loopback number 0 uses status 5, number 3 uses status 7, and any other number uses status 6.
  unsigned id = number == 0 ? 5 : (number == 3 ? 7 : 6);
  return runTest(h, id, false);
}

std::uint32_t patternLoopBack(std::uint32_t h, std::uint32_t number, void* pattern) {
  static const char text[] = "String Passed to the Phy LoopBack Test";
  // The comparison includes the terminating NUL, so the pattern must end exactly where the text
  // does and have at least 39 readable bytes.
  if (!pattern || number != 1 || std::memcmp(pattern, text, sizeof text) != 0) return 5;
  // Shares status 6 with testLoopBack() number 1, so one configured failure shows through both
  // calls.
  return runTest(h, 6, false);
}

std::uint32_t testLeds(std::uint32_t h, std::uint16_t blinks) {
  // A nonzero status returns before any LED change. runTest() has released the lock by now, so the
  // sleeps do not hold up other callers.
  std::uint32_t status = runTest(h, 9, true);
  if (status) return status;
  Found f = byHandle(h);
  // Each blink takes at least half a second, so 4 blinks block the caller for about 2 seconds; 0
  // blinks succeed at once.
  for (std::uint16_t i = 0; i < blinks; ++i) {
    recordAdapterLed(*f.adapter, true);
    sleepMs(250);
    recordAdapterLed(*f.adapter, false);
    sleepMs(250);
  }
  return 0;
}

std::uint32_t nicInfo(std::uint32_t h, void* record) {
  Found f = byHandle(h);
  if (!f.adapter) return statusInvalidHandle;
  auto* r = static_cast<std::uint8_t*>(record);
  if (!r || readLe32(r) != nicInfoVersion) return 54;
  // Counted before the configured statuses are looked at, so reads that go on to fail are
  // included.
  ++f.adapter->diagnostics.nicInfoReads;
  // Status 11 takes precedence over 13, and either one leaves the speed and link fields untouched.
  for (unsigned id : {11u, 13u})
    if (statusOf(*f.adapter, id)) return statusOf(*f.adapter, id);
  writeLe32(r + nicInfoLineSpeed, f.network->host ? 0 : f.adapter->diagnostics.lineSpeed);
  writeLe32(r + nicInfoLinkStatus, f.network->host ? 0 : f.adapter->diagnostics.linkStatus);
  return 0;
}

// Fills one of two record layouts. The 5706 form accepts classes 4 and 101, the other only class
// 5; a mismatch answers 36 before the record is touched.
std::uint32_t classFirmware(std::uint32_t h, void* record, bool class5706) {
  Found f = byHandle(h);
  if (!f.adapter) return statusInvalidHandle;
  const AdapterDiagnostics& d = f.adapter->diagnostics;
  bool is5706 = d.chipClass == 4 || d.chipClass == 101;
  if (class5706 ? !is5706 : d.chipClass != 5) return statusNicNotSupported;
  auto* r = static_cast<std::uint8_t*>(record);
  if (!r || readLe32(r) != fwRecordVersion) return 54;
  bool raw = f.adapter->textsWithoutNul;
  putText(r, fwBootCode1, fwTextSize, d.bootCode1, raw);
  putText(r, fwBootCode2, fwTextSize, d.bootCode2, raw);
  putText(r, fwPxe, fwTextSize, d.pxe, raw);
  // The boot code and PXE texts share offsets in both layouts, but these three do not: the UMP
  // text goes to 68 for the 5706 form and to 52 for the other.
  putText(r, class5706 ? fw5706Ump : fw57710Ump, fwTextSize, d.ump, raw);
  putText(r, class5706 ? fw5706Iscsi : fw57710Iscsi, fwTextSize, d.iscsi, raw);
  putText(r, class5706 ? fw5706Ncsi : fw57710Ncsi, fwNcsiTextSize, d.ncsi, raw);
  return 0;
}

std::uint32_t fw5706(std::uint32_t h, void* record) { return classFirmware(h, record, true); }
std::uint32_t fw57710(std::uint32_t h, void* record) { return classFirmware(h, record, false); }

std::uint32_t firmwareInfo(std::uint32_t h, void* record) {
  Found f = byHandle(h);
  if (!f.adapter) return statusInvalidHandle;
  auto* r = static_cast<std::uint8_t*>(record);
  if (!r || readLe32(r) != firmwareInfoVersion) return 54;
  const AdapterDiagnostics& d = f.adapter->diagnostics;
  bool raw = f.adapter->textsWithoutNul;
  putText(r, firmwareInfoRevision, fwTextSize, d.firmware, raw);
  // Sizes 24 and 36 fill the space up to the next field: 532 + 24 = 556 and 556 + 36 = 592.
  putText(r, firmwareInfoPxe, 24, d.pxe, raw);
  putText(r, firmwareInfoIscsi, 36, d.iscsi, raw);
  putText(r, firmwareInfoManagement, fwTextSize, d.management, raw);
  writeLe32(r + firmwareInfoFlags, d.managementFlags);
  return 0;
}

// Takes no version or size word, so the caller must supply all 1604 bytes. Only the last 28, from
// 1576, are written.
std::uint32_t asfTable(std::uint32_t h, void* record) {
  Found f = byHandle(h);
  if (!f.adapter) return statusInvalidHandle;
  if (f.adapter->diagnostics.asf.empty()) return statusNoAsfTables;
  auto* r = static_cast<std::uint8_t*>(record);
  if (!r) return 5;
  putText(r, asfRevision, asfRevisionSize, f.adapter->diagnostics.asf, f.adapter->textsWithoutNul);
  return 0;
}

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

namespace sim {

StandInSymbols bmapiSymbols() {
  const std::pair<unsigned, void*> table[] = {
      {ordinalVersion, fn(&version)},
      {ordinalInitialize, fn(&initialize)},
      {ordinalUninitialize, fn(&uninitialize)},
      {ordinalGetNumPhyNic, fn(&numPhyNic)},
      {ordinalGetAllPhyNic, fn(&allPhyNic)},
      {ordinalPhyLoopbackPattern, fn(&patternLoopBack)},
      {ordinalGetHandleByServiceName, fn(&handleByServiceName)},
      {ordinalInitDiag, fn(&initDiag)},
      {ordinalUnInitDiag, fn(&unInitDiag)},
      {ordinalGetPhyNic, fn(&getPhyNic)},
      {ordinalGetASFTable, fn(&asfTable)},
      {ordinalTestControlRegisters, fn(&testControlRegisters)},
      {ordinalTestMIIRegisters, fn(&testMiiRegisters)},
      {ordinalTestEEPROM, fn(&testEeprom)},
      {ordinalTestInternalMemory, fn(&testInternalMemory)},
      {ordinalTestInterrupt, fn(&testInterrupt)},
      {ordinalTestLoopBack, fn(&testLoopBack)},
      {ordinalTestCPU, fn(&testCpu)},
      {ordinalTestLEDs, fn(&testLeds)},
      {ordinalSuspendDriver, fn(&suspendDriver)},
      {ordinalResumeDriver, fn(&resumeDriver)},
      {ordinalGetFirmwareInfo, fn(&firmwareInfo)},
      {ordinalTestASF, fn(&testAsf)},
      {ordinalGetBRCMNicInfo, fn(&nicInfo)},
      {ordinalPerNicInfo, fn(&perNicInfo)},
      {ordinalGet5706FwInfo, fn(&fw5706)},
      {ordinalGet57710FwInfo, fn(&fw57710)},
  };
  StandInSymbols symbols;
  // Keys are a hash sign and the decimal ordinal, so initDiag() is found under "#47".
  for (const auto& [ordinal, address] : table) symbols["#" + std::to_string(ordinal)] = address;
  return symbols;
}

}  // namespace sim
}  // namespace platform
