#include "tc/memory/component/memorytestcomponent.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/memory/machine_memory.h"
#include "tc/memory/algorithms/randomaddressalgorithm.h"
#include "tc/memory/component/memorytext.h"
#include "tc/memory/inventory/meminventory.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/health/healthev.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(MemoryTestComponent);

namespace {

// The PAE query's request: 537,288 bytes, kind 5Bh at 0, 0 at 30h and 4000000h at 38h.
constexpr std::size_t paeBufferSize = 537288;

}  // namespace

std::size_t CountSmbiosMemoryDevices(const XmlObject& smbios) { return smbios.selectNodes("structure", "@type='17'").size(); }

MemoryTestComponent::MemoryTestComponent(const std::string& initXml) {
  (void)initXml;
  createdFromCommand = 1;
  ResizeArray(CountSmbiosMemoryDevices(GetSmbiosXml()));
}

MemoryTestComponent::MemoryTestComponent(const MemoryTestComponent& other)
    : TestComponent(other),
      eccInstalled(other.eccInstalled),
      eccKnown(other.eccKnown),
      totalMemoryK(other.totalMemoryK),
      createdFromCommand(other.createdFromCommand),
      paeEnabled(other.paeEnabled),
      MemDeviceCount(other.MemDeviceCount),
      pMemDevices(other.pMemDevices.size(), nullptr) {
  for (std::size_t i = 0; i < pMemDevices.size(); ++i)
    if (other.pMemDevices[i]) pMemDevices[i] = new MemDevice(*other.pMemDevices[i]);
}

MemoryTestComponent::~MemoryTestComponent() {
  for (MemDevice* record : pMemDevices) delete record;
}

void MemoryTestComponent::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const MemoryTestComponent*>(&other);
  if (!source || source == this) return;
  this->~MemoryTestComponent();
  new (this) MemoryTestComponent(*source);
}

MemDevice* MemoryTestComponent::GetRecord(std::size_t index) const {
  if (index >= MemDeviceCount || index >= pMemDevices.size()) return nullptr;
  return pMemDevices[index];
}

void MemoryTestComponent::ClearRecords() {
  for (MemDevice*& record : pMemDevices) {
    delete record;
    record = nullptr;
  }
  MemDeviceCount = 0;
}

void MemoryTestComponent::ResizeArray(std::size_t entries) {
  ClearRecords();
  pMemDevices.assign(entries, nullptr);
}

void MemoryTestComponent::Serialize(ptstream& stream, bool storing, int32_t version) {
  TestComponent::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBool(eccInstalled);
    out.writeUInt64(totalMemoryK);
    out.writeString(totalMemoryText);
    out.writeInt16(static_cast<int16_t>(createdFromCommand));
    out.writeBool(paeEnabled);
    out.writeInt16(static_cast<int16_t>(MemDeviceCount));
    out.writeUInt64(pMemDevices.size());
    out.writeUInt64(pMemDevices.size());
    for (const MemDevice* record : pMemDevices) out.writePersistentPointer(record);
    return;
  }
  iptstream& in = stream.input();
  eccInstalled = in.readBool();
  totalMemoryK = in.readUInt64();
  in.readString(totalMemoryText);
  createdFromCommand = in.readUInt16();
  paeEnabled = in.readBool();
  const uint16_t count = in.readUInt16();
  const uint64_t arraySize = in.readUInt64();
  const uint64_t entries = in.readUInt64();
  // Each entry takes at least one byte of the stream; the count of records in use fits the array. A
  // standard error, as the stream's own, so the component's loader names the damaged file.
  if (entries != arraySize || entries > in.remaining() || count > entries)
    throw std::runtime_error(formatString("memory records: %u in use, %llu entries, array of %llu",
                                          unsigned{count}, static_cast<unsigned long long>(entries),
                                          static_cast<unsigned long long>(arraySize)));
  ClearRecords();
  pMemDevices.assign(static_cast<std::size_t>(entries), nullptr);
  // The component owns its records: one named again (a damaged file) comes as a copy of its own.
  for (MemDevice*& record : pMemDevices) in.readOwnedPointer(record);
  MemDeviceCount = count;
}

