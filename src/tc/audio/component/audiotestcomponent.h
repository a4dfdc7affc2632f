// The audio component: the internal speaker and one sound card per wave output device of the
// multimedia service.
#pragma once

#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

class AudioTestComponent : public TestComponent {
public:
    AudioTestComponent() = default;
    // The Initialize command's text is not used.
    explicit AudioTestComponent(const std::string&) {}
    AudioTestComponent(const AudioTestComponent&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "AudioTestComponent"; }
    Persistent* Clone() const override { return new AudioTestComponent(*this); }
    void Initialize() override;
    std::string Catalog() override;
    std::string ID() override;
    // Every card's tests drive the one mixer and the default wave devices, whichever card they name, so a
    // run on any card holds them for all the cards; the speaker is hardware of its own.
    std::vector<std::string> DeviceUnits(Device* device) override;

    // The names meant for factory mode: outside it every name passes; in it a name passes when it holds
    // one of the known fragments (case counts). Identification does not apply it.
    static bool AcceptsDeviceName(const std::string& name, bool factory);
    static bool AcceptsDeviceName(const std::string& name);
};
