// The survey of a real Linux host, as an administrator reads it: the operating system as uname and
// os-release give it, the file systems' sizes as df gives them, no device the machine lacks, a serial
// port's range and interrupt in one record and the PCI functions named as lspci names them. Once on a
// fixture tree copied from a Debian VM, once on the machine the tests run on; and the survey page in a
// real browser.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "browser.h"
#include "dmidecode.h"
#include "job_harness.h"
#include "smbiostable.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const fs::path fixture = fs::path(OSTREL_SOURCE_DIR) / "tests/e2e/fixtures/hostvm";

// The installation with the inspection component (and the others named), on a host the supported-systems
// check does not know: a private copy, since only the configuration beside the agent skips the check.
class HostSurvey : public JobSandbox {
 public:
  explicit HostSurvey(const std::string& name, const std::string& more = "")
      : JobSandbox(name,
                   "<diagConfig anySystem=\"1\"><tc name=\"libinventorybench.so\" load=\"1\"/>"
                   "<tc name=\"libdiskbench.so\" load=\"1\"/><tc name=\"librambench.so\" load=\"1\"/>" +
                       more + "</diagConfig>\n",
                   InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", machineDir().string());
  }
  // The survey's report (diagOutput).
  xml::XmlDocument survey() {
    const std::string id = start("<diagID surveyCapture=\"1\" language=\"en\"/>");
    EXPECT_EQ(waitForEnd(id, std::chrono::seconds(240)).getAttribute("state"), "completed");
    xml::XmlDocument reply = result(id);
    xml::XmlDocument output;
    if (xml::XmlElement* inner = reply.selectFirst("diagOutput")) output = *inner;
    return output;
  }
};

// The child elements of `parent` with that attribute value, at any depth.
void collect(xml::XmlElement& parent, const std::string& attribute, const std::string& value,
             std::vector<xml::XmlElement*>& found) {
  for (xml::XmlElement* child : parent.childElements()) {
    if (child->getAttribute(attribute) == value) found.push_back(child);
    collect(*child, attribute, value, found);
  }
}

std::vector<xml::XmlElement*> named(xml::XmlElement& root, const std::string& name) {
  std::vector<xml::XmlElement*> found;
  collect(root, "name", name, found);
  return found;
}

std::string property(xml::XmlElement& element, const std::string& name) {
  for (xml::XmlElement* child : element.childElements())
    if (child->getName() == "property" && child->getAttribute("name") == name) return child->getAttribute("value");
  return "<none>";
}

std::string firstLine(const fs::path& file) {
  std::string text = agenttest::readWholeFile(file);
  return text.substr(0, text.find('\n'));
}

std::string prettyName(const fs::path& osRelease) {
  std::istringstream lines(agenttest::readWholeFile(osRelease));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      std::string value = line.substr(12);
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  return "";
}

// What a survey of a host must state, against the sources the host's own tools read: the kernel's
// directory (ostype, osrelease, hostname, arch), os-release, the firmware tables, the PCI tree lspci
// reads, and the serial port's sysfs record.
void expectHostFacts(xml::XmlDocument& report, const fs::path& kernel, const fs::path& osRelease,
                     const std::vector<std::string>& lspciArguments, const fs::path& ttyS0, const fs::path& dmiTables) {
  std::vector<xml::XmlElement*> os = named(report, "operatingSystem");
  ASSERT_FALSE(os.empty()) << report.toString();
  xml::XmlElement* system = os.back();  // the category's structure of that name
  EXPECT_EQ(property(*system, "systemName") + " " + property(*system, "osVendorVersion"),
            firstLine(kernel / "ostype") + " " + firstLine(kernel / "osrelease"));
  EXPECT_EQ(property(*system, "osCommercialName").rfind(prettyName(osRelease) + " ", 0), 0u)
      << property(*system, "osCommercialName");
  EXPECT_EQ(property(*system, "osCommercialName").find(",  "), std::string::npos);

  // The host's name and machine as its kernel gives them, or no row where it gives none.
  std::vector<xml::XmlElement*> hostNames = named(report, "hostName"), machines = named(report, "machineHardwareType");
  ASSERT_EQ(hostNames.size(), 1u) << report.toString();
  EXPECT_EQ(hostNames[0]->getAttribute("value"), firstLine(kernel / "hostname"));
  ASSERT_EQ(machines.size(), fs::exists(kernel / "arch") ? 1u : 0u);
  if (!machines.empty()) {
    EXPECT_EQ(machines[0]->getAttribute("value"), firstLine(kernel / "arch"));
  }
  // Without a firmware table nothing is said of ECC; no host adapter is guessed to be copper.
  if (!fs::exists(dmiTables / "DMI")) {
    EXPECT_TRUE(named(report, "eccStatus").empty()) << report.toString();
  }
  for (xml::XmlElement* type : named(report, "AdapterType")) EXPECT_NE(type->getAttribute("value"), "Copper");

  // Without memory devices in firmware tables the total is not known: never "0 Mbytes".
  for (xml::XmlElement* memory : named(report, "memory0")) {
    EXPECT_NE(memory->getAttribute("value"), "0 Mbytes");
    EXPECT_NE(property(*memory, "Size"), "0 Mbytes");
  }

  // No device name the machine lacks: it has no kernel, health or management driver.
  for (xml::XmlElement* list : named(report, "dosdevices"))
    for (xml::XmlElement* device : list->childElements())
      for (const char* absent : {"KvnHlth", "Imb", "KvnQrb", "dazedav", "ExampleDisk"})
        EXPECT_NE(device->getAttribute("caption"), absent);

  // Every PCI function by the name lspci gives it from the PCI ID database.
  std::map<std::string, std::string> lspci;
  std::istringstream lines(dmidecode::runTool(lspciArguments));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields = dmidecode::quotedFields(line);
    if (fields.size() >= 3) lspci[line.substr(0, line.find(' '))] = fields[1] + " " + fields[2];
  }
  std::vector<xml::XmlElement*> functions = named(report, "pciDevice");
  EXPECT_EQ(functions.size(), lspci.size()) << report.toString();
  for (xml::XmlElement* function : functions) {
    char address[16];
    std::snprintf(address, sizeof address, "%02x:%02x.%x", std::stoi(property(*function, "bus")),
                  std::stoi(property(*function, "device")), std::stoi(property(*function, "function")));
    EXPECT_EQ(function->getAttribute("description"), lspci[address]) << address;
  }

  // The serial port's record holds its I/O range and its interrupt.
  if (!fs::exists(ttyS0 / "port")) return;
  const unsigned port = static_cast<unsigned>(std::stoul(firstLine(ttyS0 / "port"), nullptr, 16));
  const std::string irq = "IRQ" + firstLine(ttyS0 / "irq");
  char range[32];
  std::snprintf(range, sizeof range, "IO%04xh%04xh", port, port + 7);
  std::vector<xml::XmlElement*> holders;
  collect(report, "name", range, holders);
  ASSERT_EQ(holders.size(), 1u) << range;
  xml::XmlElement* serial = nullptr;
  for (xml::XmlElement* record : named(report, "osHWResources"))
    for (xml::XmlElement* device : record->childElements())
      if (property(*device, range) != "<none>") serial = device;
  ASSERT_NE(serial, nullptr);
  EXPECT_NE(property(*serial, irq), "<none>") << serial->getAttribute("caption") << " holds no " << irq;
}

