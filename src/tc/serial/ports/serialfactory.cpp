/*
 * Finds the machine's legacy serial ports and reports them as XML. SerialTestComponent::ID empties
 * its device list, has SerialFactory fill it again from the hardware resource summary, and
 * collects what each device's Discover returns; Catalog does the same with one temporary sample
 * that never joins the list. The factory keeps a port only if its address is in
 * legacySerialAddresses and its place there is not the one GetVirtualPorts reports.
 */
#include "tc/serial/ports/serialfactory.h"

#include <new>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "platform/machine/machine_hardware.h"
#include "platform/serial/machine_serial.h"
#include "tc/serial/ports/serialdevice.h"
#include "vm/health/healthev.h"
#include "vm/osi/private/hwresio.h"

ZUN_REGISTER_PERSISTENT(SerialTestComponent);
ZUN_DEFINE_TEST_COMPONENT(SerialTestComponent)

void SerialTestComponent::Assign(const Persistent& other) { assignSameClass(this, other); }

void SerialTestComponent::Initialize() {
    debugPrint("Hello from SerialTestComponent::Initialize()\n");
    loadMessageCatalog("sdl");
    loadMessageCatalog("uartbench");
}

std::string SerialTestComponent::Catalog() {
    debugPrint("Hello from SerialTestComponent::Catalog()\n");
    XmlObject result;
    result.setName("catResult");
    // The sample is named "commPort1" and has no base address, so nothing here depends on the
    // ports present. It belongs to this method, which deletes it on both the normal and the
    // throwing path.
    SerialDevice* sample = SerialFactory::Instance().CreateSerialDevice(0, formatString("%s1", "commPort"));
    sample->SetCaption(getLocalizedString("Serial Port"));
    try {
        result.addChild(XmlObject(sample->Discover(true)));
    } catch (...) {
        delete sample;
        throw;
    }
    delete sample;
    return result.toString();
}

std::string SerialTestComponent::ID() {
    debugPrint("Hello from SerialTestComponent::ID()\n");
    // Cleared first so that a repeated ID does not list the ports of the previous run again.
    DeleteDevices();
    SerialFactory::Instance().FindSerialPorts(*this);
    XmlObject result;
    result.setName("idResult");
    for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
    // A port whose description does not read is named, not just absent.
    if (const auto hardware = platform::machineHardware())
        addDamagedDescriptionErrors(result, hardware->legacyDescriptionErrors());
    if (const auto serial = platform::machineSerial()) addDamagedDescriptionErrors(result, serial->descriptionErrors);
    return result.toString();
}

SerialFactory& SerialFactory::Instance() {
    // Held by the library itself: the host unloads it, and a heap copy would be left behind.
    static SerialFactory factory;
    return factory;
}

SerialDevice* SerialFactory::CreateSerialDevice(int32_t portNumber, const std::string& name) {
    // The catalog's sample keeps its name as given (commPort1): the unique-name rule is for found ports.
    const bool catalog = currentTestComponent && currentTestComponent->IsBuildingCatalog();
    // Without a current test component the name is made unique, as for a found port. The caller
    // receives the device and must delete it or hand it on.
    auto* device = new (std::nothrow) WinSerialDevice(portNumber, name, !catalog);
    if (!device) throw ZunError("Out of Memory", "", "");
    return device;
}

SerialDevice* SerialFactory::CreateSerialDevice() {
    auto* device = new (std::nothrow) WinSerialDevice();
    if (!device) throw ZunError("Out of Memory", "", "");
    return device;
}

void SerialFactory::FindSerialPorts(TestComponent& component) {
    const XmlObject summary(GetHardwareResourceSummary());
    for (const XmlObject* structure : summary.selectNodes("structure", "@#caption='COM'")) {
        const std::string caption = structure->getAttribute("caption", "");
        const std::size_t com = caption.find("COM");
        if (com == std::string::npos) continue;
        long number = 0;
        try {
            // The digit right after "COM" is the port number: a caption containing "COM2" gives 2
            // and the name "commPort2".
            number = parselong(caption.substr(com + 3, 1), 10);
        } catch (const std::exception&) {
            // "COM" at the end or before a letter names no port number.
            continue;
        }
        const std::string name = "commPort" + std::to_string(number);
        const XmlObject* io = structure->selectNode("property", "@class='IO'");
        if (!io) continue;
        const std::string value = io->getAttribute("value", "");
        // The base address is the text before the first "h-": "2F8h-2FFh" is cut to "2F8" and read
        // as 0x2F8. An entry without such a range is skipped.
        const std::size_t dash = value.find("h-");
        if (dash == std::string::npos) continue;
        int32_t address = 0;
        try {
            address = parselong(value.substr(0, dash), 16);
        } catch (const std::exception&) {
            // A range beyond 32 bits (or no number) is no legacy UART: the other ports are still found.
            continue;
        }
        debugPrint("Found serial port %s at address: %02x\n", name.c_str(), static_cast<unsigned>(address));
        // The result is an index into legacySerialAddresses, whose end is marked by 0. An index of
        // 1 leaves out the port at the table's second address, while -1 matches no index, so an
        // unreadable variable hides no port. A port whose address is not in the table is dropped
        // without an error.
        const int virtualPort = GetVirtualPorts();
        for (int i = 0; legacySerialAddresses[i] != 0; ++i)
            if (address == legacySerialAddresses[i] && i != virtualPort)
                AddSerialPort(component, static_cast<int32_t>(number), name, address);
    }
}

