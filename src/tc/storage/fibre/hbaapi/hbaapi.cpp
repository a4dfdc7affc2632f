// The Fibre Channel HBA library "hbaapi.dll": its ten entry points hand each call to the simulated
// library in the caller's process, which answers from the machine description the process uses.
#include <mutex>

#include "platform/storage/hba_layout.h"
#include "platform/storage/hba_library.h"
#include "vm/hardware/machinehardware.h"

namespace {

template <typename Function>
Function* entry(const char* name) {
  static std::once_flag once;
  // Never destroyed: a caller's static may free the library from an exit handler that runs after this
  // library's own statics are gone.
  static platform::StandInSymbols* symbols = nullptr;
  std::call_once(once, [] {
    // The library has its own copy of the platform layer: the machine's adapters are read into it.
    vm::installMachineHardware();
    symbols = new platform::StandInSymbols(platform::sim::hbaLibrarySymbols());
  });
  auto it = symbols->find(name);
  return it == symbols->end() ? nullptr : reinterpret_cast<Function*>(it->second);
}

}  // namespace

#define HBA_EXPORT extern "C" __attribute__((visibility("default")))

HBA_EXPORT hba::HBA_UINT32 HBA_GetVersion() {
  auto* f = entry<hba::GetVersionFn>("HBA_GetVersion");
  return f ? f() : 0;
}

HBA_EXPORT hba::HBA_STATUS HBA_LoadLibrary() {
  auto* f = entry<hba::LoadLibraryFn>("HBA_LoadLibrary");
  return f ? f() : hba::HBA_STATUS_ERROR;
}

HBA_EXPORT hba::HBA_STATUS HBA_FreeLibrary() {
  auto* f = entry<hba::FreeLibraryFn>("HBA_FreeLibrary");
  return f ? f() : hba::HBA_STATUS_ERROR;
}

HBA_EXPORT hba::HBA_UINT32 HBA_GetNumberOfAdapters() {
  auto* f = entry<hba::GetNumberOfAdaptersFn>("HBA_GetNumberOfAdapters");
  return f ? f() : 0;
}

HBA_EXPORT hba::HBA_STATUS HBA_GetAdapterName(hba::HBA_UINT32 index, char* name) {
  auto* f = entry<hba::GetAdapterNameFn>("HBA_GetAdapterName");
  return f ? f(index, name) : hba::HBA_STATUS_ERROR;
}

HBA_EXPORT hba::HBA_HANDLE HBA_OpenAdapter(char* name) {
  auto* f = entry<hba::OpenAdapterFn>("HBA_OpenAdapter");
  return f ? f(name) : 0;
}

HBA_EXPORT void HBA_CloseAdapter(hba::HBA_HANDLE handle) {
  if (auto* f = entry<hba::CloseAdapterFn>("HBA_CloseAdapter")) f(handle);
}

HBA_EXPORT hba::HBA_STATUS HBA_GetAdapterAttributes(hba::HBA_HANDLE handle, hba::HBA_ADAPTERATTRIBUTES* attributes) {
  auto* f = entry<hba::GetAdapterAttributesFn>("HBA_GetAdapterAttributes");
  return f ? f(handle, attributes) : hba::HBA_STATUS_ERROR;
}

HBA_EXPORT hba::HBA_STATUS HBA_GetAdapterPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port,
                                                        hba::HBA_PORTATTRIBUTES* attributes) {
  auto* f = entry<hba::GetAdapterPortAttributesFn>("HBA_GetAdapterPortAttributes");
  return f ? f(handle, port, attributes) : hba::HBA_STATUS_ERROR;
}

HBA_EXPORT hba::HBA_STATUS HBA_GetDiscoveredPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port,
                                                           hba::HBA_UINT32 discovered,
                                                           hba::HBA_PORTATTRIBUTES* attributes) {
  auto* f = entry<hba::GetDiscoveredPortAttributesFn>("HBA_GetDiscoveredPortAttributes");
  return f ? f(handle, port, discovered, attributes) : hba::HBA_STATUS_ERROR;
}
