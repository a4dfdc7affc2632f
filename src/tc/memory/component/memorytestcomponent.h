// The memory component: its records of the SMBIOS memory devices (MemDevice), the totals the inventory
// computes from them, and its one device, the total memory device "memory".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/memory/inventory/memdevice.h"

class MemoryTestComponent : public TestComponent {
 public:
  MemoryTestComponent() = default;
  // Made by the library's Initialize command: marked so, and its array sized to the SMBIOS memory devices.
  explicit MemoryTestComponent(const std::string& initXml);
  // A copy holds copies of the records at the same places, so each component owns its own; the total
  // memory text starts empty.
  MemoryTestComponent(const MemoryTestComponent& other);
  // Deletes the records that Uninitialize has not (a component given up half-read, for one).
  ~MemoryTestComponent() override;

  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "MemoryTestComponent"; }
  Persistent* Clone() const override { return new MemoryTestComponent(*this); }

  void Initialize() override;
  void Uninitialize() override;
  std::string Catalog() override;
  std::string ID() override;

  void CreateTotalMemoryDevice();
  uint64_t GetTotalMemoryK() const { return totalMemoryK; }
  void SetTotalMemoryText(const std::string& text) { totalMemoryText = text; }
  const std::string& GetTotalMemoryText() const { return totalMemoryText; }
  // The number of array entries: the SMBIOS memory devices counted at Initialize.
  uint64_t GetArraySize() const { return pMemDevices.size(); }
  // Entry `index` when it is in use and holds a record; null otherwise.
  MemDevice* GetRecord(std::size_t index) const;
  // Deletes every record; the array keeps its size, every entry empty, and no entry is in use.
  void ClearRecords();
  // Sizes a fresh array to `entries` empty entries (the records held before are deleted).
  void ResizeArray(std::size_t entries);

  bool eccInstalled = false;
  // Whether the SMBIOS table says anything of ECC at all (set by the inventory; not kept in the state).
  bool eccKnown = false;
  uint64_t totalMemoryK = 0;
  uint16_t createdFromCommand = 0;
  bool paeEnabled = false;
  uint16_t MemDeviceCount = 0;
  std::vector<MemDevice*> pMemDevices;

 private:
  std::string totalMemoryText;
};

// The library's current component when it is the memory component; null otherwise.
MemoryTestComponent* GetMemoryTestComponent();

// The number of SMBIOS type 17 structures.
std::size_t CountSmbiosMemoryDevices(const XmlObject& smbios);
