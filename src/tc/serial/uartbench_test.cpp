// The component library through its C interface, loaded as the host loads it: the default machine's
// COM1, and a host's ports from a fixture tree that identification reads and leaves as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "componentlibrary.h"
#include "platform/process/library.h"
#include "platform/serial/machine_serial.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/serial/ports/serialdevice.h"
#include "tc/serial/ports/serialfactory.h"
#include "tc/serial/serialtestsupport.h"
#include "testsupport.h"

namespace {

// Drives the component library from outside, through its C entry points and XML text alone.
// Construction resolves the entry points, then calls Initialize before SetCallback; destruction
// calls Uninitialize, so one object spans one whole session and run() is valid only within it.
struct Library {
  explicit Library(const char* component) : handle(platform::openLibrary(UARTBENCH_PATH)) {
    initialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Initialize");
    uninitialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Uninitialize");
    execute = testsupport::librarySymbol<const char* (*)(const char*)>(handle, "ExecuteXMLCommand");
    release = testsupport::librarySymbol<void (*)()>(handle, "FreeLastExecuteXMLCommandResult");
    auto setCallback = testsupport::librarySymbol<const char* (*)(char* (*)(const char*))>(handle, "SetCallback");
    auto releaseCallback = testsupport::librarySymbol<void (*)()>(handle, "FreeLastSetCallbackResult");
    EXPECT_TRUE(initialize && uninitialize && execute && release && setCallback && releaseCallback);
    initialize(component);
    // The text SetCallback returns is not looked at, but it is still given back by the release
    // call made for it, which is separate from the one for command replies.
    setCallback(&testsupport::silentHost);
    releaseCallback();
  }
  ~Library() { uninitialize(nullptr); }
  std::string run(const std::string& command) {
    // Copied into a string before release(): the reply belongs to the library, and the raw pointer
    // must not be used once it has been released.
    std::string reply = execute(command.c_str());
    release();
    return reply;
  }
  platform::LibraryHandle handle;
  void (*initialize)(const char*) = nullptr;
  void (*uninitialize)(const char*) = nullptr;
  const char* (*execute)(const char*) = nullptr;
  void (*release)() = nullptr;
};

// name|caption|description and the properties name=value of each device.
std::vector<std::string> devices(const std::string& reply) {
  std::vector<std::string> seen;
  const XmlObject root(reply);
  for (const XmlObject* d : root.selectNodes("device", "")) {
    std::string line = d->getAttribute("name", "") + "|" + d->getAttribute("caption", "") + "|" +
                       d->getAttribute("description", "");
    for (const XmlObject* p : d->selectNodes("property", ""))
      line += "|" + p->getAttribute("name", "") + "=" + p->getAttribute("value", "");
    // Tests come after the properties and carry no "=", so a device without properties reads
    // name|caption|description|test, as the catalog's entry does.
    for (const XmlObject* t : d->selectNodes("test", "")) line += "|" + t->getAttribute("name", "");
    seen.push_back(line);
  }
  return seen;
}

// The state alone, or the state and the error's caption: "passed", or "failed Open Error". A
// comparison with "passed" therefore also fails when a result carries an error element with a
// caption.
std::string stateOf(const std::string& result) {
  const XmlObject r(result);
  const XmlObject* error = r.selectNode("error", "");
  return r.getAttribute("currentState", "") + (error ? " " + error->getAttribute("caption", "") : "");
}

TEST(UartBench, TheDefaultMachinesComOneThroughTheExportedInterface) {
  testsupport::TempWriteDir writeDir("uartbench");
  testsupport::EnvVarGuard cd("OSTREL_CD");
  // Cleared explicitly, so the first two replies do not depend on the environment the test program
  // was started in.
  platform::unsetEnvironmentVariable("OSTREL_CD");
  // Declared last and so destroyed first: Uninitialize runs while the write directory and the
  // environment guard still exist.
  Library library("<init component=\"libuartbench.so\"/>");
  // The catalog describes a kind of device, with no address or IRQ; only identification below
  // yields the actual port, under the name commPort0 that the runs then use.
  EXPECT_EQ(devices(library.run("<catalog/>")), (std::vector<std::string>{"commPort1|Serial Port|Device|externalTest"}));
  EXPECT_EQ(devices(library.run("<id/>")),
            (std::vector<std::string>{"commPort0|Serial Port 1|(Address 3F8h)|baseAddress=3f8h|baseIRQ=IRQ 4|externalTest"}));
  // Off the installed system the register and internal loopback tests are offered and pass on COM1.
  platform::setEnvironmentVariable("OSTREL_CD", "1");
  // The same loaded library answers differently now, so the variable has to be consulted after
  // Initialize and not just once at loading.
  EXPECT_EQ(devices(library.run("<id/>")),
            (std::vector<std::string>{"commPort0|Serial Port 1|(Address 3F8h)|baseAddress=3f8h|baseIRQ=IRQ 4|"
                                      "registerTest|internalTest|externalTest"}));
  EXPECT_EQ(stateOf(library.run("<runTest device=\"commPort0\" test=\"registerTest\"/>")), "passed");
  EXPECT_EQ(stateOf(library.run("<runTest device=\"commPort0\" test=\"internalTest\" quick=\"1\"/>")), "passed");
  // COM1's plug is in: the external test passes without a question.
  EXPECT_EQ(stateOf(library.run("<runTest device=\"commPort0\" test=\"externalTest\" quick=\"1\"/>")), "passed");
}

// A fixture tree of this host's serial driver: every file and its bytes.
std::map<std::string, std::string> treeOf(const std::string& root) {
  // Keyed by path with the contents as value, so comparing two snapshots shows a file added,
  // removed or changed. Directories themselves are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string()] = testsupport::readTextFile(entry.path());
  return files;
}

void writeTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    const std::filesystem::path path = std::filesystem::path(root) / name;
    // An output stream creates a file but not its directories, so these have to exist first.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of the statement, before
    // anything reads the tree.
    std::ofstream(path) << text;
  }
}