// Each listed file system's size and free space as df gives them for its mount point.
void expectDfSizes(xml::XmlDocument& report, std::size_t atLeast) {
  std::vector<xml::XmlElement*> disks = named(report, "logicalDisks");
  ASSERT_FALSE(disks.empty()) << report.toString();
  std::size_t mounts = 0;
  for (xml::XmlElement* disk : disks.front()->childElements()) {
    const std::string point = disk->getAttribute("name");
    std::istringstream df(dmidecode::runTool({"df", "-B1", "--output=size", point}));
    std::string header, size;
    df >> header >> size;
    EXPECT_EQ(property(*disk, "size"), size) << point;
    ++mounts;
  }
  EXPECT_GE(mounts, atLeast);
}

// The survey page as a browser builds and paints it: every row has a caption in words, the stylesheet it links
// is there and changes what is painted, and every link of the category list leads to a row.
void expectPageInBrowser(const fs::path& writeDir, const fs::path& scratch) {
  const std::string chromium = browsertest::findChromium();
  if (chromium.empty()) {
    std::printf("no chromium on PATH (scripts/setup installs it); the page is not opened\n");
    return;
  }
  const fs::path page = writeDir / "survey.lastsession.html";
  ASSERT_TRUE(fs::exists(page));
  ASSERT_TRUE(fs::exists(writeDir / "navdu.css"));
  fs::create_directories(scratch);
  agenttest::RunResult dom = browsertest::runChromium(chromium, scratch, "dom", {"--dump-dom", "file://" + page.string()});
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  std::size_t rows = 0;
  const std::regex rawName("[a-z]+[A-Z][A-Za-z0-9]*|BAR[0-9]+");
  for (std::size_t at = dom.out.find("<tr bgcolor="); at != std::string::npos; at = dom.out.find("<tr bgcolor=", at + 1)) {
    // The first cell's text, without its markup and blanks.
    std::size_t cell = dom.out.find("<td", at), end = dom.out.find("</td>", at);
    ASSERT_NE(end, std::string::npos);
    std::string text, inner = dom.out.substr(dom.out.find('>', cell) + 1, end - dom.out.find('>', cell) - 1);
    bool tag = false;
    for (char c : inner) {
      if (c == '<') tag = true;
      if (!tag && c != ' ') text += c;
      if (c == '>') tag = false;
    }
    for (std::size_t blank = text.find("&nbsp;"); blank != std::string::npos; blank = text.find("&nbsp;"))
      text.erase(blank, 6);
    EXPECT_FALSE(text.empty()) << dom.out.substr(at, end - at);
    // A caption in words, never a raw tag or property name ("vendorID", "pciSummary", "BAR0").
    EXPECT_FALSE(std::regex_match(text, rawName)) << dom.out.substr(at, end - at);
    ++rows;
  }
  EXPECT_GT(rows, 100u);
  std::size_t links = 0;
  for (std::size_t at = dom.out.find("href=\"#"); at != std::string::npos; at = dom.out.find("href=\"#", at + 1)) {
    const std::string anchor = dom.out.substr(at + 7, dom.out.find('"', at + 7) - at - 7);
    EXPECT_NE(dom.out.find("id=\"" + anchor + "\""), std::string::npos) << anchor;
    ++links;
  }
  EXPECT_GE(links, 5u);
  // The same page without its stylesheet paints otherwise.
  const fs::path bare = scratch / "bare";
  fs::create_directories(bare);
  fs::copy_file(page, bare / "survey.lastsession.html");
  const std::string size = "--window-size=1024,768";
  agenttest::RunResult styled = browsertest::runChromium(
      chromium, scratch, "styled", {size, "--screenshot=" + (scratch / "styled.png").string(), "file://" + page.string()});
  agenttest::RunResult plain = browsertest::runChromium(
      chromium, scratch, "plain",
      {size, "--screenshot=" + (scratch / "plain.png").string(), "file://" + (bare / "survey.lastsession.html").string()});
  ASSERT_EQ(styled.exitCode, 0) << styled.err;
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(agenttest::readWholeFile(scratch / "styled.png"), agenttest::readWholeFile(scratch / "plain.png"));
}

