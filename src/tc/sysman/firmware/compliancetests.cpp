#include "tc/sysman/firmware/compliancetests.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/firmware/acpi_registry.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/sysman/firmware/compliancedevice.h"
#include "vm/hardware/machinehardware.h"

ZUN_REGISTER_PERSISTENT(ComplianceSMBIOSTest);
ZUN_REGISTER_PERSISTENT(ComplianceACPITest);
ZUN_REGISTER_PERSISTENT(ComplianceIPMITest);

namespace {

constexpr const char* smbiosFailure = "SMBIOS not matched as per specification";
constexpr const char* acpiLog = "acpi.log";
constexpr const char* ipmiLog = "ipmi.log";

// The structures of the device's table copy. Every offset is checked against the table: a length byte
// or a string set that runs past its end ends the walk there.
class SmbiosTable {
 public:
  explicit SmbiosTable(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // Offsets of the structures in table order.
  std::vector<std::size_t> structures() const {
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at + 4 <= bytes_.size();) {
      const std::size_t formatted = bytes_[at + 1];
      if (formatted < 4 || at + formatted > bytes_.size()) break;
      found.push_back(at);
      std::size_t p = at + formatted;
      while (p + 1 < bytes_.size() && !(bytes_[p] == 0 && bytes_[p + 1] == 0)) ++p;
      at = p + 2;
    }
    return found;
  }
  std::vector<std::size_t> ofType(int type) const {
    std::vector<std::size_t> found;
    for (std::size_t at : structures())
      if (bytes_[at] == type) found.push_back(at);
    return found;
  }
  // A byte of the formatted area; 0 beyond it.
  std::uint8_t byte(std::size_t at, std::size_t offset) const { return offset < bytes_[at + 1] ? bytes_[at + offset] : 0; }
  // A word of the formatted area; FFFFh (no handle) beyond it.
  std::uint16_t word(std::size_t at, std::size_t offset) const {
    return offset + 1 < bytes_[at + 1] ? static_cast<std::uint16_t>(bytes_[at + offset] | bytes_[at + offset + 1] << 8)
                                       : 0xFFFF;
  }
  // The n-th string (1-based); empty for 0 or past the last one, or a string set cut by the table's end.
  std::string string(std::size_t at, unsigned n) const {
    if (n == 0) return "";
    std::size_t p = at + bytes_[at + 1];
    for (unsigned i = 1; p < bytes_.size() && bytes_[p] != 0; ++i) {
      std::size_t end = p;
      while (end < bytes_.size() && bytes_[end] != 0) ++end;
      if (i == n) return end < bytes_.size() ? std::string(bytes_.begin() + p, bytes_.begin() + end) : "";
      p = end + 1;
    }
    return "";
  }
  // The NUL-ended text from a byte of the structure on, within the table.
  std::string textAt(std::size_t at, std::size_t offset) const {
    std::string text;
    for (std::size_t p = at + offset; p < bytes_.size() && bytes_[p] != 0; ++p) text += static_cast<char>(bytes_[p]);
    return text;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

const std::map<int, const char*>& chassisTypes() {
  static const std::map<int, const char*> names = {
      {1, "Other"}, {2, "Unknown"}, {3, "Desktop"}, {4, "Low profile desktop"}, {5, "Pizza box"},
      {6, "Mini tower"}, {7, "Tower"}, {8, "Portable"}, {9, "Lap top"}, {10, "Notebook"}, {11, "Hand held"},
      {12, "Docking station"}, {13, "All in one"}, {14, "sub-notebook"}, {15, "Space saving"}, {16, "Lunch box"},
      {17, "Main server chassis"}, {18, "Expansion chassis"}, {19, "Sub-chassis"}, {20, "Bus expansion chassis"},
      {21, "Peripheral chassis"}, {22, "RAID chassis"}, {23, "Rack mount chassis"}, {24, "Sealed case PC"}};
  return names;
}

const std::map<int, const char*>& bootStatuses() {
  static const std::map<int, const char*> names = {{0, "No errors detected"},
                                                   {1, "No bootable media"},
                                                   {2, "Normal OS failed to load"},
                                                   {3, "Firmware-detected hardware failure"},
                                                   {4, "OS detected hardware failure"},
                                                   {5, "User requested boot"},
                                                   {6, "System security violation"},
                                                   {7, "Previously requested image"},
                                                   {8, "System watchdog timer expired causing a reboot"}};
  return names;
}

const std::map<int, const char*>& portTypes() {
  static const std::map<int, const char*> names = {
      {0, "None"}, {1, "Parallel Port XT/AT Compatible"}, {2, "Parallel Port PS/2"}, {3, "Parallel Port ECP"},
      {4, "Parallel Port EPP"}, {5, "Parallel Port ECP/EPP"}, {6, "Serial Port XT/AT Compatible"},
      {7, "Serial Port 16450 Compatible"}, {8, "Serial Port 16550 Compatible"}, {9, "Serial Port 16550A Compatible"},
      {10, "SCSI Port"}, {11, "MIDI Port"}, {12, "Joy Stick Port"}, {13, "Keyboard Port"}, {14, "Mouse Port"},
      {15, "SSA SCSI"}, {16, "USB"}, {17, "FireWire (IEEE 1394)"}, {18, "PCMCIA Type I"}, {19, "PCMCIA Type II"},
      {20, "PCMCIA Type III"}, {21, "Cardbus"}, {22, "Access Bus Port"}, {23, "SCSI II"}, {24, "SCSI Wide"},
      {25, "PC-98"}, {26, "PC-98-Hireso"}, {27, "PC-H98"}, {28, "Video Port"}, {29, "Audio Port"},
      {30, "Modem Port"}, {31, "Network Port"}, {0xA0, "8251 Compatible"}, {0xA1, "8251 FIFO Compatible"},
      {0xFF, "Other"}};
  return names;
}

std::string enumerationName(const std::map<int, const char*>& table, int code) {
  auto it = table.find(code);
  return it == table.end() ? "Error loading enumeration" : it->second;
}

// A value comparison's line; true when the values are equal.
bool compareValue(std::string& log, const std::string& label, const std::string& expected, const std::string& got) {
  if (expected == got) {
    log += "    * PASS :" + label + " name  matched." + got + "\n";
    return true;
  }
  log += "    * FAIL :" + label + " mismatch Error got - " + got + "\tExpected  " + expected + "\n";
  return false;
}

// Writes what was gathered to the file when it goes out of scope, on every path.
struct PendingLog {
  std::string path;
  std::string text;
  ~PendingLog() {
    if (!text.empty()) AppendComplianceLog(path, text);
  }
  void flush() {
    AppendComplianceLog(path, text);
    text.clear();
  }
};

const XmlObject* complianceSystem(const XmlObject& configuration) {
  return configuration.selectNode("SYSTEM", "@key='COMPLIANCE'");
}

// What a user needs after a mismatch: the log that lists each check and, when the configuration gave
// no expectations, the file that would.
std::string mismatchDetail(const std::string& log, const XmlObject& configuration) {
  std::string detail = log + " in the write directory lists each check";
  if (!complianceSystem(configuration))
    // A bare name is looked for in the current directory, which is the agent directory.
    detail += "; no expected values: complianceconfig.xml (its SYSTEM key=\"COMPLIANCE\") is not in the agent directory";
  return detail;
}

// A run that stopped before its checks: what stopped it, and why smbios.log still holds the last
// whole run.
std::string unreadDetail(const char* what) {
  return std::string(what) +
         ": the run stopped, so smbios.log in the write directory is not rewritten; temp.log there holds this "
         "run's lines";
}

}  // namespace

ComplianceSMBIOSTest::ComplianceSMBIOSTest(Device* device) : SysManTest("ComplianceSMBIOSTest", device) {
  caption = getLocalizedString("Compliance SMBIOS test");
  description = getLocalizedString("This test verifies the SMBIOS specifications");
  setFlags();
}

ComplianceACPITest::ComplianceACPITest(Device* device) : SysManTest("ComplianceACPITest", device) {
  caption = getLocalizedString("Compliance ACPI test");
  description = getLocalizedString("This test verifies the ACPI specifications");
  setFlags();
}

ComplianceIPMITest::ComplianceIPMITest(Device* device) : SysManTest("ComplianceIPMITest", device) {
  caption = getLocalizedString("Compliance IPMI test");
  description = getLocalizedString("This test verifies the IPMI specifications");
  setFlags();
}

#define COMPLIANCE_FLAGS(Class)                                                                                  \
  void Class::setFlags() {                                                                                       \
    complete = singleThread = true;                                                                              \
    interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = fieldTest = destructive = \
        false;                                                                                                   \
  }
COMPLIANCE_FLAGS(ComplianceSMBIOSTest)
COMPLIANCE_FLAGS(ComplianceACPITest)
COMPLIANCE_FLAGS(ComplianceIPMITest)
#undef COMPLIANCE_FLAGS

bool ComplianceSMBIOSTest::DoRun(XmlObject&) {
  ComplianceDevice* owner = GetDeviceAs<ComplianceDevice>();
  if (!owner) throw ZunError(smbiosFailure, unreadDetail("the test has no compliance device"), "");
  ComplianceDevice& device = *owner;
  matched = 0;
  total = 13;
  const XmlObject configuration = LoadComplianceConfig();
  const std::string tempLog = ComplianceFilePath("temp.log");
  {
    PendingLog log{"temp.log", "STARTING SMBOIS TESTS :\n"};
    if (!device.InitPhysicalMemory()) {
      log.text += "Unable to Initialise Physical memeory\n";
      throw ZunError(smbiosFailure, unreadDetail("physical memory cannot be mapped"), "");
    }
    if (!device.ReadSmbiosTable()) {
      log.text += "Unable to Initialise SMBIOS\n";
      throw ZunError(smbiosFailure, unreadDetail("the SMBIOS table cannot be read"), "");
    }
    system = complianceSystem(configuration);
    try {
      for (int type : {0, 1, 3, 4, 8, 9, 16, 17, 19, 20, 32, 38, 195})
        if (CheckType(device, type, log.text)) ++matched;
    } catch (const std::exception& error) {
      debugPrint("exception: %s\n", error.what());
      system = nullptr;
      throw ZunError(smbiosFailure, unreadDetail(error.what()), "");
    }
    system = nullptr;
    log.text += "\n\nTotal Records matched: " + std::to_string(matched) +
                " Total Record Mismatched: " + std::to_string(total - matched) + "\n";
    log.flush();
  }
  std::string report;
  // Read back as the run's own file: a link planted at the name is refused, never copied from.
  if (!platform::readFile(tempLog, report, platform::ownFileReadLimits()))
    throw ZunError("Failed to open log file", "", "");
  std::string copy;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) copy += line + "\n";
  platform::writeFileAtomic(ComplianceFilePath("smbios.log"), copy, 0600, false);
  platform::writeFile(tempLog, "", platform::WriteOpen::replace);
  if (matched != total)
    throw ZunError(smbiosFailure,
                   formatString("%d of %d record types matched; ", static_cast<int>(matched), static_cast<int>(total)) + mismatchDetail("smbios.log", configuration),
                   "");
  return true;
}

bool ComplianceSMBIOSTest::CheckType(ComplianceDevice& device, int type, std::string& log) {
  const XmlObject* expected =
      system ? system->selectNode("APPARATUS", "@name='SMBIOS_TYPE_" + std::to_string(type) + "'") : nullptr;
  auto attribute = [&](const char* name, const char* fallback = "") {
    return expected ? expected->getAttribute(name, fallback) : std::string(fallback);
  };
  const std::string t = std::to_string(type);
  log += type == 4 ? "Starting type :4 and 7 tests --- \n" : "Starting type :" + t + " tests --- \n";
  if (attribute("check_record", "TRUE") != "TRUE") {
    log += "  - Skipping Type :" + t + " tests, CHECK_RECORD is false. \n";
    return true;
  }
  const SmbiosTable table(device.smbiosTable);
  const std::vector<std::size_t> records = table.ofType(type);
  if (records.empty()) {
    log += "    * ERROR: This system does not contain a type " + t + " record.\n";
    return false;
  }
  const std::size_t first = records.front();
  auto value = [&](const char* key, const std::string& got) { return compareValue(log, key, attribute(key), got); };
  bool ok = true;
  switch (type) {
    case 16:
      log += "    * PASS: This system contains a type " + t + " record.\n";
      return true;
    case 32:
      log += "    * INFO: Boot status string is " + enumerationName(bootStatuses(), table.byte(first, 10)) + "\n";
      return true;
    case 0:
      ok &= value("vendor_string", table.string(first, 1));
      ok &= value("version_string", table.string(first, 2));
      ok &= value("release_date", table.string(first, 4));
      return ok;
    case 1: {
      ok &= value("manufacture_string", table.string(first, 1));
      ok &= value("product_name", table.string(first, 2));
      ok &= value("serial_number", table.string(first, 4));
      std::string uuid;
      for (std::size_t i = 8; i < 24; ++i) uuid += formatString("%X", table.byte(first, i));
      log += "* INFO: SMBIOS reports UUID as \"" + uuid + "\" \n";
      return ok;
    }
    case 3:
      ok &= value("manufacture_string1", table.string(first, 1));
      ok &= value("serial_number1", table.string(first, 3));
      ok &= value("asset_string", table.string(first, 4));
      log += "* INFO: SMBIOS reports Chassis type as " + enumerationName(chassisTypes(), table.byte(first, 5) & 0x7F) +
             "\n";
      return ok;
    case 4: {
      std::uint16_t processors = 0;
      const char* flags[] = {"check_l1", "check_l2", "check_l3"};
      for (std::size_t record : records) {
        if ((table.byte(record, 0x18) & 1) == 0) continue;
        const std::string c = std::to_string(++processors);
        for (int level = 1; level <= 3; ++level) {
          const std::string l = std::to_string(level);
          if (attribute(flags[level - 1]) != "TRUE") {
            log += "    * SKIP: Skipping L" + l + " cache test for CPU " + c + "CHECK_L" + std::to_string(level - 1) +
                   " is false. \n";
          } else if (table.word(record, 0x1A + 2 * (level - 1)) == 0xFFFF) {
            log += "   * FAIL: CPU " + c + " is missing an L" + l + " cache record. \n";
            ok = false;
          } else {
            log += "    * PASS: CPU " + c + " has an L" + l + " cache record. \n";
          }
        }
      }
      ok &= value("numberof_processor", std::to_string(processors));
      return ok;
    }
    case 8: {
      serialPorts = parallelPorts = keyboardPorts = mousePorts = usbPorts = 0;
      std::pair<const char*, std::uint16_t*> classes[] = {{"Serial", &serialPorts},
                                                           {"Parallel", &parallelPorts},
                                                           {"Keyboard", &keyboardPorts},
                                                           {"Mouse", &mousePorts},
                                                           {"USB", &usbPorts}};
      for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t record = records[i];
        log += "    * INFO: Internal reference designator for port " + std::to_string(i) + " is " +
               table.string(record, table.byte(record, 4)) + "\n";
        log += "    * INFO: External reference designator for port " + std::to_string(i) + " is " +
               table.string(record, table.byte(record, 6)) + "\n";
        const std::string name = enumerationName(portTypes(), table.byte(record, 8));
        for (auto& [word, count] : classes)
          if (name.find(word) != std::string::npos) {
            ++*count;
            break;
          }
      }
      ok &= value("com_ports", std::to_string(serialPorts));
      ok &= value("parallel_ports", std::to_string(parallelPorts));
      ok &= value("kbd_ports", std::to_string(keyboardPorts));
      ok &= value("mouse_ports", std::to_string(mousePorts));
      ok &= value("usb_ports", std::to_string(usbPorts));
      return ok;
    }
    case 9:
    case 17: {
      const char* line = type == 9 ? "    * INFO: PCI slot reference designator string for slot "
                                   : "    * INFO: Module reference designator string for DIMM ";
      for (std::size_t i = 0; i < records.size(); ++i)
        log += line + std::to_string(i) + "  is  " + table.string(records[i], 1) + "\n";
      return value(type == 9 ? "expansion_slots" : "possible_dimms", std::to_string(records.size()));
    }
    case 19:
    case 20:
    case 38:
      log += "    * INFO: " + std::to_string(records.size()) + " records found for Type " + t + "\n";
      return true;
    case 195:
      return compareValue(log, "Server System ID", attribute("serversystem_id"), table.textAt(first, 5));
    default:
      return true;
  }
}