int SerialFactory::VirtualPortIndex(std::uint8_t value) {
    // The low three bits hold a one-based port, and 0 and 7 stand for none. For example 3 gives
    // index 2, and 0x0A is masked to 2 and gives index 1.
    if (value == 0 || value == 7) return -1;
    return (value & 0x07) - 1;
}

int SerialFactory::GetVirtualPorts() {
    debugPrint("Hello from SerialFactory::GetVirtualPorts()-inline\n");
    // Zeroed so that a reply too short to reach byte 10 leaves 0 there, which VirtualPortIndex
    // turns into -1. The length goes in as the buffer's capacity and is logged afterwards as the
    // actual count.
    std::uint8_t buffer[64] = {};
    std::uint32_t length = sizeof buffer;
    const char* name = "JXSBKT";
    debugPrint("EV Name=%s\n", name);
    debugPrint("Num of requested Bytes = %d\n", static_cast<int>(length));
    const bool read = ReadEvThroughIpmi(name, buffer, length);
    debugPrint("ret=%d, actual_bytes = %d \n", read ? 1 : 0, static_cast<int>(length));
    debugPrint("buffer[10]=0x%02hhx, length=%d\n", buffer[10], static_cast<int>(sizeof buffer));
    if (!read) {
        debugPrint("Failed to retrieve the EV through both Health driver and IPMI\n");
        return -1;
    }
    return VirtualPortIndex(buffer[10]);
}

void SerialFactory::AddSerialPort(TestComponent& component, int32_t portNumber, const std::string& name, int32_t address) {
    debugPrint("Hello from SerialFactory::AddSerialPort()-inline\n");
    SerialDevice* device = CreateSerialDevice(portNumber, name);
    debugPrint("calling FillDeviceInfo\n");
    // Filled before it is added, so the component never holds a device without its address.
    FillDeviceInfo(*device, portNumber, address);
    debugPrint("calling Devices.insert\n");
    component.AddDevice(device);
}

void SerialFactory::FillDeviceInfo(SerialDevice& device, int32_t portNumber, int32_t address) {
    device.SetCaption(formatString("%s %d", getLocalizedString("Serial Port").c_str(), portNumber));
    device.SetDescription(formatLocalized("(Address %Xh)", static_cast<unsigned>(address)));
    // This is what makes DoID report the address and attach tests outside a catalog, and what the
    // register path adds its offsets to. Port 1 at 0x3F8 is captioned "Serial Port 1" with the
    // description "(Address 3F8h)".
    device.SetBaseAddress(address);
}

void SerialFactory::FillUsbDeviceInfo(SerialDevice& device, int32_t portNumber, int32_t address, const std::string& path,
                                      const std::map<std::string, std::string>& identification) {
    device.SetCaption(formatString("%s %d", getLocalizedString("USB Port").c_str(), portNumber));
    // The number is decimal in the caption but hexadecimal here, so port 10 reads "USB Port 10"
    // and "(USBA)".
    device.SetDescription(formatLocalized("(USB%X)", static_cast<unsigned>(portNumber)));
    device.SetBaseAddress(address);
    // DoID shows the identification texts set below only when this path contains "ttyUSB" and an
    // address is set.
    device.SetDevicePath(path);
    // A key that is absent gives an empty text instead of an exception, so a partial
    // identification still fills the device.
    auto text = [&](const char* key) {
        auto it = identification.find(key);
        return it == identification.end() ? std::string() : it->second;
    };
    device.productIdentification = text("ProductIdentification");
    device.vendorIdentification = text("VendorIdentification");
    device.productSerialNumber = text("ProductSerialNumber");
    device.expanderFirmwareVersion = text("ExpanderFirmwareVersion");
    device.gSepVersion = text("gSEPLibraryVersion");
    device.expanderFirmwareBuild = text("ExpanderFirmwareBuildNumber");
    device.sdkVersion = text("SDKVersion");
    device.sdkBuild = text("SDKBuildNumber");
    device.espVersion = text("ESPVersion");
    device.espDate = text("Date");
    device.espModule = text("Module");
    device.espLocation = text("Location");
    device.espArbiter = text("Arbiter");
}
