#include "tc/usb/tests/controllertests.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "platform/machine/device.h"
#include "tc/usb/component/usbdevices.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/rombuffer.h"
#include "vm/usb/usbhostcontroller.h"

ZUN_REGISTER_PERSISTENT(RootHubTest);
ZUN_REGISTER_PERSISTENT(SpeedTest);
ZUN_REGISTER_PERSISTENT(DescTest);

RootHubTest::RootHubTest(Device* device) : Test("rootHubTest", device) {
    caption = getLocalizedString("Root Hub Detect Test");
    description = getLocalizedString("Discovers the presence of a working root hub");
    fieldTest = true;
    quick = true;
    complete = true;
}

void RootHubTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool RootHubTest::DoRun(XmlObject&) {
    auto* usbDevice = GetDeviceAs<USBDevice>();
    if (!usbDevice) throw ZunError("No USB device associated with this USB test!", "", "");
    // The device's own controller answers, not whichever controller happens to be the first.
    if (usbDevice->OpenController()) return true;
    throw ZunError("Unable to detect root hub", "", "");
}

SpeedTest::SpeedTest(Device* device) : Test("speedTest", device) {
    caption = getLocalizedString("USB 2.0 Speed Test");
    description = getLocalizedString("Run speed check on USB 2.0 Bus");
    interactive = true;
    requiresEquipment = true;
    singleThread = true;
}

void SpeedTest::Assign(const Persistent& other) { assignSameClass(this, other); }

namespace {

// The first memory BAR's address (flag bits masked, a 64-bit BAR's upper half joined); I/O BARs hold
// port numbers, not memory, and are passed over. 0 when there is none.
std::uint64_t firstMemoryBar(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    for (std::uint8_t index = 4; index <= 9; ++index) {
        const std::uint32_t bar = dvmGetPciConfigDWORD(bus, device, function, index);
        if (bar == 0 || (bar & 1) != 0) continue;
        std::uint64_t address = bar & ~std::uint32_t{0xF};
        if ((bar & 0x6) == 0x4 && index < 9) {
            address |= static_cast<std::uint64_t>(dvmGetPciConfigDWORD(bus, device, function, ++index)) << 32;
        }
        if (address != 0) return address;
    }
    return 0;
}

// Characters of a UTF-8 text: every byte but a continuation byte starts one.
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

bool SpeedTest::DoRun(XmlObject&) {
    std::uint8_t block[12] = {};
    bool result = false;
    for (int bus = 0; bus <= 255; ++bus)
        for (int device = 0; device <= 31; ++device)
            for (int function = 0; function <= 7; ++function) {
                const auto b = static_cast<std::uint8_t>(bus), d = static_cast<std::uint8_t>(device),
                           f = static_cast<std::uint8_t>(function);
                if (dvmGetPciConfigBYTE(b, d, f, 0x0B) != 0x0C || dvmGetPciConfigBYTE(b, d, f, 0x0A) != 0x03 ||
                    dvmGetPciConfigBYTE(b, d, f, 0x09) != 0x20)
                    continue;
                const std::uint64_t base = firstMemoryBar(b, d, f);
                if (base == 0) continue;
                if (ReadPhysicalMemory(block, base + 0x40, sizeof block) != sizeof block) continue;
                std::uint8_t* end = std::find(block, block + sizeof block, std::uint8_t{0});
                if (std::find(block, end, std::uint8_t{0x35}) != end) result = true;
            }
    if (result) return true;
    throw ZunError("Speed test failure", "", "");
}

DescTest::DescTest(Device* device) : Test("descTest", device) {
    caption = getLocalizedString("USB Mouse Descriptor Test");
    description = getLocalizedString("Run a USB descriptor test with USB Mouse");
    interactive = true;
    requiresEquipment = true;
    quick = true;
    complete = true;
}

DescTest::DescTest(const DescTest& other) : Test(other), controller(other.controller), version(other.version) {}

void DescTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void DescTest::SetParameters() {
    controllerNumber.Init("usbCtrlnum", getLocalizedString("USB Controller Number"),
                          getLocalizedString("Input the num of controller the USB mouse plugged in"), 0, 0, 100);
    AddParameter(&controllerNumber);
    portNumber.Init("usbPortnum", getLocalizedString("USB Port Number"),
                    getLocalizedString("Input the num of port the USB mouse plugged in"), 0, 0, 100);
    AddParameter(&portNumber);
    numberOfMice.Init("usbLoopback", getLocalizedString("Number of Mice"),
                      getLocalizedString("Input the number of USB loopback"), 0, 0, 100);
    AddParameter(&numberOfMice);
    customPrompt.Init("custmprt", getLocalizedString("Custom Prompt"),
                      getLocalizedString("Custom Retry Prompt for Mouse Descriptor Test"), "0");
    AddParameter(&customPrompt);
    portCheck.Init("PortChk", getLocalizedString("PortChk"), getLocalizedString("PortChk"), false);
    AddParameter(&portCheck);
}

bool DescTest::DoRun(XmlObject&) {
    platform::getOsVersion(version, false);
    if (RunMouseDescTest()) return true;
    const std::string custom = customPrompt.GetValue();
    // Five characters, not five bytes: an accented prompt is no longer for being UTF-8.
    PromptButtons(characterCount(custom) > 5 ? custom : getLocalizedString("Please Plug in USB Mouse for testing"),
                  getLocalizedString("OK"));
    // A canceled question's empty answer reads as OK: a second look would fail a mouse nobody plugged in.
    if (IsCanceled()) return false;
    if (RunMouseDescTest()) return true;
    throw ZunError("USB Mouse failed to be detected", "USB Mouse failed to be detected", "");
}

bool DescTest::RunMouseDescTest() {
    const bool checkPort = portCheck.GetValue();
    const int controllerWanted = controllerNumber.GetValue(), portWanted = portNumber.GetValue(),
              mice = numberOfMice.GetValue();
    const platform::OsVersionInfo gated = platform::gatedOsVersion(version);
    if (gated.platformId != 2 || gated.major != 5) return false;
    auto walker = std::make_unique<USBHostController>();
    controller = walker.get();
    walker->ExpectedControllerNumber = static_cast<std::uint8_t>(controllerWanted);
    walker->ExpectedMousePort = static_cast<std::uint8_t>(portWanted);
    debugPrint("DescTest::RunMouseDescTest() USBContrlerNum  = %d\n", controllerWanted);
    debugPrint("DescTest::RunMouseDescTest() USBMousePortNum = %d\n", portWanted);
    auto walk = [&](USBHostController::Handle handle, int index) {
        walker->InitUSBHostController(std::move(handle), index);
        if (walker->IsOpen()) walker->EnumerateDevices(true, false);
        // The controller's handle is let go before the next one opens.
        walker->InitUSBHostController(nullptr, index);
    };
    for (int index = 0; index < 16; ++index)
        if (USBHostController::Handle handle = walker->GetEHCIHandle(index)) walk(std::move(handle), index);
    if (gated.minor == 0)
        for (int index = 0; index < 16; ++index)
            if (USBHostController::Handle handle = walker->GetUSBHostControllerHandle(index)) walk(std::move(handle), index);
    const bool result = checkPort ? walker->MouseOnExpectedPort
                                  : walker->MouseTally != 0 && (mice == 0 || mice == walker->MouseTally);
    controller = nullptr;
    return result;
}
