/*
 * Answers the component's two queries with XML. The catalog describes one prototype device, while
 * the identification throws away the previous device list, fills it again from the system and
 * describes each entry.
 */
#include "tc/mouse/component/mousetestcomponent.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/input/keyboard_class.h"
#include "tc/mouse/device/mousedevice.h"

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
    // Discovery only adds to the list, so it is emptied first; otherwise a second ID would report
    // the earlier devices again beside the new ones.
    DeleteDevices();
    XmlObject result;
    result.setName("idResult");
    discoverPointingDevices(*this);
    for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
    // A value of the description that does not read is named, not just absent.
    if (const auto input = platform::machineInputDescription()) addDamagedDescriptionErrors(result, input->pointingDescriptionErrors);
    return result.toString();
}
