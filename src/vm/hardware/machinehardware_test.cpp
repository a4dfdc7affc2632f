/*
 * Checks the loader of a simulated machine's description by writing small descriptions to a
 * temporary directory, loading them and querying the result. Blobs have to be in place before the
 * load call, while the order in which they and machine.xml are written does not matter. Values
 * that read are checked through the bus reads, values that do not through the neutral answer and
 * the exact list of error texts. Those lists are compared whole, so a changed wording, a changed
 * order or one extra message fails a test. Two loaders are covered: one for buses, devices and
 * panels, one for the health driver's answers.
 */
#include "vm/hardware/machinehardware.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/windows/setupapi.h"
#include "testsupport.h"

namespace {

// A directory holding one machine description and its blobs. Tests that go through several cases
// make a new one in each pass, so no file of an earlier case can influence a later one.
struct MachineDir : testsupport::TempDir {
  MachineDir() : testsupport::TempDir("hwtest") {}
  void write(const std::string& name, const std::string& content) const {
    // Binary mode keeps zero bytes and line feeds of a blob as they are. The stream is a
    // temporary, closed at the end of the statement, so the content is on disk before a loader
    // opens the file.
    std::ofstream(std::filesystem::path(path) / name, std::ios::binary) << content;
  }
};

// The good case: attributes in decimal and hexadecimal, and content given both inline and as a
// file, all end up behind the same read calls.
TEST(MachineHardware, ReadsPciPortsAndMemoryFromTheDescription) {
  MachineDir m;
  // The explicit length 6 states the blob's size instead of leaving it to a search for the
  // terminator, which would cut a blob at its first zero byte.
  m.write("rom.bin", std::string("_SM_\x01\x02", 6));
  m.write("machine.xml",
          "<machine>"
          "<pci><function bus='0x10' device='31' function='3' config='86 80 22 A1 06 00'/>"
          "<function bus='0' device='1' configFile='cfg.bin'/></pci>"
          "<ioPorts><port address='0x60' value='0x1c'/><port address='0x61' value='0x20'/></ioPorts>"
          "<physicalMemory><region address='0xF0000' file='rom.bin'/><region address='0x500' bytes='AA BB'/>"
          "</physicalMemory></machine>");
  m.write("cfg.bin", std::string(256, '\x11'));
  auto hw = vm::loadMachineHardware(m.path);

  // Left uninitialised on purpose of the check below: the inline config has 6 bytes, so a zero at
  // index 6 has to come from the read itself, which fills the whole 256-byte space.
  std::uint8_t space[256];
  ASSERT_TRUE(hw->readPciConfig(0x10, 31, 3, space));
  EXPECT_EQ(space[0], 0x86);
  EXPECT_EQ(space[3], 0xA1);
  EXPECT_EQ(space[6], 0x00);  // the rest of the space is zero
  // This entry has no function attribute and is found as function 0.
  ASSERT_TRUE(hw->readPciConfig(0, 1, 0, space));
  EXPECT_EQ(space[255], 0x11);
  // A device that is not described gives false, not a space full of zeros.
  EXPECT_FALSE(hw->readPciConfig(0, 2, 0, space));

  std::uint32_t value = 0;
  ASSERT_TRUE(hw->readPort(0x60, 1, value));
  EXPECT_EQ(value, 0x1Cu);
  ASSERT_TRUE(hw->readPort(0x61, 1, value));
  EXPECT_EQ(value, 0x20u);
  EXPECT_FALSE(hw->readPort(0x62, 1, value));

  // The 0xEE filler shows which bytes the read touches.
  std::uint8_t bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // The read starts two bytes before the region: 0xEFFFE + 2 = 0xF0000. One described byte in the
  // range is enough for true, and bytes outside every region keep what the caller had there, so
  // indexes 0 and 1 stay 0xEE and the six ROM bytes follow.
  ASSERT_TRUE(hw->readPhysical(0xEFFFE, 8, bytes));
  const std::uint8_t expected[8] = {0xEE, 0xEE, '_', 'S', 'M', '_', 1, 2};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  // The region at 0x500 holds two bytes and ends at 0x501, so a read from 0x502 meets nothing and
  // fails.
  EXPECT_FALSE(hw->readPhysical(0x502, 4, bytes));
  ASSERT_TRUE(hw->readPhysical(0x501, 1, bytes));
  EXPECT_EQ(bytes[0], 0xBB);
}

// Entries are refused one by one, and a document that does not parse at all still gives an object
// that can be queried.
TEST(MachineHardware, BadEntriesAndBadDescriptionsDescribeNothing) {
  MachineDir m;
  m.write("machine.xml",
          "<machine><pci><function bus='0' device='32' config='86 80 00 00'/>"
          "<function bus='0' device='3' config='zz'/><function bus='0' device='4' configFile='../../etc/passwd'/>"
          "</pci><physicalMemory><region address='0x0' file='/etc/passwd'/></physicalMemory></machine>");
  auto hw = vm::loadMachineHardware(m.path);
  std::uint8_t space[256];
  // Device 3 has bytes that are not hexadecimal, device 4 a blob name that climbs out of the
  // directory. Neither may appear as an all-zero function.
  for (std::uint8_t device : {3, 4}) EXPECT_FALSE(hw->readPciConfig(0, device, 0, space));
  std::uint8_t byte = 0;
  EXPECT_FALSE(hw->readPhysical(0, 1, &byte));

  // Unclosed elements make the whole document unreadable. The loader returns a usable pointer even
  // then, so callers can ask it without a check for null.
  MachineDir broken;
  broken.write("machine.xml", "<machine><pci>");
  auto none = vm::loadMachineHardware(broken.path);
  std::uint32_t value = 0;
  EXPECT_FALSE(none->readPort(0x80, 1, value));
}

// A health-driver entry whose bytes, code or param do not read answers none, and is named for the
// identification (a temperature sensor or fan that silently went missing would read as a machine without it).
TEST(MachineHardware, HealthDriverEntriesThatDoNotReadAreNamed) {
  MachineDir m;
  // Besides malformed text such as 1G or 0x97h, the rows hold well-formed numbers that are out of
  // range: 70000 as a code and 256 as a param. Both have to be refused rather than cut to fewer
  // bits, where they would answer for another row.
  m.write("machine.xml",
          "<machine><healthDriver><table code='254' param='1' bytes='01 01 1G 01 2A 00 00'/>"
          "<table code='254' param='2' bytes='01 01 26 01 52 00 00'/><table code='251' bytes='08 0'/>"
          "<sdrExtension recordId='5' bytes='00 zz'/><tempTool bytes='01 02'/>"
          "<table code='0x97h' bytes='02 00 00 00 02'/><table code='70000' bytes='01'/>"
          "<table code='159' param='x1' bytes='00 05 00'/><table code='159' param='256' bytes='00 05 00'/>"
          "<table code='200' bytes='01' after='5' then='0x'/><iml class='2' code='1' data='4G'/>"
          "</healthDriver></machine>");
  const auto d = vm::loadHealthDriverDescription(m.path);
  ASSERT_TRUE(d);
  // at() throws for a missing key, so this also proves that the row exists. A row with unreadable
  // bytes stays in the table with an empty answer, unlike a row with an unreadable code or param,
  // which is dropped.
  EXPECT_EQ(d->tables.at({254, 1}), std::vector<std::uint8_t>{});
  EXPECT_EQ(d->tables.at({254, 2}), (std::vector<std::uint8_t>{1, 1, 0x26, 1, 0x52, 0, 0}));
  EXPECT_EQ(d->tempTool, (std::vector<std::uint8_t>{1, 2}));
  // The messages are grouped by kind, not in document order: sdrExtension 5 stands before most of
  // the tables in the description but is reported last, after the tables and the log entry.
  EXPECT_EQ(d->descriptionErrors,
            (std::vector<std::string>{
                "machine.xml: healthDriver table 254 (param 1): its bytes do not read; it answers none",
                "machine.xml: healthDriver table 251 (param 0): its bytes do not read; it answers none",
                "machine.xml: healthDriver table \"0x97h\", which does not read; it is left out",
                "machine.xml: healthDriver table \"70000\", which does not read; it is left out",
                "machine.xml: healthDriver table 159 has the param \"x1\", which does not read; it is left out",
                "machine.xml: healthDriver table 159 has the param \"256\", which does not read; it is left out",
                "machine.xml: healthDriver table 200 (param 0): its then bytes do not read; the row keeps its bytes",
                "machine.xml: healthDriver iml entry 1: its data does not read; the entry is kept without its event "
                "data",
                "machine.xml: healthDriver sdrExtension 5: its bytes do not read; it answers none"}));
  // A row with an unread param is no catch-all row of its code.
  EXPECT_EQ(d->tables.count({159, 0}), 0u);
  // The row whose switch did not read answers its first bytes for good; the entry is there, its data empty.
  EXPECT_EQ(d->tables.at({200, 0}), std::vector<std::uint8_t>{1});
  // The row keeps its plain answer in tables, and no half-read switch may be left here: then='0x'
  // has no digits, although after='5' reads.
  EXPECT_EQ(d->switchedTables.count({200, 0}), 0u);
  ASSERT_EQ(d->imlEntries.size(), 1u);
  // The entry has its 28 bytes and nothing after them, because the unreadable data adds no bytes.
  EXPECT_EQ(d->imlEntries[0].size(), 28u);
}

// Maintenance-log entries are numbered from 1, or from a `number` that is not below the running one;
// none follows the last event number, where it would be numbered 0 below the entries it follows.
TEST(MachineHardware, HealthDriverLogEntriesAreNumberedUpToTheLastEventNumber) {
  MachineDir m;
  // Traced: a gets 1, b asks for 7, c asks for 3, which is below the running 8, and gets 8. Then d
  // takes 4294967294 and e the last number, 4294967295. For f the 32-bit counter would wrap to 0,
  // so f is left out, and g after it too, even with a number of its own.
  m.write("machine.xml",
          "<machine><healthDriver><iml class='2' code='1' text='a'/><iml number='7' class='2' code='1' text='b'/>"
          "<iml number='3' class='2' code='1' text='c'/><iml number='4294967294' class='2' code='1' text='d'/>"
          "<iml class='2' code='1' text='e'/><iml class='2' code='1' text='f'/>"
          "<iml number='9' class='2' code='1' text='g'/></healthDriver></machine>");
  const auto d = vm::loadHealthDriverDescription(m.path);
  ASSERT_TRUE(d);
  std::vector<std::uint32_t> numbers;
  // The event number is stored in bytes 2 to 5, lowest byte first. The cast matters for the top
  // byte: 0xFF shifted left by 24 does not fit a signed int, and the last two numbers have exactly
  // that byte.
  for (const std::vector<std::uint8_t>& entry : d->imlEntries)
    numbers.push_back(entry[2] | entry[3] << 8 | entry[4] << 16 | static_cast<std::uint32_t>(entry[5]) << 24);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 7, 8, 4294967294u, 4294967295u}));
  // The messages count the entries by their position in the description (f is the sixth, g the
  // seventh), since these entries never got an event number.
  EXPECT_EQ(d->descriptionErrors,
            (std::vector<std::string>{
                "machine.xml: healthDriver iml entry 6 follows the last event number; it is left out",
                "machine.xml: healthDriver iml entry 7 follows the last event number; it is left out"}));
}

