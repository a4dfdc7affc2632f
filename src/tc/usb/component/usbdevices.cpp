/*
 * Turns the hub and port tables filled by the USB walk into the properties a device shows when it
 * is identified. A controller device looks up its hub entry and also creates its tests, while both
 * port classes share one routine that looks up a port entry. The tables are process-wide state,
 * and a device holds only indexes into them, so discovery has to fill the tables and pair the
 * devices before identification. Without a paired entry, the properties drawn from the tables are
 * left out. How a controller was reached is the only part stored with the device, so that it can
 * be opened again later.
 */
#include "tc/usb/component/usbdevices.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "platform/machine/byte_order.h"
#include "platform/usb/usb_layout.h"
#include "tc/usb/component/usbdiscovery.h"
#include "tc/usb/factory/factorytests.h"
#include "tc/usb/factory/filewritecomparetest.h"
#include "tc/usb/tests/controllertests.h"
#include "vm/hardware/dvm.h"
#include "vm/usb/usbhostcontroller.h"

// USBDeviceSub has no entry here because it inherits USBDevice's class name and Clone.
ZUN_REGISTER_PERSISTENT(USBDevice);
ZUN_REGISTER_PERSISTENT(USBDeviceRootHub);

namespace {

// The entry at that index of a 50-entry table, or null: a device paired with no entry gets nothing
// from the tables.
const usbwalk::TableEntry* entryAt(const std::array<usbwalk::TableEntry, usbwalk::maxRecords>& table, int index,
                                   std::int32_t filled) {
    // The index must lie within the array and also below the count filled so far: with 3 filled, 0
    // to 2 give an entry, while 3 and the unpaired -1 give null. The result points into the table
    // itself.
    if (index < 0 || index >= usbwalk::maxRecords || index >= filled) return nullptr;
    return &table[static_cast<std::size_t>(index)];
}

std::string category() {
    return getLocalizedString("Communication") + "|" + getLocalizedString("USB Controller(s)");
}

}  // namespace

// Called from a constructor, Initialize() resolves to USBDevice's own version, even while a
// derived device is being built.
USBDevice::USBDevice(const std::string& name) : Device(name, true) { Initialize(); }

// number, hubEntry and portEntry are not listed, so they take their defaults 0, -1 and -1. A copy
// of a device paired with entry 2 therefore finds no table entry until it is paired again.
USBDevice::USBDevice(const USBDevice& other)
    : Device(other), wide(other.wide), byte(other.byte), marker(other.marker), controllerVia(other.controllerVia),
      controllerIndex(other.controllerIndex) {
    for (int i = 0; i < 4; ++i) flags[i] = other.flags[i];
}

void USBDevice::Assign(const Persistent& other) { assignSameClass(this, other); }
void USBDeviceRootHub::Assign(const Persistent& other) { assignSameClass(this, other); }

// The Device fields come first, then the two integers; writing and reading must keep the same
// order.
void USBDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
    Device::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeInt32(static_cast<std::int32_t>(controllerVia));
        stream.output().writeInt32(controllerIndex);
        return;
    }
    // A version 0 stream ends after the Device fields, so reading on would take bytes that are not
    // this device's. The controller fields then keep their present values.
    if (version < 1) return;
    const std::int32_t via = stream.input().readInt32();
    controllerIndex = stream.input().readInt32();
    // Numbers other than 1 and 2 become None instead of being cast, so OpenController() answers
    // false for them.
    controllerVia = via == 1 ? ControllerVia::InterfaceList : via == 2 ? ControllerVia::LegacyName : ControllerVia::None;
}

// The index means something only together with the way the controller was reached, since each way
// passes it to a different open function. Nothing keeps the opened object; only whether there was
// one is returned.
bool USBDevice::OpenController() const {
    switch (controllerVia) {
        case ControllerVia::InterfaceList: return OpenControllerInterface(controllerIndex) != nullptr;
        case ControllerVia::LegacyName: return OpenLegacyController(controllerIndex) != nullptr;
        case ControllerVia::None: break;
    }
    return false;
}

// Clears the flags alone, so the table pairing and the controller fields survive a call.
void USBDevice::Initialize() {
    for (std::uint8_t& f : flags) f = 0;
}

