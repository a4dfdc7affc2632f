// Port discovery from the resource summary and the firmware variable, and what a port device shows and
// keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "platform/os/env.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/serial/ports/serialdevice.h"
#include "tc/serial/ports/serialfactory.h"
#include "tc/serial/serialtestsupport.h"

namespace {

using serialtest::comDevice;

// Name, caption and description of each device an identification finds, in the set's order.
std::vector<std::string> identified(const std::vector<std::string>& devices, const std::string& jxsbkt) {
  // The rig must stand before the component identifies itself, because ID reads the machine the
  // rig installs. No UARTs are described here, so this helper suits discovery checks and not tests
  // that open a port.
  serialtest::Rig rig(devices, {}, jxsbkt);
  operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
  // The cast holds because the operator on the line above was handed a SerialTestComponent.
  SerialTestComponent& component = static_cast<SerialTestComponent&>(*currentTestComponent);
  // The returned text is dropped; the device list that identification leaves behind is what gets
  // compared.
  component.ID();
  std::vector<std::string> seen;
  for (Device* d : component.DeviceList())
    seen.push_back(d->GetName() + "|" + d->GetCaption() + "|" + d->GetDescription());
  return seen;
}

// Byte 10 of the variable after ten zero bytes.
std::string withByte10(const char* byte) { return std::string("00 00 00 00 00 00 00 00 00 00 ") + byte; }

// The order matches legacySerialAddresses, so entry i sits at address i of that table. The loop
// that builds the expected lists depends on this.
const std::vector<std::string> fourPorts = {comDevice(1, "COM1", 0x3F8), comDevice(2, "COM2", 0x2F8),
                                            comDevice(3, "COM3", 0x3E8), comDevice(4, "COM4", 0x2E8)};

TEST(SerialDiscovery, TheVirtualSerialPortsVariableTakesOneLegacyPortAway) {
  // The list when nothing is taken. Names count from 0 in the order found, while captions carry
  // the digit from the device's own COM name.
  const std::string all[] = {"commPort0|Serial Port 1|(Address 3F8h)", "commPort1|Serial Port 2|(Address 2F8h)",
                             "commPort2|Serial Port 3|(Address 3E8h)", "commPort3|Serial Port 4|(Address 2E8h)"};
  // Only the low three bits count: 0A is binary 1010, whose low bits give 2, less 1 is index 1,
  // the same port as 02. Values 05 and 06 select indexes 4 and 5, beyond the four UART addresses,
  // so all four ports stay.
  const struct {
    const char* byte10;
    int taken;  // index of the legacy address taken, -1 none
  } cases[] = {{"00", -1}, {"01", 0}, {"02", 1}, {"03", 2}, {"04", 3}, {"05", -1}, {"06", -1}, {"07", -1}, {"0A", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte10);
    std::vector<std::string> expected;
    // Counts kept ports only, so names close up over the gap while captions do not. With 02, COM2
    // is gone and COM3 becomes "commPort1|Serial Port 3|(Address 3E8h)".
    int next = 0;
    for (int i = 0; i < 4; ++i)
      if (i != c.taken)
        expected.push_back(formatString("commPort%d|Serial Port %d|(Address %Xh)", next++, i + 1,
                                        static_cast<unsigned>(legacySerialAddresses[i])));
    EXPECT_EQ(identified(fourPorts, withByte10(c.byte10)), expected);
  }
  // A variable that does not read, or one too short to have byte 10, takes nothing away.
  EXPECT_EQ(identified(fourPorts, ""), std::vector<std::string>(std::begin(all), std::end(all)));
  // Four bytes end well before index 10, so the nonzero second byte must not be taken for the
  // selector.
  EXPECT_EQ(identified(fourPorts, "00 08 00 00"), std::vector<std::string>(std::begin(all), std::end(all)));
}

TEST(SerialDiscovery, OnlyComDevicesWithADigitAtALegacyAddressArePorts) {
  // The caption's digit, not the address, gives the port number: COM2 at 2E8h, the table's fourth
  // address, is still Serial Port 2. Skipped devices use up no name, so the first port kept is
  // commPort0 wherever it stands in the input. A device that cannot be read must not stop the ones
  // after it.
  const struct {
    const char* what;
    std::vector<std::string> devices;
    std::vector<std::string> expected;
  } cases[] = {
      {"COM1 and COM2, the second taken", {comDevice(1, "COM1", 0x3F8), comDevice(2, "COM2", 0x2F8)},
       {"commPort0|Serial Port 1|(Address 3F8h)"}},
      {"an add-in card's port", {comDevice(5, "COM5", 0xD000)}, {}},
      {"COM10: one character is the number", {comDevice(10, "COM10", 0x3E8)}, {"commPort0|Serial Port 1|(Address 3E8h)"}},
      {"no digit after COM", {comDevice(6, "COMA", 0x3F8), comDevice(7, "COM", 0x3E8), comDevice(2, "COM2", 0x2E8)},
       {"commPort0|Serial Port 2|(Address 2E8h)"}},
      {"com in lower case is no port", {comDevice(1, "com1", 0x3F8)}, {}},
      {"a range past 32 bits beside COM1",
       {"<device instanceId='ACPI\\PNP0501\\2' description='Communications Port (COM2)' "
        "classGuid='{4D36E978-E325-11CE-BFC1-08002BE10318}'><configuration kind='allocated'>"
        "<io start='0x1000002F8' end='0x1000002FF'/></configuration></device>",
        comDevice(1, "COM1", 0x3F8)},
       {"commPort0|Serial Port 1|(Address 3F8h)"}},
  };
  // Byte 10 is 02 in each case, which takes 2F8h away throughout. That is why COM2 is missing from
  // the first case, and why the other cases put the ports they expect at other addresses.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(identified(c.devices, withByte10("02")), c.expected);
  }
}

