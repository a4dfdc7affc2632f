/*
 * Turns the system's Win32_PointingDevice objects into devices, describes them as XML and runs the
 * operator's pointer test on them. Discovery reads each object's properties, maps its interface
 * code to a description and an interrupt, and hands a filled device to the component. DoID later
 * writes those fields out, leaving out the empty ones, so an empty string is how a value that is
 * not known travels from the query to the document. The test itself reports success by returning
 * and every failure or cancel by throwing.
 */
#include "tc/mouse/device/mousedevice.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/mouse/pointer/pointerwindow.h"
#include "tc/mouse/pointer/usbmousecheck.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/wmiclass.h"

ZUN_REGISTER_PERSISTENT(MouseDevice);
ZUN_REGISTER_PERSISTENT(PointerTest);

void MouseDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void MouseDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    // Both directions walk these same two lists, with spareNumber between them. Their order is
    // therefore the stored format: moving, adding or removing an entry makes data saved earlier
    // read into the wrong members.
    std::string* before[] = {&irq, &emulate3Buttons, &deviceDriver, &mouseType, &spareText, &protocol};
    std::string* after[] = {&baudRate, &sampleRate, &resolution, &emulate3Timeout};
    if (storing) {
        optstream& out = stream.output();
        for (const std::string* text : before) out.writeString(*text);
        out.writeInt32(spareNumber);
        for (const std::string* text : after) out.writeString(*text);
        return;
    }
    iptstream& in = stream.input();
    for (std::string* text : before) in.readString(*text);
    // The stream is read as unsigned and cast back, which keeps the sign: -5 is stored as
    // 0xFFFFFFFB and becomes -5 again.
    spareNumber = static_cast<std::int32_t>(in.readUInt32());
    for (std::string* text : after) in.readString(*text);
}

void MouseDevice::DoID(XmlObject& element, bool catalogOnly) {
    element.setStringAttribute("category",
                               getLocalizedString("Input Devices") + "|" + getLocalizedString("Mouse"));
    element.setStringAttribute("caption", GetCaption());
    element.setStringAttribute("description", GetDescription());
    // The interrupt comes before the table's rows and only when it is known. Discovery sets it for
    // the PS/2 interface alone, so a USB mouse shows no irq property.
    if (!irq.empty()) {
        XmlObject property;
        property.setName("property");
        property.setStringAttribute("name", "irq");
        property.setStringAttribute("caption", getLocalizedString("IRQ Number"));
        property.setStringAttribute("value", irq);
        element.addChild(property);
    }
    // The value is held by reference, so the table must not outlive this device's members. The
    // order of the rows is the order of the properties in the element.
    const struct {
        const char* name;
        const char* caption;
        const std::string& value;
    } rows[] = {{"XEMU3", "Emulate 3 Buttons", emulate3Buttons}, {"XMousetype", "Protocol", protocol},
                {"Mousetype", "Type", mouseType},                 {"device", "device driver", deviceDriver},
                {"BaudRate", "Baud Rate", baudRate},              {"SampleRate", "Sample Rate", sampleRate},
                {"Resolution", "Resolution", resolution},         {"Emulate3Timeout", "Emulation Timeout", emulate3Timeout}};
    for (const auto& row : rows)
        if (!row.value.empty()) addProperty(element, row.name, getLocalizedString(row.caption), row.value);
    // The catalog offers the test in either state. An identification offers it only while
    // dvmIsOnline() is false.
    if (!dvmIsOnline() || catalogOnly) AddTestWithXml(new PointerTest(this), element);
}

