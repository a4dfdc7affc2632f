// The device behind the management processor's channel: bound, through the system configuration's
// APPARATUS entry of its generation, to the channel's controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tc/framework/component/framework.h"

#include "vm/mp/tamselcontroller.h"

// The generation (1 to 4) whose text ("Integrated Tevron" ... "Integrated Tevron IV", translated) the
// description is; 0 for any other.
int xmcGeneration(const std::string& description);

class XMCDevice : public Device {
 public:
  XMCDevice() = default;
  XMCDevice(const std::string& name, bool makeUnique) : Device(name, makeUnique) {}
  XMCDevice(const XMCDevice& other);
  ~XMCDevice() override;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "XMCDevice"; }
  Persistent* Clone() const override { return new XMCDevice(*this); }
  std::string GetDeviceClass() const override { return "XMC"; }
  // Binds controller, bus and device; ZunError "Failed to get valid controller" when no entry serves.
  void Initialize() override;
  // The controller stays bound.
  void Uninitialize() override {}
  void DoID(XmlObject& element, bool catalogOnly) override;

  TamselController* GetController() const { return controller; }
  std::uint8_t GetBus() const { return bus; }
  std::uint8_t GetDevice() const { return device; }

 protected:
  // Binds from the entry's APPARATUS children of the generation's type; false when there is none.
  bool bindFrom(const XmlObject& entry, bool defaultEntry);

  TamselController* controller = nullptr;
  // A controller read back from a state file is the device's own.
  std::unique_ptr<TamselController> restoredController;
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::string firstText;
  std::string secondText;
};
