#include "tc/network/vendor/intelmapi.h"

#include <cstdlib>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/network/adapter_kit.h"
#include "tc/network/component/networkdevice.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"

namespace {

namespace kit = platform::kit;

// Shared by every IntelMAPI of the process: one may be between Initialize and Uninitialize at a time.
kit::AdapterList* adapterList = nullptr;
kit::Adapter* currentAdapter = nullptr;
char errorMessage[kit::errorBufferSize] = {};

void FreeList() {
    kit::freeAdapterList(&adapterList);
    currentAdapter = nullptr;
}

bool GenerateList() {
    FreeList();
    if (kit::generateAdapterList(3, 0, &adapterList) != 0 || !adapterList) {
        debugPrint(" Failed to generate AdapterList\n");
        return false;
    }
    return true;
}

std::string Description(kit::Status status) { return kit::statusDescription(status); }

void Decode(std::uint32_t location, int& bus, int& device, int& function) {
    bus = static_cast<int>(location & 0xFF);
    device = static_cast<int>((location >> 8) & 0x1F);
    function = static_cast<int>((location >> 13) & 0x7);
}

// A failed kit test: its line with the status and the kit's message, then the error.
void CheckTest(kit::Status status, const char* failedLine, const char* passedLine, const char* caption) {
    if (status == 0) {
        debugPrint("%s", passedLine);
        return;
    }
    debugPrint(failedLine, Description(status).c_str(), errorMessage);
    throw ZunError(caption, Description(status), "");
}

}  // namespace

void IntelMAPI::Initialize() {
    vm::installMachineHardware();
    kit::Status status = kit::initializeOs();
    if (status == kit::connectionToDriverFailed) {
        debugPrint("NalInitializeOs failed\n");
        throw ZunError("Could not initialize Intel Library", Description(status), "");
    }
}

void IntelMAPI::Uninitialize() {
    FreeList();
    kit::Status status = kit::exitOs();
    debugPrint("NalExitOs status- %s", Description(status).c_str());
}

void IntelMAPI::SetLoopbackSettings(std::uint32_t c10, std::uint32_t c100, std::uint32_t c1000, std::uint32_t c10000) {
    packets[0] = c10, packets[1] = c100, packets[2] = c1000, packets[3] = c10000;
}

int IntelMAPI::FindAdapterIndex() {
    if (!GenerateList()) return -1;
    int wantBus = std::atoi(device->bus.c_str()), wantDevice = std::atoi(device->device.c_str()),
        wantFunction = std::atoi(device->function.c_str());
    for (std::uint32_t i = 0; i < kit::adapterCount(adapterList); ++i) {
        int bus, dev, function;
        Decode(kit::adapterLocation(kit::adapterAt(adapterList, i)), bus, dev, function);
        debugPrint("CUDL Bus: %d, Device Bus: %d \n", bus, wantBus);
        debugPrint("CUDL Dev: %d, Device Dev: %d \n", dev, wantDevice);
        debugPrint("CUDL Func: %d, Device Func: %d \n", function, wantFunction);
        if (bus == wantBus && dev == wantDevice && function == wantFunction) return static_cast<int>(i);
    }
    return -1;
}

int IntelMAPI::FindAdapterIndexAt(std::uint8_t bus, std::uint8_t dev, std::uint8_t function) {
    if (!GenerateList()) return -1;
    for (std::uint32_t i = 0; i < kit::adapterCount(adapterList); ++i) {
        int b, d, f;
        Decode(kit::adapterLocation(kit::adapterAt(adapterList, i)), b, d, f);
        if (b == bus && d == dev && f == function) return static_cast<int>(i);
    }
    return -1;
}

void IntelMAPI::OpenAdapterAt(std::uint8_t bus, std::uint8_t dev, std::uint8_t function) {
    int index = FindAdapterIndexAt(bus, dev, function);
    if (index < 0) {
        debugPrint(" Couldn't find the adapter\n");
        FreeList();
        throw ZunError("Could not find network Adapter through IntelMAPI", "", "");
    }
    currentAdapter = kit::adapterAt(adapterList, static_cast<std::uint32_t>(index));
    kit::Status status = kit::initializeAdapter(0xFF000000u, currentAdapter);
    if (status != 0) {
        debugPrint("Adpater couldn't initialize:- %s\n", Description(status).c_str());
        FreeList();
        throw ZunError("Could not initialize Network Adapter through IntelMAPI", Description(status), "");
    }
}

bool IntelMAPI::CollectAdaptersByPciIds(std::vector<NicLocation>& list) {
    if (!GenerateList()) return false;
    std::string key = device->vendorId + device->deviceId + device->subVendorId + device->subDeviceId;
    for (std::uint32_t i = 0; i < kit::adapterCount(adapterList); ++i) {
        kit::Adapter* adapter = kit::adapterAt(adapterList, i);
        std::uint16_t v, d, sv, s;
        kit::adapterPciIds(adapter, v, d, sv, s);
        std::string ids = formatString("%04X%04X%04X%04X", v, d, sv, s);
        debugPrint("PCI ID from API : %s, PCI ID from network device: %s\n", ids.c_str(), key.c_str());
        if (ids != key) continue;
        int bus, dev, function;
        Decode(kit::adapterLocation(adapter), bus, dev, function);
        list.push_back(NicLocation{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(dev),
                                   static_cast<std::uint8_t>(function), ""});
    }
    return true;
}

