// The USB component: the host controllers and what their walks find, as discovery makes them.
#pragma once

#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

class USBTestComponent : public TestComponent {
public:
    USBTestComponent() = default;
    // The Initialize command's text is not used.
    explicit USBTestComponent(const std::string&) {}
    USBTestComponent(const USBTestComponent&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "USBTestComponent"; }
    Persistent* Clone() const override { return new USBTestComponent(*this); }
    void Initialize() override;
    std::string Catalog() override;
    std::string ID() override;
    // What a change through any controller reaches: the one test that changes anything writes every
    // USB drive key, whichever controller it runs on.
    std::vector<std::string> DeviceUnits(Device* device) override;
};