// A legacy device or resource that does not read is left out and named: a serial port without its
// address would otherwise be missing from the identification without a word.
TEST(MachineHardware, LegacyDevicesAndResourcesThatDoNotReadAreNamed) {
  MachineDir m;
  // The damage differs in depth. COM1 has an io end too large for 64 bits and an unknown
  // configuration kind, which cost it only those parts. COM2 has an unreadable problem and COM3 no
  // instanceId, which cost the whole device. COM4 is intact and shows that reading goes on after
  // the others.
  m.write("machine.xml",
          "<machine><legacyDevices>"
          "<device instanceId='ACPI\\PNP0501\\1' description='COM1'><configuration kind='boot'>"
          "<io start='0x3F8' end='99999999999999999999999'/><irq number='4'/></configuration>"
          "<configuration kind='spare'><irq number='3'/></configuration></device>"
          "<device instanceId='ACPI\\PNP0501\\2' description='COM2' problem='-1'/>"
          "<device description='COM3'/>"
          "<device instanceId='ACPI\\PNP0501\\4' description='COM4'><configuration kind='boot'>"
          "<io start='0x2E8' end='0x2EF'/></configuration></device>"
          "</legacyDevices></machine>");
  const auto hw = vm::loadMachineHardware(m.path);
  const auto devices = hw->legacyDevices();
  // Stops the test here when the count is wrong, because the next lines index both devices.
  ASSERT_EQ(devices.size(), 2u);
  // COM1 keeps its irq after losing the io range; COM4 keeps its only io range.
  EXPECT_EQ(devices[0].configurations.at(platform::bootLogConf).size(), 1u);
  EXPECT_EQ(devices[1].configurations.at(platform::bootLogConf).size(), 1u);
  // COM1 appears twice, as each lost part gets its own message. A device is named by instanceId
  // and description together, so COM3 can still be recognised by its description.
  EXPECT_EQ(hw->legacyDescriptionErrors(),
            (std::vector<std::string>{
                "machine.xml: legacy device \"ACPI\\PNP0501\\1\" (COM1): its io resource does not read; the "
                "resource is left out",
                "machine.xml: legacy device \"ACPI\\PNP0501\\1\" (COM1): its configuration of kind \"spare\" does "
                "not read; the configuration is left out",
                "machine.xml: legacy device \"ACPI\\PNP0501\\2\" (COM2) cannot be read: its problem does not read; "
                "it is left out",
                "machine.xml: legacy device \"\" (COM3) cannot be read: it has no instanceId; it is left out"}));
}

