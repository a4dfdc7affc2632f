// A processing accelerator at a PCI place: its identity from the PCI summary and the board tables. The
// component lists the kind in its catalog; its discovery step finds none.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/device.h"

class TestComponent;

class ProcessingDevice : public Device {
 public:
  ProcessingDevice() = default;
  explicit ProcessingDevice(const std::string& name) : Device(name, true) {}
  // Identifies the function from the PCI summary and the board tables.
  ProcessingDevice(std::uint8_t bus, std::uint8_t device, std::uint8_t function, const std::string& name);
  ProcessingDevice(const ProcessingDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ProcessingDevice"; }
  Persistent* Clone() const override { return new ProcessingDevice(*this); }
  std::string GetDeviceClass() const override { return "ProcessingDevice"; }
  void DoID(XmlObject& element, bool catalog) override;

  // "Processing Device", or with the name's number counted from 1 and the slot.
  std::string BuildCaption() const;
  std::string GetDisplayName() const { return displayName; }
  const std::string& GetSlotNumber() const { return slotNumber; }
  const std::string& GetProductName() const { return productName; }
  const std::string& GetVendorName() const { return vendorName; }
  const std::string& GetRevisionId() const { return revisionId; }
  std::uint16_t GetPciVendorId() const { return pciVendorId; }
  std::uint16_t GetPciDeviceId() const { return pciDeviceId; }
  // The count of cards seen in that slot so far, this one included.
  static int NextGpuNumber(const std::string& slot);

  // Link Capabilities and Link Status of the function's PCI Express capability (both 0 without one); a
  // capabilities pointer below 40h is a ZunError.
  static void ReadLinkRegisters(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                std::uint32_t& capabilities, std::uint16_t& status);
  // Appends the function's link structure (bus information, link width and speed, each maximum and
  // actual) to the element.
  static void AddLinkInfo(std::uint8_t bus, std::uint8_t device, std::uint8_t function, const std::string& slot,
                          const std::string& plxFirmwareVersion, const std::string& flashId, const std::string& name,
                          const std::string& caption, XmlObject& parent);
  struct Parent {
    std::uint8_t bus = 0, device = 0, function = 0;
    std::string slot;
    std::uint16_t vendorId = 0;
  };
  // The bridge the PCI summary names above the function; false when either has no structure there.
  static bool FindParentBridge(std::uint8_t bus, std::uint8_t device, std::uint8_t function, Parent& parent);
  // The width field (bits 9-4, in place) as "x1" ... "x32", else "Undefined".
  static std::string LinkWidthText(std::uint32_t field);
  // The speed field (bits 3-0) as "2.5 GT/s", "5.0 GT/s", "8.0 GT/s", else "Undefined".
  static std::string LinkSpeedText(std::uint32_t field);

 private:
  std::string displayName, vendorName, productName, memory, numberOfCores, flashVersion, stepping, model;
  std::string hardwarePath, revisionId, biosRevision;
  std::uint16_t pciVendorId = 0, pciSubVendorId = 0, pciDeviceId = 0, pciSubsystemId = 0;
  std::uint8_t pciBus = 0, pciDevice = 0, pciFunction = 0;
  std::string slotNumber, smcFirmwareVersion, smcHardwareRevision, smcBootLoaderVersion, deviceSerialNumber, gpuUuid;
  std::string flashCommand = "nvflash -v";
};

// The component's discovery step for processing devices: it finds none.
void discoverProcessingDevices(TestComponent& component);
// A processing device for each PCI summary structure of the class and subclass codes ("03h", "02h").
void addProcessingDevicesOfClass(const std::string& classCode, const std::string& subClassCode,
                                 TestComponent& component);
// Whether the summary has a function of the class, or a VGA controller the board tables call compute-capable.
bool isComputeCapablePresent(const std::string& classCode, const std::string& subClassCode);
