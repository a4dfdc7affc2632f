// The network component: the agent's catalog and identification jobs run it through the test-component
// host on the default machine, outside and in factory. Outside factory the build's own agent runs; factory
// mode is read from the installation's own configuration by the component's host, so the factory cases
// run in a copy of the installation.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sstream>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const networkEntry = "<tc name=\"libnicbench.so\" load=\"1\"/>";

class NetworkSandbox : public JobSandbox {
 public:
  explicit NetworkSandbox(const std::string& name) : JobSandbox(name, componentConfig(networkEntry), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // A copy of the installation whose configuration names the factory.
  struct Factory {};
  NetworkSandbox(const std::string& name, Factory)
      : JobSandbox(name, componentConfig(std::string(networkEntry) + "<factory/>"), InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  std::pair<xml::XmlDocument, xml::XmlDocument> runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return {status, result(id)};
  }
};

std::string valueOf(xml::XmlElement* device, const std::string& name) {
  xml::XmlElement* property = device->selectFirst("property[@name='" + name + "']");
  return property ? property->getAttribute("value") : std::string("(none)");
}

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

TEST(NetworkComponent, TheCatalogGivesOneDeviceEthWithItsTestsInTableOrder) {
  NetworkSandbox sandbox("niccat");
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libnicbench.so']");
  ASSERT_NE(catalog, nullptr) << reply.toString();
  std::vector<xml::XmlElement*> devices = catalog->selectElements("device");
  ASSERT_EQ(devices.size(), 1u) << reply.toString();
  EXPECT_EQ(devices[0]->getAttribute("name"), "eth");
  EXPECT_EQ(devices[0]->getAttribute("caption"), "Network Controller");
  EXPECT_EQ(testNames(devices[0]), (std::vector<std::string>{"MACaddrVerifyTest", "linkTest", "speedTest",
                                                              "MACBadAddrTest", "MACRangeTest", "FruMACVerifyTest",
                                                              "dupMacTest", "MACRegTest", "MIIRegTest", "EEPROMTest",
                                                              "IntMemTest", "InterruptTest", "MacLoopbackTest",
                                                              "PhyLoopbackTest", "ExtLoopbackTest", "LEDTest", "RandomLedTest"}));
  const fs::path file = sandbox.root() / "scratch" / "nic-catalog.xml";
  agenttest::writeWholeFile(file, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
  sandbox.expectNothingLeft();
}

TEST(NetworkComponent, TheIdentificationOutsideFactoryCaptionsTheAdaptersInPciOrderWithoutTests) {
  NetworkSandbox sandbox("nicid");
  auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  std::vector<std::string> captions;
  std::vector<xml::XmlElement*> adapters;
  for (xml::XmlElement* device : reply.selectElements("diagOutput/category/device[@class='networkDevice']")) {
    captions.push_back(device->getAttribute("caption"));
    adapters.push_back(device);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Network Controller 1, Slot 0", "Network Controller 2, Slot 0",
                                                "Network Controller 3, Slot 2", "Network Controller 4, Slot 0",
                                                "Network Controller 5, Slot 0", "Network Controller 6, Slot 4",
                                                "Network Controller 7, Slot 4"}))
      << reply.toString();
  ASSERT_EQ(adapters.size(), 7u);
  EXPECT_EQ(valueOf(adapters[0], "MAC_ADDR"), "00-1A-4B-0A-4B-20");
  EXPECT_EQ(valueOf(adapters[0], "linkStatus"), "Active");
  EXPECT_EQ(valueOf(adapters[1], "linkStatus"), "Inactive");
  EXPECT_EQ(valueOf(adapters[0], "AdapterType"), "Copper");
  EXPECT_EQ(valueOf(adapters[2], "AdapterType"), "Fibre");
  EXPECT_EQ(valueOf(adapters[0], "ipAddress"), "127.0.2.1");
  EXPECT_EQ(valueOf(adapters[0], "Manufacturer"), "VK");
  // The 8086 row's firmware through its control device; its subsystem id as its place makes it.
  EXPECT_EQ(valueOf(adapters[3], "Manufacturer"), "Intel");
  EXPECT_EQ(valueOf(adapters[3], "FWRev"), "1.2.40");
  EXPECT_EQ(valueOf(adapters[3], "SubDevID"), "22FC");
  EXPECT_EQ(adapters[3]->getAttribute("description"), "Korvane 2-port 10Gb Ethernet Adapter 560i (embedded)");
  EXPECT_EQ(valueOf(adapters[5], "Manufacturer"), "Broadcom");
  // The slot-4 card's revisions come from the management library.
  EXPECT_EQ(valueOf(adapters[5], "FWRev"), "7.10.4");
  EXPECT_EQ(valueOf(adapters[5], "PXERev"), "7.10.3");
  EXPECT_EQ(valueOf(adapters[5], "iSCSIRev"), "7.10.1");
  EXPECT_EQ(valueOf(adapters[5], "NCSIRev"), "2.0.6");
  EXPECT_EQ(valueOf(adapters[5], "ASFRev"), "2.1.3");
  EXPECT_EQ(valueOf(adapters[6], "FWRev"), "7.10.4");
  for (xml::XmlElement* adapter : adapters) {
    EXPECT_TRUE(testNames(adapter).empty());
    EXPECT_EQ(valueOf(adapter, "hwPath"), "(none)");
    EXPECT_EQ(valueOf(adapter, "pciExpressLinkSpeed"), "(none)");
  }
  xml::XmlElement* group = reply.selectFirst("diagOutput/category/device[@name='networkGroupDevice0']");
  ASSERT_NE(group, nullptr) << reply.toString();
  EXPECT_EQ(group->getAttribute("caption"), "Network Group 1");
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libnicbench.so.dat"));
  sandbox.expectNothingLeft();
}

}  // namespace

