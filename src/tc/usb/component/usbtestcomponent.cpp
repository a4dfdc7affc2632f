#include "tc/usb/component/usbtestcomponent.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/usb/machine_usb.h"
#include "tc/usb/component/usbdevices.h"
#include "tc/usb/component/usbdiscovery.h"

ZUN_REGISTER_PERSISTENT(USBTestComponent);
ZUN_DEFINE_TEST_COMPONENT(USBTestComponent)

void USBTestComponent::Assign(const Persistent& other) { assignSameClass(this, other); }

void USBTestComponent::Initialize() {
    loadMessageCatalog("sdl");
    loadMessageCatalog("portbench");
}

std::string USBTestComponent::Catalog() {
    XmlObject result;
    result.setName("catResult");
    // The prototype is paired with no table entry: it lists what any controller offers.
    USBDevice prototype("usbDevice");
    result.addChild(XmlObject(prototype.Discover(true)));
    return result.toString();
}

std::string USBTestComponent::ID() {
    FindUSBControllers(*this);
    XmlObject result;
    result.setName("idResult");
    for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
    // A device left out for its damaged description (a descriptors file that does not read) is named.
    if (const auto usb = platform::machineUsb())
        addDamagedDescriptionErrors(result, usb->descriptionErrors);
    return result.toString();
}

std::vector<std::string> USBTestComponent::DeviceUnits(Device*) { return {platform::usbDriveKeysUnit}; }
