// The network component sends no packet the user did not ask for: a factory identification and a run of
// every test it lists, through the agent under strace, on the default machine and on a host fixture;
// every address a connect, send or accept names is loopback. On the host, with no target named, each
// sending test fails at once. The wake-on-LAN test reaches the hub the description names on its first
// try, and the factory MAC tests read the lists shipped beside the programs.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_harness.h"
#include "tc/network/sockets/nichub_fixture.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const strace = "/usr/bin/strace";

class NicSandbox : public JobSandbox {
 public:
  explicit NicSandbox(const std::string& name)
      : JobSandbox(name, componentConfig("<tc name=\"libnicbench.so\" load=\"1\"/><factory/>"), InstallationCopy{}) {
    // A copy of the default machine, so that a case can change its description.
    fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", machineDir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    setEnvironment("OSTRELMACHINE", machineDir().string());
  }
  std::string machineXml() { return agenttest::readWholeFile(machineDir() / "machine.xml"); }

  // The job through an agent under strace, which follows it into the job process and its hosts; the
  // run's operator picks the first button of every question. The run's result.
  xml::XmlDocument traced(const std::string& job, const fs::path& log) {
    const fs::path scratch = root() / ("traced" + std::to_string(++runs));
    fs::create_directories(scratch);
    std::map<std::string, std::string> environment{{"OSTRELWRITEDIR", writeDir().string()},
                                                   {"OSTRELMACHINE", machineDir().string()},
                                                   {"OSTRELTIMESCALE", "0.05"}};
    std::thread tracer([&] {
      agenttest::runProgram(strace, {"-f", "-qq", "--seccomp-bpf", "-e", "trace=network", "-o", log.string(), agentPath()},
                            "<startProcess>" + job + "</startProcess>", environment, scratch, std::chrono::seconds(240));
    });
    // The agent's answer is the only run in that directory.
    std::string id;
    EXPECT_TRUE(agenttest::eventually(
        [&] {
          for (const auto& entry : fs::directory_iterator(scratch)) {
            if (entry.path().extension() != ".out") continue;
            std::smatch m;
            std::string text = agenttest::readWholeFile(entry.path());
            if (std::regex_search(text, m, std::regex("processID=\"([^\"]+)\""))) id = m[1].str();
          }
          return !id.empty();
        },
        std::chrono::seconds(60)));
    std::vector<std::string> asked;
    if (!id.empty())
      runWithOperator(*this, id, [](const std::string&, const std::vector<std::string>&) { return std::string("0"); },
                      asked);
    // strace ends with the last process it follows.
    tracer.join();
    return id.empty() ? xml::XmlDocument() : result(id);
  }

 private:
  int runs = 0;
};

// Every address that a connect, a send or an accept of the log names, with the call's line.
std::vector<std::pair<std::string, std::string>> peerAddresses(const fs::path& log) {
  std::vector<std::pair<std::string, std::string>> peers;
  std::istringstream lines(agenttest::readWholeFile(log));
  const std::regex call("\\b(connect|sendto|sendmsg|sendmmsg|accept|accept4)\\(");
  const std::regex v4("inet_addr\\(\"([^\"]+)\"\\)"), v6("inet_pton\\(AF_INET6, \"([^\"]+)\"");
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, call)) continue;
    for (const std::regex* form : {&v4, &v6})
      for (std::sregex_iterator at(line.begin(), line.end(), *form), end; at != end; ++at)
        peers.emplace_back((*at)[1].str(), line);
  }
  return peers;
}

bool loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The identification's network devices and the tests each lists.
std::map<std::string, std::vector<std::string>> listedTests(xml::XmlDocument& reply) {
  std::map<std::string, std::vector<std::string>> tests;
  for (xml::XmlElement* device : reply.selectElements("diagOutput/category/device[@class='networkDevice']"))
    for (xml::XmlElement* test : device->selectElements("test"))
      tests[device->getAttribute("name")].push_back(test->getAttribute("name"));
  return tests;
}

// Each test's "state | error caption" by device and name.
std::map<std::string, std::string> outcomes(xml::XmlDocument& result) {
  std::map<std::string, std::string> out;
  for (xml::XmlElement* test : result.selectElements("diagOutput/testResult")) {
    xml::XmlElement* error = test->selectFirst("error");
    out[test->getAttribute("device") + " " + test->getAttribute("test")] =
        test->getAttribute("currentState") + (error ? " | " + error->getAttribute("caption") : "");
  }
  return out;
}