TEST(SerialDiscovery, VirtualPortIndexOfEveryValue) {
  // Indexed by the value. Entries 8 and 9 repeat 0 and 1, which shows that bit 3 is masked off: 9
  // is binary 1001, low bits 1, index 0.
  const int expected[] = {-1, 0, 1, 2, 3, 4, 5, -1, -1, 0};
  for (int v = 0; v < 10; ++v) EXPECT_EQ(SerialFactory::VirtualPortIndex(static_cast<std::uint8_t>(v)), expected[v]) << v;
}

// Off the installed operating system (a diagnostics disc) or on it.
void offLine(bool off) {
  // Both directions are set outright, so a value inherited from the shell that started the tests
  // cannot decide a case.
  if (off) platform::setEnvironmentVariable("OSTREL_CD", "1");
  else platform::unsetEnvironmentVariable("OSTREL_CD");
}

// Gives "name=value" strings in the order the nodes are selected. Callers compare whole vectors,
// so a changed order or an extra property fails as surely as a wrong value.
std::vector<std::string> properties(const XmlObject& element) {
  std::vector<std::string> seen;
  for (const XmlObject* p : element.selectNodes("property", ""))
    seen.push_back(p->getAttribute("name", "") + "=" + p->getAttribute("value", ""));
  return seen;
}

std::vector<std::string> tests(const XmlObject& element) {
  std::vector<std::string> seen;
  for (const XmlObject* t : element.selectNodes("test", "")) seen.push_back(t->getAttribute("name", ""));
  return seen;
}

TEST(SerialPortDevice, PropertiesAndTestsByAddressAndRunEnvironment) {
  // 3F8h and 3E8h share IRQ 4, and 2F8h and 2E8h share IRQ 3. An address outside the legacy table
  // still shows its base but no IRQ, and -1, no address, gives neither properties nor tests even
  // off line. The register and internal tests are expected only in the off-line rows with a legacy
  // address.
  const struct {
    int32_t address;
    bool offline;
    std::vector<std::string> properties;
    std::vector<std::string> tests;
  } cases[] = {
      {0x3F8, false, {"baseAddress=3f8h", "baseIRQ=IRQ 4"}, {"externalTest"}},
      {0x3E8, false, {"baseAddress=3e8h", "baseIRQ=IRQ 4"}, {"externalTest"}},
      {0x2F8, true, {"baseAddress=2f8h", "baseIRQ=IRQ 3"}, {"registerTest", "internalTest", "externalTest"}},
      {0x2E8, true, {"baseAddress=2e8h", "baseIRQ=IRQ 3"}, {"registerTest", "internalTest", "externalTest"}},
      {0xD000, false, {"baseAddress=d000h"}, {"externalTest"}},
      {-1, true, {}, {}},
  };
  operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    testsupport::EnvVarGuard cd("OSTREL_CD");
    offLine(c.offline);
    // Number and name are the same for each row, so any difference in properties or tests comes
    // from the address and the environment.
    WinSerialDevice device(1, "commPort1");
    device.SetBaseAddress(c.address);
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(element.getAttribute("class", ""), "serialDevice");
    EXPECT_EQ(element.getAttribute("category", ""), "Communication|Serial Port(s)");
    // Expected even in the rows that list tests.
    EXPECT_EQ(element.getAttribute("diagnosable", ""), "0");
    EXPECT_EQ(properties(element), c.properties);
    EXPECT_EQ(tests(element), c.tests);
  }
}

