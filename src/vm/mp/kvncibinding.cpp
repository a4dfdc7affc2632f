/*
 * Reaches each entry point of the channel library through bind, which loads the module on demand,
 * so an entry may be called without a load first, and a failed load becomes a plain failure value.
 */
#include "vm/mp/kvncibinding.h"

#include <exception>

#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "vm/mp/managementprocessor.h"

bool KvnciBinding::load() {
  if (module) return true;
  // Comes before the load because installing the processor may mark this library absent.
  vm::installManagementProcessor();
  try {
    module = loadDynamicLibrary(dwek::channelLibraryName);
  } catch (const std::exception&) {
    // A throw from the loader ends here, so callers see only false and a null module.
    module = nullptr;
  }
  return module != nullptr;
}

std::uint32_t KvnciBinding::initialize() {
  auto* f = bind<dwek::KvnCiInitializeFn>("KvnCiInitialize");
  return f ? f(nullptr) : 1;
}

std::uint32_t KvnciBinding::create(void** handle, std::uint32_t* wait) {
  auto* f = bind<dwek::KvnCiCreateFn>("KvnCiCreate");
  if (!f) return 1;
  std::uint32_t status = f(nullptr, handle, 3, 4096, 3, 4096, 0, wait);
  platform::sleepMs(10);
  return status;
}

std::uint32_t KvnciBinding::close(void* handle) {
  auto* f = bind<dwek::KvnCiCloseFn>("KvnCiClose");
  return f ? f(handle) : 1;
}

std::uint32_t KvnciBinding::send(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status) {
  auto* f = bind<dwek::KvnCiSendFn>("KvnCiSend");
  // A 0 can also be the library's own answer, so a caller telling the two apart must preset
  // *status.
  return f ? f(handle, packet, length, status, nullptr) : 0;
}

std::uint32_t KvnciBinding::receive(void* handle, void* buffer, std::uint32_t capacity, std::uint32_t* status,
                                    std::uint32_t* wait) {
  auto* f = bind<dwek::KvnCiRecvFn>("KvnCiRecv");
  return f ? f(handle, buffer, capacity, status, wait) : 0;
}
