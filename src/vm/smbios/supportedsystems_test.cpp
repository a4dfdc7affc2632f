#include "vm/smbios/supportedsystems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/config/scrambler.h"
#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/machine_hardware.h"
#include "platform/os/env.h"
#include "smbiostable.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiostestsupport.h"
#include "vm/smbios/smbiosxml.h"

namespace {

namespace fs = std::filesystem;

// The identity's kept answer and its locks go to a write directory of this program's own.
const testsupport::ProcessWriteDir supportedSystemsWriteDir("supportedsystems");

// The list is read in the current directory, as the agent reads it in its own.
class SupportedSystems : public smbiostest::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    previous_ = fs::current_path();
    fs::current_path(agent_.path);
  }
  void TearDown() override {
    fs::current_path(previous_);
    FirmwareTest::TearDown();
  }

  // A machine whose system structure names the manufacturer and product and, when a system id is given,
  // with a server system id structure.
  void machine(const std::string& manufacturer, const std::string& product, const std::string& systemId) {
    auto text = [](const std::string& value, const char* offset) {
      XmlObject node;
      node.setName("string");
      node.setText(value);
      return node.toString().insert(7, std::string(" offset=\"") + offset + "\"");
    };
    std::string table = "<smbiosTable version=\"2.8\"><structure type=\"1\" handle=\"0x0100\" length=\"0x1B\">" +
                        text(manufacturer, "4") + text(product, "5") + "</structure>";
    if (!systemId.empty())
      table += "<structure type=\"195\" handle=\"0xC300\" length=\"5\">" + text("KVSYS" + systemId, "4") + "</structure>";
    table += "<structure type=\"127\" handle=\"0x7F00\"/></smbiosTable>";
    std::string hex;
    for (std::uint8_t byte : smbiostable::buildFromXml(table)) hex += formatString("%02X", byte);
    std::ofstream(machine_.file("machine.xml")) << "<machine><smbios bytes='" << hex << "'/></machine>";
    platform::setMachineHardware(vm::loadMachineHardware(machine_.path));
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(machine_.path));
    ASSERT_NE(platform::smbiosFirmware(), nullptr);
    InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  }

  // The list, scrambled as the installation ships it.
  void list(const std::string& entries) {
    const std::string plain = agent_.file("list.xml");
    testsupport::writeTextFile(plain, "<supportedSystems>" + entries + "</supportedSystems>");
    fs::remove("supportedsystems.dat");
    xml::scrambleFile(plain, "supportedsystems.dat");
    fs::remove(plain);
  }

  testsupport::TempDir agent_{"supportedagent"};
  testsupport::TempDir machine_{"supportedmachine"};
  fs::path previous_;
};

// Each entry's compare method and case rule, and a family's server ids compared in lower and in upper
// case, so an entry in mixed case matches no machine.
TEST_F(SupportedSystems, ListEntriesAndComparisonMethods) {
  struct Case {
    const char* list;
    const char* manufacturer;
    const char* product;
    const char* systemId;
    bool supported;
  };
  const char* const family = "<manufacturer>Acme</manufacturer><serverSubBrand>BOX</serverSubBrand>";
  const std::string mixed = std::string(family) + "<Server kvnid=\"0a4C\"/>";
  const std::string lower = std::string(family) + "<Server kvnid=\"0a4c\"/>";
  const Case cases[] = {
      {"<manufacturer>Acme</manufacturer>", "Acme", "Box", "", true},
      {"<manufacturer>Acme</manufacturer>", "acme", "Box", "", false},
      {"<manufacturer caseSensitive=\"0\">Acme</manufacturer>", "ACME", "Box", "", true},
      {"<manufacturer compareMethod=\"contains\">cme</manufacturer>", "Acme Corp", "Box", "", true},
      {"<manufacturer compareMethod=\"contains\">CME</manufacturer>", "Acme Corp", "Box", "", false},
      {"<manufacturer compareMethod=\"atLeast\">2</manufacturer>", "2.5", "Box", "", true},
      {"<manufacturer compareMethod=\"atLeast\">2</manufacturer>", "1.9", "Box", "", false},
      {"<manufacturer compareMethod=\"atLeast\">2</manufacturer>", "Acme", "Box", "", false},
      {"<manufacturer compareMethod=\"oneOf\">Acme</manufacturer>", "Acme", "Box", "", false},
      // The family is found in the product name without regard to case.
      {mixed.c_str(), "Acme", "big box 2", "0A4C", false},
      {mixed.c_str(), "Acme", "big box 2", "0a4C", false},
      {lower.c_str(), "Acme", "big box 2", "0A4C", true},
      {lower.c_str(), "Acme", "big box 2", "0B00", false},
      // A product of no family of the list: its manufacturer decides.
      {lower.c_str(), "Acme", "Tower", "0B00", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.manufacturer + " / " + c.product + " / " + c.systemId);
    machine(c.manufacturer, c.product, c.systemId);
    list(c.list);
    std::string detail;
    EXPECT_EQ(isSupportedSystem(detail), c.supported) << detail;
  }
}

// A list that is missing, or anything but a regular file in its place (a device that never ends, a
// FIFO that never opens), refuses the machine at once, naming the file, without reading it.
TEST_F(SupportedSystems, AListThatIsNoRegularFileRefusesTheMachineNamingIt) {
  machine("Acme", "Box", "");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"missing", [] {}},
      {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "supportedsystems.dat"); }},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("supportedsystems.dat", 0600), 0); }},
      {"a directory", [] { fs::create_directory("supportedsystems.dat"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("supportedsystems.dat");
    c.plant();
    std::string detail;
    EXPECT_FALSE(isSupportedSystem(detail));
    EXPECT_EQ(detail, "File not found: supportedsystems.dat");
  }
  // The same machine with a list that names it.
  fs::remove_all("supportedsystems.dat");
  list("<manufacturer>Acme</manufacturer>");
  std::string detail;
  EXPECT_TRUE(isSupportedSystem(detail)) << detail;
}

}  // namespace
