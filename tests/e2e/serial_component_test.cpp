// The serial component on the build's own agent: the agent's catalog and identification jobs run it
// through the test-component host on the default machine, and a later run takes COM1 from the state file
// the identification left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class SerialSandbox : public JobSandbox {
 public:
  SerialSandbox(const std::string& name, bool offLine)
      : JobSandbox(name, componentConfig("<tc name=\"libuartbench.so\" load=\"1\"/>"), BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
    if (offLine) setEnvironment("OSTREL_CD", "1");
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
};

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

TEST(SerialComponent, TheCatalogShowsOneSamplePort) {
  SerialSandbox sandbox("serialcat", false);
  xml::XmlDocument reply = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libuartbench.so']");
  ASSERT_NE(catalog, nullptr) << reply.toString();
  std::vector<xml::XmlElement*> devices = catalog->selectElements("device");
  ASSERT_EQ(devices.size(), 1u) << reply.toString();
  EXPECT_EQ(devices[0]->getAttribute("name"), "commPort1");
  EXPECT_EQ(devices[0]->getAttribute("caption"), "Serial Port");
  EXPECT_EQ(testNames(devices[0]), (std::vector<std::string>{"externalTest"}));
  sandbox.expectNothingLeft();
}

TEST(SerialComponent, ComOneIdentifiesAndItsTestsPassOffLineFromTheStateFile) {
  SerialSandbox sandbox("serialid", true);
  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* port = reply.selectFirst("diagOutput/category/device[@name='commPort0']");
  ASSERT_NE(port, nullptr) << reply.toString();
  EXPECT_EQ(port->getAttribute("class"), "serialDevice");
  EXPECT_EQ(port->getAttribute("caption"), "Serial Port 1");
  EXPECT_EQ(port->getAttribute("description"), "(Address 3F8h)");
  EXPECT_EQ(reply.getValue("diagOutput/category/device[@name='commPort0']/property[@name='baseAddress']/@value"), "3f8h");
  EXPECT_EQ(reply.getValue("diagOutput/category/device[@name='commPort0']/property[@name='baseIRQ']/@value"), "IRQ 4");
  EXPECT_EQ(testNames(port), (std::vector<std::string>{"registerTest", "internalTest", "externalTest"}));
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libuartbench.so.dat"));
  // Other jobs' hosts restore the port: the quick register and internal tests, and the external test
  // through COM1's plug without a question.
  for (const char* test : {"registerTest", "internalTest", "externalTest"}) {
    SCOPED_TRACE(test);
    const OperatedRun ran = runOperated(
        sandbox,
        std::string("<diagRun language=\"en\"><runTest component=\"libuartbench.so\" device=\"commPort0\" test=\"") +
            test + "\" quick=\"1\"/></diagRun>",
        [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
    EXPECT_EQ(ran.state, "passed") << ran.error << " " << ran.errorText;
    EXPECT_TRUE(ran.asked.empty());
  }
  sandbox.expectNothingLeft();
}

// COM1's wire loses the byte 80h: the external test's bytes cross the wire and one goes missing, the
// internal test loops inside the UART and never drives the wire. Each run in a host of its own.
TEST(SerialComponent, AWireThatDropsAByteFailsTheExternalLoopbackOnly) {
  SerialSandbox sandbox("serialdrop", true);
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    xml::XmlElement* uart = description.selectFirst("serial/uart");
    ASSERT_NE(uart, nullptr);
    uart->setAttribute("faults", "dropByte");
  });
  xml::XmlDocument id = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_NE(id.selectFirst("diagOutput/category/device[@name='commPort0']"), nullptr) << id.toString();
  const struct {
    const char* test;
    std::string state, caption;
  } cases[] = {
      {"internalTest", "passed", ""},
      {"externalTest", "failed", "Unable to read serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    const OperatedRun ran = runOperated(
        sandbox,
        std::string("<diagRun language=\"en\"><runTest component=\"libuartbench.so\" device=\"commPort0\" test=\"") +
            c.test + "\" quick=\"1\" retries=\"0\"/></diagRun>",
        [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
    EXPECT_EQ(ran.state, c.state) << ran.error << " " << ran.errorText;
    EXPECT_EQ(ran.error, c.caption) << ran.errorText;
  }
  sandbox.expectNothingLeft();
}

// A COM device whose I/O range lies past 32 bits is no legacy UART: identification still finds COM1.
TEST(SerialComponent, AComDeviceWithARangePastThirtyTwoBitsLeavesComOneFound) {
  SerialSandbox sandbox("serialwide", true);
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    xml::XmlElement* devices = description.selectFirst("legacyDevices");
    ASSERT_NE(devices, nullptr);
    xml::XmlDocument wide;
    wide.parseString("<device instanceId=\"ACPI\\PNP0501\\2\" description=\"Communications Port (COM2)\" "
                     "classGuid=\"{4D36E978-E325-11CE-BFC1-08002BE10318}\"><configuration kind=\"allocated\">"
                     "<io start=\"0x1000002F8\" end=\"0x1000002FF\"/></configuration></device>");
    devices->appendElement(wide);
  });
  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(reply.selectFirst("diagOutput/error"), nullptr) << reply.toString();
  std::vector<xml::XmlElement*> ports = reply.selectElements("diagOutput/category/device[@component='libuartbench.so']");
  ASSERT_EQ(ports.size(), 1u) << reply.toString();
  EXPECT_EQ(ports[0]->getAttribute("name"), "commPort0");
  EXPECT_EQ(ports[0]->getAttribute("description"), "(Address 3F8h)");
  sandbox.expectNothingLeft();
}