// A PCI function, scan chain, port, memory region or CMOS bytes that do not read are left out and named: a
// controller meant to be there would otherwise be missing from the PCI summary of a machine reported as good.
TEST(MachineHardware, BusEntriesThatDoNotReadAreNamed) {
  MachineDir m;
  m.write("machine.xml",
          "<machine><pci><function bus='0' device='32' description='Past the bus' config='86 80 00 00'/>"
          "<function bus='zero' device='5' function='1' description='Spare A' config='86 80 00 00'/>"
          "<function bus='0' device='3' description='Spare B' config='zz'/>"
          "<function bus='0' device='4' description='Spare C' configFile='../../etc/passwd'/>"
          "<function bus='0' device='0x1f' function='3' description='SMBus' config='86 80 00 00' scanChain='qq'/>"
          "<function bus='0' device='6' description='Sound' config='86 80 00 00' scanChain='01 02'/>"
          "</pci><ioPorts><port address='0x80' value='0x5g'/><port address='0x10B8' scanChain='0x'/>"
          "<port address='0x10000' value='1'/><port address='0x81' value='7'/></ioPorts>"
          "<physicalMemory><region address='F0000h' bytes='EA'/><region address='0xE0000' bytes='E'/>"
          "<region address='0xD0000' bytes='01'/></physicalMemory><cmos bytes='0x 00'/>"
          "<acpi file='absent.bin'/><acpi file='short.bin'/></machine>");
  // One table of 2 bytes at 500h, then a header whose length runs past the end.
  m.write("short.bin", std::string("\x00\x05\0\0\0\0\0\0\x02\0\0\0\xAB\xCD" "\x00\x06\0\0\0\0\0\0\x09\0\0\0\x01", 27));
  // The blob short.bin is a run of records: an 8-byte address and a 4-byte length, lowest byte
  // first, then the data. The first record takes 8 + 4 + 2 = 14 bytes, the offset its error names.
  // The second announces 9 bytes at 600h but only one follows.
  const auto hw = vm::loadMachineHardware(m.path);
  const auto functions = hw->pciFunctions();
  // Only SMBus and Sound remain. An unreadable scanChain costs SMBus the chain but not its place
  // in the list, while an unreadable address or configuration space removes the function.
  ASSERT_EQ(functions.size(), 2u);
  std::vector<std::uint8_t> chain;
  EXPECT_FALSE(hw->pciScanChain(0, 0x1f, 3, chain));
  EXPECT_TRUE(hw->pciScanChain(0, 6, 0, chain));
  std::uint32_t value = 0;
  EXPECT_TRUE(hw->readPort(0x81, 1, value));
  // The value 0x5g is refused as a whole; reading its leading digit would have answered 5.
  EXPECT_FALSE(hw->readPort(0x80, 1, value));
  std::uint8_t byte = 0;
  EXPECT_TRUE(hw->readPhysical(0xD0000, 1, &byte));
  // One bad token drops all the CMOS bytes, including the good 00 after it. Keeping the rest would
  // shift the later bytes to wrong indexes.
  EXPECT_FALSE(hw->readCmos(0, byte));
  // The table ahead of the cut stays in memory: AB is at 500h and CD at 501h.
  ASSERT_TRUE(hw->readPhysical(0x501, 1, &byte));
  EXPECT_EQ(byte, 0xCD);
  // The order follows the sections, with acpi ahead of cmos although the description has them the
  // other way round. A function whose address reads is named in the form 00:1f.3; otherwise the
  // raw attribute texts are quoted, with "0" for an absent function.
  EXPECT_EQ(hw->busDescriptionErrors(),
            (std::vector<std::string>{
                "machine.xml: pci function \"Past the bus\" at bus \"0\", device \"32\", function \"0\" cannot be "
                "read: its bus, device or function does not read; it is left out",
                "machine.xml: pci function \"Spare A\" at bus \"zero\", device \"5\", function \"1\" cannot be read: "
                "its bus, device or function does not read; it is left out",
                "machine.xml: pci function 00:03.0 (Spare B) cannot be read: its configuration space does not read; "
                "it is left out",
                "machine.xml: pci function 00:04.0 (Spare C) cannot be read: its configuration space does not read; "
                "it is left out",
                "machine.xml: pci function 00:1f.3 (SMBus): its scanChain does not read; the scan chain is left out",
                "machine.xml: ioPorts port at address \"0x80\" cannot be read: its address, value or scanChain does not "
                "read; it is left out",
                "machine.xml: ioPorts port at address \"0x10B8\" cannot be read: its address, value or scanChain does "
                "not read; it is left out",
                "machine.xml: ioPorts port at address \"0x10000\" cannot be read: its address, value or scanChain does "
                "not read; it is left out",
                "machine.xml: physicalMemory region at address \"F0000h\" cannot be read: its address does not read; "
                "it is left out",
                "machine.xml: physicalMemory region at address \"0xE0000\" cannot be read: its content does not read; "
                "it is left out",
                "machine.xml: acpi file \"absent.bin\" does not read; its tables are left out",
                "machine.xml: acpi file \"short.bin\" is cut short after 14 bytes; the tables past them are left out",
                "machine.xml: cmos bytes do not read (at most 128 hexadecimal bytes); they are left out"}));
}

