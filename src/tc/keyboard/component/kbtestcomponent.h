// The keyboard component: one keyboard device per keyboard the system reports.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class kbTestComponent : public TestComponent {
public:
    kbTestComponent() = default;
    // The Initialize command's text is not used.
    explicit kbTestComponent(const std::string&) {}
    kbTestComponent(const kbTestComponent&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "kbTestComponent"; }
    Persistent* Clone() const override { return new kbTestComponent(*this); }
    void Initialize() override;
    std::string Catalog() override;
    std::string ID() override;
};
