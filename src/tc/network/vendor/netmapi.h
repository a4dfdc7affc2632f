// A network adapter maker's diagnostic library, bound to one network device for its life: open the
// library, run on-adapter diagnostics selected by a vendor test id, close it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

class NetworkDevice;

class NetMAPI {
public:
    explicit NetMAPI(NetworkDevice* device) : device(device) {}
    virtual ~NetMAPI() = default;
    // Throws ZunError when the library cannot be used.
    virtual void Initialize() = 0;
    // Never throws.
    virtual void Uninitialize() = 0;
    // value carries an input (the LED blink count) or an output (the link speed); throws ZunError.
    virtual void RunDiagnostics(std::uint16_t vendorTestId, std::uint16_t* value) = 0;
    // The running test's cancel: the library's own waits end at it, so a canceled run gives the
    // adapter back well inside the seconds its host waits.
    void SetCancelCheck(std::function<bool()> check) { canceled = std::move(check); }

protected:
    NetworkDevice* device;  // not owned
    std::function<bool()> canceled;  // empty: never canceled
};