bool IntelMAPI::ListMatchingAdapters(std::vector<NicLocation>& list) {
    if (!CollectAdaptersByPciIds(list)) {
        debugPrint(" Couldn't get the adapterList\n");
        FreeList();
        throw ZunError("Could not find network Adapter through IntelMAPI", "", "");
    }
    return true;
}

void IntelMAPI::RunDiagnostics(std::uint16_t id, std::uint16_t* value) {
    std::memset(errorMessage, 0, sizeof errorMessage);
    try {
        if (!currentAdapter && (id == 0 || id == 2 || id == 4 || id == 6 || id == 7 || id == 9 || id == 12 || id == 17))
            throw ZunError("Could not find network Adapter through IntelMAPI", "", "");
        switch (id) {
            case 0: {
                std::uint32_t failedRegister = 0, failedValue = 0;
                CheckTest(kit::registerTest(currentAdapter, &failedRegister, &failedValue),
                          "Register Test Failed!- %s\nError Msg- %s \n", "Register test passed !\n",
                          "Intel NIC Register test failed");
                break;
            }
            case 2:
                CheckTest(kit::eepromTest(currentAdapter), "EEPROM Test Failed!- %s\nError Msg- %s \n",
                          "EEPROM test passed !\n", "Intel NIC EEPROM test failed");
                break;
            case 4:
                CheckTest(kit::interruptTest(currentAdapter), "Interrupt Test Failed!- %s\nError Msg- %s \n",
                          "Interrupt test passed !\n", "Intel NIC Interrupt test failed");
                break;
            case 6: {
                std::uint32_t result = 0;
                CheckTest(kit::testDispatcher(currentAdapter, nullptr, 0, 17, &result, nullptr, errorMessage),
                          "PHY Loopback Test Failed!- %s\nError Msg- %s \n", "PHY Loopback passed !\n",
                          "Intel NIC Loopback test failed");
                break;
            }
            case 7: {
                std::uint8_t counts[kit::packetCountRecordSize] = {};
                platform::writeLe32(counts, packets[0]);
                platform::writeLe32(counts + 4, packets[1]);
                platform::writeLe32(counts + 8, packets[2]);
                platform::writeLe32(counts + 16, packets[3]);
                CheckTest(kit::externalLoopbackTest(currentAdapter, counts, errorMessage, nullptr),
                          "Ext Loopback Test Failed!- %s\nError Msg- %s \n", "Ext Loopback passed !\n",
                          "Intel NIC Loopback test failed");
                break;
            }
            case 9:
                for (std::uint16_t i = 0; value && i < *value; ++i) {
                    for (bool on : {true, false}) {
                        kit::Status status = kit::toggleAdapterLed(currentAdapter, on);
                        if (status != 0) throw ZunError("NalToggleAdapterLed call failed", Description(status), "");
                        debugPrint(" NIC Server LEDs blinked successfuly!\n");
                        SleepMilliseconds(1000);
                    }
                }
                break;
            case 12: {
                std::uint32_t result = 0;
                CheckTest(kit::fifoTest(currentAdapter, &result), "FIFO Test Failed!- %s\nError Msg- %s \n",
                          "FIFO test passed !\n", "Intel NIC FIFO test failed");
                break;
            }
            case 17:
                SleepMilliseconds(10000);
                debugPrint(" On off test turning LED ON \n");
                if (kit::Status s = kit::toggleAdapterLed(currentAdapter, true))
                    throw ZunError("NalToggleAdapterLed call failed", Description(s), "");
                SleepMilliseconds(5000);
                debugPrint(" On off test turning LED OFF \n");
                if (kit::Status s = kit::toggleAdapterLed(currentAdapter, false))
                    throw ZunError("NalToggleAdapterLed call failed", Description(s), "");
                break;
            default: debugPrint("Unsupported IntelMAPI test \n"); break;
        }
    } catch (...) {
        FreeList();
        throw;
    }
}

int IntelMAPI::GetAdapterNumber() {
    int number = -1;
    try {
        Initialize();
        number = FindAdapterIndex();
        Uninitialize();
    } catch (const ZunError&) {
        number = -1;
    }
    if (number < 0) {
        debugPrint("Failed to get the AdapterNumber using Intel SDK. Try retrieving using bootutil tool\n");
        number = GetAdapterNumberFallback();
    }
    return number;
}

// The kit of this platform has no ROM combo version query.
std::string IntelMAPI::QueryRomComboVersion(int) { return ""; }

void IntelMAPI::UpdateRomComboVersion() {
    std::string version = QueryRomComboVersion(GetAdapterNumber());
    if (!version.empty()) device->romComboVersion = version;
}
