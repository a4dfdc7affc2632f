// The simulated Intel adapter kit: one adapter per 8086 adapter of the network tree that the kit lists,
// its tests' statuses from the adapter's `diagnostics` (by vendor test id: 0 registers, 2 EEPROM, 4
// interrupt, 6 PHY loopback, 7 external loopback, 9 LED, 12 FIFO). An adapter initialised for tests is
// needed for them; the external loopback's traffic blinks the port's LED, recorded as its LED changes.
#include "platform/network/adapter_kit.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/machine/byte_order.h"
#include "platform/machine/machine_hardware.h"
#include "platform/network/machine_network.h"
#include "platform/os/clock.h"

namespace platform::kit {

// Lists the machine's adapters for the kit and answers its tests with statuses taken from each
// adapter's description rather than from real measurements. A caller generates a list, takes
// adapters from it by index, initialises an adapter before testing it, and finally frees the list.
// The tests get their status through one lookup, which also turns away host adapters and those not
// yet initialised. Only the LED calls and the external loopback go further and record LED changes.
struct Adapter {
  // Keeps alive the network that described points into, even if the machine's network is replaced
  // while a list is held.
  std::shared_ptr<const MachineNetwork> network;
  const NetworkAdapter* described = nullptr;
  bool initialized = false;
};

struct AdapterList {
  std::vector<Adapter> adapters;
};

namespace {

// Host adapters are refused before initialisation is considered, so they answer refused either
// way. A test without an entry in the description passes with 0.
Status statusFor(const Adapter* a, unsigned id) {
  if (!a || !a->described) return adapterNotSupported;
  if (a->network->host) return refused;
  if (!a->initialized) return adapterNotSupported;
  auto it = a->described->diagnostics.statuses.find(id);
  return it == a->described->diagnostics.statuses.end() ? 0 : it->second;
}

void failureText(char* buffer, Status status) {
  // A passing test leaves the buffer as it was. A buffer that is given must hold errorBufferSize
  // bytes.
  if (buffer && status) std::snprintf(buffer, errorBufferSize, "test status %08X", status);
}

}  // namespace

// Without a described network the connection counts as successful; generateAdapterList is what
// then fails.
Status initializeOs() {
  auto network = machineNetwork();
  return network ? network->kitConnectionStatus : 0;
}

Status exitOs() { return 0; }

std::string statusDescription(Status status) {
  if (status == 0) return "Success";
  if (status == connectionToDriverFailed) return "Connection to driver failed";
  if (status == adapterNotSupported) return "Adapter not supported";
  // The named statuses are matched before the general text, so a test status equal to one of them
  // gets that wording.
  if (status == refused) return "Operation refused on a host adapter";
  char text[48];
  std::snprintf(text, sizeof text, "Test failed (status %08X)", status);
  return text;
}

Status generateAdapterList(std::uint32_t selector, std::uint32_t, AdapterList** list) {
  if (!list) return adapterNotSupported;
  auto network = machineNetwork();
  // Only selector 3 is accepted. On any failure *list is left untouched.
  if (selector != 3 || !network) return adapterNotSupported;
  // Held by a unique_ptr until complete, so an exception while filling it leaks nothing. After
  // release the caller owns the list and returns it with freeAdapterList.
  auto result = std::make_unique<AdapterList>();
  // The loop variable must stay a reference, because its address is kept in the list. An empty
  // result still counts as success.
  for (const NetworkAdapter& a : network->adapters)
    if (a.bus >= 0 && a.diagnostics.kitListed && adapterPciVendor(*network, a) == 0x8086)
      result->adapters.push_back(Adapter{network, &a, false});
  *list = result.release();
  return 0;
}

std::uint32_t adapterCount(const AdapterList* list) {
  return list ? static_cast<std::uint32_t>(list->adapters.size()) : 0;
}

// Points into the list's own storage, so the adapter is gone once the list is freed.
Adapter* adapterAt(AdapterList* list, std::uint32_t index) {
  return list && index < list->adapters.size() ? &list->adapters[index] : nullptr;
}

void freeAdapterList(AdapterList** list) {
  if (!list) return;
  // Deleting a null list does nothing, and the pointer is cleared afterwards, so freeing through
  // the same variable twice is harmless.
  delete *list;
  *list = nullptr;
}

std::uint32_t adapterLocation(const Adapter* adapter) {
  if (!adapter || !adapter->described) return 0;
  // Packs the bus in bits 0 to 7, the device in 8 to 12 and the function in 13 to 15: bus 2,
  // device 3, function 1 gives 2302h.
  const NetworkAdapter& a = *adapter->described;
  return static_cast<std::uint32_t>(a.bus & 0xFF) | static_cast<std::uint32_t>(a.device & 0x1F) << 8 |
         static_cast<std::uint32_t>(a.function & 0x7) << 13;
}

void adapterPciIds(const Adapter* adapter, std::uint16_t& vendor, std::uint16_t& device, std::uint16_t& subVendor,
                   std::uint16_t& subsystem) {
  // Cleared first, so an adapter whose configuration space cannot be read yields four zeros.
  vendor = device = subVendor = subsystem = 0;
  auto hardware = machineHardware();
  std::uint8_t space[256];
  if (!adapter || !adapter->described || !hardware) return;
  const NetworkAdapter& a = *adapter->described;
  if (!hardware->readPciConfig(static_cast<std::uint8_t>(a.bus), static_cast<std::uint8_t>(a.device),
                               static_cast<std::uint8_t>(a.function), space))
    return;
  // These are the standard PCI header offsets, each field a little-endian 16-bit word.
  vendor = readLe16(space), device = readLe16(space + 2), subVendor = readLe16(space + 0x2C), subsystem = readLe16(space + 0x2E);
}

Status initializeAdapter(std::uint32_t, Adapter* adapter) {
  if (!adapter || !adapter->described) return adapterNotSupported;
  // Succeeds for a host adapter too; its tests are still refused in statusFor.
  adapter->initialized = true;
  return 0;
}

Status registerTest(Adapter* adapter, std::uint32_t* failedRegister, std::uint32_t* failedValue) {
  // Both outputs stay 0 even when the test fails, so only the returned status tells the outcome.
  if (failedRegister) *failedRegister = 0;
  if (failedValue) *failedValue = 0;
  return statusFor(adapter, 0);
}

Status eepromTest(Adapter* adapter) { return statusFor(adapter, 2); }
Status interruptTest(Adapter* adapter) { return statusFor(adapter, 4); }

Status fifoTest(Adapter* adapter, std::uint32_t* result) {
  if (result) *result = 0;
  return statusFor(adapter, 12);
}

Status testDispatcher(Adapter* adapter, void*, std::uint32_t, std::uint32_t testType, std::uint32_t* result, void*,
                      char* errorBuffer) {
  if (result) *result = 0;
  // Type 17 is the one test dispatched here, answered from entry 6. Other types return without
  // touching errorBuffer.
  if (testType != 17) return adapterNotSupported;
  Status status = statusFor(adapter, 6);
  failureText(errorBuffer, status);
  return status;
}

Status externalLoopbackTest(Adapter* adapter, const std::uint8_t* counts, char* errorBuffer, std::uint32_t* result) {
  if (result) *result = 0;
  Status status = statusFor(adapter, 7);
  failureText(errorBuffer, status);
  // A failed status wins over missing counts. With null counts and a passing status the call is
  // unsupported, and no error text has been written.
  if (status || !counts) return status ? status : adapterNotSupported;
  // The packets go out and come back through the cable: the port's activity LED blinks meanwhile.
  std::uint64_t packets = static_cast<std::uint64_t>(readLe32(counts)) + readLe32(counts + 4) + readLe32(counts + 8) +
                          readLe32(counts + 16);
  // Added up in 64 bits, so large counts cannot wrap round to 0 and skip the blink. counts must
  // reach at least 20 bytes; the word at offset 12 is not read.
  if (packets == 0) return 0;
  // Dereferencing is sound here because a status of 0 already means the adapter and its
  // description exist.
  recordAdapterLed(*adapter->described, true);
  sleepMs(100);
  recordAdapterLed(*adapter->described, false);
  return 0;
}

Status toggleAdapterLed(Adapter* adapter, bool on) {
  // An adapter that is refused or uninitialised returns here with no LED change recorded.
  Status status = statusFor(adapter, 9);
  if (status) return status;
  return recordAdapterLed(*adapter->described, on) ? 0 : testFailed;
}

}  // namespace platform::kit
