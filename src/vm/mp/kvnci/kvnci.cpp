// The channel library "kvnci.dll": its eight entry points hand the packets to the simulated management
// processor in the caller's process, described by the machine description the process uses.
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/machine/keyed_state.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "vm/hardware/machinehardware.h"
#include "vm/mp/managementprocessor.h"

namespace {

template <typename Function>
Function* entry(const char* name) {
  static std::once_flag once;
  static platform::StandInSymbols symbols;
  std::call_once(once, [] {
    // The library has its own copy of the platform layer: the processor reads the machine's ports (its
    // bus-select register) through it.
    vm::installMachineHardware();
    vm::installManagementProcessor();
    symbols = platform::sim::channelLibrarySymbols();
  });
  return reinterpret_cast<Function*>(symbols.at(name));
}

// An exception must not leave a C entry point: the caller's frames unwind with another C++ run-time,
// which aborts the caller. A failure is the entry's status instead.
constexpr std::uint32_t notInitialised = 1;

template <typename Result, typename Call>
Result guarded(Result failed, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t KvnCiInitialize(void* reserved) {
  return guarded(notInitialised, [&] { return entry<dwek::KvnCiInitializeFn>("KvnCiInitialize")(reserved); });
}

__attribute__((visibility("default"))) std::uint32_t KvnCiCreate(void* reserved, void** handle, std::uint32_t a,
                                                                 std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                                                 std::uint32_t e, std::uint32_t* wait) {
  return guarded(notInitialised,
                 [&] { return entry<dwek::KvnCiCreateFn>("KvnCiCreate")(reserved, handle, a, b, c, d, e, wait); });
}

__attribute__((visibility("default"))) std::uint32_t KvnCiOpen(void* handle, void* argument) {
  return guarded(notInitialised, [&] { return entry<dwek::KvnCiOpenFn>("KvnCiOpen")(handle, argument); });
}

__attribute__((visibility("default"))) std::uint32_t KvnCiClose(void* handle) {
  return guarded(notInitialised, [&] { return entry<dwek::KvnCiCloseFn>("KvnCiClose")(handle); });
}

__attribute__((visibility("default"))) std::uint32_t KvnCiSend(void* handle, const void* packet, std::uint32_t length,
                                                               std::uint32_t* status, void* reserved) {
  return guarded(std::uint32_t{0}, [&] {
    if (status) *status = notInitialised;
    return entry<dwek::KvnCiSendFn>("KvnCiSend")(handle, packet, length, status, reserved);
  });
}

__attribute__((visibility("default"))) std::uint32_t KvnCiRecv(void* handle, void* buffer, std::uint32_t capacity,
                                                               std::uint32_t* status, std::uint32_t* wait) {
  return guarded(std::uint32_t{0}, [&] {
    if (status) *status = notInitialised;
    return entry<dwek::KvnCiRecvFn>("KvnCiRecv")(handle, buffer, capacity, status, wait);
  });
}

__attribute__((visibility("default"))) const char* KvnCiStatusMessage(std::uint32_t status) {
  return guarded("Channel error", [&] { return entry<dwek::KvnCiStatusMessageFn>("KvnCiStatusMessage")(status); });
}

__attribute__((visibility("default"))) std::uint32_t KvnCiPrintBuffer(const void* buffer, std::uint32_t length) {
  return guarded(std::uint32_t{0},
                 [&] { return entry<dwek::KvnCiPrintBufferFn>("KvnCiPrintBuffer")(buffer, length); });
}

// Not an entry point of the channel: the machine-state items the processor found there but could not read,
// for the caller's verdict (its own platform layer takes them from here).
static_assert(std::string_view(platform::sim::stateRefusalsEntry) == "StandInStateRefusals");
__attribute__((visibility("default"))) void StandInStateRefusals(platform::sim::StateRefusalNote note, void* context) {
  guarded(0, [&] {
    platform::sim::passStateRefusals(note, context);
    return 0;
  });
}

}  // extern "C"
