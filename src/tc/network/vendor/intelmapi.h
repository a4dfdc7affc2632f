// The Intel binding of the vendor diagnostics, over the adapter kit (platform/network/adapter_kit.h): the
// kit's adapter of a network device by PCI place or ids, its tests, loopbacks and LED.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/network/vendor/netmapi.h"

// One network port: PCI bus, device and function, and a text.
struct NicLocation {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    std::string text;
};

class IntelMAPI : public NetMAPI {
public:
    explicit IntelMAPI(NetworkDevice* device) : NetMAPI(device) {}
    void Initialize() override;
    void Uninitialize() override;
    void RunDiagnostics(std::uint16_t vendorTestId, std::uint16_t* value) override;

    void SetLoopbackSettings(std::uint32_t count10, std::uint32_t count100, std::uint32_t count1000, std::uint32_t count10000);
    void OpenAdapterAt(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
    bool ListMatchingAdapters(std::vector<NicLocation>& list);
    void UpdateRomComboVersion();

private:
    int FindAdapterIndex();
    int FindAdapterIndexAt(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
    bool CollectAdaptersByPciIds(std::vector<NicLocation>& list);
    int GetAdapterNumber();
    std::string QueryRomComboVersion(int number);
    int GetAdapterNumberFallback() { return -2; }

    std::uint32_t packets[4] = {0, 0, 0, 0};
};