TEST(HostSerial, PortsFromTheDriversReportsWithoutAUartLeftOut) {
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> ports;  // line:port:irq
  } cases[] = {
      {"sysfs alone",
       {{"sys/class/tty/ttyS0/port", "0x3F8\n"}, {"sys/class/tty/ttyS0/irq", "4\n"}, {"sys/class/tty/ttyS0/type", "4\n"},
        {"sys/class/tty/ttyS1/port", "0x2F8\n"}, {"sys/class/tty/ttyS1/irq", "3\n"}, {"sys/class/tty/ttyS1/type", "0\n"},
        {"sys/class/tty/ttyS2/port", "0x3E8\n"}, {"sys/class/tty/ttyS2/irq", "4\n"}, {"sys/class/tty/ttyS2/type", "4\n"},
        {"sys/class/tty/tty0/dev", "4:0\n"},
        {"sys/class/tty/ttyS3/port", "bad\n"}, {"sys/class/tty/ttyS3/type", "4\n"}},
       {"0:3f8:4", "2:3e8:4"}},
      {"the driver's report where it reads",
       {{"proc/tty/driver/serial", "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4 tx:0 rx:0\n"
                                   "1: uart:unknown port:000002F8 irq:3\n3: uart:16550A port:000002E8 irq:3 tx:1\n"},
        {"sys/class/tty/ttyS2/port", "0x3E8\n"}, {"sys/class/tty/ttyS2/type", "4\n"}},
       {"0:3f8:4", "3:2e8:3"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no file of an earlier case is found by a later one.
    testsupport::TempDir root("hostserial");
    writeTree(root.path, c.files);
    std::vector<std::string> seen;
    // Both roots are passed in, which keeps the building machine's own ports out of the result. In
    // the last case neither directory exists, and the answer is an empty list.
    for (const platform::HostSerialPort& p : platform::readHostSerial(root.path + "/sys", root.path + "/proc"))
      seen.push_back(formatString("%d:%x:%u", p.line, p.port, p.irq));
    EXPECT_EQ(seen, c.ports);
  }
}

TEST(HostSerial, AHostsPortsIdentifyAndNoneOpensOrAnswers) {
  testsupport::TempDir root("hostserial");
  writeTree(root.path, {{"sys/class/tty/ttyS0/port", "0x3F8\n"}, {"sys/class/tty/ttyS0/irq", "4\n"},
                        {"sys/class/tty/ttyS0/type", "4\n"}, {"sys/class/tty/ttyS1/port", "0x2F8\n"},
                        {"sys/class/tty/ttyS1/irq", "3\n"}, {"sys/class/tty/ttyS1/type", "4\n"}});
  // Taken before the rig exists and compared after its scope has closed, so identification, the
  // failed runs, the register accesses and the teardown are all covered.
  const auto before = treeOf(root.path);
  testsupport::EnvVarGuard cd("OSTREL_CD");
  // Needed for the register and internal tests to be offered at all; without it only externalTest
  // would be listed.
  platform::setEnvironmentVariable("OSTREL_CD", "1");
  {
    // No simulated device or UART is described, so the two ports identified can come only from the
    // fixture tree.
    serialtest::Rig rig({}, {}, "", "source='host' sysfs='" + root.path + "/sys' proc='" + root.path + "/proc'");
    operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
    EXPECT_EQ(devices(currentTestComponent->ID()),
              (std::vector<std::string>{
                  "commPort0|Serial Port 1|(Address 3F8h)|baseAddress=3f8h|baseIRQ=IRQ 4|registerTest|internalTest|externalTest",
                  "commPort1|Serial Port 2|(Address 2F8h)|baseAddress=2f8h|baseIRQ=IRQ 3|registerTest|internalTest|externalTest"}));
    // No host tty opens, so every test fails before a register is touched; no register answers either.
    for (const char* test : {"registerTest", "internalTest", "externalTest"}) {
      SCOPED_TRACE(test);
      EXPECT_EQ(stateOf(currentTestComponent->ExecuteXMLCommand(std::string("<runTest device=\"commPort0\" test=\"") +
                                                                test + "\" quick=\"1\"/>")),
                "failed Open Error");
    }
    // A null result stays null through the cast, so the check below still catches a port that was
    // not found.
    auto* port = static_cast<SerialDevice*>(currentTestComponent->FindDevice("commPort0"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->ReadRegister(0), 0xFF);
    // Offset 7 is the scratch register of a 16550, which would give 5Ah back; reading FFh again
    // shows that the write reached nothing.
    port->WriteRegister(7, 0x5A);
    EXPECT_EQ(port->ReadRegister(7), 0xFF);
  }
  EXPECT_EQ(treeOf(root.path), before);
}

}  // namespace