TEST(SerialCatalog, OneSampleDeviceWithEveryTestOffLineAndItsParameters) {
  operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
  const struct {
    bool offline;
    std::vector<std::string> tests;
  } cases[] = {{false, {"externalTest"}}, {true, {"registerTest", "internalTest", "externalTest"}}};
  for (const auto& c : cases) {
    testsupport::EnvVarGuard cd("OSTREL_CD");
    offLine(c.offline);
    // The catalog is asked for again after each change of the variable, since its test list has to
    // follow the environment at the time of the command.
    const XmlObject catalog(currentTestComponent->ExecuteXMLCommand("<catalog/>"));
    const std::vector<const XmlObject*> devices = catalog.selectNodes("device", "");
    // Must stop the test here, as the lines below index the first device.
    ASSERT_EQ(devices.size(), 1u) << catalog.toString();
    EXPECT_EQ(devices[0]->getAttribute("name", ""), "commPort1");
    EXPECT_EQ(devices[0]->getAttribute("caption", ""), "Serial Port");
    EXPECT_EQ(devices[0]->getAttribute("description", ""), "Device");
    // The sample stands for no real port, so it shows no address or IRQ.
    EXPECT_TRUE(properties(*devices[0]).empty());
    EXPECT_EQ(tests(*devices[0]), c.tests);
  }
  // This runs after the loop's guards are gone, so the environment may be either one. externalTest
  // is in both lists, so the lookup works regardless.
  const XmlObject catalog(currentTestComponent->ExecuteXMLCommand("<catalog/>"));
  const XmlObject* external = catalog.selectNode("device/test", "@name='externalTest'");
  ASSERT_NE(external, nullptr);
  std::vector<std::string> parameters;
  for (const XmlObject* p : external->selectNodes("parameter", ""))
    parameters.push_back(p->getAttribute("name", "") + ":" + p->getAttribute("type", "") + ":" +
                         p->getAttribute("defaultValue", ""));
  // Each entry reads name:type:default. The packet count comes from LoopBackTest::SetParameters,
  // and the baud switches come last because ToXml appends them, in table order, to what the base
  // class wrote.
  EXPECT_EQ(parameters, (std::vector<std::string>{"retries:int:1", "numberofpackets:int:256", "Baud600:bool:1",
                                                  "Baud1200:bool:1", "Baud2400:bool:1", "Baud4800:bool:1",
                                                  "Baud9600:bool:1", "Baud19200:bool:1", "Baud38400:bool:1",
                                                  "Baud57600:bool:1", "Baud115200:bool:1"}));
  // These mirror the flags set in ExternalTest's constructor, which leaves quick unset.
  EXPECT_EQ(external->getAttribute("interactive", ""), "1");
  EXPECT_EQ(external->getAttribute("destructive", ""), "1");
  EXPECT_EQ(external->getAttribute("quick", ""), "0");
}