namespace {

// The link a bridge's bytes give as lspci reads them ("5GT/s x4"), from a dump of its configuration space.
std::string lspciLink(const std::string& bridge, const fs::path& dump) {
  std::string machine = agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines/default/machine.xml");
  std::string marker = "description=\"PCI Express root port " + bridge + "\"";
  std::size_t at = machine.find(marker);
  if (at == std::string::npos) return "(no bridge)";
  std::size_t open = machine.find("config=\"", at) + 8, close = machine.find('"', open);
  std::istringstream bytes(machine.substr(open, close - open));
  std::string text = "00:0" + bridge + ".0 PCI bridge: Device 1d8a:2030\n", byte;
  for (int i = 0; bytes >> byte; ++i) {
    if (i % 16 == 0) text += (i ? "\n" : "") + formatString("%02x:", i);
    text += " " + byte;
  }
  agenttest::writeWholeFile(dump, text + "\n\n");
  int status = -1;
  std::string out = dmidecode::runTool({"lspci", "-vvv", "-F", dump.string()}, &status);
  std::size_t sta = out.find("LnkSta:\tSpeed ");
  if (status != 0 || sta == std::string::npos) return "(lspci: " + out + ")";
  std::size_t comma = out.find(", Width ", sta);
  std::size_t end = out.find_first_of(",\n", comma + 8);
  return out.substr(sta + 14, comma - sta - 14) + " " + out.substr(comma + 8, end - comma - 8);
}

TEST(NetworkComponent, InFactoryTheBridgesLinkThePathAndTheMacTestsComeWithTheAdapters) {
  NetworkSandbox sandbox("nicfactory", NetworkSandbox::Factory{});
  // The slot-2 board's mezzanine FRU holds a Fibre Channel card's names: the skip list leaves its FRU
  // test out, so the slot-4 card alone has one.
  agenttest::writeWholeFile(sandbox.agentDir() / "nwtestskip.xml",
                            "<NetworkAdapterTests><Type><Name>562SFP</Name><FruMACVerifyTest>No</FruMACVerifyTest>"
                            "</Type></NetworkAdapterTests>");
  for (int run = 0; run < 2; ++run) {
    auto [status, reply] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    std::vector<xml::XmlElement*> adapters = reply.selectElements("diagOutput/category/device[@class='networkDevice']");
    ASSERT_EQ(adapters.size(), 7u) << reply.toString();
    const char* bridges[] = {"2", "2", "4", "8", "8", "9", "9"};
    const char* slots[] = {"0", "0", "2", "0", "0", "4", "4"};
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      SCOPED_TRACE(adapters[i]->getAttribute("name"));
      std::string speed = valueOf(adapters[i], "pciExpressLinkSpeed");
      std::string lspci = lspciLink(bridges[i], sandbox.root() / "scratch" / "bridge.dump");
      if (dmidecode::installed("lspci")) {
        // Our "5.0GT/s" and "8.0GT/s" are lspci's "5GT/s" and "8GT/s".
        std::string ours = speed.size() == 7 && speed.compare(1, 6, ".0GT/s") == 0 ? speed.substr(0, 1) + "GT/s" : speed;
        EXPECT_EQ(ours + " " + valueOf(adapters[i], "pciExpressLaneWidth"), lspci);
      }
      EXPECT_EQ(valueOf(adapters[i], "hwPath"), std::string("1/1/") + slots[i]);
      std::vector<std::string> expected = {"MACaddrVerifyTest", "linkTest", "speedTest", "MACBadAddrTest",
                                           "MACRangeTest", "dupMacTest"};
      if (std::string(slots[i]) == "4") expected.insert(expected.begin() + 5, "FruMACVerifyTest");
      // The card of the 14E4 row gets its maker's diagnostics (no PHY loopback: it has an address).
      if (i >= 5)
        expected.insert(expected.end(), {"MACRegTest", "MIIRegTest", "EEPROMTest", "IntMemTest", "InterruptTest",
                                         "MacLoopbackTest", "ExtLoopbackTest", "LEDTest", "NicFIFOTest", "NicLinkTest",
                                         "NicSpeedTest", "CPUTest"});
      // Adapters with an address get the ping, wake-on-LAN, heartbeat and file transfer tests first.
      if (i != 1 && i != 4)
        expected.insert(expected.begin(), {"pingTest", "WOLTest", "heartbeatTest", "FileTransferTest"});
      EXPECT_EQ(testNames(adapters[i]), expected);
    }
  }
  // One line per adapter model and slot, however often the identification runs, in the write directory.
  EXPECT_FALSE(fs::exists(sandbox.agentDir() / "nicList.txt"));
  std::string list = agenttest::readWholeFile(sandbox.writeDir() / "nicList.txt");
  EXPECT_EQ(list,
            "Korvane 4-port 1Gb Ethernet Adapter 331i - Slot: 0\n"
            "Korvane 2-port 10Gb Ethernet Adapter 562SFP - Slot: 2\n"
            "Korvane 2-port 10Gb Ethernet Adapter 560i (embedded) - Slot: 0\n"
            "Korvane 2-port 10Gb Ethernet Adapter 534i - Slot: 4\n");
  // The slot-4 card's FRU test passes: the firmware's addresses are the FRU's.
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libnicbench.so\" device=\"eth5\" test=\"FruMACVerifyTest\"/>"
      "<runTest component=\"libnicbench.so\" device=\"eth6\" test=\"FruMACVerifyTest\"/></diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(id);
  std::vector<std::string> states;
  for (xml::XmlElement* test : result.selectElements("diagOutput/testResult"))
    states.push_back(test->getAttribute("currentState"));
  EXPECT_EQ(states, (std::vector<std::string>{"passed", "passed"})) << result.toString();