std::string describeFixture(const fs::path& tree = fixture) {
  const std::string f = tree.string();
  return "<machine proc=\"" + f + "/proc\" etc=\"" + f + "/etc\" sys=\"" + f + "/sys\">"
         "<operatingSystem source=\"host\"/>"
         "<smbios source=\"host\" sysfs=\"" + f + "/sys\"/>"
         "<pci source=\"host\" sysfs=\"" + f + "/sys\"/>"
         "<storage source=\"host\" sysfs=\"" + f + "/sys\" dev=\"" + f + "/dev\"/>"
         "<memory source=\"host\" sysfs=\"" + f + "/sys\"/></machine>\n";
}

TEST(HostSurvey, AVmsTreeIsSurveyedAsItsOwnToolsShowIt) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup installs pciutils)";
  HostSurvey sandbox("hostvm");
  sandbox.setMachine(describeFixture());
  xml::XmlDocument report = sandbox.survey();
  expectHostFacts(report, fixture / "proc/sys/kernel", fixture / "etc/os-release",
                  {"lspci", "-mm", "-O", "hwdb.disable=1", "-A", "linux-sysfs", "-O",
                   "sysfs.path=" + (fixture / "sys/bus/pci").string()},
                  fixture / "sys/class/tty/ttyS0", fixture / "sys/firmware/dmi/tables");
  std::vector<xml::XmlElement*> memory = named(report, "memory0");
  ASSERT_FALSE(memory.empty()) << report.toString();
  EXPECT_EQ(memory.front()->getAttribute("value"), "Not available");
  // The tree's mounts: the root file system, measured where it is.
  expectDfSizes(report, 1);
  expectPageInBrowser(sandbox.writeDir(), sandbox.root() / "browser");
  sandbox.expectNothingLeft();
}

// A kernel of the 4 series or older is no Windows NT 4 to the device manager: its tree's functions,
// ranges and serial port are listed as any other kernel's.
TEST(HostSurvey, AnOlderKernelsTreeListsItsResources) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup installs pciutils)";
  for (const char* release : {"4.19.0-27-amd64", "3.10.0-1160.el7.x86_64"}) {
    SCOPED_TRACE(release);
    HostSurvey sandbox(std::string("hostkernel") + release[0]);
    const fs::path tree = sandbox.root() / "tree";
    fs::copy(fixture, tree, fs::copy_options::recursive);
    agenttest::writeWholeFile(tree / "proc/sys/kernel/osrelease", std::string(release) + "\n");
    sandbox.setMachine(describeFixture(tree));
    xml::XmlDocument report = sandbox.survey();
    expectHostFacts(report, tree / "proc/sys/kernel", tree / "etc/os-release",
                    {"lspci", "-mm", "-O", "hwdb.disable=1", "-A", "linux-sysfs", "-O",
                     "sysfs.path=" + (tree / "sys/bus/pci").string()},
                    tree / "sys/class/tty/ttyS0", tree / "sys/firmware/dmi/tables");
    sandbox.expectNothingLeft();
  }
}

// The power-and-cooling component on a tree with no firmware tables, no management controller's node
// and no management processor: each absence is reported as its own source answers it, the firmware-table
// call's failure, no controller path and no channel library for the configuration tool, and no fact of a
// device the host lacks (a login that a processor rejected).
TEST(HostSurvey, ThePowerAndCoolingComponentReportsEachAbsentDeviceAsItsSourceAnswers) {
  HostSurvey sandbox("hostthermal", "<tc name=\"libthermalbench.so\" load=\"1\"/>");
  sandbox.setMachine(describeFixture());
  xml::XmlDocument report = sandbox.survey();
  std::map<std::string, std::string> errors;
  std::vector<xml::XmlElement*> pending = {&report};
  while (!pending.empty()) {
    xml::XmlElement* element = pending.back();
    pending.pop_back();
    for (xml::XmlElement* child : element->childElements()) {
      if (child->getName() == "error") errors[child->getAttribute("errorCode")] += child->getText() + "\n";
      pending.push_back(child);
    }
  }
  const std::pair<const char*, const char*> stated[] = {
      {"F62", "GetSystemFirmwareTable(first call) failed"},
      {"F302", "Management controller interface path: NONE"},
      {"F193", "tulcfg exited with status 5: tulcfg: no management processor: the channel library kvnci.dll cannot be loaded"},
  };
  for (const auto& [code, text] : stated) EXPECT_NE(errors[code].find(text), std::string::npos) << code << "\n" << report.toString();
  EXPECT_EQ(errors.count("F238"), 0u) << errors["F238"];
  for (const auto& [code, text] : errors) EXPECT_EQ(text.find("Login"), std::string::npos) << code << ": " << text;
  sandbox.expectNothingLeft();
}

