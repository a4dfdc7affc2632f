// The management-processor component: its catalog of the four device kinds and the identification of
// this server's management processor (the older add-in board, the integrated processor of generations 1
// to 4, or an IPMI controller).
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class QRBTestComponent : public TestComponent {
 public:
  QRBTestComponent() = default;
  QRBTestComponent(const QRBTestComponent& other) = default;
  ~QRBTestComponent() override = default;

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QRBTestComponent"; }
  Persistent* Clone() const override { return new QRBTestComponent(*this); }
  void Initialize() override;
  void Uninitialize() override {}
  void DiagRunBegin(XmlObject&) override {}
  void DiagRunEnd(XmlObject&) override {}
  std::string Catalog() override;
  std::string ID() override;

 private:
  // Creates the devices the PCI summary, the system configuration and IPMI show.
  void createDevices();
};
