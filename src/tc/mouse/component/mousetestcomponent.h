// The mouse component: one pointing device per one the system reports.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class MouseTestComponent : public TestComponent {
public:
    MouseTestComponent() = default;
    // The Initialize command's text is not used.
    explicit MouseTestComponent(const std::string&) {}
    MouseTestComponent(const MouseTestComponent&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MouseTestComponent"; }
    Persistent* Clone() const override { return new MouseTestComponent(*this); }
    void Initialize() override;
    std::string Catalog() override;
    std::string ID() override;
};