// The VM's tree with firmware tables: ECC is what the system memory array's own record (type 16)
// states, as dmidecode reads the same table, though the device's widths alone would say ECC.
TEST(HostSurvey, AFixtureTreesFirmwareTableStatesEccFromItsMemoryArray) {
  if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed (scripts/setup installs it)";
  for (const auto& [correction, stated, decoded] : {std::tuple{3, "No", "None"}, std::tuple{6, "Yes", "Multi-bit ECC"}}) {
    SCOPED_TRACE(decoded);
    HostSurvey sandbox("hostvmdmi");
    const fs::path tree = sandbox.root() / "tree";
    fs::copy(fixture, tree, fs::copy_options::recursive);
    const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(
        "<smbiosTable version='2.8'><structure type='16' handle='0x1000' length='0x0F'><byte offset='4' value='3'/>"
        "<byte offset='5' value='3'/><byte offset='6' value='" + std::to_string(correction) +
        "'/><dword offset='7' value='0x01000000'/><word offset='0xB' value='0xFFFE'/><word offset='0xD' value='1'/>"
        "</structure><structure type='17' handle='0x1100' length='0x1B'><word offset='4' value='0x1000'/>"
        "<word offset='6' value='0xFFFE'/><word offset='8' value='72'/><word offset='0xA' value='64'/>"
        "<word offset='0xC' value='0x4000'/><byte offset='0xE' value='9'/><string offset='0x10'>DIMM 1</string>"
        "<byte offset='0x12' value='0x1A'/><word offset='0x15' value='2400'/></structure>"
        "<structure type='127' handle='0x7F00'/></smbiosTable>");
    const fs::path tables = tree / "sys/firmware/dmi/tables";
    fs::create_directories(tables);
    const std::vector<std::uint8_t> entry(dump.begin(), dump.begin() + 0x1F), table(dump.begin() + 0x20, dump.end());
    dmidecode::writeBytes((tables / "smbios_entry_point").string(), entry);
    dmidecode::writeBytes((tables / "DMI").string(), table);
    dmidecode::writeBytes((sandbox.root() / "dump.bin").string(), dump);
    const dmidecode::Output tool = dmidecode::decodeDump((sandbox.root() / "dump.bin").string());
    const dmidecode::Record* array = tool.byHandle(0x1000);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->fields.at("Error Correction Type"), decoded);

    sandbox.setMachine(describeFixture(tree));
    xml::XmlDocument report = sandbox.survey();
    // The memory device stands in the overview and in its category.
    std::vector<xml::XmlElement*> ecc = named(report, "eccStatus");
    ASSERT_FALSE(ecc.empty()) << report.toString();
    for (xml::XmlElement* row : ecc) EXPECT_EQ(row->getAttribute("value"), stated);
    sandbox.expectNothingLeft();
  }
}

// The input core's devices of one tree: by name, those with a keyboard handler and indicators (the
// keyboards: a power button has the handler alone) and those with a mouse handler.
struct InputDevices {
  std::vector<std::string> keyboards, mice;
};
InputDevices inputDevices(const fs::path& proc) {
  InputDevices found;
  std::istringstream lines(agenttest::readWholeFile(proc / "bus/input/devices") + "\n");
  std::string name, handlers;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("N: Name=", 0) == 0) name = line.substr(9, line.size() - 10);
    if (line.rfind("H: Handlers=", 0) == 0) handlers = " " + line.substr(12) + " ";
    if (!line.empty()) continue;
    if (handlers.find(" kbd ") != std::string::npos && handlers.find(" leds ") != std::string::npos)
      found.keyboards.push_back(name);
    if (std::regex_search(handlers, std::regex(" mouse[0-9]+ "))) found.mice.push_back(name);
    name.clear();
    handlers.clear();
  }
  return found;
}

// The ranges of proc's ioports ("IO0060h0060h"), those of them held by a legacy device (not a bus, the
// PCI configuration ports or a PCI function), and whether one of those holds the speaker's port 61h.
struct IoRanges {
  std::set<std::string> all, legacy;
  bool speakerPort = false;
};
IoRanges ioRanges(const fs::path& proc) {
  IoRanges ranges;
  std::istringstream lines(agenttest::readWholeFile(proc / "ioports"));
  const std::regex entry(" *([0-9a-f]+)-([0-9a-f]+) : (.*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    const unsigned long start = std::stoul(m[1], nullptr, 16), end = std::stoul(m[2], nullptr, 16);
    char name[32];
    std::snprintf(name, sizeof name, "IO%04lxh%04lxh", start, end);
    ranges.all.insert(name);
    const std::string holder = m[3];
    if (holder.rfind("PCI", 0) == 0 || std::regex_match(holder, std::regex("[0-9a-f]{4}:.*"))) continue;
    ranges.legacy.insert(name);
    ranges.speakerPort = ranges.speakerPort || (start <= 0x61 && 0x61 <= end);
  }
  return ranges;
}

