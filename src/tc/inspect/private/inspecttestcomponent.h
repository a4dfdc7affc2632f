// The inspection component: no devices and no tests; its discovery gathers the machine's inventory
// into one idResult document.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

// Which sections the inventory takes, by the run environment.
struct InventoryModes {
  bool healthAvailable = false;
  bool factory = false;
  bool online = true;
  // The run environment of this process.
  static InventoryModes current();
};

// The idResult document's text for those modes.
std::string BuildInventory(const InventoryModes& modes);

class InspectTestComponent : public TestComponent {
 public:
  InspectTestComponent() = default;
  InspectTestComponent(const InspectTestComponent& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "InspectTestComponent"; }
  Persistent* Clone() const override { return new InspectTestComponent(*this); }
  void Initialize() override;
  void Uninitialize() override {}
  void DiagRunBegin(XmlObject&) override {}
  void DiagRunEnd(XmlObject&) override {}
  std::string Catalog() override;
  std::string ID() override;
};