namespace {

std::string textProperty(WmiClass& wmi, const char* name) {
    std::string value;
    // A failed read gives the empty text whatever the call may have left in value, so callers need
    // no error handling of their own.
    if (wmi.GetProperty(name, value) != WBEM_S_NO_ERROR) value.clear();
    return value;
}

// Zero stands both for a failed read and for a reported zero. The callers rely on this: a rate or
// resolution of 0 is left out, and an interface of 0 falls to the default text.
std::uint32_t numberProperty(WmiClass& wmi, const char* name) {
    std::uint32_t value = 0;
    if (wmi.GetProperty(name, value) != WBEM_S_NO_ERROR) value = 0;
    return value;
}

struct MouseInterface {
    std::string text, irq;
};

// Gives the text that becomes the device's description, and the interrupt where the interface
// implies one. Only code 4 does, with "12". A code without a case, such as 2 or 9, gives the
// translated "unknown" and no interrupt, so the device is still listed.
MouseInterface interfaceOf(std::uint32_t deviceInterface) {
    switch (deviceInterface) {
        case 3: return {getLocalizedString("Serial Mouse"), ""};
        case 4: return {getLocalizedString("PS/2 Mouse"), "12"};
        case 5: return {"Infrared", ""};
        case 6: return {"HIL", ""};
        case 7:
        case 160:
        case 161: return {getLocalizedString("BusMouse"), ""};
        case 8: return {"Apple Desktop Bus", ""};
        case 162: return {getLocalizedString("USB Mouse"), ""};
        default: return {getLocalizedString("unknown"), ""};
    }
}

const char* handednessText(std::uint32_t handedness) {
    switch (handedness) {
        case 1: return "Not Applicable";
        case 2: return "Right Handed";
        case 3: return "Left Handed";
        default: return "Other";
    }
}

// The Win32_PointingDevice names of the pointing types.
const char* pointingTypeText(std::uint32_t pointingType) {
    switch (pointingType) {
        case 3: return "Mouse";
        case 4: return "Track Ball";
        case 5: return "Track Point";
        case 6: return "Glide Point";
        case 8: return "Touch Screen";
        case 9: return "Mouse - Optical Sensor";
        default: return "Unknown";
    }
}

}  // namespace

std::string discoverPointingDevices(TestComponent& component) {
    WmiClass wmi("\\\\.\\root\\cimv2");
    // A query that fails adds no device and returns the same empty text as one that succeeds, so
    // the caller sees only an unchanged device list.
    if (wmi.ExecQuery("select * from Win32_PointingDevice") != 0) return "";
    while (wmi.Next() == 1) {
        const std::string deviceId = textProperty(wmi, "DeviceID"), description = textProperty(wmi, "Description"),
                          caption = textProperty(wmi, "Caption"), manufacturer = textProperty(wmi, "Manufacturer"),
                          infSection = textProperty(wmi, "InfSection"), status = textProperty(wmi, "Status"),
                          systemName = textProperty(wmi, "SystemName"),
                          hardwareType = textProperty(wmi, "HardwareType");
        std::string name = textProperty(wmi, "Name");
        const std::uint32_t sampleRate = numberProperty(wmi, "SampleRate"),
                            resolution = numberProperty(wmi, "Resolution"),
                            pointingType = numberProperty(wmi, "PointingType"),
                            handedness = numberProperty(wmi, "Handedness"),
                            buttons = numberProperty(wmi, "NumberOfButtons"),
                            deviceInterface = numberProperty(wmi, "DeviceInterface");
        const std::string baseName = "mouse";
        const MouseInterface kind = interfaceOf(deviceInterface);
        // The comparison is exact, letter case included, and only the name is replaced; the
        // caption keeps what the system reported. It comes before the dump and before mouseType is
        // set, so both show the replaced name.
        if (name == "USB Human Interface Device") name = "HID-compliant mouse";
        debugPrint("  device handle (xml): %s\n", baseName.c_str());
        debugPrint("    deviceID         : %s\n", deviceId.c_str());
        debugPrint("    description      : %s\n", description.c_str());
        debugPrint("    caption          : %s\n", caption.c_str());
        debugPrint("    name             : %s\n", name.c_str());
        debugPrint("    hardwareType     : %s\n", hardwareType.c_str());
        debugPrint("    manufacturer     : %s\n", manufacturer.c_str());
        debugPrint("    infSection       : %s\n", infSection.c_str());
        debugPrint("    handedness       : %s\n", handednessText(handedness));
        debugPrint("    pointingType     : %s\n", pointingTypeText(pointingType));
        debugPrint("    numberOfButtons  : %d\n", static_cast<int>(buttons));
        debugPrint("    status           : %s\n", status.c_str());
        debugPrint("    systemName       : %s\n", systemName.c_str());
        debugPrint("    sampleRate       : %dhz\n", static_cast<int>(sampleRate));
        debugPrint("    resolution       : %d\n", static_cast<int>(resolution));
        debugPrint("    deviceInterface  : %s\n", kind.text.c_str());
        // Every device is made with the same base name; the number in names such as mouse0 and
        // mouse1 is not given here.
        auto* mouse = new MouseDevice(baseName);
        mouse->SetCaption(caption);
        // The description shown is the kind of interface, such as "USB Mouse". The system's own
        // Description goes to the debug output only.
        mouse->SetDescription(kind.text);
        mouse->irq = kind.irq;
        // A zero leaves the member empty, and DoID then omits its property. A mouse with sample
        // rate 100 and resolution 0 shows SampleRate=100 and no Resolution.
        if (resolution != 0) mouse->resolution = formatString("%d", static_cast<int>(resolution));
        if (sampleRate != 0) mouse->sampleRate = formatString("%d", static_cast<int>(sampleRate));
        mouse->mouseType = name;
        mouse->deviceDriver = baseName;
        component.AddDevice(mouse);
    }
    return "";
}