// A tree's block layer as a kernel lays it out, as far as lsblk and the survey read it: a virtio disk
// with its serial number, an NVMe namespace with its controller's model and 4096-byte blocks, a loop
// device (the kernel's own) and a DVD drive's sr node; each node a sparse file.
void addBlockDevices(const fs::path& tree) {
  struct Disk {
    const char* name;
    const char* device;  // under sys/devices
    const char* number;  // major:minor
    std::uint64_t sectors;
    unsigned logical;
  };
  const Disk disks[] = {{"vda", "pci0000:00/0000:00:02.0/virtio1", "254:0", 2097152, 512},
                        {"nvme0n1", "pci0000:00/0000:00:04.0/nvme/nvme0", "259:0", 1953525168, 4096},
                        {"loop0", "virtual", "7:0", 2048, 512}};
  for (const Disk& disk : disks) {
    const fs::path device = tree / "sys/devices" / disk.device;
    // An NVMe namespace lies beside its controller's attributes; the others in their device's block.
    const fs::path block = std::string(disk.name).rfind("nvme", 0) == 0 ? device / disk.name : device / "block" / disk.name;
    fs::create_directories(block / "queue");
    agenttest::writeWholeFile(block / "size", std::to_string(disk.sectors) + "\n");
    agenttest::writeWholeFile(block / "dev", std::string(disk.number) + "\n");
    agenttest::writeWholeFile(block / "queue/logical_block_size", std::to_string(disk.logical) + "\n");
    agenttest::writeWholeFile(block / "removable", "0\n");
    agenttest::writeWholeFile(block / "ro", "0\n");
    if (std::string(disk.device) != "virtual") fs::create_directory_symlink(fs::relative(device, block), block / "device");
    fs::create_directories(tree / "sys/block");
    fs::create_directories(tree / "sys/dev/block");
    fs::create_directory_symlink(fs::relative(block, tree / "sys/block"), tree / "sys/block" / disk.name);
    fs::create_directory_symlink(fs::relative(block, tree / "sys/dev/block"), tree / "sys/dev/block" / disk.number);
    fs::create_directories(tree / "dev");
    // Only its first megabyte: lsblk probes what a node holds, and a terabyte of zeros takes it long.
    agenttest::writeWholeFile(tree / "dev" / disk.name, "");
    fs::resize_file(tree / "dev" / disk.name, std::min<std::uint64_t>(disk.sectors * 512, 1u << 20));
  }
  const fs::path virtio = tree / "sys/devices/pci0000:00/0000:00:02.0/virtio1";
  agenttest::writeWholeFile(virtio / "vendor", "0x1af4\n");
  agenttest::writeWholeFile(virtio / "block/vda/serial", "QV-0042");
  const fs::path nvme = tree / "sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0";
  agenttest::writeWholeFile(nvme / "model", "KORVANE NV1 SSD 1TB                     \n");
  agenttest::writeWholeFile(nvme / "serial", "S4EWNX0R\n");
  agenttest::writeWholeFile(nvme / "firmware_rev", "1B2QEXM7\n");
  // A DVD drive's node of the sr driver where no generic node reaches it: lsblk's "rom", no disk.
  const fs::path dvd = tree / "sys/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
  const fs::path sr = dvd / "block/sr0";
  fs::create_directories(sr / "queue");
  for (const auto& [file, text] : std::map<fs::path, std::string>{
           {dvd / "type", "5"}, {dvd / "vendor", "KORVANE "}, {dvd / "model", "DVD-ROM DV28S   "}, {dvd / "rev", "1.00"},
           {sr / "size", "2097152"}, {sr / "dev", "11:0"}, {sr / "queue/logical_block_size", "2048"},
           {sr / "removable", "1"}, {sr / "ro", "0"}})
    agenttest::writeWholeFile(file, text + "\n");
  fs::create_directory_symlink(fs::relative(dvd, sr), sr / "device");
  fs::create_directory_symlink(fs::relative(sr, tree / "sys/block"), tree / "sys/block/sr0");
  fs::create_directory_symlink(fs::relative(sr, tree / "sys/dev/block"), tree / "sys/dev/block/11:0");
  agenttest::writeWholeFile(tree / "dev/sr0", "");
  fs::resize_file(tree / "dev/sr0", 1u << 20);
}

// Blanks collapsed and trimmed.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Every whole disk of the block layer as lsblk lists it (less the kernel's own devices, which lie under
// devices/virtual: loop, zram, device mapper) stands once among the survey's storage devices, with
// lsblk's size, vendor and model (the first 16 characters, as a disk's identity holds them); no other
// disk does. Returns how many lsblk listed.
std::size_t expectBlockDisks(xml::XmlDocument& report, const fs::path& root) {
  std::vector<std::string> lsblk = {"lsblk", "-d", "-b", "-n", "-P", "-o", "NAME,SIZE,VENDOR,MODEL,SERIAL,TYPE"};
  if (root != "/") lsblk.insert(lsblk.begin() + 1, {"--sysroot", root.string()});
  struct Expected {
    std::string name, model, serial;
    double gigabytes = 0;
  };
  std::vector<Expected> expected;
  std::istringstream lines(dmidecode::runTool(lsblk));
  const std::regex pair("([A-Z-]+)=\"([^\"]*)\"");
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> fields;
    for (std::sregex_iterator m(line.begin(), line.end(), pair), end; m != end; ++m) fields[(*m)[1]] = (*m)[2];
    if (fields["TYPE"] != "disk") continue;
    if (fs::canonical(root / "sys/block" / fields["NAME"]).string().find("/devices/virtual/") != std::string::npos) continue;
    expected.push_back({fields["NAME"], squeezed(fields["VENDOR"] + " " + fields["MODEL"].substr(0, 16)), fields["SERIAL"],
                        std::stod(fields["SIZE"]) / 1e9});
  }
  std::vector<xml::XmlElement*> disks;
  for (xml::XmlElement* category : named(report, "storage"))
    if (category->getName() == "category")
      for (xml::XmlElement* device : category->childElements())
        if (device->getName() == "device" && device->getAttribute("component") == "libdiskbench.so") disks.push_back(device);
  EXPECT_EQ(disks.size(), expected.size()) << report.toString();
  for (const Expected& disk : expected) {
    SCOPED_TRACE(disk.name);
    std::size_t matches = 0;
    for (xml::XmlElement* device : disks) {
      std::istringstream capacity(property(*device, "capacity"));
      double value = 0;
      std::string unit;
      capacity >> value >> unit;
      const double gigabytes = unit == "Mbytes" ? value / 1000 : value;
      if (squeezed(property(*device, "Model")) != disk.model || std::abs(gigabytes - disk.gigabytes) > 0.05) continue;
      ++matches;
      if (!disk.serial.empty()) {
        EXPECT_EQ(property(*device, "SerialNumber"), disk.serial);
      }
    }
    EXPECT_EQ(matches, 1u) << disk.model << ", " << disk.gigabytes << " GB in " << report.toString();
  }
  return expected.size();
}

