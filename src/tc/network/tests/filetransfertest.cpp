#include "tc/network/tests/filetransfertest.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/network/machine_network.h"
#include "platform/network/socket.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/network/adapters/networkadapters.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/sockets/httpclient.h"
#include "tc/network/tests/nettestsupport.h"

ZUN_REGISTER_PERSISTENT(NetFileTransferTest);

NetFileTransferTest::NetFileTransferTest(NetworkDevice* owner) : NetTimeoutTest("FileTransferTest", owner, 5) {
    caption = getLocalizedString("File Transfer Test");
    description = getLocalizedString("The test transfers a binary file through the NIC/LOM and verifies the results");
    requiresEquipment = quick = complete = true;
    debugPrint("NetFileTransferTest created\n");
}

void NetFileTransferTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string NetFileTransferTest::ToXml() {
    return AppendCatalogParameters(
        Test::ToXml(),
        {{"serverIPAddress", "Server IP address", "IP address of the server connecting to the device",
          {{"type", "string"}, {"defaultValue", "10.1.1.10"}}},
         {"dataFilePath", "Data File Path", "Full Internet file path from root",
          {{"type", "string"}, {"defaultValue", "/fileshare/SSO.DAT"}}},
         {"crcFilePath", "Data File Path", "Full Internet file path from root",
          {{"type", "string"}, {"defaultValue", "/fileshare/SSO.CRC.TXT"}}},
         {"timeout", "Timeout", "Timeout period in seconds",
          {{"type", "int"}, {"min", "1"}, {"max", "30"}, {"defaultValue", "5"}}}});
}

bool NetFileTransferTest::DoRun(XmlObject& command) {
    const auto* adapter = GetDeviceAs<NetworkDevice>();
    if (!adapter) throw ZunError("No network device", name, "");
    // The machine first: which adapter this is decides every setting below.
    bool simulated = IsSimulatedAdapter();
    auto network = platform::machineNetwork();
    std::uint32_t speed = QueryLinkSpeedMbps(*adapter);
    TransferSettings settings;
    ConfiguredPeers configured = ConfiguredNetworkPeers();
    // The command's server, else the configuration's; a simulated adapter falls back on its description's
    // server on loopback, a host adapter on none (the catalog's 10.1.1.10 is sent only when named).
    std::string server = command.getAttribute("serverIPAddress", configured.server);
    if (server.empty() && simulated && network) server = network->serverAddress;
    if (server.empty()) ThrowNoTargetConfigured("serverIPAddress or the network server");
    std::string dataFile = command.getAttribute("dataFilePath", "/fileshare/SSO.DAT");
    std::string crcFile = command.getAttribute("crcFilePath", "/fileshare/SSO.CRC.TXT");
    timeout = LeadingNumber(command.getAttribute("timeout", "5"), 5);
    if (configured.serverPort != 0) settings.port = static_cast<std::uint16_t>(configured.serverPort);
    else if (simulated && network) settings.port = static_cast<std::uint16_t>(network->serverPort);
    // A silent server must not hold the test: every receive waits the time-out.
    settings.timeoutSeconds = timeout;
    settings.workDirectory = GetWriteDirectory();
    settings.canceled = [this] { return IsCanceled(); };
    std::uint32_t address = platform::parseIpv4(server);
    platform::NamedPeer named(address);
    // 0.0.0.0 names no server: the client refuses it as a bad address before any connection.
    if (address != platform::noIpv4Address && address != 0 && !MayReach(address)) {
        debugPrint("%s may not be reached from this adapter\n", server.c_str());
        throw ZunError("Error connecting to server", ":" + server, "");
    }
    try {
        TransferFile(dataFile, crcFile, server, static_cast<std::int32_t>(speed), settings);
    } catch (const ZunError&) {
        // A canceled transfer ends the run canceled, not failed.
        if (IsCanceled()) return false;
        throw;
    }
    return true;
}