  // The first port pings loopback from its 127.x address, its link and speed read as described, and the
  // slot-4 card's EEPROM passes its maker's test.
  const std::string ping = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libnicbench.so\" device=\"eth0\" test=\"pingTest\" "
      "remoteIP=\"127.0.0.1\"/><runTest component=\"libnicbench.so\" device=\"eth0\" test=\"speedTest\" "
      "Speed=\"1000\"/><runTest component=\"libnicbench.so\" device=\"eth1\" test=\"linkTest\"/>"
      "<runTest component=\"libnicbench.so\" device=\"eth5\" test=\"EEPROMTest\"/></diagRun>");
  EXPECT_EQ(sandbox.waitForEnd(ping).getAttribute("state"), "completed");
  xml::XmlDocument pinged = sandbox.result(ping);
  states.clear();
  for (xml::XmlElement* test : pinged.selectElements("diagOutput/testResult"))
    states.push_back(test->getAttribute("test") + " " + test->getAttribute("currentState"));
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"EEPROMTest passed", "linkTest failed", "pingTest passed", "speedTest passed"}))
      << pinged.toString();
  sandbox.expectNothingLeft();
}

// The word after the adapter's GUID in the last of its lines of a machine state item.
std::string lastStateWord(NetworkSandbox& sandbox, const char* itemName, const std::string& guid) {
  const fs::path item = sandbox.writeDir() / "machine-state" / itemName;
  std::istringstream lines(fs::exists(item) ? agenttest::readWholeFile(item) : std::string());
  std::string word;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(guid + " ", 0) == 0) word = line.substr(guid.size() + 1, line.find(' ', guid.size() + 1) - guid.size() - 1);
  return word;
}

