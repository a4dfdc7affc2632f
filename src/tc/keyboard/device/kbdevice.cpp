#include "tc/keyboard/device/kbdevice.h"

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/input/keyboard_class.h"
#include "tc/framework/run/test.h"
#include "tc/keyboard/device/keyboardtests.h"
#include "tc/keyboard/leds/kbcontrol.h"
#include "tc/keyboard/leds/ledtest.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/wmiclass.h"

ZUN_REGISTER_PERSISTENT(kbDevice);

void kbDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void kbDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    std::string* texts[] = {&portAddress, &irq,          &vendor,       &device,      &type,
                            &speed,       &delay,        &spareText[0], &spareText[1], &spareText[2]};
    if (storing) {
        optstream& out = stream.output();
        for (const std::string* text : texts) out.writeString(*text);
        out.writeInt32(vendorDeviceFlag);
        out.writeInt32(spareValue);
        out.writeBool(spareFlag);
        out.writeString(devicePath);
        out.writeInt32(spareValue2);
        return;
    }
    iptstream& in = stream.input();
    for (std::string* text : texts) in.readString(*text);
    vendorDeviceFlag = in.readInt32();
    spareValue = in.readInt32();
    spareFlag = in.readBool();
    in.readString(devicePath);
    spareValue2 = in.readInt32();
}

namespace {

// The LEDs a host killed in a run kept are put back, unless a live run holds the keyboard (its LEDs are
// that run's to give back): otherwise they stay lit through every identification until the next LED run.
void putBackLedsAKilledRunLeft(kbDevice& keyboard) {
    const std::string kept = keptIndicatorsFile(keyboard.devicePath);
    if (kept.empty() || !platform::fileExists(kept)) return;
    DeviceHold hold;
    if (!TakeDeviceUnits(hold, {&keyboard})) return;
    kbControl control(keyboard.devicePath);
    // Puts back what was kept and takes it as found, which restore() then shows and unkeeps.
    kbSavedIndicators saved(control);
    saved.restore();
}

}  // namespace

void kbDevice::DoID(XmlObject& element, bool catalogOnly) {
    if (!catalogOnly) putBackLedsAKilledRunLeft(*this);
    SetCaption(getLocalizedString("Keyboard"));
    element.setStringAttribute("category", getLocalizedString("Input Devices") + "|" + GetCaption());
    if (catalogOnly) {
        element.setStringAttribute("caption", GetCaption());
        element.setStringAttribute("description", GetCaption());
    }
    if (!portAddress.empty()) {
        // Kind 3: technical details (1 would mark them logical).
        addProperty(element, "portAddress", getLocalizedString("Port Address"), portAddress, 3);
        addProperty(element, "IRQ", "IRQ", irq, 3);
    }
    AddProperties(element);
    Test* last = new LEDTest(this);
    AddTestWithXml(last, element);
    if (!dvmIsOnline() || catalogOnly) {
        last = new KeypressTest(this);
        AddTestWithXml(last, element);
    }
    AddFactoryTests(element, last);
}

void kbDevice::AddProperties(XmlObject& element) {
    if (vendorDeviceFlag == 1) {
        addProperty(element, "Vendor", getLocalizedString("Vendor"), vendor);
        addProperty(element, "Device", getLocalizedString("Device"), device);
    }
    if (!type.empty()) addProperty(element, "Type", getLocalizedString("Type"), type);
    addProperty(element, "Speed", getLocalizedString("Speed"), speed);
    addProperty(element, "Delay", getLocalizedString("Delay"), delay);
}

void kbDevice::AddFactoryTests(XmlObject& element, Test*) {
    if (dvmIsFactory()) AddTestWithXml(new KeyboardFullTest(this), element);
}

namespace {

std::string textProperty(WmiClass& wmi, const char* name) {
    std::string value;
    if (wmi.GetProperty(name, value) != WBEM_S_NO_ERROR) value.clear();
    return value;
}

}  // namespace

std::string enumerateKeyboards(TestComponent& component) {
    WmiClass wmi("\\\\.\\root\\cimv2");
    std::uint32_t speedSetting = 30;
    if (!platform::systemParametersInfoA(platform::SPI_GETKEYBOARDSPEED, 0, &speedSetting, 0)) {
        debugPrint("unable to read SPI_GETKEYBOARDSPEED getlasterror:%d\n",
                   static_cast<int>(platform::lastInputError()));
        speedSetting = 30;
    }
    std::uint32_t delaySetting = 0;
    int delayMs = 0;
    if (platform::systemParametersInfoA(platform::SPI_GETKEYBOARDDELAY, 0, &delaySetting, 0))
        delayMs = (static_cast<int>(delaySetting) + 1) * 250;
    else
        debugPrint("unable to read SPI_GETKEYBOARDDELAY getlasterror:%d\n",
                   static_cast<int>(platform::lastInputError()));
    const std::string speed = formatString("%d", static_cast<int>(speedSetting));
    const std::string delay = formatString("%d ms", delayMs);
    if (wmi.ExecQuery("select * from Win32_Keyboard") != 0) return "";
    for (int n = 1; wmi.Next() == 1; ++n) {
        const std::string name = formatString("kbDevice%d", n);
        const std::string deviceId = textProperty(wmi, "DeviceID");
        const std::string description = textProperty(wmi, "Description");
        debugPrint("Debug infor for %s\n", name.c_str());
        debugPrint("Caption     : %s\n", textProperty(wmi, "Caption").c_str());
        debugPrint("Description : %s\n", description.c_str());
        debugPrint("DeviceID    : %s\n", deviceId.c_str());
        debugPrint("Manufacturer: %s\n", textProperty(wmi, "Manufacturer").c_str());
        debugPrint("Name        : %s\n", textProperty(wmi, "Name").c_str());
        debugPrint("Status      : %s\n", textProperty(wmi, "Status").c_str());
        auto* keyboard = new kbDevice(name);
        keyboard->SetCaption(getLocalizedString("Keyboard"));
        if (description.find("PS/2") != std::string::npos) {
            keyboard->SetDescription(getLocalizedString("PS/2 Keyboard"));
        } else if (description.find("USB") != std::string::npos) {
            keyboard->SetDescription(getLocalizedString("USB Keyboard"));
        } else {
            debugPrint("WARNING: Unknown keyboard device type\n");
            keyboard->SetDescription(getLocalizedString("Unknown"));
        }
        keyboard->type = description;
        // The keyboards' class devices are numbered in the order the system lists the keyboards.
        keyboard->devicePath = platform::keyboardClassDeviceName(static_cast<unsigned>(n - 1));
        keyboard->speed = speed;
        keyboard->delay = delay;
        component.AddDevice(keyboard);
    }
    return "";
}
