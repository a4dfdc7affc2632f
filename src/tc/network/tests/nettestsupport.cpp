#include "tc/network/tests/nettestsupport.h"

#include <cctype>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/network/machine_network.h"
#include "platform/network/socket.h"
#include "tc/network/component/networkdevice.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machinehardware.h"

std::string AppendCatalogParameters(const std::string& entry, const std::vector<CatalogParameter>& parameters) {
    XmlObject element;
    element.parseXml(entry);
    for (const CatalogParameter& p : parameters) {
        XmlObject child;
        child.setName("parameter");
        child.setStringAttribute("name", p.name);
        child.setStringAttribute("caption", p.translateCaption ? getLocalizedString(p.caption) : std::string(p.caption));
        child.setStringAttribute("description", getLocalizedString(p.description));
        for (const auto& a : p.attributes) child.setStringAttribute(a.first, a.second);
        element.addChild(child);
    }
    return element.toString();
}

void NetTimeoutTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    if (storing)
        stream.output().writeInt32(timeout);
    else
        timeout = stream.input().readInt32();
}

int LeadingNumber(const std::string& text, int fallback) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return fallback;
    return std::atoi(text.c_str());
}

void SetInterfaceState(const NetworkDevice& device, bool up) {
    debugPrint("ifconfig %s %s\n", device.interfaceName.c_str(), up ? "up" : "down");
    // The result is not looked at, as the command's exit status never was.
    if (!platform::setAdapterInterfaceState(device.interfaceName, up))
        debugPrint("the interface %s was not changed\n", device.interfaceName.c_str());
}

InterfaceUpGuard::InterfaceUpGuard(const NetworkDevice& d) : device(d) {
    if (!device.interfaceUp) {
        SetInterfaceState(device, true);
        broughtUp = true;
    }
}

InterfaceUpGuard::~InterfaceUpGuard() { Release(); }

void InterfaceUpGuard::Release() {
    if (!broughtUp) return;
    broughtUp = false;
    SetInterfaceState(device, false);
}

bool IsSimulatedAdapter() {
    vm::installMachineHardware();
    auto network = platform::machineNetwork();
    return !network || !network->host;
}

bool MayReach(std::uint32_t address) {
    IsSimulatedAdapter();
    return platform::mayReachPeer(address);
}

namespace {

int PortOf(const XmlObject& element, const char* name) {
    std::string text = trimString(element.getAttribute(name, ""));
    if (text.empty() || text.size() > 5) return 0;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

ConfiguredPeers ConfiguredNetworkPeers() {
    ConfiguredPeers peers;
    dvmLoadDiagConfig();
    const XmlObject* element = dvmDiagConfig().selectNode("tc[@#name='nicbench']/network", "");
    if (!element) return peers;
    peers.hub = trimString(element->getAttribute("hub", ""));
    peers.hubDiscoveryPort = PortOf(*element, "hubDiscoveryPort");
    peers.hubRequestPort = PortOf(*element, "hubRequestPort");
    peers.server = trimString(element->getAttribute("server", ""));
    peers.serverPort = PortOf(*element, "serverPort");
    peers.pingTarget = trimString(element->getAttribute("pingTarget", ""));
    return peers;
}

void ThrowNoTargetConfigured(const std::string& setting) {
    debugPrint("no target configured: %s\n", setting.c_str());
    throw ZunError("No target configured",
                   "A host adapter sends only to a peer named by " + setting + "; nothing was sent", "");
}
