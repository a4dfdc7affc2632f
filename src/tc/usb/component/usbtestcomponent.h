// The USB component: the host controllers and what their walks find, as discovery makes them.
#pragma once

#include <string>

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
};