// A host's port where the PCI tree is the host's too: proc names its range and interrupt by the driver
// ("serial"), the serial section names the port as the system does, and identification finds COM1 there.
// The build's own agent runs, its component where the build put it.
TEST(SerialComponent, AHostsPortIdentifiesWhereThePciTreeIsTheHostsToo) {
  agenttest::AgentSandbox sandbox("serialhost");
  sandbox.useBuiltAgent();
  const fs::path tree = sandbox.root() / "tree";
  fs::copy(fs::path(OSTREL_SOURCE_DIR) / "tests/e2e/fixtures/hostvm", tree, fs::copy_options::recursive);
  agenttest::writeWholeFile(tree / "sys/class/tty/ttyS0/type", "4\n");
  const std::string sys = (tree / "sys").string(), proc = (tree / "proc").string();
  // The default machine's firmware table, so the installation's own configuration takes the machine.
  const std::vector<std::uint8_t> table = smbiostable::buildFromXml(
      agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines" / "default" / "smbios.xml"));
  agenttest::writeWholeFile(sandbox.machineDir() / "smbios.bin", std::string(table.begin(), table.end()));
  sandbox.setMachine("<machine proc=\"" + proc + "\" sys=\"" + sys + "\"><smbios file=\"smbios.bin\"/><pci source=\"host\" sysfs=\"" +
                     sys + "\"/><serial source=\"host\" sysfs=\"" + sys + "\" proc=\"" + proc + "\"/></machine>");
  sandbox.setEnvironment("OSTREL_CD", "1");
  const fs::path config = sandbox.root() / "diagconfig.xml";
  agenttest::writeWholeFile(config, "<diagConfig anySystem=\"1\"><tc name=\"libuartbench.so\" load=\"1\"/></diagConfig>\n");
  const auto command = [&](const std::string& text) {
    const agenttest::RunResult reply = sandbox.run(text);
    EXPECT_EQ(reply.exitCode, 0) << text << "\n" << reply.out << reply.err;
    return parseReply(reply.out);
  };
  const std::string id = command("<startProcess><diagID serialize=\"1\" language=\"en\" configFile=\"" +
                                 config.string() + "\"/></startProcess>")
                             .getAttribute("processID");
  ASSERT_FALSE(id.empty());
  xml::XmlDocument last;
  ASSERT_TRUE(agenttest::eventually([&] {
    last = command("<getProcessStatus processID=\"" + id + "\"/>");
    return isFinal(last.getAttribute("state"));
  }, std::chrono::seconds(60))) << last.toString();
  EXPECT_EQ(last.getAttribute("state"), "completed") << last.toString();
  xml::XmlDocument reply = command("<getProcessResult processID=\"" + id + "\"/>");
  std::vector<xml::XmlElement*> ports = reply.selectElements("diagOutput/category/device[@component='libuartbench.so']");
  ASSERT_EQ(ports.size(), 1u) << reply.toString();
  EXPECT_EQ(ports[0]->getAttribute("name"), "commPort0");
  EXPECT_EQ(ports[0]->getAttribute("caption"), "Serial Port 1");
  EXPECT_EQ(ports[0]->getAttribute("description"), "(Address 3F8h)");
  EXPECT_EQ(reply.getValue("diagOutput/category/device[@name='commPort0']/property[@name='baseAddress']/@value"), "3f8h");
  EXPECT_EQ(reply.getValue("diagOutput/category/device[@name='commPort0']/property[@name='baseIRQ']/@value"), "IRQ 4");
  // The job ends once its result is taken: waited for, it leaves nothing in the sandbox it is removed with.
  jobtest::expectNothingLeftOf(sandbox);
}

}  // namespace