std::string runEvery(const std::map<std::string, std::vector<std::string>>& tests) {
  std::string job = "<diagRun language=\"en\">";
  for (const auto& [device, names] : tests)
    for (const std::string& name : names)
      job += "<runTest component=\"libnicbench.so\" device=\"" + device + "\" test=\"" + name + "\" retries=\"0\"/>";
  return job + "</diagRun>";
}

// The factory identification and then every listed test, each traced; the addresses they named.
struct FactoryRun {
  std::map<std::string, std::vector<std::string>> tests;
  // Each device's maker as the identification names it.
  std::map<std::string, std::string> makers;
  std::map<std::string, std::string> outcomes;
  std::vector<std::pair<std::string, std::string>> peers;
};
FactoryRun tracedFactoryRun(NicSandbox& sandbox) {
  FactoryRun run;
  xml::XmlDocument id = sandbox.traced("<diagID serialize=\"1\" language=\"en\"/>", sandbox.root() / "id.strace");
  run.tests = listedTests(id);
  for (xml::XmlElement* device : id.selectElements("diagOutput/category/device[@class='networkDevice']")) {
    xml::XmlElement* maker = device->selectFirst("property[@name='Manufacturer']");
    run.makers[device->getAttribute("name")] = maker ? maker->getAttribute("value") : "(none)";
  }
  EXPECT_FALSE(run.tests.empty()) << id.toString();
  xml::XmlDocument result = sandbox.traced(runEvery(run.tests), sandbox.root() / "run.strace");
  run.outcomes = outcomes(result);
  run.peers = peerAddresses(sandbox.root() / "id.strace");
  for (auto& peer : peerAddresses(sandbox.root() / "run.strace")) run.peers.push_back(peer);
  return run;
}

TEST(NetworkPackets, TheDefaultMachinesFactoryRunSendsOnlyToLoopback) {
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  NicSandbox sandbox("nicstrace");
  FactoryRun run = tracedFactoryRun(sandbox);
  std::size_t tests = 0;
  for (const auto& [device, names] : run.tests) tests += names.size();
  EXPECT_EQ(run.outcomes.size(), tests);
  // The wake-on-LAN discovery and the file server's connection go to the description's peers on
  // loopback: the check sees real traffic.
  EXPECT_FALSE(run.peers.empty());
  for (const auto& [address, line] : run.peers) EXPECT_TRUE(loopback(address)) << line;
  // The factory MAC tests read the shipped lists.
  EXPECT_EQ(run.outcomes["eth0 MACBadAddrTest"], "passed");
  EXPECT_EQ(run.outcomes["eth0 MACRangeTest"], "passed");
  sandbox.expectNothingLeft();
}

// An interface of this host with an IPv4 address (its adapter then gets the sending tests); empty
// when it has none but loopback.
std::string interfaceWithAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string name;
  for (ifaddrs* a = list; a && name.empty(); a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && std::string(a->ifa_name) != "lo") name = a->ifa_name;
  ::freeifaddrs(list);
  return name;
}

