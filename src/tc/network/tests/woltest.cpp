#include "tc/network/tests/woltest.h"

#include <cstring>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/network/machine_network.h"
#include "platform/network/socket.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/sockets/resolve.h"
#include "tc/network/tests/nettestsupport.h"

ZUN_REGISTER_PERSISTENT(NICWolTest);

namespace {

constexpr const char* stateFile = "nicstate.ini";
constexpr const char* acknowledgement = "OK for Wake Up!!!";
bool powerOffRequested = false;

std::string StateWord(std::size_t index) {
    std::string content;
    if (!platform::readFile(NICWolTest::StatePath(), content, platform::ownFileReadLimits())) return "";
    std::istringstream in(content);
    std::string word;
    for (std::size_t i = 0; i <= index; ++i)
        if (!(in >> word)) return "";
    return word.size() > 255 ? word.substr(0, 255) : word;
}

// The built-in hub (the segment's broadcast) is only the shape of the settings: a simulated machine's hub
// is its description's on loopback, a host's only the one the configuration names.
NicHubSettings HubSettings() {
    // The machine first: before it is installed its description's hub is not known.
    bool simulated = IsSimulatedAdapter();
    auto network = platform::machineNetwork();
    NicHubSettings settings;
    if (simulated && network) {
        settings.discoveryAddress = network->hubAddress;
        settings.discoveryPort = static_cast<std::uint16_t>(network->hubDiscoveryPort);
        settings.requestPort = static_cast<std::uint16_t>(network->hubRequestPort);
    }
    ConfiguredPeers configured = ConfiguredNetworkPeers();
    if (!configured.hub.empty()) {
        settings.discoveryAddress = configured.hub;
        if (configured.hubDiscoveryPort != 0) settings.discoveryPort = static_cast<std::uint16_t>(configured.hubDiscoveryPort);
        if (configured.hubRequestPort != 0) settings.requestPort = static_cast<std::uint16_t>(configured.hubRequestPort);
    } else if (!simulated) {
        ThrowNoTargetConfigured("the network hub");
    }
    return settings;
}

// The try that asked for the power-off ends not passed, as the state table says, with its own words.
ZunError PoweringOff(const std::string& mac) {
    return ZunError("Powering off for the wake-up",
                    "The NIC hub acknowledged the wake-up request for MAC=" + mac +
                        "; the state is PowerDown and the test passes on the run after the wake-up",
                    "");
}

}  // namespace

bool PowerOffRequested() { return powerOffRequested; }
void ResetPowerOffRequested() { powerOffRequested = false; }

NICWolTest::NICWolTest(NetworkDevice* owner) : Test("WOLTest", owner) {
    caption = getLocalizedString("Wake-On-LAN test");
    description = getLocalizedString("This test verifies NIC's remote wake up capability");
    requiresEquipment = quick = complete = true;
}

void NICWolTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string NICWolTest::StatePath() { return platform::joinPath(GetWriteDirectory(), stateFile); }
std::string NICWolTest::ReadState() { return StateWord(0); }
std::string NICWolTest::ReadStateMac() { return StateWord(1); }

bool NICWolTest::WriteState(const std::string& word, const std::string& macText) {
    std::string content = macText.empty() ? word : word + " " + macText;
    if (content.empty()) return false;
    return platform::writeFileAtomic(StatePath(), content, 0600, true);
}

void NICWolTest::SetMacAddress(const std::string& text) {
    mac = text;
    for (std::size_t index : {2, 4, 6, 8, 10})
        if (index < mac.size() && mac[index] == '-') mac.erase(index, 1);
}

void NICWolTest::BuildWakeRequest() {
    request = "OK for Wake Up??? MAC=" + mac + " Delay=5 Retry=5 Wait=30";
    if (request.size() > 511) request.resize(511);
}

bool NICWolTest::DoRun(XmlObject&) {
    const auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    // The machine is going down: no try of this process may find the note it just left.
    if (powerOffRequested) {
        SetRetries(GetCurrentTry() - 1);
        RecordError(PoweringOff(ReadStateMac()));
        return false;
    }
    SetMacAddress(adapter->macAddress);
    if (ReadState() == "PowerDown" && ReadStateMac() == mac) {
        if (!WriteState(" ")) throw ZunError("Could not read state", "", "");
        return true;
    }
    NicHubSettings settings = HubSettings();
    // Only a hub the configuration names is reachable from a host; the one that answers must be it.
    platform::NamedPeer named(platform::parseIpv4(settings.discoveryAddress));
    char hub[256] = {};
    if (!FindNicHub(hub, settings)) throw ZunError("WOL server not found", "", "");
    if (!WriteState("SendingRequest", mac)) throw ZunError("Could not write state", "", "");
    BuildWakeRequest();
    if (!SendWithAcknowledge(hub, settings.requestPort, request.c_str(), request.size(), acknowledgement,
                             std::strlen(acknowledgement), nicHubAcknowledgeWaitMs, [this] { return IsCanceled(); })) {
        // A cancel ends the wait for a silent hub at once: the run ends canceled, not failed.
        if (IsCanceled()) return false;
        throw ZunError("Could not send wake-up request", "", "");
    }
    if (!WriteState("PowerDown", mac)) throw ZunError("Could not write state", "", "");
    if (!PowerOffSystem()) throw ZunError("Could not shutdown system", "", "");
    powerOffRequested = true;
    SetRetries(GetCurrentTry() - 1);
    RecordError(PoweringOff(mac));
    return false;
}