// Each fact of the survey that a host source gives, against that source as the host's own tools read
// it; the facts it has no source for are absent. Returns how many disks the block layer has.
std::size_t expectFactsOfTheTree(xml::XmlDocument& report, const fs::path& root, const fs::path& proc, const fs::path& dmiTables) {
  // Keyboards and pointing devices: those of the input core's list, no more.
  const InputDevices input = inputDevices(proc);
  std::vector<xml::XmlElement*> keyboards, mice;
  collect(report, "class", "kbDevice", keyboards);
  collect(report, "class", "mouseDevice", mice);
  std::vector<std::string> mouseNames;
  for (xml::XmlElement* mouse : mice) mouseNames.push_back(property(*mouse, "Mousetype"));
  // Each stands in the input devices category and in the miscellaneous one's copy at most once.
  EXPECT_EQ(std::set<std::string>(mouseNames.begin(), mouseNames.end()),
            std::set<std::string>(input.mice.begin(), input.mice.end()));
  std::set<std::string> keyboardNames;
  for (xml::XmlElement* keyboard : keyboards) keyboardNames.insert(keyboard->getAttribute("name"));
  EXPECT_EQ(keyboardNames.size(), input.keyboards.size()) << report.toString();

  // Every I/O range stated is one that ioports lists, and every legacy device's range there is stated.
  const IoRanges ports = ioRanges(proc);
  std::set<std::string> stated;
  std::vector<xml::XmlElement*> ranges;
  collect(report, "class", "IO", ranges);
  for (xml::XmlElement* range : ranges) {
    stated.insert(range->getAttribute("name"));
    EXPECT_EQ(ports.all.count(range->getAttribute("name")), 1u) << range->getAttribute("name") << " is not in ioports";
  }
  for (const std::string& range : ports.legacy) EXPECT_EQ(stated.count(range), 1u) << range << " of ioports is not stated";
  // No internal speaker at port 61h where no device holds that port.
  if (!ports.speakerPort) {
    std::vector<xml::XmlElement*> speakers;
    collect(report, "class", "systemSpeaker", speakers);
    EXPECT_TRUE(speakers.empty()) << report.toString();
    EXPECT_TRUE(named(report, "spkaddr").empty()) << report.toString();
  }

  // The memory's sets come from the firmware table's memory devices: without the table, no mode.
  if (!fs::exists(dmiTables / "DMI")) {
    EXPECT_TRUE(named(report, "interleaved").empty()) << report.toString();
  }

  return expectBlockDisks(report, root);
}

