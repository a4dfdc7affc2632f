#include "tc/network/tests/pingtest.h"

#include <algorithm>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/network/socket.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/sockets/ping.h"
#include "tc/network/tests/nettestsupport.h"
#include "vm/hardware/dvm.h"

ZUN_REGISTER_PERSISTENT(NetCableTest);

namespace {

PingFunction pingFunction = tcf_ping;

}  // namespace

PingFunction SetPingFunction(PingFunction function) {
    PingFunction previous = pingFunction;
    pingFunction = function ? function : tcf_ping;
    return previous;
}

bool IsValidPingAddress(const std::string& text) {
    if (text == "0.0.0.0") return false;
    if (trimString(text).size() >= 16) return false;
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return std::count(text.begin(), text.end(), '.') == 3;
}

std::string DefaultPingTarget(const NetworkDevice& device) {
    if (!device.dhcpServer.empty()) return device.dhcpServer;
    if (!device.gateway.empty()) return device.gateway;
    if (!device.dns1.empty()) return device.dns1;
    return "0.0.0.0";
}

NetCableTest::NetCableTest(NetworkDevice* owner) : NetTimeoutTest("pingTest", owner, 5) {
    caption = getLocalizedString("Ping Test");
    description = getLocalizedString(
        "Pings the specified IP address four times in order to obtain minimum, maximum and average ping times.");
    fieldTest = true;
}

void NetCableTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string NetCableTest::ToXml() {
    const auto* adapter = GetDeviceAs<NetworkDevice>();
    std::vector<CatalogParameter> parameters{
        {"timeout", "Timeout", "Timeout period in seconds",
         {{"type", "int"}, {"min", "1"}, {"max", "30"}, {"defaultValue", "5"}}},
        {"remoteIP", "IP Address to Ping", "IP Address of a remote machine that can be pinged",
         {{"type", "string"}, {"defaultValue", adapter ? DefaultPingTarget(*adapter) : "0.0.0.0"}}}};
    if (dvmIsFactory() || (adapter && !adapter->dhcpServer.empty()))
        parameters.push_back({"dhcpPing", "Enable DHCP ping", "Pings the DHCP server",
                              {{"min", "0"}, {"max", "1"}, {"type", "bool"}, {"defaultValue", "0"}}});
    return AppendCatalogParameters(Test::ToXml(), parameters);
}

bool NetCableTest::DoRun(XmlObject& command) {
    const auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    // The machine first: whether the adapter is a host's decides which targets count.
    const bool simulated = IsSimulatedAdapter();
    timeout = LeadingNumber(command.getAttribute("timeout", "5"), 5);
    bool dhcp = trimString(command.getAttribute("dhcpPing", "0")) == "1";
    std::string target;
    if (dhcp) {
        // Asked for by name: the user chose the DHCP server as the target.
        target = adapter->dhcpServer;
    } else {
        target = command.getAttribute("remoteIP", "");
        if (target.empty()) target = ConfiguredNetworkPeers().pingTarget;
        // The adapter's own address would answer itself: the catalog's target stands in, on a simulated
        // machine only; a host's gateway, DHCP or DNS server is nobody's named target.
        if (target.empty()) {
            if (!simulated) ThrowNoTargetConfigured("remoteIP, dhcpPing or the network pingTarget");
            debugPrint("remote IP was not specified.  Setting target to the catalog's default.\n");
            target = DefaultPingTarget(*adapter);
        }
    }
    target = trimString(target);
    if (target.size() >= 2 && target.front() == '\'' && target.rfind('\'') == target.size() - 1) {
        debugPrint("removing quotation marks around IP address: %s\n", target.c_str());
        target = target.substr(1, target.size() - 2);
    }
    if (target.empty() || !IsValidPingAddress(target)) throw ZunError("IP address invalid", "IP Address:  " + target, "");
    std::uint32_t address = platform::parseIpv4(target);
    // On a host every target that reaches here was named; a simulated adapter's echo stays on loopback.
    platform::NamedPeer named(address);
    if (address != platform::noIpv4Address && !MayReach(address)) {
        debugPrint("%s may not be reached from this adapter\n", target.c_str());
        throw ZunError("Could not ping remote machine", "IP address:  " + target, "");
    }
    if (pingFunction(target.c_str(), adapter->ipAddress.c_str(), [this] { return IsCanceled(); }) > 0) return true;
    // A canceled ping ends the run canceled, not failed.
    if (IsCanceled()) return false;
    throw ZunError("Could not ping remote machine", "IP address:  " + target, "");
}