void USBDevice::DoID(XmlObject& element, bool catalogOnly) {
    debugPrint("USBDevice::DoID() counter =%d\n", hubEntry);
    element.setStringAttribute("category", category());
    const usbwalk::Tables& t = usbwalk::tables();
    const usbwalk::TableEntry* entry = entryAt(t.hubs, hubEntry, t.HubEnumCounter);
    // An unpaired device outside the catalog gets neither property.
    if (!entry && catalogOnly) {
        // The catalog's prototype reads as a fresh process's first entry, still empty: hub 1, no ports.
        addIntProperty(element, "HubNumber", getLocalizedString("Hub Number"), 1);
        addIntProperty(element, "PortTotal", getLocalizedString("Total Number of Ports"), 0);
    }
    if (entry) {
        // Entries count from 0 and hub numbers from 1, so entry 0 is shown as hub 1.
        addIntProperty(element, "HubNumber", getLocalizedString("Hub Number"), hubEntry + 1);
        addIntProperty(element, "PortTotal", getLocalizedString("Total Number of Ports"),
                       static_cast<std::int32_t>(entry->record.word(usbwalk::recNumberOfPorts)));
        struct Kind {
            std::uint32_t type;
            const char* version;
            const char* speed;
            const char* total;
            std::int32_t ports;
        };
        // Built on each call, so the port totals are those at the time of identification.
        const Kind kinds[] = {
            {1, "1.10", "12  Mbit/s", "Total Number of USB 1.1 Ports", usbTotals().usb11},
            {2, "2.00", "480 MBit/s", "Total Number of USB 2.0 Ports", usbTotals().usb20},
            {3, "3.00", "5000 MBit/s", "Total Number of USB 3.0 Ports", usbTotals().usb30},
        };
        const std::uint32_t type = entry->record.word(usbwalk::recHubType);
        for (const Kind& k : kinds) {
            // A hub type other than 1, 2 or 3 matches no row and adds neither type nor speed.
            if (k.type != type) continue;
            addProperty(element, "TypeInfo", getLocalizedString("USB Type"), getLocalizedString(k.version));
            addProperty(element, "SpeedInfo", getLocalizedString("USB Speed"), getLocalizedString(k.speed));
            if (dvmIsFactory())
                addProperty(element, k.total, getLocalizedString(k.total), formatString("%d", k.ports));
        }
    }
    if (catalogOnly) {
        element.setStringAttribute("caption", getLocalizedString("USB Device"));
        element.setStringAttribute("description", getLocalizedString("USB Device"));
    }
    // Registers the test with the device and puts its XML under the element, so the identification
    // lists what can be run.
    auto add = [&](Test* test) {
        AddTest(test);
        element.addChild(XmlObject(test->ToXml()));
    };
    add(new RootHubTest(this));
    add(new DescTest(this));
    if (dvmIsFactory()) {
        add(new usbLoopbackTest(this));
        add(new FileWriteCompareTest(this));
        AddTestWithXml(new usbTesterEnableTest(this), element);
        AddTestWithXml(new usbTesterDisableTest(this), element);
    }
}

void USBDevice::AddUsbTypeProperties(XmlObject& element) {
    const usbwalk::Tables& t = usbwalk::tables();
    const usbwalk::TableEntry* entry = entryAt(t.ports, portEntry, t.PortEnumCounter);
    if (!entry) return;
    const std::uint8_t* descriptor = entry->record.connectionInfo() + usb::connectionDeviceDescriptor;
    // USB descriptors are little-endian: the bytes 00 02 read as 0x0200, version 2.00.
    const std::uint16_t bcdUsb = platform::readLe16(descriptor + usb::deviceBcdUsb);
    const std::uint8_t packet = descriptor[usb::deviceMaxPacketSize0];
    struct Row {
        std::uint16_t bcd;
        const char* type;
        const char* slow;  // bMaxPacketSize0 8
        const char* fast;  // 64
    };
    const Row rows[] = {
        {0x0100, "1.00", "1.5 Mbit/s", "12  Mbit/s"},  {0x0110, "1.10", "1.5 Mbit/s", "12  Mbit/s"},
        {0x0200, "2.00", "12  Mbit/s", "480 MBit/s"},  {0x0210, "2.10", "12  Mbit/s", "480 MBit/s"},
        {0x0300, "3.00", "5000 MBit/s", "5000 MBit/s"},
    };
    for (const Row& r : rows) {
        // Versions must match exactly; 0x0201 would add no properties.
        if (r.bcd != bcdUsb) continue;
        addProperty(element, "TypeInfo", getLocalizedString("USB Type"), getLocalizedString(r.type));
        // The speed is inferred from the packet size of endpoint 0: for 2.00, 64 gives "480
        // MBit/s", 8 gives "12  Mbit/s", and 32 gives a type but no speed. Version 3.00 skips the
        // size, because such devices report it as an exponent, 9 for 512 bytes.
        const char* speed = r.bcd == 0x0300 ? r.fast : packet == 8 ? r.slow : packet == 64 ? r.fast : nullptr;
        if (speed) addProperty(element, "SpeedInfo", getLocalizedString("USB Speed"), getLocalizedString(speed));
    }
}