void MemoryTestComponent::Initialize() {
  loadMessageCatalog("sdl");
  loadMessageCatalog("rambench");
  // A host killed while it wrote a memory dump left the dump's temporary, megabytes of it; the next dump
  // may never come, so it goes whenever the component is loaded again.
  platform::removeAbandonedTemporaries(MemoryLogPath(memoryDumpFileName));
  const std::size_t devices = CountSmbiosMemoryDevices(GetSmbiosXml());
  // Records a state file restored stay when they fit this machine's memory devices, so a later test run
  // reads the DIMMs the identification found; anything else is none at all.
  bool keep = pMemDevices.size() == devices && MemDeviceCount <= devices;
  for (std::size_t i = 0; keep && i < MemDeviceCount; ++i) keep = pMemDevices[i] != nullptr;
  if (!keep) ResizeArray(devices);
}

void MemoryTestComponent::Uninitialize() {
  for (MemDevice*& record : pMemDevices) {
    delete record;
    record = nullptr;
  }
}

std::string MemoryTestComponent::Catalog() {
  XmlObject result;
  result.setName("catResult");
  TotalMemoryDevice device("memory");
  device.startText = "0";
  device.lengthText = "64G";
  result.addChild(XmlObject(device.Discover(true)));
  return result.toString();
}

std::string MemoryTestComponent::ID() {
  DeleteDevices();
  EnumerateMemoryDevices(*this);
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[paeBufferSize]());
  const std::uint16_t kind = 0x5B;
  const std::uint64_t zero = 0, limit = 0x4000000;
  std::memcpy(buffer.get(), &kind, sizeof kind);
  std::memcpy(buffer.get() + 0x30, &zero, sizeof zero);
  std::memcpy(buffer.get() + 0x38, &limit, sizeof limit);
  if (GetPaeEnabled(buffer.get()) == 0) {
    std::uint16_t enabled = 0;
    std::memcpy(&enabled, buffer.get() + 0x22, sizeof enabled);
    paeEnabled = enabled != 0;
  }
  CreateTotalMemoryDevice();
  XmlObject result;
  result.setName("idResult");
  for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
  // A module whose SPD fails for its damaged description is named, so it does not read as a faulty module.
  if (const auto memory = platform::machineMemory())
    addDamagedDescriptionErrors(result, memory->descriptionErrors);
  return result.toString();
}

void MemoryTestComponent::CreateTotalMemoryDevice() {
  auto* device = new (std::nothrow) TotalMemoryDevice("memory");
  if (!device) return;
  device->reservedWord = 0;
  device->startText = "0";
  device->lengthText = FormatScaledKilobytes(static_cast<uint32_t>(totalMemoryK));
  device->SizeK = formatString("%lld", static_cast<long long>(totalMemoryK));
  // No memory device in the firmware tables (a host without them) is no memory size: not "0 Mbytes".
  device->Size = totalMemoryK == 0 ? getLocalizedString("Not available")
                                   : formatString("%lld %s", static_cast<long long>(totalMemoryK >> 10),
                                                  getLocalizedString("Mbytes").c_str());
  debugPrint("ramunit line %d, pTotalDevice->SizeK: \"%s\", pTotalDevice->Size: \"%s\"\n", __LINE__,
             device->SizeK.c_str(), device->Size.c_str());
  MemDevice* first = pMemDevices.empty() ? nullptr : pMemDevices[0];
  debugPrint("ramunit line %d, pMemDevices[0]: %p\n", __LINE__, static_cast<void*>(first));
  if (first && MemDeviceCount > 0) device->firstDeviceEcc = first->ecc ? 1 : 0;
  device->descriptionText = getLocalizedString("Test all available memory");
  // A test's error texts begin with the device's description.
  device->SetDescription(device->descriptionText);
  AddDevice(device);
}

MemoryTestComponent* GetMemoryTestComponent() { return dynamic_cast<MemoryTestComponent*>(currentTestComponent); }

TestComponent* createTestComponent(const std::string& initXml) { return new MemoryTestComponent(initXml); }