PointerTest::PointerTest(Device* device) : Test("pointerTest", device) {
    caption = getLocalizedString("Mouse Pointer Test");
    description = getLocalizedString("Verifies that the mouse ball and buttons function properly");
    interactive = true;
    complete = true;
    singleThread = true;
    quick = true;
    fieldTest = true;
}

std::string PointerTest::ToXml() {
    // The base class's text is parsed again so that the parameter can be added as a child of the
    // test's element. AppendParameters is virtual, so a derived test can offer other parameters
    // without repeating this.
    XmlObject entry(Test::ToXml());
    AppendParameters(entry);
    return entry.toString();
}

void PointerTest::AppendParameters(XmlObject& entry) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", "checkUSBMouse");
    parameter.setStringAttribute("caption", getLocalizedString("Check USB Mouse"));
    parameter.setStringAttribute("description", getLocalizedString("Check USB Mouse"));
    parameter.setAttribute("type", "bool");
    // Agrees with the "0" that DoRun assumes when the command lacks the attribute, so the check is
    // off in both places.
    parameter.setAttribute("defaultValue", "0");
    entry.addChild(parameter);
}

bool PointerTest::DoRun(XmlObject& command) {
    // A cancel answers the question with nothing and closes the window: no step after it acts on that.
    const auto endIfCanceled = [this] {
        if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
    };
    if (command.getAttribute("checkUSBMouse", "0") == "1") {
        // The operator is asked once. The second look below then decides, so pressing OK with the
        // mouse still plugged in ends in the error, not in another question.
        if (isUSBMousePresent(osVersion)) {
            PromptButtons(getLocalizedString("USB Mouse is detected, Please unplug it."), getLocalizedString("OK"));
            endIfCanceled();
        }
        if (isUSBMousePresent(osVersion))
            throw ZunError("USB Mouse Detected",
                           formatLocalized("USB mouse exists, please unplug the USB Mouse  ErrorCode= %x", 0x72016u),
                           "");
    }
    const int result = runPointerWindow([this] { return IsCanceled(); });
    // Must come before the result is read: a window closed by a cancel usually has unfinished
    // targets and would otherwise be reported as a button failure.
    endIfCanceled();
    if (result == pointerBothDone) return true;
    // Only the two button failures are left here. The codes print in hexadecimal without a prefix,
    // so 0x72001 reads "errorCode=72001".
    const char* text = result == pointerLeftNotDone ? "left button failure, errorCode=%x" : "right button failure, errorCode=%x";
    throw ZunError("mouse movement not detected",
                   formatLocalized(text, result == pointerLeftNotDone ? 0x72001u : 0x72002u), "");
}