TEST(NetworkPackets, AHostsFactoryRunSendsNothingAndItsSendingTestsHaveNoTarget) {
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  NicSandbox sandbox("nichoststrace");
  // The virtual machine's tree with its network function's interface, named as an interface of this
  // host that has an address.
  const fs::path sys = sandbox.root() / "fixture" / "sys";
  fs::create_directories(sys.parent_path());
  fs::copy(fs::path(OSTREL_SOURCE_DIR) / "tests/e2e/fixtures/hostvm/sys", sys,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::string name = interfaceWithAddress();
  const bool addressed = !name.empty();
  if (!addressed) name = "eth0";
  const fs::path interface = sys / "bus/pci/devices/0000:00:03.0/virtio0/net" / name;
  fs::create_directories(interface);
  agenttest::writeWholeFile(interface / "address", "52:54:00:12:34:56\n");
  agenttest::writeWholeFile(interface / "carrier", "1\n");
  agenttest::writeWholeFile(interface / "speed", "1000\n");
  fs::create_directory_symlink("../..", interface / "device");
  fs::create_directories(sys / "class/net");
  fs::create_directory_symlink(fs::relative(interface, sys / "class/net"), sys / "class/net" / name);
  fs::remove_all(sandbox.machineDir());
  sandbox.setMachine("<machine name=\"host\"><pci source=\"host\" sysfs=\"" + sys.string() +
                     "\"/><network source=\"host\" sysfs=\"" + sys.string() + "\"/></machine>\n");

  FactoryRun run = tracedFactoryRun(sandbox);
  ASSERT_EQ(run.tests.size(), 1u);
  // Nobody named a target: nothing went anywhere, loopback neither.
  for (const auto& [address, line] : run.peers) ADD_FAILURE() << line;
  const std::vector<std::string>& tests = run.tests.begin()->second;
  const std::string device = run.tests.begin()->first;
  // A vendor the makers' table does not list is named as the PCI ID list names it, not by the table's
  // fallback.
  std::istringstream ids(agenttest::readWholeFile("/usr/share/misc/pci.ids"));
  std::string vendor;
  for (std::string line; vendor.empty() && std::getline(ids, line);)
    if (line.rfind("1af4  ", 0) == 0) vendor = line.substr(6);
  if (!vendor.empty()) { EXPECT_EQ(run.makers[device], vendor); }
  if (!addressed) {
    std::printf("this host has no interface with an IPv4 address: its adapter gets no sending tests\n");
    return;
  }
  for (const char* sending : {"pingTest", "WOLTest", "FileTransferTest"}) {
    ASSERT_NE(std::find(tests.begin(), tests.end(), sending), tests.end()) << sending;
    EXPECT_EQ(run.outcomes[device + " " + sending], "failed | No target configured") << sending;
  }
  sandbox.expectNothingLeft();
}

TEST(NetworkPackets, WakeOnLanWithoutRetriesReachesTheDescribedHubOnItsFirstTry) {
  NicSandbox sandbox("nicwol");
  // The hub's answer is a real round trip within the test's 15 ms: the clock runs slower here, so a busy
  // machine's late answer is not taken for none.
  sandbox.setEnvironment("OSTRELTIMESCALE", "20");
  nichub::Hub hub(nichub::Hub::Answer::exact);
  std::string machine = sandbox.machineXml();
  const std::size_t at = machine.find("<network>");
  ASSERT_NE(at, std::string::npos);
  machine.replace(at, 9, "<network hub=\"127.0.0.1\" hubDiscoveryPort=\"" + std::to_string(hub.settings.discoveryPort) +
                             "\" hubRequestPort=\"" + std::to_string(hub.settings.requestPort) + "\">");
  sandbox.setMachine(machine);
  const std::string wol =
      "<diagRun language=\"en\"><runTest component=\"libnicbench.so\" device=\"eth0\" test=\"WOLTest\" retries=\"0\"/>"
      "</diagRun>";
  std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  sandbox.result(id);
  // A fresh process: its first try finds the hub and asks for the power-off, in its own words.
  id = sandbox.start(wol);
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument first = sandbox.result(id);
  EXPECT_EQ(outcomes(first)["eth0 WOLTest"], "failed | Powering off for the wake-up") << first.toString();
  EXPECT_EQ(hub.Discovery(), "Searching for NIC Hub...");
  EXPECT_EQ(hub.Request(), "OK for Wake Up??? MAC=001A4B0A4B20 Delay=5 Retry=5 Wait=30");
  // Woken, the next process passes on its first try.
  id = sandbox.start(wol);
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument second = sandbox.result(id);
  EXPECT_EQ(outcomes(second)["eth0 WOLTest"], "passed") << second.toString();
  sandbox.expectNothingLeft();
}

TEST(NetworkPackets, TheMacTestsFailOnAnAddressTheSitesListNames) {
  NicSandbox sandbox("nicmallist");
  std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  sandbox.result(id);
  const std::string macs =
      "<diagRun language=\"en\"><runTest component=\"libnicbench.so\" device=\"eth0\" test=\"MACBadAddrTest\"/>"
      "<runTest component=\"libnicbench.so\" device=\"eth0\" test=\"MACRangeTest\"/></diagRun>";
  id = sandbox.start(macs);
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument shipped = sandbox.result(id);
  EXPECT_EQ(outcomes(shipped)["eth0 MACBadAddrTest"], "passed") << shipped.toString();
  EXPECT_EQ(outcomes(shipped)["eth0 MACRangeTest"], "passed") << shipped.toString();
  // The site's lists in the write directory take the shipped ones' place.
  agenttest::writeWholeFile(sandbox.writeDir() / "mallist.xml", "<mallist><mal>00:1a:4b:0a:4b:20</mal></mallist>");
  agenttest::writeWholeFile(sandbox.writeDir() / "macrange.xml", "<maclist><mac>02:4F:53:00:00:00</mac></maclist>");
  id = sandbox.start(macs);
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  xml::XmlDocument site = sandbox.result(id);
  EXPECT_EQ(outcomes(site)["eth0 MACBadAddrTest"], "failed | Bad MAC Address found") << site.toString();
  EXPECT_EQ(outcomes(site)["eth0 MACRangeTest"], "failed | Did not match range") << site.toString();
  sandbox.expectNothingLeft();
}

}  // namespace