bool driverSuspended(NetworkSandbox& sandbox, const std::string& guid) {
  return lastStateWord(sandbox, "network-drivers", guid) == "suspended";
}
bool ledLit(NetworkSandbox& sandbox, const std::string& guid) { return lastStateWord(sandbox, "network-leds", guid) == "on"; }

// A host killed while its LED test has the slot-4 card's driver off the adapter and its LED lit (in the
// blinks) leaves both so; the adapter's next vendor run, an EEPROM test that takes nothing off it itself,
// or the next identification gives the driver back, and with it the LED goes out.
TEST(NetworkComponent, ADriverAKilledHostLeftSuspendedIsGivenBackByTheAdaptersNextVendorRun) {
  NetworkSandbox sandbox("nicsuspend", NetworkSandbox::Factory{});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string guid = "{6B1E9400-9400-4C1A-9E4B-001A4B0A9400}";
  const std::vector<std::pair<const char*, std::string>> nextRuns{
      {"EEPROM test",
       "<diagRun language=\"en\"><runTest component=\"libnicbench.so\" device=\"eth5\" test=\"EEPROMTest\" "
       "retries=\"0\" interactive=\"1\"/></diagRun>"},
      {"identification", "<diagID serialize=\"1\" language=\"en\"/>"}};
  for (const auto& [name, next] : nextRuns) {
    // Each blink lasts 2.5 s: time to see the driver off and the LED lit, and kill the host.
    sandbox.setEnvironment("OSTRELTIMESCALE", "5");
    const std::string killed = sandbox.start(
        "<diagRun language=\"en\"><runTest component=\"libnicbench.so\" device=\"eth5\" test=\"LEDTest\" Delay=\"0\" "
        "retries=\"0\" interactive=\"1\"/></diagRun>");
    bool started = false, gone = false;
    std::vector<std::string> asked;
    runWithOperator(sandbox, killed, [&](const std::string&, const std::vector<std::string>&) {
      started = true;
      return std::string("0");
    }, asked, [&] {
      if (!started || gone || !driverSuspended(sandbox, guid) || !ledLit(sandbox, guid)) return;
      gone = true;
      EXPECT_EQ(::kill(std::stoi(sandbox.waitForHost(killed)), SIGKILL), 0);
    });
    sandbox.result(killed);
    ASSERT_TRUE(gone) << name << ": the driver was never taken off with the LED lit";
    EXPECT_TRUE(driverSuspended(sandbox, guid)) << name;
    EXPECT_TRUE(ledLit(sandbox, guid)) << name;
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
    auto [status, reply] = sandbox.runJob(next);
    if (std::string(name) == "identification")
      EXPECT_NE(reply.toString().find("name=\"eth5\""), std::string::npos) << reply.toString();
    else
      EXPECT_EQ(reply.getValue("diagOutput/testResult/@currentState"), "passed") << reply.toString();
    EXPECT_FALSE(driverSuspended(sandbox, guid)) << name;
    EXPECT_FALSE(ledLit(sandbox, guid)) << name;
  }
  sandbox.expectNothingLeft();
}

