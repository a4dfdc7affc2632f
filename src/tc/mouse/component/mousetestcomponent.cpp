#include "tc/mouse/component/mousetestcomponent.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/mouse/device/mousedevice.h"
#include "vm/hardware/machinehardware.h"

ZUN_REGISTER_PERSISTENT(MouseTestComponent);
ZUN_DEFINE_TEST_COMPONENT(MouseTestComponent)

void MouseTestComponent::Assign(const Persistent& other) { assignSameClass(this, other); }

void MouseTestComponent::Initialize() {
    loadMessageCatalog("sdl");
    loadMessageCatalog("pointerbench");
}

std::string MouseTestComponent::Catalog() {
    XmlObject result;
    result.setName("catResult");
    MouseDevice prototype("mouse");
    prototype.SetCaption(getLocalizedString("Mouse"));
    result.addChild(XmlObject(prototype.Discover(true)));
    return result.toString();
}

std::string MouseTestComponent::ID() {
    DeleteDevices();
    vm::installMachineHardware();
    XmlObject result;
    result.setName("idResult");
    discoverPointingDevices(*this);
    for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
    return result.toString();
}
