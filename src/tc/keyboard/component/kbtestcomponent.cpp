#include "tc/keyboard/component/kbtestcomponent.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/input/keyboard_class.h"
#include "tc/keyboard/device/kbdevice.h"

ZUN_REGISTER_PERSISTENT(kbTestComponent);
ZUN_DEFINE_TEST_COMPONENT(kbTestComponent)

void kbTestComponent::Assign(const Persistent& other) { assignSameClass(this, other); }

void kbTestComponent::Initialize() {
    loadMessageCatalog("sdl");
    loadMessageCatalog("typingbench");
}

std::string kbTestComponent::Catalog() {
    XmlObject result;
    result.setName("catResult");
    kbDevice prototype("kbDevice");
    result.addChild(XmlObject(prototype.Discover(true)));
    return result.toString();
}

std::string kbTestComponent::ID() {
    DeleteDevices();
    XmlObject result;
    result.setName("idResult");
    enumerateKeyboards(*this);
    for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
    // A value of the description that does not read is named, not just absent.
    if (const auto input = platform::machineInputDescription()) addDamagedDescriptionErrors(result, input->keyboardDescriptionErrors);
    return result.toString();
}