// This host's two ports of one card: each is identified from its own interface, with its own address,
// PCI function, link and interface name, not the first one's; both when they carry the same address on
// two functions (a bond's slaves, with the bond's address and no permanent one of their own beside it)
// and when they share one function (a dual-port card's ports). The default machine's PCI functions
// 2:0.0 and 2:0.1 stand for the card's.
TEST(NetworkComponent, HostPortsOfOneCardAreEachIdentifiedFromTheirOwnInterface) {
  struct Port {
    const char* function;
    const char* name;
    const char* address;
    bool carrier;
  };
  const struct {
    const char* label;
    std::vector<Port> ports;
    std::vector<std::string> seen;
  } cases[] = {
      {"sharing an address",
       {{"0", "enp5s0f0", "00:1b:21:aa:bb:cc", true}, {"1", "enp5s0f1", "00:1b:21:aa:bb:cc", false}},
       {"00-1B-21-AA-BB-CC 2:0 Active", "00-1B-21-AA-BB-CC 2:1 Inactive"}},
      {"sharing a function",
       {{"0", "enp5s0d1", "00:1b:21:aa:bb:cd", false}, {"0", "enp5s0", "00:1b:21:aa:bb:cc", true}},
       {"00-1B-21-AA-BB-CC 2:0 Active", "00-1B-21-AA-BB-CD 2:0 Inactive"}},
  };
  for (const auto& c : cases) {
    JobSandbox sandbox("nicshared", componentConfig(networkEntry), agenttest::BuiltAgent{});
    const fs::path sys = sandbox.root() / "sys";
    for (const Port& port : c.ports) {
      fs::path dir = sys / "devices/pci0000:00/0000:00:02.0" / (std::string("0000:02:00.") + port.function);
      fs::path net = dir / "net" / port.name;
      fs::create_directories(net);
      agenttest::writeWholeFile(net / "address", std::string(port.address) + "\n");
      agenttest::writeWholeFile(net / "carrier", port.carrier ? "1\n" : "0\n");
      agenttest::writeWholeFile(dir / "vendor", "0x1e4b\n");
      agenttest::writeWholeFile(dir / "device", "0x1660\n");
      fs::create_directory_symlink("../..", net / "device");
      fs::create_directories(sys / "class/net");
      fs::create_directory_symlink(fs::relative(net, sys / "class/net"), sys / "class/net" / net.filename());
    }
    fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", sandbox.machineDir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string machine = agenttest::readWholeFile(sandbox.machineDir() / "machine.xml");
    const std::size_t from = machine.find("<network>"), to = machine.find("</network>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    machine.replace(from, to + 10 - from, "<network source=\"host\" sysfs=\"" + sys.string() + "\"/>");
    sandbox.setMachine(machine);
    const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed") << c.label;
    xml::XmlDocument reply = sandbox.result(id);
    std::vector<std::string> seen;
    std::set<std::string> interfaces;
    for (xml::XmlElement* device : reply.selectElements("diagOutput/category/device[@class='networkDevice']")) {
      seen.push_back(valueOf(device, "MAC_ADDR") + " " + valueOf(device, "Bus") + ":" + valueOf(device, "Func") + " " +
                     valueOf(device, "linkStatus"));
      interfaces.insert(valueOf(device, "interface"));
    }
    EXPECT_EQ(seen, c.seen) << c.label << "\n" << reply.toString();
    EXPECT_EQ(interfaces.size(), 2u) << c.label;
    sandbox.expectNothingLeft();
  }
}

TEST(NetworkComponent, InFactoryTheCatalogListsTheWholeTable) {
  NetworkSandbox sandbox("niccatf", NetworkSandbox::Factory{});
  auto [status, reply] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* device = reply.selectFirst("diagOutput/catResult[@component='libnicbench.so']/device");
  ASSERT_NE(device, nullptr) << reply.toString();
  EXPECT_EQ(testNames(device), (std::vector<std::string>{"pingTest", "WOLTest", "heartbeatTest", "FileTransferTest",
                                                          "MACaddrVerifyTest", "linkTest", "speedTest", "MACBadAddrTest",
                                                          "MACRangeTest", "FruMACVerifyTest", "dupMacTest",
                                                          "MACRegTest", "MIIRegTest", "EEPROMTest", "IntMemTest",
                                                          "InterruptTest", "MacLoopbackTest", "PhyLoopbackTest",
                                                          "ExtLoopbackTest", "LEDTest", "RandomLedTest"}));
  sandbox.expectNothingLeft();
}

}  // namespace
