/*
 * Checks both directions of the serial code: descriptions built from text go through
 * loadMachineSerial, and hand-made host ports go through hostSerialDevices. The helper com()
 * writes one legacy device and load() wraps the sections into a machine.xml. The descriptions mix
 * good and bad `uart` elements, and the tests compare what was kept and the full, ordered list of
 * messages.
 */
#include "vm/hardware/machineserial.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "testsupport.h"

namespace {

std::shared_ptr<const platform::MachineSerial> load(const std::string& sections) {
  testsupport::TempDir dir("machineserial");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the description is read.
  std::ofstream(dir.file("machine.xml")) << "<machine>" << sections << "</machine>";
  return vm::loadMachineSerial(vm::MachineDescription(dir.path));
}

// The index goes into the instance id and the name into the brackets, so a device can be given no
// COM number ("serial") or one that differs from its id. The end is inclusive, hence base + 7.
std::string com(int index, const char* name, const char* kind, unsigned base) {
  return formatString("<device instanceId='ACPI\\PNP0501\\%d' description='Communications Port (%s)'>"
                      "<configuration kind='%s'><io start='0x%X' end='0x%X'/></configuration></device>",
                      index, name, kind, base, base + 7);
}

TEST(MachineSerial, UartsTakeTheirDevicesRangeAndNumberAndTheRestIsLeftOut) {
  // Device 3 has a range but no number. Device 4 has a number, but its only configuration is of a
  // kind that legacyPlace does not look at.
  const std::string devices = "<legacyDevices>" + com(1, "COM1", "allocated", 0x3F8) + com(2, "COM2", "boot", 0x2F8) +
                              com(3, "serial", "allocated", 0x3E8) + com(4, "COM4", "forced", 0x2E8) + "</legacyDevices>";
  // Device 3 appears twice: the first element is left out for want of a number and does not block
  // the second. The last two elements would also clash with the first, but they fail on plug or
  // number before clashes are looked at.
  const auto serial = load(devices +
                           "<serial>"
                           "<uart device='ACPI\\PNP0501\\1' plug='type2' faults='deadTx dropByte'/>"
                           "<uart device='ACPI\\PNP0501\\2' com='7' plug='type1' pty='1' faults='neverReady stuckRegister'/>"
                           "<uart device='ACPI\\PNP0501\\3'/>"            // no number anywhere
                           "<uart device='ACPI\\PNP0501\\3' com='3'/>"    // named here
                           "<uart device='ACPI\\PNP0501\\4'/>"            // no allocated or boot range
                           "<uart device='ACPI\\PNP0501\\9'/>"            // no such device
                           "<uart device='ACPI\\PNP0501\\1' plug='type3'/>"
                           "<uart device='ACPI\\PNP0501\\1' com='0'/>"
                           "</serial>");
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(serial->host);
  // The elements kept are the first, the second and the fourth.
  ASSERT_EQ(serial->uarts.size(), 3u);
  const platform::UartDescription& a = serial->uarts[0];
  EXPECT_EQ(a.base, 0x3F8u);
  EXPECT_EQ(a.com, 1);
  EXPECT_EQ(a.plug, platform::SerialPlug::Type2);
  EXPECT_TRUE(a.deadTx && a.dropByte && !a.neverReady && !a.stuckRegister && !a.pty);
  const platform::UartDescription& b = serial->uarts[1];
  EXPECT_EQ(b.base, 0x2F8u);
  // The `com` attribute wins over the number in the device's "(COM2)".
  EXPECT_EQ(b.com, 7);
  EXPECT_EQ(b.plug, platform::SerialPlug::Type1);
  EXPECT_TRUE(!b.deadTx && !b.dropByte && b.neverReady && b.stuckRegister && b.pty);
  const platform::UartDescription& c = serial->uarts[2];
  EXPECT_EQ(c.base, 0x3E8u);
  EXPECT_EQ(c.com, 3);
  // No `plug` attribute reads as none.
  EXPECT_EQ(c.plug, platform::SerialPlug::None);
  // Each one left out is named, or the identification reports the machine good and its port fails
  // every test "Open Error".
  const std::vector<std::string> named = {
      "serial uart ACPI\\PNP0501\\3 left out: it has no COM number",
      "serial uart ACPI\\PNP0501\\4 left out: its device, number or plug does not read",
      "serial uart ACPI\\PNP0501\\9 left out: its device, number or plug does not read",
      "serial uart ACPI\\PNP0501\\1 left out: its device, number or plug does not read",
      "serial uart ACPI\\PNP0501\\1 left out: its device, number or plug does not read"};
  // One message for each of the five left out, in the section's order. The unknown plug and
  // com='0' share the text used for a missing device or range.
  EXPECT_EQ(serial->descriptionErrors, named);
  // Legacy devices alone, without a `serial` section, give null rather than an empty object.
  EXPECT_EQ(load(devices), nullptr);
}

// One UART answers each register and one opens as each COM number: a second at the registers or the
// number of one before it is left out and named, and a fault word that is no fault is named too.
TEST(MachineSerial, AUartClashingWithOneBeforeItIsLeftOutNamed) {
  // Devices 1 and 2 start at the same port, and device 3 starts four ports higher, inside the same
  // eight. Devices 4 and 5 have ranges of their own.
  const std::string devices = "<legacyDevices>" + com(1, "COM1", "allocated", 0x3F8) + com(2, "COM2", "allocated", 0x3F8) +
                              com(3, "COM3", "allocated", 0x3FC) + com(4, "COM4", "allocated", 0x2F8) +
                              com(5, "COM5", "allocated", 0x2E8) + "</legacyDevices>";
  const auto serial = load(devices +
                           "<serial>"
                           "<uart device='ACPI\\PNP0501\\1' plug='type2' faults='deadtx'/>"
                           "<uart device='ACPI\\PNP0501\\2' plug='type1'/>"  // COM1's registers
                           "<uart device='ACPI\\PNP0501\\3'/>"               // overlaps them
                           "<uart device='ACPI\\PNP0501\\4' com='1'/>"       // COM1's number
                           "<uart device='ACPI\\PNP0501\\5'/>"
                           "</serial>");
  ASSERT_NE(serial, nullptr);
  // Devices 1 and 5 remain. Device 4 has free registers and falls out only because com='1' gives
  // it a number already in use.
  ASSERT_EQ(serial->uarts.size(), 2u);
  EXPECT_EQ(serial->uarts[0].base, 0x3F8u);
  EXPECT_EQ(serial->uarts[0].plug, platform::SerialPlug::Type2);
  // Fault words are matched with case, so "deadtx" sets no flag, yet the UART is kept.
  EXPECT_FALSE(serial->uarts[0].deadTx);
  EXPECT_EQ(serial->uarts[1].base, 0x2E8u);
  EXPECT_EQ(serial->uarts[1].com, 5);
  const std::vector<std::string> named = {
      "serial uart ACPI\\PNP0501\\1: no fault deadtx",
      "serial uart ACPI\\PNP0501\\2 left out: its registers are serial uart ACPI\\PNP0501\\1's",
      "serial uart ACPI\\PNP0501\\3 left out: its registers are serial uart ACPI\\PNP0501\\1's",
      "serial uart ACPI\\PNP0501\\4 left out: its COM number is serial uart ACPI\\PNP0501\\1's"};
  // The fault message comes first because it is raised while the first element is read. Devices 2
  // and 3 have free COM numbers, so their registers alone are enough to leave them out.
  EXPECT_EQ(serial->descriptionErrors, named);
}

TEST(MachineSerial, AHostsPortsBecomeLegacyDevicesOfEightPortsAndTheirInterrupt) {
  platform::MachineSerial serial;
  serial.host = true;
  serial.hostPorts = {{0, 0x3F8, 4, 4}, {3, 0x2E8, 0, 4}};
  const auto devices = vm::hostSerialDevices(serial);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].instanceId, "ACPI\\PNP0501\\1");
  EXPECT_EQ(devices[0].description, "Communications Port (COM1)");
  ASSERT_EQ(devices[0].configurations.size(), 2u);
  // The allocated and boot configurations hold the same resources, so it does not matter which of
  // them comes first.
  const auto& first = devices[0].configurations.begin()->second;
  // The I/O range comes first and the interrupt second; the checks below rely on that order.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].start, 0x3F8u);
  EXPECT_EQ(first[0].end, 0x3FFu);
  EXPECT_EQ(first[1].start, 4u);
  EXPECT_EQ(devices[1].description, "Communications Port (COM4)");
  // Interrupt 0 adds no resource, which leaves the I/O range alone.
  EXPECT_EQ(devices[1].configurations.begin()->second.size(), 1u);
}

}  // namespace
