// Machines whose devices' own data is damaged (the fixtures' derived descriptions), identified through
// the build's own agent and test-component host: each damaged device leaves an error in the
// identification that names the device and the cause, and a device that never answers ends at its
// request's time-out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// Every error of the identification, as "<caption>: <text>".
void collectErrors(xml::XmlElement& element, std::set<std::string>& errors) {
  for (xml::XmlElement* child : element.childElements()) {
    if (child->getName() == "error") errors.insert(child->getAttribute("caption") + ": " + child->getText());
    collectErrors(*child, errors);
  }
}

TEST(DamagedDevices, EachDamagedDeviceLeavesAnErrorNamingItAndTheCause) {
  // Named by each component that shows the controller's sensors.
  const std::string ambientDamage = "Damaged machine description: machine.xml: bmc sensor 1 (\"Ambient\"): its "
                                    "reading=\"2q4\" does not read; its reading is unavailable";
  const struct {
    const char* machine;
    const char* component;
    std::set<std::string> errors;    // the identification's
  } cases[] = {
      {"default", "libnicbench.so", {}},
      {"default", "libdiskbench.so", {}},
      {"damagednic",
       "libnicbench.so",
       {"Damaged adapter data: Quad-port 1GbE adapter, port 2 (PCI bus 2, device 0, function 1): its permanent address "
        "00-00-00-00-00-00 is all zeros, no adapter's own",
        "Damaged adapter data: Dual-port 10GbE fibre adapter (PCI Slot 2 (PCI bus 4, device 0, function 0)): its "
        "permanent address answer is 10 bytes, not 6",
        "Damaged adapter data: Dual-port 10GbE adapter, port 2 (PCI bus 8, device 0, function 1): its link speed answer "
        "of 429496729500 bit/s lies past any link's (400 Gbit/s)",
        "Damaged machine description: network adapter 6 (mac \"zz:1A:4B:0A:94:01\") left out: its MAC does not read"}},
      {"lacihang",
       "libdiskbench.so",
       {"Driver reported problem: The LACI controller on SCSI port 7: its identify controller request had no answer "
        "within its time-out of 180 s"}},
      {"lacifails",
       "libdiskbench.so",
       {"LACI driver reported problem: The LACI controller on SCSI port 7: its identify controller request failed: "
        "LACI_ERROR: 9"}},
      {"missingstorage",
       "libdiskbench.so",
       {"Damaged machine description: storage/sas600.inq: storage target 5-0-0-0 cannot be read: No such file or "
        "directory; it is left out",
        "Damaged machine description: storage/sas300.img: storage target 5-0-1-0 cannot be read: No such file or "
        "directory; it is left out"}},
      {"default", "librambench.so", {}},
      // A value that does not read fails that module or leaves that disk out, says so, and moves no other; so
      // does a disk's drive number that another disk holds.
      {"damagedvalues",
       "librambench.so",
       {"DIMM SPD not decoded: Card 1 DIMM 4: SPD read failed",
        "Damaged machine description: machine.xml: memory socket 3 (processor 1, dimm 4): its i2cAddress does not "
        "read; its SPD reads fail"}},
      {"damagedvalues",
       "libdiskbench.so",
       {"Damaged machine description: machine.xml: storage target 5-0-0-0 cannot be read: its blocks does not read; "
        "it is left out",
        "Damaged machine description: machine.xml: storage target 5-0-2-0 cannot be read: another target of its kind "
        "is drive 2; it is left out"}},
      {"default", "libboardbench.so", {}},
      {"damagedvalues",
       "libboardbench.so",
       {"Damaged machine description: machine.xml: healthDriver table 254 (param 1): its bytes do not read; it "
        "answers none",
        "Damaged machine description: fru/ps2.bin: the management processor's i2cDevice bus 3 address 0xA2: the blob " +
            (fs::path(OSTREL_TEST_BIN_DIR) / "machine-damagedvalues/fru/ps2.bin").string() +
            " cannot be read: No such file or directory; it answers none",
        ambientDamage,
        "Damaged machine description: machine.xml: superIo register at index \"0x140\" cannot be read: its index or "
        "value does not read; it is left out"}},
      {"default", "libuartbench.so", {}},
      // A UART the description gets wrong is named, not left out for its port to fail "Open Error".
      {"damagedvalues",
       "libuartbench.so",
       {"Damaged machine description: serial uart ACPI\\PNP0501\\1 left out: its device, number or plug does not "
        "read"}},
      {"default", "libtypingbench.so", {}},
      // A keyboard's lamps that do not read are named, not quietly left unlit.
      {"damagedvalues",
       "libtypingbench.so",
       {"Damaged machine description: input keyboard ACPI\\PNP0303\\4&1D401FB5&0: its leds=\"12\" does not read; none "
        "of its LEDs is lit"}},
      {"default", "libthermalbench.so", {}},
      // The Ambient sensor (number 8) keeps its place as the first temperature sensor, its reading unavailable.
      {"damagedvalues",
       "libthermalbench.so",
       {ambientDamage + "\n",
        "Sensor reading not available: Sensor: 8\nDriver: Temperature Sensor 1\nProperty: Reading\n"}},
      {"backplanehang",
       "libdiskbench.so",
       {"QACI driver reported problem: QACI0: the device at bus 1, target 8: Timeout: 000bh : 12h : 60"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    JobSandbox sandbox(std::string("damaged") + c.machine + c.component,
                       componentConfig(std::string("<tc name=\"") + c.component + "\" load=\"1\"/>"),
                       JobSandbox::BuiltAgent{});
    const std::string machine = c.machine;
    sandbox.setEnvironment("OSTRELMACHINE", machine == "default" ? (fs::path(OSTREL_BIN_DIR) / "machine").string()
                                                                 : (fs::path(OSTREL_TEST_BIN_DIR) / ("machine-" + machine)).string());
    // The hang's time-out runs on the platform clock.
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
    const std::string id = sandbox.start("<diagID language=\"en\"/>");
    xml::XmlDocument status = sandbox.waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    xml::XmlDocument reply = sandbox.result(id);
    std::set<std::string> errors;
    collectErrors(reply, errors);
    // Those and no others: the rest of the machine identifies as the default does.
    EXPECT_EQ(errors, c.errors) << reply.toString();
    sandbox.expectNothingLeft();
  }
}

}  // namespace