TEST(SerialPortDevice, TheStateFileKeepsAddressNumberAndPathButNoOpenPort) {
  // The UART's index must equal the COM device's, since both build the same instance id from it;
  // that match gives the port its UART.
  serialtest::Rig rig({comDevice(1, "COM1", 0x3F8)}, {serialtest::uart(1, "plug='type2'")});
  operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
  WinSerialDevice device(1, "commPort0");
  device.SetBaseAddress(0x3F8);
  device.SetDevicePath("/dev/ttyUSB0");
  device.espModule = "Bellwick";
  device.productIdentification = "not kept";
  // Opened before it is saved, so that the closed state checked below shows the open port was left
  // out of the file. A port saved closed would prove nothing.
  device.Open();
  ASSERT_TRUE(device.IsOpen());
  optstream out;
  out.writeObjectPointer(&device);
  // The original lets go of the port before the restored device opens the same one at the end.
  device.Close();
  iptstream in(out.buffer(), iptstream::memory);
  WinSerialDevice* restored = nullptr;
  in.readPersistentPointer(restored);
  ASSERT_NE(restored, nullptr);
  // The stream hands back a newly made object, which the test owns and must delete.
  std::unique_ptr<WinSerialDevice> owned(restored);
  EXPECT_FALSE(restored->IsOpen());
  EXPECT_EQ(restored->GetBaseAddress(), 0x3F8);
  EXPECT_EQ(restored->GetPortNumber(), 1);
  EXPECT_EQ(restored->GetDevicePath(), "/dev/ttyUSB0");
  EXPECT_EQ(restored->espModule, "Bellwick");
  EXPECT_EQ(restored->productIdentification, "");
  // The next Open gives it a port of its own.
  restored->Open();
  EXPECT_TRUE(restored->IsOpen());
}

}  // namespace

namespace {

// The state file an identification leaves, cut short at every length and with a text's length word
// made huge: each is refused whole or read back, never read past its bytes, and no port comes back open.
TEST(SerialState, DamagedStateFilesAreRefusedOrReadWithNoOpenPort) {
  serialtest::Rig rig({comDevice(1, "COM1", 0x3F8), comDevice(2, "COM2", 0x2F8)}, {serialtest::uart(1, "plug='type2'")});
  operatorfixture::Operator op(std::make_unique<SerialTestComponent>());
  currentTestComponent->ID();
  ASSERT_EQ(currentTestComponent->DeviceList().size(), 2u);
  // The saved component has one open and one closed port, so the check in restore covers both.
  static_cast<WinSerialDevice*>(currentTestComponent->FindDevice("commPort0"))->Open();
  optstream out;
  out.writeObjectPointer(currentTestComponent);
  const std::string whole = out.buffer();
  // Returns the number of devices read back, 0 when the file was refused. Any exception counts as
  // a refusal, and what matters afterwards is whether a component was delivered. Each device that
  // does come back is also checked to be closed.
  auto restore = [](const std::string& bytes) -> std::size_t {
    SerialTestComponent* component = nullptr;
    try {
      iptstream in(bytes, iptstream::memory);
      in.readPersistentPointer(component);
    } catch (...) {
    }
    if (!component) return 0;
    std::unique_ptr<SerialTestComponent> owned(component);
    for (Device* device : component->DeviceList())
      EXPECT_FALSE(static_cast<WinSerialDevice*>(device)->IsOpen()) << device->GetName();
    return component->DeviceList().size();
  };
  // The undamaged file must give both ports; without this, a reader that refused everything would
  // pass the checks below.
  EXPECT_EQ(restore(whole), 2u);
  // Covers each proper prefix, from the empty file to the one missing only its last byte.
  for (std::size_t length = 0; length < whole.size(); ++length) EXPECT_EQ(restore(whole.substr(0, length)), 0u) << length;
  // COM1's device path length word, right after its base address 3F8h and port number 1.
  const std::string place("\xf8\x03\x00\x00\x01\x00\x00\x00", 8);
  // The two numbers are stored as 32-bit words, low byte first: 3F8h is F8 03 00 00. The explicit
  // length 8 is needed because the pattern holds zero bytes, at which a plain C string would end.
  const std::size_t at = whole.find(place);
  ASSERT_NE(at, std::string::npos);
  std::string huge = whole;
  // Overwrites the four bytes of the length with 7FFFFFFFh, the largest positive 32-bit value, and
  // leaves the file's size unchanged. The reader must refuse a length far beyond the bytes that
  // remain.
  huge.replace(at + place.size(), 4, "\xff\xff\xff\x7f", 4);
  EXPECT_EQ(restore(huge), 0u);
  // Two ports of one name: refused, each port and test deleted once (the sanitizer build sees a leak).
  std::string twice = whole;
  const std::size_t second = twice.find("commPort1");
  ASSERT_NE(second, std::string::npos);
  // Index 8 is the digit after the eight letters of "commPort", so this turns commPort1 into a
  // second commPort0 without moving any other byte.
  twice[second + 8] = '0';
  EXPECT_EQ(restore(twice), 0u);
}

}  // namespace
