// The network component, libnicbench.so: its catalog (one device "eth" with every network test) and
// its discovery (a NetworkDevice per NDIS LAN adapter in PCI order, then the NetworkGroupDevice).
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class NetworkTestComponent : public TestComponent {
public:
    NetworkTestComponent() = default;
    NetworkTestComponent(const NetworkTestComponent& other) = default;
    // The device set and name, then the network PCI summary.
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetworkTestComponent"; }
    Persistent* Clone() const override { return new NetworkTestComponent(*this); }
    void Initialize() override;
    void Uninitialize() override {}
    std::string Catalog() override;
    std::string ID() override;
};

// Appends the PCI summary entry's other properties of the device's place, each marked techDetail.
void AppendPciTechDetails(XmlObject& deviceXml, const std::string& bus, const std::string& device,
                          const std::string& function, const XmlObject& pciSummary);