int FindTextInBuffer(const std::string& text, std::size_t start, std::size_t end, const std::uint8_t* bytes) {
  if (!bytes) return 0;
  for (std::size_t p = start; p < end && p + text.size() < end; ++p)
    if (std::memcmp(bytes + p, text.data(), text.size()) == 0) return 1;
  return 0;
}

bool FindAcpiState(const std::string& upperCaseState, const std::vector<std::uint8_t>& dsdt) {
  const std::string text = "_" + upperCaseState + "_";
  const std::size_t length = dsdt.size();
  const std::size_t head = length < 2048 ? length : 2048;
  return FindTextInBuffer(text, 0, head, dsdt.data()) ||
         FindTextInBuffer(text, length > 2048 ? length - 2048 : 0, length, dsdt.data());
}

int ReadAcpiOemId(const std::string& path, const std::string& expected, std::string& got) {
  vm::installMachineHardware();
  std::vector<std::string> names;
  if (!platform::acpiRegistrySubkeys("HKEY_LOCAL_MACHINE\\" + path, names) || names.empty()) return -1;
  std::string name = names.front().substr(0, 128);
  const std::size_t first = name.find_first_not_of('_');
  name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of('_') - first + 1);
  got = name;
  return got == expected ? 1 : 0;
}

bool RunAcpiChecks(ComplianceDevice& device, const XmlObject* system) {
  PendingLog log{acpiLog, ""};
  device.passed = 0;
  device.total = 3;
  bool result = true;
  const XmlObject* apparatus = system ? system->selectNode("APPARATUS", "@name='ACPI_TEST'") : nullptr;
  std::string fadtId, dsdtId, states;
  if (apparatus) {
    fadtId = apparatus->getAttribute("fadt_id", "VK");
    dsdtId = apparatus->getAttribute("dsdt_id", "VK");
    states = apparatus->getAttribute("sys_states", "s0s1s2");
    log.text += "Starting ACPI Tests --- \n";
    log.text += "Retrieving expected values from the configuration file and Checking with registry\n";
  }
  const struct {
    const char* path;
    const char* name;
    const std::string& expected;
  } identifiers[] = {{"HARDWARE\\ACPI\\FADT", "FADT", fadtId}, {"HARDWARE\\ACPI\\DSDT", "DSDT", dsdtId}};
  for (const auto& id : identifiers) {
    std::string got;
    const int found = ReadAcpiOemId(id.path, id.expected, got);
    const std::string name = id.name;
    if (found == 0) {
      log.text += "    * FAIL: " + name + " OEM ID did not match, expected " + id.expected + "  got " + got + "\n";
      result = false;
    } else if (found < 0) {
      log.text += "   * FAIL: Could not retrieve " + name + " OEM ID from the registry. \n";
      result = false;
    } else {
      log.text += "    * PASS: " + name + " OEM ID matched expected value. - " + id.expected + "\n";
      ++device.passed;
    }
  }
  // The DSDT's bytes: the value of the key or, failing that, of its first subkey, down the tree.
  std::vector<std::uint8_t> window;
  {
    vm::installMachineHardware();
    constexpr std::size_t room = 0x8000;
    std::string key = "HKEY_LOCAL_MACHINE\\HARDWARE\\ACPI\\DSDT";
    std::vector<std::string> names;
    if (!platform::acpiRegistrySubkeys(key, names)) debugPrint("Could not open a handle to the DSDT table.\n");
    for (;;) {
      if (platform::acpiRegistryValue(key, "00000000", window)) {
        if (window.size() > room) window.clear();
        break;
      }
      if (!platform::acpiRegistrySubkeys(key, names) || names.empty()) break;
      key += "\\" + names.front().substr(0, 128);
    }
  }
  std::vector<std::string> wanted;
  for (std::size_t at = states.find_first_not_of(" \r\n"); at != std::string::npos;
       at = states.find_first_not_of(" \r\n", at)) {
    const std::size_t end = states.find_first_of(" \r\n", at);
    wanted.push_back(states.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  if (wanted.empty()) debugPrint("Could not parse ACPI system states provided.\n");
  // The states are upper-cased where they stand, so the expectation shown is the configured text up to
  // the end of its first state, in upper case.
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
  };
  const std::string shownExpectation = upper(states.substr(0, states.find_first_of(" \r\n", states.find_first_not_of(" \r\n"))));
  bool allFound = true;
  for (const std::string& configured : wanted) {
    const std::string state = upper(configured);
    if (FindAcpiState(state, window)) {
      log.text += "    * PASS: Found ACPI system state " + state + "\n";
    } else {
      log.text += "    * FAIL: ACPI system state not found expected " + shownExpectation + "  got " + state + "\n";
      allFound = false;
    }
  }
  if (allFound) {
    log.text += "  - All ACPI system states were found.\n ";
    ++device.passed;
  } else {
    result = false;
  }
  log.text += result ? "\n\n Completed ACPI all tests are passed\n" : "\n\n Completed ACPI tests one or more tests failed \n";
  log.text += "\nACPI total tests passed: " + std::to_string(device.passed) +
              " Total tests failed: " + std::to_string(device.total - device.passed) + "\n";
  return result;
}

bool ComplianceACPITest::DoRun(XmlObject&) {
  platform::writeFile(ComplianceFilePath(acpiLog), "", platform::WriteOpen::replace);
  const XmlObject configuration = LoadComplianceConfig();
  ComplianceDevice* device = GetDeviceAs<ComplianceDevice>();
  if (!device || !RunAcpiChecks(*device, complianceSystem(configuration)))
    throw ZunError("ACPI test Failed one or more ACPI States not matched", mismatchDetail(acpiLog, configuration), "");
  return true;
}

bool ComplianceIPMITest::DoRun(XmlObject&) {
  ComplianceDevice* owner = GetDeviceAs<ComplianceDevice>();
  if (!owner) throw ZunError("IPMI test failed", "", "");
  ComplianceDevice& device = *owner;
  bool found = false;
  try {
    device.passed = 0;
    device.total = 3;
    device.FindRsdp();
    found = device.FindSpmiTable();
    AppendComplianceLog(ipmiLog, formatString("\n\n Number of Tests passed: %d  Number of Tests failed: %d \n",
                                              device.passed, device.total - device.passed));
  } catch (...) {
    throw ZunError("IPMI test failed", "", "");
  }
  if (!found) throw ZunError("IPMI test failed", "", "");
  return true;
}
