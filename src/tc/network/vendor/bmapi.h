// The Broadcom binding of the vendor diagnostics: BMAPIa.DLL imported by ordinal, the handle lookup of
// an adapter, its firmware revisions and the on-adapter tests.
#pragma once

#include <cstdint>
#include <string>

#include "tc/network/vendor/netmapi.h"

class BMAPI : public NetMAPI {
public:
    explicit BMAPI(NetworkDevice* device) : NetMAPI(device) {}
    void Initialize() override;
    void Uninitialize() override;
    void RunDiagnostics(std::uint16_t vendorTestId, std::uint16_t* value) override;

    // The device's firmware texts; opens and closes the library itself.
    void AddBmapiInfo();
    void SuspendDriver(std::uint32_t handle);
    void ResumeDriver(std::uint32_t handle);
    bool NeedsDriverSuspendForLoopback() const;

    static std::string FormatFirmwareVersion(const std::string& text);
    static std::string GetStatusText(std::uint32_t code);
    static void InitStatusTexts();
};

// The handle of the adapter with the service name; throws ZunError when there is none.
std::uint32_t GetBmapiNicHandle(const std::string& serviceName);
// 0 and the physical NIC's handle; 1 when the records cannot be had; 204 when none names the handle.
int FindBmapiPhysicalNic(std::uint32_t handle, std::uint32_t& physical);
bool IsBmapi5706Class(std::uint32_t handle);
bool IsBmapi57710Class(std::uint32_t handle);
// Whether the library is there at all (its functions bound by ordinal).
bool BmapiAvailable();
