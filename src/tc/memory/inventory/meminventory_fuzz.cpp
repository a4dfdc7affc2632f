// libFuzzer target from SMBIOS table bytes through the memory inventory: the table is decoded as the
// SMBIOS layer decodes it, then the records are built, named and stored as the component keeps them.
// Errors of the number parsers end an identification with an error result and are allowed; a crash,
// a read past a buffer or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include "common/streams/ptstream.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/meminventory.h"
#include "vm/smbios/smbiosstructure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = std::make_unique<std::uint8_t[]>(size ? size : 1);
  if (size) std::memcpy(table.get(), data, size);
  const std::uint8_t* end = table.get() + size;
  setSmbiosVersion(2, 8);
  XmlObject smbios;
  smbios.setName("structure");
  for (const std::uint8_t* position = table.get(); position < end;) {
    const std::uint8_t* next = DecodeSmbiosStructure(position, end, smbios);
    if (next <= position || next > end) break;
    position = next;
  }
  MemoryTestComponent component;
  component.ResizeArray(CountSmbiosMemoryDevices(smbios));
  try {
    EnumerateMemoryDevices(component, smbios);
  } catch (const std::exception&) {
  }
  // Every entry in use holds a record, and the state reads back as it was stored.
  for (std::size_t k = 0; k < component.MemDeviceCount; ++k)
    if (!component.GetRecord(k)) __builtin_trap();
  optstream out;
  out.writeObjectPointer(&component);
  iptstream in(out.buffer(), iptstream::memory);
  MemoryTestComponent* copy = nullptr;
  in.readPersistentPointer(copy);
  if (!copy || copy->MemDeviceCount != component.MemDeviceCount) __builtin_trap();
  copy->Uninitialize();
  delete copy;
  component.Uninitialize();
  return 0;
}