// A PCI function's slot, barSizes, I2C or SMBus host and clearOnWrite that do not read are named with what
// the function is taken as: a host left out without a word failed every SMBus read of a machine reported as good.
TEST(MachineHardware, PciFunctionValuesThatDoNotReadAreNamed) {
  // BAR 4 at 20h an I/O range at 1000h; BAR 0 at 10h one too.
  std::string config = "86 80 00 00";
  // Extends the four ID bytes to 0x24 bytes, just past BAR 4. Bytes 01 10 at 10h and at 20h give
  // the value 1001h: bit 0 marks an I/O range and the rest is the base 1000h.
  for (int i = 4; i < 0x24; ++i) config += i == 0x10 || i == 0x20 ? " 01" : i == 0x11 || i == 0x21 ? " 10" : " 00";
  // With zeroBars the function has only its four ID bytes and so no BARs, which makes the missing
  // BAR the reason a host is refused. Without it the BARs are good, and the attribute or child
  // element has to be the reason.
  struct Case {
    const char* attributes;
    const char* children;
    bool zeroBars;
    const char* error;
  } cases[] = {
      {"slot='0x1G'", "", false, "machine.xml: pci function 00:05.0 (Damaged): its slot \"0x1G\" does not read; it is taken as on-board"},
      {"slot='256'", "", false, "machine.xml: pci function 00:05.0 (Damaged): its slot \"256\" does not read; it is taken as on-board"},
      {"barSizes='big'", "", false,
       "machine.xml: pci function 00:05.0 (Damaged): its barSizes \"big\" do not read; the usual sizes are taken"},
      {"smbusHost='1'", "", true,
       "machine.xml: pci function 00:05.0 (Damaged): its SMBus host has no I/O BAR 4 or an smbusBus that does not "
       "read; the host is left out"},
      {"smbusHost='1' smbusBus='300'", "", false,
       "machine.xml: pci function 00:05.0 (Damaged): its SMBus host has no I/O BAR 4 or an smbusBus that does not "
       "read; the host is left out"},
      {"smbusHost='hub'", "", true,
       "machine.xml: pci function 00:05.0 (Damaged): its I2C host has no I/O BAR or I2C devices that do not read; "
       "the host is left out"},
      {"asmEngine='1'", "<i2cDevice address='0xA0' bytes='zz'/>", false,
       "machine.xml: pci function 00:05.0 (Damaged): its I2C host has no I/O BAR or I2C devices that do not read; "
       "the host is left out"},
      {"clearOnWrite='q1'", "", false,
       "machine.xml: pci function 00:05.0 (Damaged): its clearOnWrite does not read; it is left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string bytes = c.zeroBars ? "86 80 00 00" : config;
    MachineDir m;
    m.write("machine.xml", std::string("<machine><pci><function bus='0' device='5' description='Damaged' config='") +
                               bytes + "' " + c.attributes + ">" + c.children + "</function></pci></machine>");
    const auto hw = vm::loadMachineHardware(m.path);
    // The function itself stays, on-board and with the usual sizes where its own value did not read.
    const auto functions = hw->pciFunctions();
    // Stops before functions[0] is used if the function itself was dropped.
    ASSERT_EQ(functions.size(), 1u);
    // Slot 0 stands for on-board, so 256 must not reach it by being cut to a byte; the error below
    // shows that it was refused and not merely wrapped.
    EXPECT_EQ(functions[0].slot, 0u);
    EXPECT_TRUE(functions[0].barSizes.empty());
    EXPECT_TRUE(hw->smbusHosts().empty());
    EXPECT_TRUE(hw->asmEngines().empty());
    EXPECT_TRUE(hw->pciClearOnWrite(0, 5, 0).empty());
    // Exactly one message: a value that does not read must not cause complaints about the others.
    EXPECT_EQ(hw->busDescriptionErrors(), std::vector<std::string>{c.error});
  }
  // The same function with every value readable is named in nothing.
  MachineDir m;
  // The counterpart that keeps the checks above honest: the same function with its BARs and
  // readable values yields a host and a slot, so the empty lists before come from the damaged
  // values and not from attributes that are ignored.
  m.write("machine.xml", "<machine><pci><function bus='0' device='5' description='Whole' config='" + config +
                             "' slot='3' barSizes='0x100' smbusHost='1' clearOnWrite='01'/></pci></machine>");
  const auto hw = vm::loadMachineHardware(m.path);
  EXPECT_TRUE(hw->busDescriptionErrors().empty());
  EXPECT_EQ(hw->smbusHosts().size(), 1u);
  ASSERT_EQ(hw->pciFunctions().size(), 1u);
  EXPECT_EQ(hw->pciFunctions()[0].slot, 3u);
}

// A screen, Super I/O, monitor register or over-temperature rule that does not read is named for the
// identification that reports it: left out silently, the server read as one with no display, no hardware
// monitor or no over-temperature alarm.
TEST(MachineHardware, ScreenMonitorAndOverTemperatureThatDoNotReadAreNamed) {
  // A null error means that no message is expected. The rows separate a lost section from a lost
  // register: an unreadable hwmBase or chipId removes the Super I/O, while an index of 0x100 or a
  // missing value removes only that register. The height 4294967296 is 2 to the power 32 and would
  // become 0 in 32 bits. An absent width or height is quoted with its default, 1024 or 768.
  const struct {
    const char* section;
    const char* monitorError;
    const char* screenError;
    bool screen, superIo, overTemperature;
    std::size_t registers;
  } cases[] = {
      {"<screen width='800' height='600'/><superIo hwmBase='0x290' chipId='0x52'><register index='0x40' value='1'/>"
       "</superIo><overTemperature port='0x2F4' mask='3'/>",
       nullptr, nullptr, true, true, true, 1},
      {"<screen width='0'/>", nullptr,
       "machine.xml: screen width \"0\", height \"768\" does not read as positive numbers; there is no screen",
       false, false, false, 0},
      {"<screen width='800' height='wide'/>", nullptr,
       "machine.xml: screen width \"800\", height \"wide\" does not read as positive numbers; there is no screen",
       false, false, false, 0},
      {"<screen height='4294967296'/>", nullptr,
       "machine.xml: screen width \"1024\", height \"4294967296\" does not read as positive numbers; there is no "
       "screen",
       false, false, false, 0},
      {"<superIo hwmBase='0xFFFF'/>",
       "machine.xml: superIo section at hwmBase \"0xFFFF\" cannot be read: its hwmBase or chipId does not read; there "
       "is no Super I/O",
       nullptr, false, false, false, 0},
      {"<superIo hwmBase='0x290' chipId='x52'/>",
       "machine.xml: superIo section at hwmBase \"0x290\" cannot be read: its hwmBase or chipId does not read; there "
       "is no Super I/O",
       nullptr, false, false, false, 0},
      {"<superIo hwmBase='0x290'><register index='0x100' value='1'/><register index='0x41' value='2'/></superIo>",
       "machine.xml: superIo register at index \"0x100\" cannot be read: its index or value does not read; it is "
       "left out",
       nullptr, false, true, false, 1},
      {"<superIo hwmBase='0x290'><register index='0x40'/></superIo>",
       "machine.xml: superIo register at index \"0x40\" cannot be read: its index or value does not read; it is "
       "left out",
       nullptr, false, true, false, 0},
      {"<overTemperature port='0x2F4'/>",
       "machine.xml: overTemperature section cannot be read: its port, mask, fansHighAfterMs, settleMs, ledIndex, "
       "redBit or amberBit does not read; there is no over-temperature rule",
       nullptr, false, false, false, 0},
      {"<overTemperature port='0x2F4' mask='3' redBit='8'/>",
       "machine.xml: overTemperature section cannot be read: its port, mask, fansHighAfterMs, settleMs, ledIndex, "
       "redBit or amberBit does not read; there is no over-temperature rule",
       nullptr, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    MachineDir m;
    m.write("machine.xml", std::string("<machine>") + c.section + "</machine>");
    const auto hw = vm::loadMachineHardware(m.path);
    EXPECT_EQ(hw->screen().present, c.screen);
    EXPECT_EQ(hw->superIo().present, c.superIo);
    EXPECT_EQ(hw->superIo().registers.size(), c.registers);
    EXPECT_EQ(hw->overTemperature().present, c.overTemperature);
    // Turns the expected text into a list of one or none, so the same comparison covers the rows
    // with and without a message.
    const auto named = [](const char* text) { return text ? std::vector<std::string>{text} : std::vector<std::string>{}; };
    EXPECT_EQ(hw->monitorDescriptionErrors(), named(c.monitorError));
    EXPECT_EQ(hw->screenDescriptionErrors(), named(c.screenError));
    // Screen and monitor messages have lists of their own. One of them among the bus errors would
    // be shown by the wrong identification.
    EXPECT_TRUE(hw->busDescriptionErrors().empty());
  }
}

// Covers how blobs are opened: large images piece by piece, and nothing that is not a regular
// file.
TEST(MachineHardware, ImagesAreReadByRangeAndOnlyRegularFilesAreImages) {
  MachineDir m;
  // A sparse image far larger than memory: reading it whole would fail, a range does not.
  const std::uint64_t huge = std::uint64_t(1) << 40;
  {
    // Creates the empty file first, since resize_file works only on an existing one.
    std::ofstream(std::filesystem::path(m.path) / "huge.img", std::ios::binary) << "";
    std::filesystem::resize_file(std::filesystem::path(m.path) / "huge.img", huge);
    // Opened with in and out together, because an output stream alone would truncate the file and
    // undo the resize. The end of the block closes the stream, so the two bytes are written before
    // the load.
    std::fstream tail(std::filesystem::path(m.path) / "huge.img", std::ios::binary | std::ios::in | std::ios::out);
    tail.seekp(static_cast<std::streamoff>(huge - 2));
    tail << "Z!";
  }
  // Opening a FIFO for reading normally waits until a writer comes, and none does here. A loader
  // that opened it without looking at the file type would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((m.path + "/fifo.bin").c_str(), 0600), 0);
  // One byte more than a 256-byte configuration space. It is refused, not cut to its first 256
  // bytes.
  m.write("long.bin", std::string(257, '\x22'));
  m.write("machine.xml",
          "<machine><pci><function bus='0' device='5' configFile='long.bin'/>"
          "<function bus='0' device='6' configFile='fifo.bin'/></pci>"
          "<physicalMemory><region address='0x100000' file='huge.img'/><region address='0x0' file='fifo.bin'/>"
          "</physicalMemory></machine>");
  auto hw = vm::loadMachineHardware(m.path);
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  // The read begins at the last two bytes of the image and runs two bytes past its end. It
  // succeeds with the part that exists, and the offset needs 64-bit arithmetic all the way.
  ASSERT_TRUE(hw->readPhysical(0x100000 + huge - 2, 4, bytes));
  EXPECT_EQ(bytes[0], 'Z');
  EXPECT_EQ(bytes[1], '!');
  EXPECT_FALSE(hw->readPhysical(0, 1, bytes));
  std::uint8_t space[256];
  EXPECT_FALSE(hw->readPciConfig(0, 5, 0, space));
  EXPECT_FALSE(hw->readPciConfig(0, 6, 0, space));
}

}  // namespace

namespace {

TEST(MachineHardware, FunctionsCarryTheirSlotNamesAndTheDriversTheirFaults) {
  MachineDir m;
  // 4096 bytes is the size of an extended configuration space and is accepted, though reads return
  // its first 256 bytes. The distinct first byte shows that they start at offset 0. big.bin, one
  // byte longer, is refused.
  std::string extended(4096, '\x22');
  extended[0] = '\x8A';
  m.write("ext.bin", extended);
  m.write("machine.xml",
          "<machine><healthDriver refuse='0x721F8, 0x720D0'/><kernelDriver service='stopped' refuse='0x22003C'/>"
          "<pci><function bus='3' device='0' function='1' slot='2' description='Adapter' vendor='Maker' "
          "instanceId='PCI\\VEN_1' configFile='ext.bin'/>"
          "<function bus='0' device='2' slot='300' config='01 02 03 04'/>"
          "<function bus='0' device='3' configFile='big.bin'/></pci></machine>");
  m.write("big.bin", std::string(4097, '\x01'));
  auto hw = vm::loadMachineHardware(m.path);
  std::uint8_t space[256];
  ASSERT_TRUE(hw->readPciConfig(3, 0, 1, space));
  EXPECT_EQ(space[0], 0x8A);
  EXPECT_EQ(space[255], 0x22);
  EXPECT_FALSE(hw->readPciConfig(0, 3, 0, space));  // more than an extended space

  auto functions = hw->pciFunctions();
  // The function with big.bin is left out of the list as well as of the configuration reads.
  ASSERT_EQ(functions.size(), 2u);
  // The functions come ordered by their address: bus 0, device 2 is first although the description
  // lists bus 3 before it.
  EXPECT_EQ(functions[0].device, 2);
  EXPECT_EQ(functions[0].slot, 0);  // no valid slot: on-board
  EXPECT_EQ(functions[1].slot, 2);
  EXPECT_EQ(functions[1].description, "Adapter");
  EXPECT_EQ(functions[1].vendorName, "Maker");
  EXPECT_EQ(functions[1].instanceId, "PCI\\VEN_1");

  EXPECT_TRUE(hw->healthDriverPresent());
  // A result other than 0 means the request is refused. The comma-separated list is matched by
  // exact code, and the driver name without regard to case, as the next line shows.
  EXPECT_NE(hw->refusedRequest("KvnHlth", 0x721F8), 0);
  EXPECT_NE(hw->refusedRequest("kvnhlth", 0x720D0), 0);
  EXPECT_EQ(hw->refusedRequest("KvnHlth", 0x720D4), 0);
  // Each driver has its own list, taken from its own section. The list is kept even though this
  // driver's service is described as stopped.
  EXPECT_NE(hw->refusedRequest("dazedav", 0x22003C), 0);
  EXPECT_EQ(hw->refusedRequest("dazedav", 0x220040), 0);
}

// A number of the lcdPanel, screen or cmos section that does not read keeps its default (or, for the
// screen, leaves the machine without one), never what its first digits or 0 would say: a panel whose
// buttons were "pushed" at once would pass the operator's part of its test untouched.
TEST(MachineHardware, SectionNumbersThatDoNotReadAreNotTakenForOthers) {
  // The first two rows read and the others fall back to the defaults: -1 for buttonsAfterMs, type
  // 2, readyLostAfter 0 and ack 0xFF. A number with trailing text counts as unreadable, so 1500ms
  // gives -1 and not 1500, and ack 256 is refused as too large for a byte.
  const struct {
    const char* element;
    std::int64_t buttonsAfterMs;
    unsigned type, readyLostAfter, ack;
  } panels[] = {
      {"<lcdPanel buttonsAfterMs='1500' type='1' readyLostAfter='9' ack='0x10'/>", 1500, 1, 9, 0x10},
      {"<lcdPanel buttonsAfterMs='0x10' type='0x1'/>", 16, 1, 0, 0xFF},
      {"<lcdPanel buttonsAfterMs='abc' type='x' readyLostAfter='12x' ack='0x'/>", -1, 2, 0, 0xFF},
      {"<lcdPanel buttonsAfterMs='1500ms' type='1x' readyLostAfter='-1' ack='256'/>", -1, 2, 0, 0xFF},
      {"<lcdPanel buttonsAfterMs='' type='' ack=''/>", -1, 2, 0, 0xFF},
  };
  for (const auto& c : panels) {
    MachineDir m;
    m.write("machine.xml", std::string("<machine>") + c.element + "</machine>");
    // The loaded hardware lives only until the end of this statement. Plain auto makes panel a
    // copy, so it can be used afterwards; a reference into the hardware might not outlive it.
    const auto panel = vm::loadMachineHardware(m.path)->lcdPanel();
    // Unreadable numbers never remove the panel, in contrast to the screen below.
    EXPECT_TRUE(panel.present) << c.element;
    EXPECT_EQ(panel.buttonsAfterMs, c.buttonsAfterMs) << c.element;
    EXPECT_EQ(panel.type, c.type) << c.element;
    EXPECT_EQ(panel.readyLostAfter, c.readyLostAfter) << c.element;
    EXPECT_EQ(panel.ackByte, c.ack) << c.element;
  }

  // One unreadable number is enough to leave the machine without a screen, and both sizes then
  // show the defaults: with width 800x the readable height 600 is not kept either. In the good row
  // 0x258 is 2 * 256 + 5 * 16 + 8 = 600.
  const struct {
    const char* element;
    bool present;
    int width, height;
  } screens[] = {
      {"<screen width='800' height='0x258'/>", true, 800, 600},
      {"<screen/>", true, 1024, 768},
      {"<screen width='800x' height='600'/>", false, 1024, 768},
      {"<screen width='99999999999' height='600'/>", false, 1024, 768},
  };
  for (const auto& c : screens) {
    MachineDir m;
    m.write("machine.xml", std::string("<machine>") + c.element + "</machine>");
    const auto screen = vm::loadMachineHardware(m.path)->screen();
    EXPECT_EQ(screen.present, c.present) << c.element;
    EXPECT_EQ(screen.width, c.width) << c.element;
    EXPECT_EQ(screen.height, c.height) << c.element;
  }

  // The text 3x must not count as 3, and -3 must not wrap to a huge unsigned count; both give 0.
  // The CMOS bytes themselves are good in these rows, so only the updating attribute decides the
  // result.
  for (const auto& [attribute, reads] : std::vector<std::pair<std::string, unsigned>>{
           {"updating='3'", 3}, {"updating='0x3'", 3}, {"updating='3x'", 0}, {"updating='-3'", 0}}) {
    MachineDir m;
    m.write("machine.xml", "<machine><cmos bytes='00 01' " + attribute + "/></machine>");
    EXPECT_EQ(vm::loadMachineHardware(m.path)->cmosUpdatingReads(), reads) << attribute;
  }
}

}  // namespace