// Expects the caption and description to be set on the element already, since the factory branch
// reads the port's state out of them. That branch has to run before the catalog texts replace both
// at the end.
void USBDevice::PortDoID(XmlObject& element, bool catalogOnly, bool sub) {
    const usbwalk::Tables& t = usbwalk::tables();
    const usbwalk::TableEntry* entry = entryAt(t.ports, portEntry, t.PortEnumCounter);
    debugPrint("USBDeviceRootHub::DoID() B Device Connected =%d\n", entry ? entry->record.connected() : 0);
    if (dvmIsFactory()) {
        const std::string caption = element.getAttribute("caption", "");
        const std::size_t location = caption.find("PORT");
        debugPrint("Location = %d\n", location == std::string::npos ? -1 : static_cast<int>(location));
        debugPrint("RDHString = %s\n", caption.c_str());
        // The caption must have something in front of "PORT"; one that starts with it is left as
        // it is.
        if (location != std::string::npos && location > 0) {
            const std::string description = element.getAttribute("description", "");
            const std::size_t notAt = description.find("Not");
            debugPrint("NewLocation = %d\n", notAt == std::string::npos ? -1 : static_cast<int>(notAt));
            // On a root hub's port, a description without "Not" after its start is taken as the
            // name of a connected device. "USB Mouse" becomes the DeviceType, and the description
            // turns into the general port text. With "Not" further in, nothing is changed.
            if (!sub && (notAt == std::string::npos || notAt == 0)) {
                debugPrint("Decode for Device On Port\n");
                debugPrint("DeviceString = %s %s\n", caption.c_str(), description.c_str());
                addProperty(element, "DeviceConnected", "DeviceConnected", getLocalizedString("Yes"));
                addProperty(element, "DeviceType", "DeviceType", description);
                element.setStringAttribute("description", getLocalizedString("USB Port"));
            } else if (sub) {
                debugPrint("DeviceString = %s\n", description.c_str());
                // An external hub's port is rewritten only when it is empty; a connected one keeps
                // its description and gets no DeviceConnected property.
                if (notAt != std::string::npos && notAt > 0) {
                    addProperty(element, "DeviceConnected", "DeviceConnected", "No");
                    element.setStringAttribute("description", "USB Port");
                }
            }
        }
    }
    element.setStringAttribute("category", category());
    AddUsbTypeProperties(element);
    // The value is the connected device's address, while the caption names the controller's hub:
    // with hub entry 0 and address 3, the untranslated caption is "Hub Number 1 portNum" and the
    // value 3.
    if (!dvmIsFactory() && entry)
        addIntProperty(element, "portNum",
                       formatString("%s %d %s", getLocalizedString("Hub Number").c_str(), HubEntry() + 1, "portNum"),
                       static_cast<std::int32_t>(entry->record.word(usbwalk::recDeviceAddress)));
    if (catalogOnly) {
        element.setStringAttribute("caption", getLocalizedString("USB Device"));
        element.setStringAttribute("description", getLocalizedString("USB Device"));
    }
}

void USBDeviceRootHub::DoID(XmlObject& element, bool catalogOnly) { PortDoID(element, catalogOnly, false); }

void USBDeviceSub::DoID(XmlObject& element, bool catalogOnly) {
    debugPrint("USBDeviceSub::DoID()\n");
    PortDoID(element, catalogOnly, true);
}