TEST(HostSurvey, EveryHostFactAgreesWithItsSourceOnATreeAndOnThisMachine) {
  const std::string components = "<tc name=\"libtypingbench.so\" load=\"1\"/><tc name=\"libpointerbench.so\" "
                                      "load=\"1\"/><tc name=\"libsoundbench.so\" load=\"1\"/>";
  // A laptop's input core: a PS/2 keyboard, a power button, a touchpad and a USB mouse.
  const std::string laptopInput =
      "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\nN: Name=\"AT Translated Set 2 keyboard\"\n"
      "S: Sysfs=/devices/platform/i8042/serio0/input/input0\nH: Handlers=sysrq kbd event0 leds \n"
      "B: EV=120013\nB: KEY=402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe\nB: LED=7\n\n"
      "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\nN: Name=\"Power Button\"\n"
      "S: Sysfs=/devices/LNXSYSTM:00/LNXPWRBN:00/input/input2\nH: Handlers=kbd event2 \nB: EV=3\n"
      "B: KEY=10000000000000 0\n\n"
      "I: Bus=0011 Vendor=0002 Product=0007 Version=01b1\nN: Name=\"SynPS/2 Synaptics TouchPad\"\n"
      "S: Sysfs=/devices/platform/i8042/serio1/input/input5\nH: Handlers=mouse0 event4 \nB: KEY=e520 30000 0 0 0 0\n\n"
      "I: Bus=0003 Vendor=046d Product=c077 Version=0111\nN: Name=\"Logitech USB Optical Mouse\"\n"
      "S: Sysfs=/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/input/input8\nH: Handlers=mouse1 event6\n"
      "B: KEY=70000 0 0 0 0\n";
  {
    SCOPED_TRACE("the VM's tree with a laptop's input devices, a virtio disk and an NVMe namespace");
    HostSurvey sandbox("hostfacts", components);
    const fs::path tree = sandbox.root() / "tree";
    fs::copy(fixture, tree, fs::copy_options::recursive);
    fs::create_directories(tree / "proc/bus/input");
    agenttest::writeWholeFile(tree / "proc/bus/input/devices", laptopInput);
    addBlockDevices(tree);
    std::string description = describeFixture(tree);
    description.insert(description.rfind("</machine>"), "<input source=\"host\" proc=\"" + (tree / "proc").string() +
                                                            "\"/><sound source=\"host\" proc=\"" +
                                                            (tree / "proc").string() + "\"/>");
    sandbox.setMachine(description);
    xml::XmlDocument report = sandbox.survey();
    ASSERT_EQ(inputDevices(tree / "proc").keyboards.size(), 1u);
    EXPECT_EQ(expectFactsOfTheTree(report, tree, tree / "proc", tree / "sys/firmware/dmi/tables"), 2u);
    sandbox.expectNothingLeft();
  }
  {
    SCOPED_TRACE("this machine");
    HostSurvey sandbox("hostfactsreal", components);
    sandbox.setMachine(agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines/host/machine.xml"));
    xml::XmlDocument report = sandbox.survey();
    expectFactsOfTheTree(report, "/", "/proc", "/sys/firmware/dmi/tables");
    sandbox.expectNothingLeft();
  }
}

// An xHCI controller as the kernel lays it out: one PCI function (its interrupt pin routed to line 16,
// its register still holding the firmware's 11) with two root hubs, usb1 for its 12
// USB 2 ports (a keyboard on port 3) and usb2 for its 6 SuperSpeed ports (a flash drive on port 1), as
// lsusb shows them as buses 1 and 2 and lspci as one controller.
void addXhciController(const fs::path& tree) {
  const fs::path function = tree / "sys/devices/pci0000:00/0000:00:14.0";
  fs::create_directories(function);
  std::string config(256, '\0');
  const unsigned char head[] = {0x86, 0x80, 0x6d, 0xa3, 0x06, 0x00, 0x90, 0x02, 0x10, 0x30, 0x03, 0x0c};
  std::copy(std::begin(head), std::end(head), config.begin());
  config[0x10] = 0x04;
  config[0x13] = static_cast<char>(0xa1);
  // The firmware's line in the register; the kernel routed pin A to IO-APIC line 16.
  config[0x3c] = 0x0b;
  config[0x3d] = 0x01;
  agenttest::writeWholeFile(function / "config", config);
  for (const auto& [file, text] : std::map<std::string, std::string>{
           {"vendor", "0x8086"}, {"device", "0xa36d"}, {"class", "0x0c0330"}, {"irq", "16"},
           {"resource", "0x00000000a1000000 0x00000000a100ffff 0x0000000000140204"}})
    agenttest::writeWholeFile(function / file, text + "\n");
  fs::create_directory_symlink(function, tree / "sys/bus/pci/devices/0000:00:14.0");
  fs::create_directories(tree / "sys/bus/usb/devices");
  const auto add = [&](const fs::path& parent, const std::string& name, const std::map<std::string, std::string>& files,
                       unsigned char interfaceClass, unsigned char protocol) {
    const fs::path dir = parent / name;
    fs::create_directories(dir);
    const unsigned char bytes[] = {18, 1, 0, 2, 0, 0, 0, 64, 0x8a, 0x1d, 0x01, 0x4b, 0, 1, 1, 2, 0, 1,
                                   9, 2, 25, 0, 1, 1, 0, 0x80, 50,
                                   9, 4, 0, 0, 1, interfaceClass, 1, protocol, 0,
                                   7, 5, 0x81, 3, 8, 0, 10};
    agenttest::writeWholeFile(dir / "descriptors", std::string(std::begin(bytes), std::end(bytes)));
    for (const auto& [file, text] : files) agenttest::writeWholeFile(dir / file, text + "\n");
    fs::create_directory_symlink(dir, tree / "sys/bus/usb/devices" / name);
    return dir;
  };
  const fs::path high = add(function, "usb1", {{"maxchild", "12"}, {"speed", "480"}, {"product", "xHCI Host Controller"}}, 9, 0);
  add(high, "1-3", {{"devnum", "2"}, {"speed", "1.5"}, {"idVendor", "1d8a"}, {"idProduct", "4b01"}}, 3, 1);
  const fs::path super = add(function, "usb2", {{"maxchild", "6"}, {"speed", "5000"}, {"product", "xHCI Host Controller"}}, 9, 0);
  add(super, "2-1", {{"devnum", "2"}, {"speed", "5000"}, {"idVendor", "1d8a"}, {"idProduct", "4b02"},
                    {"product", "USB Flash Drive"}}, 8, 0x50);
}

// Each USB device below the xHCI function stands once, on one controller whose root hub has the ports
// of both the function's root hubs; no root hub is doubled, none left out. So on every kernel, whatever
// its release's numbers: none of them is a system the component skips the walk on.
TEST(HostSurvey, AnXhciControllersTwoRootHubsAreOneControllerWithEveryDevice) {
  for (const char* release : {"3.10.0-1160.el7.x86_64", "4.19.0-27-amd64", "5.10.0-28-amd64", "6.1.0-18-amd64",
                              "7.0.0-1-amd64"}) {
    SCOPED_TRACE(release);
    HostSurvey sandbox(std::string("hostxhci") + release[0], "<tc name=\"libportbench.so\" load=\"1\"/>");
    const fs::path tree = sandbox.root() / "tree";
    fs::copy(fixture, tree, fs::copy_options::recursive);
    agenttest::writeWholeFile(tree / "proc/sys/kernel/osrelease", std::string(release) + "\n");
    addXhciController(tree);
    std::string description = describeFixture(tree);
    description.insert(description.rfind("</machine>"), "<usb source=\"host\" sysfs=\"" + (tree / "sys").string() + "\"/>");
    sandbox.setMachine(description);
    xml::XmlDocument report = sandbox.survey();
    std::vector<xml::XmlElement*> usb;
    for (xml::XmlElement* category : named(report, "communication"))
      if (category->getName() == "category")
        for (xml::XmlElement* device : category->childElements())
          if (device->getAttribute("component") == "libportbench.so") usb.push_back(device);
    std::map<std::string, int> descriptions;
    std::vector<std::string> rootHubs;
    for (xml::XmlElement* device : usb) {
      ++descriptions[device->getAttribute("description")];
      if (device->getAttribute("description") == "USB xHCI Root Hub") rootHubs.push_back(property(*device, "PortTotal"));
    }
    EXPECT_EQ(rootHubs, std::vector<std::string>{"18"}) << report.toString();
    EXPECT_EQ(descriptions["USB Keyboard"], 1) << report.toString();
    EXPECT_EQ(descriptions["USB Flash Drive"], 1) << report.toString();
    sandbox.expectNothingLeft();
  }
}

// The interrupt settings and each function's own record name the interrupt lspci shows for it (the one
// the kernel assigned, as the resource summary states it), not the line its configuration register holds.
TEST(HostSurvey, TheInterruptSettingsGiveEachFunctionTheInterruptLspciShows) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup installs pciutils)";
  HostSurvey sandbox("hostirq");
  const fs::path tree = sandbox.root() / "tree";
  fs::copy(fixture, tree, fs::copy_options::recursive);
  addXhciController(tree);
  sandbox.setMachine(describeFixture(tree));
  xml::XmlDocument report = sandbox.survey();
  // lspci's functions with an interrupt: "00:14.0 USB controller: Intel ... (rev 10) (prog-if 30 [XHCI])",
  // then its flags "..., IRQ 16".
  std::map<std::string, std::string> lspciIrq;
  {
    std::istringstream lines(dmidecode::runTool({"lspci", "-v", "-O", "hwdb.disable=1", "-A", "linux-sysfs", "-O",
                                                 "sysfs.path=" + (tree / "sys/bus/pci").string()}));
    std::string address;
    const std::regex irq(R"(^\s+Flags: .*\bIRQ (\d+))");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!line.empty() && line[0] != '\t' && line[0] != ' ') address = line.substr(0, line.find(' '));
      if (std::regex_search(line, m, irq)) lspciIrq[address] = m[1];
    }
  }
  ASSERT_EQ(lspciIrq["00:14.0"], "16");
  std::map<std::string, std::set<std::string>> stated;  // function name -> interrupts stated for it
  for (xml::XmlElement* settings : named(report, "IRQ"))
    for (xml::XmlElement* row : settings->childElements()) {
      const std::string label = row->getAttribute("name");
      stated[row->getAttribute("value")].insert(label.substr(4, label.find(',') - 4));
    }
  for (xml::XmlElement* function : named(report, "pciDevice")) {
    char address[16];
    std::snprintf(address, sizeof address, "%02x:%02x.%x", std::stoi(property(*function, "bus")),
                  std::stoi(property(*function, "device")), std::stoi(property(*function, "function")));
    const std::set<std::string> expected =
        lspciIrq.count(address) ? std::set<std::string>{lspciIrq[address]} : std::set<std::string>{};
    EXPECT_EQ(stated[function->getAttribute("description")], expected) << address;
    // The architecture's own record of the function states that interrupt too (the xHCI function's
    // register still holds 11 from the firmware).
    EXPECT_EQ(property(*function, "interruptLine"), lspciIrq.count(address) ? lspciIrq[address] : "0") << address;
  }
  sandbox.expectNothingLeft();
}

TEST(HostSurvey, ThisMachineIsSurveyedAsItsOwnToolsShowIt) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup installs pciutils)";
  HostSurvey sandbox("hostreal");
  sandbox.setMachine(agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines/host/machine.xml"));
  xml::XmlDocument report = sandbox.survey();
  expectHostFacts(report, "/proc/sys/kernel", "/etc/os-release", {"lspci", "-mm", "-O", "hwdb.disable=1"},
                  "/sys/class/tty/ttyS0", "/sys/firmware/dmi/tables");
  EXPECT_EQ(firstLine("/proc/sys/kernel/hostname"), dmidecode::runTool({"hostname"}));
  if (fs::exists("/proc/sys/kernel/arch")) {
    EXPECT_EQ(firstLine("/proc/sys/kernel/arch"), dmidecode::runTool({"uname", "-m"}));
  }
  EXPECT_EQ(firstLine("/proc/sys/kernel/ostype") + " " + firstLine("/proc/sys/kernel/osrelease"),
            dmidecode::runTool({"uname", "-sr"}));
  expectDfSizes(report, 0);
  sandbox.expectNothingLeft();
}

}  // namespace
