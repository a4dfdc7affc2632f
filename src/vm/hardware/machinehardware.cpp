/*
 * Turns a parsed machine description into the answers the simulated hardware gives: PCI
 * configuration spaces, I/O ports, physical memory, CMOS, ACPI tables and the drivers' replies.
 * The text helpers at the top turn attributes into numbers, bytes and blob contents; the hardware
 * object runs them once in its constructor, and its const queries then read the maps filled there.
 * An entry that does not read is mostly left out and named in an error list, while the rest of the
 * description stays in use. At the end, one-time installers hand the result, with the other
 * subsystems' loaders, to the platform layer.
 */
#include "vm/hardware/machinehardware.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/device.h"
#include "platform/machine/device_resources.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci_ids.h"
#include "platform/sysman/host_hwmon.h"
#include "platform/windows/service_manager.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinefixtures.h"
#include "vm/hardware/machinehba.h"
#include "vm/hardware/machineinput.h"
#include "vm/hardware/machinemultimedia.h"
#include "vm/hardware/machinenetwork.h"
#include "vm/hardware/machineserial.h"
#include "vm/hardware/machineusb.h"
#include "vm/hardware/machinevideo.h"
#include "vm/hardware/machinestorage.h"
#include "vm/hardware/machinewmi.h"
#include "vm/hardware/pciboards.h"
#include "vm/ipmi/machinebmc.h"
#include "vm/memory/machinememory.h"
#include "vm/mp/managementprocessor.h"
#include "vm/osi/oswmi.h"
#include "vm/smbios/smbiosfirmware.h"

namespace vm {

// Reads the whole text as one unsigned number with strtoull in base 0, so "0x1F" gives 31, "31"
// gives 31 and "010" is octal and gives 8. An empty text returns before value is touched, but
// other failures may leave the digits read so far in it ("12x" leaves 12), so a caller must not
// use value after false.
bool parseNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success, so a stale
  // ERANGE from an earlier call would refuse a good number.
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0' && text[0] != '-';
}

// A section's attribute as a number up to `max`: false when it is absent, and (with a debug line) when it
// does not read, so the caller keeps its default rather than 0 or the text's first digits.
static bool boundedNumber(const xml::XmlElement& e, const char* name, std::uint64_t max, std::uint64_t& value) {
  const std::string text = e.getAttribute(name);
  // An attribute that is present but empty passes for an absent one, so it brings no debug line.
  if (text.empty()) return false;
  if (parseNumber(text, value) && value <= max) return true;
  debugPrint("machine: ignoring the %s section's %s \"%s\", not a number up to %llu\n", e.getName().c_str(), name,
             text.c_str(), static_cast<unsigned long long>(max));
  return false;
}

// Builds the end of an error sentence from attribute names: one name "port" gives "its port does
// not read", and three names a, b, c give "its a, b and c do not read". The list should hold at
// least one name, as an empty one leaves a sentence without a subject.
std::string unreadValuesText(const std::vector<std::string>& names) {
  std::string text = "its";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? " " : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text + (names.size() == 1 ? " does not read" : " do not read");
}

void noteDescriptionError(std::vector<std::string>& errors, std::string text) {
  // Printed before the move below, which may leave text empty.
  debugPrint("machine: %s\n", text.c_str());
  errors.push_back(std::move(text));
}

// Collects the hexadecimal digits first and converts them in pairs afterwards, so blanks may stand
// anywhere ("0A 1b", "0A1B" and "0 A1B" give the same two bytes). On failure bytes is as it was;
// on success the new bytes are appended to what it held. An empty text succeeds with no bytes, so
// callers that need content test for that themselves.
bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // An odd digit count means half a byte is missing somewhere, and there is no telling where, so
  // the whole text is refused.
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

// Reads a blob named by the description, with the path rule of blobPath and a size limit. On
// false, error holds a sentence fit for the user, with a different wording for no name, a name
// that leaves the directory, and a file that could not be read.
bool readBlob(const std::string& dir, const std::string& name, std::size_t maxBytes, std::string& content,
              std::string& error) {
  const std::string path = blobPath(dir, name);
  if (path.empty()) {
    error = name.empty() ? std::string("no file is named") : "the blob name \"" + name + "\" leaves the description's directory";
    return false;
  }
  platform::ReadLimits limits;
  limits.maxBytes = maxBytes;
  if (platform::readFile(path, content, limits)) return true;
  // errno is looked at right after the failed read, because building the message below may change
  // it.
  const bool tooLarge = errno == EFBIG;
  error = "the blob " + path + " cannot be read: " + platform::readRefusalText();
  if (tooLarge) error += " (" + std::to_string(maxBytes) + " bytes at most)";
  return false;
}

// Joins a blob's name to the description's directory, or returns an empty path for a name that is
// empty, absolute or has a ".." component. Callers take the empty path as a refusal and must test
// for it before opening anything.
std::string blobPath(const std::string& dir, const std::string& name) {
  if (name.empty() || name.front() == '/') return {};
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    // Only a component that is exactly two dots is refused: "acpi/../x" fails at its second
    // component, while "a..b" and "..." pass as ordinary names.
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return {};
    start = end + 1;
  }
  return platform::joinPath(dir, name);
}

namespace {

// The hardware of one description. The constructor does the reading; afterwards the object is used
// through const methods that only look things up, which is why it is handed out as a pointer to
// const. The PCI tables share one key made from bus, device and function, so a function's
// configuration, scan chain and clear-on-write bytes are found with the same lookup.
class DescribedHardware : public platform::MachineHardware {
 public:
  explicit DescribedHardware(const MachineDescription& description) {
    const std::string& dir = description.directory();
    for (const xml::XmlElement* pci : description.sections("pci")) {
      // Host functions go in before the functions listed in the same section, so a listed function
      // at the same bus, device and function replaces the host's entry.
      if (pci->getAttribute("source") == "host")
        addHostFunctions(pci->getAttribute("sysfs", "/sys"), pci->getAttribute("pciIds", platform::defaultPciIdsPath));
      for (const xml::XmlElement* f : childElementsNamed(*pci, "function")) addFunction(dir, *f);
    }
    for (const xml::XmlElement* devices : description.sections("legacyDevices"))
      for (const xml::XmlElement* d : childElementsNamed(*devices, "device")) addLegacyDevice(*d);
    // A host's serial ports are the legacy devices its serial driver reports.
    if (auto serial = loadMachineSerial(description); serial && serial->host)
      for (platform::LegacyDeviceInfo& d : hostSerialDevices(*serial)) legacy_.push_back(std::move(d));
    // Without this section no dazedav request is refused and driver writes are not recorded.
    if (const xml::XmlElement* kernel = description.section("kernelDriver")) {
      addRefusals("dazedav", kernel->getAttribute("refuse"));
      recordWrites_ = kernel->getAttribute("recordWrites") == "1";
    }
    if (const xml::XmlElement* health = description.section("healthDriver")) {
      // Presence takes two steps: the member starts false, so a machine without the section has no
      // health driver, while a section that says nothing about it means present. The qrb board
      // below follows the same rule.
      healthPresent_ = health->getAttribute("present", "yes") != "no";
      addRefusals("kvnhlth", health->getAttribute("refuse"));
    }
    if (const xml::XmlElement* board = description.section("qrb")) {
      qrbPresent_ = board->getAttribute("present", "yes") != "no";
      addRefusals("kvnqrb", board->getAttribute("refuse"));
      addNumbers(board->getAttribute("refuseChunks"), qrbRefusedChunks_);
      // Built as a mutable object and stored as a pointer to const only once it is filled. It
      // stays null for a machine without the qrb section.
      auto replies = std::make_shared<platform::QrbBoardReplies>();
      readManagementProcessorInformation(*board, replies->information, 2000);
      std::uint64_t value = 0;
      const std::string firmware = board->getAttribute("firmware");
      const std::size_t dot = firmware.find('.');
      // The firmware text must have a dot, and each half must fit a byte: "2.17" gives major 2 and
      // minor 17, "2.300" sets only the major, and "2" or "x.17" leaves both at their defaults.
      if (dot != std::string::npos && parseNumber(firmware.substr(0, dot), value) && value < 256) {
        replies->firmwareMajor = static_cast<std::uint8_t>(value);
        if (parseNumber(firmware.substr(dot + 1), value) && value < 256)
          replies->firmwareMinor = static_cast<std::uint8_t>(value);
      }
      if (parseNumber(board->getAttribute("cables"), value) && value <= 0xFFFF)
        replies->cables = static_cast<std::uint16_t>(value);
      // The flags are or-ed together, so faults may be spread over several elements and a later
      // one cannot switch an earlier one off. The settings status is a plain assignment, where the
      // last one that reads wins.
      for (const xml::XmlElement* f : childElementsNamed(*board, "fault")) {
        replies->unrelatedFirstReply |= f->getAttribute("unrelatedFirstReply") == "1";
        replies->failedReplies |= f->getAttribute("failedReplies") == "1";
        replies->noReply |= f->getAttribute("noReply") == "1";
        replies->refuseRequests |= f->getAttribute("refuseRequests") == "1";
        replies->information.unterminatedTexts |= f->getAttribute("unterminatedTexts") == "1";
        if (parseNumber(f->getAttribute("settingsStatus"), value) && value <= 0xFFFFFFFFu)
          replies->settingsStatus = static_cast<std::uint32_t>(value);
      }
      for (const xml::XmlElement* l : childElementsNamed(*board, "nicLoopback")) {
        if (parseNumber(l->getAttribute("error", "0"), value) && value <= 0xFFFFFFFFu)
          replies->nicLoopbackError = static_cast<std::uint32_t>(value);
        if (parseNumber(l->getAttribute("mask", "0"), value) && value <= 0xFFFF)
          replies->nicLoopbackMask = static_cast<std::uint16_t>(value);
      }
      qrbReplies_ = replies;
    }
    for (const xml::XmlElement* ports : description.sections("ioPorts"))
      for (const xml::XmlElement* p : childElementsNamed(*ports, "port")) {
        std::uint64_t address = 0, value = 0;
        std::vector<std::uint8_t> chain;
        // A scan chain is tried before a plain value, so a port with both attributes readable
        // answers as a chain and gets no entry in ports_. The test for an empty text is needed
        // because parseHexBytes accepts one, which would turn each port without a chain into one
        // with an empty chain.
        if (parseNumber(p->getAttribute("address"), address) && address <= 0xFFFF &&
            !p->getAttribute("scanChain").empty() && parseHexBytes(p->getAttribute("scanChain"), chain)) {
          portChains_[static_cast<std::uint32_t>(address)] = std::move(chain);
        } else if (parseNumber(p->getAttribute("address"), address) && address <= 0xFFFF &&
            parseNumber(p->getAttribute("value"), value))
        {
          ports_[static_cast<std::uint32_t>(address)] = static_cast<std::uint32_t>(value);
          // A port marked led is latched as well, even when latched is not given.
          if (p->getAttribute("latched") == "1" || p->getAttribute("led") == "1")
            latched_.insert(static_cast<std::uint32_t>(address));
          if (p->getAttribute("led") == "1") leds_.insert(static_cast<std::uint32_t>(address));
        } else
          // A port meant to answer a value, a latch or a scan chain would answer all-ones without a word.
          busError("machine.xml: ioPorts port at address \"" + p->getAttribute("address") +
                   "\" cannot be read: its address, value or scanChain does not read; it is left out");
      }
    for (const xml::XmlElement* memory : description.sections("physicalMemory")) {
      for (const xml::XmlElement* r : childElementsNamed(*memory, "region")) addRegion(dir, *r);
      // One section that says "refused" is enough; a later section without it does not lift the
      // refusal.
      sectionRefused_ = sectionRefused_ || memory->getAttribute("section") == "refused";
    }
    for (const xml::XmlElement* acpi : description.sections("acpi")) addAcpiTables(dir, *acpi);
    if (const xml::XmlElement* panel = description.section("lcdPanel")) {
      lcdPanel_.present = panel->getAttribute("present", "yes") != "no";
      // A value that does not read keeps the default: read as 0 it would push the buttons at once or
      // answer a NUL for the header.
      std::uint64_t value = 0;
      if (boundedNumber(*panel, "type", 0xFFFFFFFFu, value)) lcdPanel_.type = static_cast<unsigned>(value);
      if (boundedNumber(*panel, "buttonsAfterMs", 0x7FFFFFFFFFFFFFFFull, value))
        lcdPanel_.buttonsAfterMs = static_cast<std::int64_t>(value);
      lcdPanel_.fault = panel->getAttribute("fault");
      if (boundedNumber(*panel, "ack", 0xFF, value)) lcdPanel_.ackByte = static_cast<std::uint8_t>(value);
      if (boundedNumber(*panel, "readyLostAfter", 0xFFFFFFFFu, value))
        lcdPanel_.readyLostAfter = static_cast<unsigned>(value);
    }
    if (const xml::XmlElement* chip = description.section("superIo")) readSuperIo(*chip);
    if (const xml::XmlElement* rule = description.section("overTemperature")) readOverTemperature(*rule);
    if (const xml::XmlElement* screen = description.section("screen")) {
      screen_.present = true;
      std::uint64_t width = 0, height = 0;
      // The upper bound keeps the casts to int below from overflowing. If the width does not read,
      // the height is not parsed and stays 0; the check after the casts drops the screen in either
      // case, so a half-read size is not left in use.
      const bool sized = parseNumber(screen->getAttribute("width", "1024"), width) && width <= 0x7FFFFFFF &&
                         parseNumber(screen->getAttribute("height", "768"), height) && height <= 0x7FFFFFFF;
      screen_.width = static_cast<int>(width);
      screen_.height = static_cast<int>(height);
      screen_.taskBar = screen->getAttribute("taskBar", "1") != "0";
      if (!sized || screen_.width <= 0 || screen_.height <= 0) {
        noteDescriptionError(screenErrors_, "machine.xml: screen width \"" + screen->getAttribute("width", "1024") +
                                                "\", height \"" + screen->getAttribute("height", "768") +
                                                "\" does not read as positive numbers; there is no screen");
        // Back to a default screen, which undoes the present flag set at the start of this block.
        screen_ = Screen();
      }
    }
    if (const xml::XmlElement* fixtures = description.section("fixtures"))
      for (const xml::XmlElement* board : childElementsNamed(*fixtures, "audioFixture")) {
        // With several audioFixture elements the last one decides, since each pass overwrites the
        // same fields.
        audioFixture_.present = true;
        audioFixture_.direct = board->getAttribute("access") == "direct";
        audioFixture_.stuckRelay = board->getAttribute("fault") == "stuckRelay";
        audioFixture_.headphoneJack = board->getAttribute("jack") == "headphone";
      }
    if (const xml::XmlElement* power = description.section("power")) readPowerSource(*power);
    if (const xml::XmlElement* cmos = description.section("cmos")) {
      std::vector<std::uint8_t> bytes;
      // The bytes fill the CMOS from index 0 upward and cmosSize_ records how many were described.
      // Three bytes answer indexes 0 to 2; readCmos returns false from index 3 on, though the
      // array has room for 128.
      if (parseHexBytes(cmos->getAttribute("bytes"), bytes) && bytes.size() <= cmos_.size())
        std::copy(bytes.begin(), bytes.end(), cmos_.begin()), cmosSize_ = bytes.size();
      else
        busError("machine.xml: cmos bytes do not read (at most " + std::to_string(cmos_.size()) +
                 " hexadecimal bytes); they are left out");
      cmosFault_ = cmos->getAttribute("fault");
      std::uint64_t updating = 0;
      if (boundedNumber(*cmos, "updating", 0xFFFFFFFFu, updating)) cmosUpdating_ = static_cast<unsigned>(updating);
    }
  }

  bool readCmos(std::uint8_t index, std::uint8_t& value) const override {
    if (index >= cmosSize_) return false;
    value = cmos_[index];
    return true;
  }
  std::string cmosFault() const override { return cmosFault_; }
  LcdPanel lcdPanel() const override { return lcdPanel_; }
  SuperIo superIo() const override { return superIo_; }
  OverTemperature overTemperature() const override { return overTemperature_; }
  Screen screen() const override { return screen_; }
  AudioFixture audioFixture() const override { return audioFixture_; }
  PowerSource powerSource() const override { return powerSource_; }
  bool physicalMemorySectionRefused() const override { return sectionRefused_; }
  unsigned cmosUpdatingReads() const override { return cmosUpdating_; }

  bool readPort(std::uint32_t port, std::uint32_t, std::uint32_t& value) const override {
    // Answers the described value whatever access width is asked for. False means the description
    // has no plain value here, which includes a port that was given a scan chain.
    auto it = ports_.find(port);
    if (it != ports_.end()) {
      value = it->second;
      return true;
    }
    return false;
  }

  bool portLatched(std::uint32_t port) const override { return latched_.count(port) != 0; }
  bool portLed(std::uint32_t port) const override { return leds_.count(port) != 0; }

  bool pciScanChain(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::vector<std::uint8_t>& bytes) const override {
    auto it = pciChains_.find(key(bus, device, function));
    if (it == pciChains_.end()) return false;
    bytes = it->second;
    return true;
  }
  std::vector<SmbusHost> smbusHosts() const override { return smbusHosts_; }
  const std::vector<AsmEngine>& asmEngines() const override { return asmEngines_; }
  bool pciScanChainStuck(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const override {
    return stuckChains_.count(key(bus, device, function)) != 0;
  }
  std::vector<std::uint8_t> pciClearOnWrite(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const override {
    auto it = pciClearOnWrite_.find(key(bus, device, function));
    return it == pciClearOnWrite_.end() ? std::vector<std::uint8_t>() : it->second;
  }
  bool portScanChain(std::uint32_t port, std::vector<std::uint8_t>& bytes) const override {
    auto it = portChains_.find(port);
    if (it == portChains_.end()) return false;
    bytes = it->second;
    return true;
  }

  // Copies whatever parts of the range the described regions cover and tells whether there was
  // any. Bytes that no region covers are left as the caller passed them, so the caller must fill
  // the buffer beforehand. Where regions overlap, the one with the higher base is copied later and
  // wins, because the map is walked in address order.
  bool readPhysical(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) const override {
    bool any = false;
    std::uint64_t end = address + length;
    for (const auto& [base, region] : regions_) {
      std::uint64_t regionEnd = base + region.size;
      // The overlap of request and region. A request for 100h bytes at 1000h against a region of
      // 200h bytes at 1080h gives from 1080h and to 1100h: 80h bytes from the region's start land
      // at offset 80h of the buffer.
      std::uint64_t from = std::max(address, base), to = std::min(end, regionEnd);
      if (from >= to) continue;
      if (region.file.empty()) {
        std::memcpy(bytes + (from - address), region.bytes.data() + (from - base), to - from);
      } else {
        // An image is read by the range asked for, never whole.
        std::string part;
        // A range that cannot be read counts as not covered, so the loop goes on to the next
        // region instead of failing the whole request.
        if (!platform::readFileRange(region.file, from - base, static_cast<std::size_t>(to - from), part)) continue;
        std::memcpy(bytes + (from - address), part.data(), part.size());
      }
      any = true;
    }
    return any;
  }

  bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint8_t space[256]) const override {
    auto it = functions_.find(key(bus, device, function));
    if (it == functions_.end()) return false;
    // Copying a fixed 256 bytes relies on addFunction and addHostFunctions having resized each
    // stored space to exactly that.
    std::memcpy(space, it->second.data(), 256);
    return true;
  }

  std::vector<platform::PciFunctionInfo> pciFunctions() const override {
    // The map's key sorts by bus, then device, then function, so the list comes out in that order
    // whatever the order of the description.
    std::vector<platform::PciFunctionInfo> all;
    for (const auto& [k, info] : infos_) all.push_back(info);
    return all;
  }
  std::vector<platform::LegacyDeviceInfo> legacyDevices() const override { return legacy_; }
  std::vector<std::string> legacyDescriptionErrors() const override { return legacyErrors_; }
  std::vector<std::string> busDescriptionErrors() const override { return busErrors_; }
  std::vector<std::string> monitorDescriptionErrors() const override { return monitorErrors_; }
  std::vector<std::string> screenDescriptionErrors() const override { return screenErrors_; }
  bool healthDriverPresent() const override { return healthPresent_; }
  bool recordsDriverWrites() const override { return recordWrites_; }
  bool qrbBoardPresent() const override { return qrbPresent_; }
  bool qrbRefusesChunk(std::uint32_t index) const override { return qrbRefusedChunks_.count(index) != 0; }
  std::shared_ptr<const platform::QrbBoardReplies> qrbBoardReplies() const override { return qrbReplies_; }
  int refusedRequest(const std::string& device, std::uint32_t code) const override {
    std::string name;
    // The refused set holds the device names in lower case as the constructor spells them, so the
    // asked name is lowered to match. A device added there with a capital letter would not be
    // found.
    for (char c : device) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return refused_.count({name, code}) ? platform::deviceErrorNotSupported : 0;
  }

 private:
  // Packs an address into one number: bus 2, device 3, function 1 becomes 020301h. Device and
  // function need to fit a byte each, or they would run into the field above; the callers check
  // their ranges first.
  static std::uint32_t key(std::uint64_t bus, std::uint64_t device, std::uint64_t function) {
    return static_cast<std::uint32_t>(bus << 16 | device << 8 | function);
  }

  // Bus:device.function in hexadecimal, as lspci shows it, and the description.
  static std::string pciName(std::uint64_t bus, std::uint64_t device, std::uint64_t function, const xml::XmlElement& f) {
    // The longest address within the checked ranges, "ff:1f.7", takes eight characters with its
    // terminator.
    char at[16];
    std::snprintf(at, sizeof at, "%02x:%02x.%x", static_cast<unsigned>(bus), static_cast<unsigned>(device),
                  static_cast<unsigned>(function));
    return std::string(at) + " (" + f.getAttribute("description") + ")";
  }
  void busError(std::string text) { noteDescriptionError(busErrors_, std::move(text)); }

  // Adds one described PCI function. An address or configuration space that does not read drops
  // the whole function; a bad slot, BAR size list, scan chain, I2C host or clear-on-write mask
  // costs only that attribute. Either way the problem is named in busErrors_. The function itself
  // is stored at the end, under the same key as its extras.
  void addFunction(const std::string& dir, const xml::XmlElement& f) {
    std::uint64_t bus = 0, device = 0, function = 0;
    if (!parseNumber(f.getAttribute("bus"), bus) || bus > 255 || !parseNumber(f.getAttribute("device"), device) ||
        device > 31 || !parseNumber(f.getAttribute("function", "0"), function) || function > 7) {
      busError("machine.xml: pci function \"" + f.getAttribute("description") + "\" at bus \"" + f.getAttribute("bus") +
               "\", device \"" + f.getAttribute("device") + "\", function \"" + f.getAttribute("function", "0") +
               "\" cannot be read: its bus, device or function does not read; it is left out");
      return;
    }
    std::vector<std::uint8_t> bytes;
    std::string file = f.getAttribute("configFile");
    bool ok = false;
    if (!file.empty()) {
      // A blob holds a configuration space or an extended one; one byte more tells a file that is too long.
      std::string content;
      std::string path = blobPath(dir, file);
      // Asking for 4097 bytes makes an oversized file show itself: it comes back with 4097 bytes,
      // which is neither 256 nor 4096, so it is refused instead of being quietly cut.
      ok = !path.empty() && platform::readFileRange(path, 0, 4097, content) &&
           (content.size() == 256 || content.size() == 4096);
      bytes.assign(content.begin(), content.end());
    } else {
      ok = parseHexBytes(f.getAttribute("config"), bytes);
    }
    // A blob may hold the extended space too (4096 bytes); the driver's requests reach the first 256.
    if (!ok || bytes.size() > 4096 || bytes.size() < 4) {
      busError("machine.xml: pci function " + pciName(bus, device, function, f) +
               " cannot be read: its configuration space does not read; it is left out");
      return;
    }
    // A short inline space is padded with zeros, so four bytes holding just the vendor and device
    // IDs are enough. The BAR reads further down index up to offset 23h and rely on this length.
    // An extended space is cut to its first 256 bytes, and the next line lets go of the unused
    // buffer.
    bytes.resize(256, 0);
    bytes.shrink_to_fit();
    std::uint64_t slot = 0;
    if (!f.getAttribute("slot").empty() && (!parseNumber(f.getAttribute("slot"), slot) || slot > 255)) {
      busError("machine.xml: pci function " + pciName(bus, device, function, f) + ": its slot \"" +
               f.getAttribute("slot") + "\" does not read; it is taken as on-board");
      slot = 0;
    }
    platform::PciFunctionInfo info;
    info.bus = static_cast<std::uint8_t>(bus);
    info.device = static_cast<std::uint8_t>(device);
    info.function = static_cast<std::uint8_t>(function);
    info.slot = static_cast<std::uint8_t>(slot);
    info.description = f.getAttribute("description");
    info.vendorName = f.getAttribute("vendor");
    info.instanceId = f.getAttribute("instanceId");
    if (!f.getAttribute("barSizes").empty() && !parseSizes(f.getAttribute("barSizes"), info.barSizes)) {
      busError("machine.xml: pci function " + pciName(bus, device, function, f) + ": its barSizes \"" +
               f.getAttribute("barSizes") + "\" do not read; the usual sizes are taken");
      // parseSizes may have stored the sizes ahead of the bad one, so they are dropped to keep a
      // half-read list out of use.
      info.barSizes.clear();
    }
    std::vector<std::uint8_t> chain;
    if (!f.getAttribute("scanChain").empty()) {
      if (parseHexBytes(f.getAttribute("scanChain"), chain))
        pciChains_[key(bus, device, function)] = std::move(chain);
      else
        busError("machine.xml: pci function " + pciName(bus, device, function, f) +
                 ": its scanChain does not read; the scan chain is left out");
    }
    if (f.getAttribute("scanChainIndex") == "stuck") stuckChains_.insert(key(bus, device, function));
    // The hub's SMBus host at the I/O range of BAR 4, and the management chip's I2C engine at BAR 0's.
    const std::string barText = f.getAttribute("smbusHost") == "hub" ? "hub" : f.getAttribute("asmEngine") == "1" ? "asm" : "";
    if (!barText.empty()) {
      // BAR 0 lies at offset 10h of the configuration space and BAR 4 at 20h, each four bytes with
      // the lowest first: the bytes 21 50 00 00 make bar 5021h.
      const std::size_t at = barText == "hub" ? 0x20 : 0x10;
      const std::uint32_t bar = static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                                           static_cast<std::uint32_t>(bytes[at + 3]) << 24);
      std::vector<I2cSlave> slaves;
      // Bit 0 of a BAR is set for an I/O range, which both kinds of host need. From here the flag
      // only turns false: the first attribute that does not read stops the parsing of the later
      // ones, and the host is left out with its devices.
      bool readable = (bar & 1) != 0;
      for (const xml::XmlElement* d : childElementsNamed(f, "i2cDevice")) {
        I2cSlave slave;
        std::uint64_t address = 0, select = 0;
        readable = readable && parseNumber(d->getAttribute("address"), address) && address <= 0xFF &&
                   parseNumber(d->getAttribute("select", "0"), select) && select <= 0xFF &&
                   parseHexBytes(d->getAttribute("bytes"), slave.bytes);
        // Bit 0 of an address byte on the I2C bus is the read/write flag, so it is cleared to
        // leave the device's own address: A1h and A0h both give A0h.
        slave.address = static_cast<std::uint8_t>(address & 0xFE);
        slave.select = static_cast<std::uint8_t>(select);
        slaves.push_back(std::move(slave));
      }
      // The full mask is the default, so a function that gives no asmMuxMask keeps the eight bits.
      std::uint64_t mux = 0, muxMask = 0xFF;
      if (barText == "asm")
        readable = readable && parseNumber(f.getAttribute("asmMux", "0"), mux) && mux < 0x100 &&
                   parseNumber(f.getAttribute("asmMuxMask", "0xFF"), muxMask) && muxMask <= 0xFF;
      if (!readable) {
        busError("machine.xml: pci function " + pciName(bus, device, function, f) +
                 ": its I2C host has no I/O BAR or I2C devices that do not read; the host is left out");
      } else if (barText == "hub") {
        SmbusHost host;
        // The mask removes the flag bits and rounds down to a 32-byte I/O range: 5021h gives the
        // base 5020h. It also keeps the port address within 16 bits. The two other hosts in this
        // method mask only the lowest two bits.
        host.base = bar & 0xFFE0u;
        host.hub = true;
        host.endless = f.getAttribute("smbusEndless") == "1";
        host.heldElsewhere = f.getAttribute("heldElsewhere") == "1";
        host.pciBus = static_cast<std::uint8_t>(bus);
        host.pciDevice = static_cast<std::uint8_t>(device);
        host.slaves = std::move(slaves);
        smbusHosts_.push_back(std::move(host));
      } else {
        AsmEngine engine;
        engine.base = bar & 0xFFFCu;
        engine.muxOffset = static_cast<std::uint32_t>(mux);
        engine.muxMask = static_cast<std::uint8_t>(muxMask);
        engine.stuckBusy = f.getAttribute("stuckBusy") == "1";
        engine.slow = f.getAttribute("slow") == "1";
        engine.slaves = std::move(slaves);
        asmEngines_.push_back(std::move(engine));
      }
    }
    // An SMBus host controller at the I/O range of BAR 4 (offset 20h).
    if (f.getAttribute("smbusHost") == "1") {
      // Apart from the hub and engine case above: this host has no described I2C devices and
      // carries a bus number of its own. A function marked "hub" does not reach this block, since
      // the same attribute cannot also be "1".
      const std::uint32_t bar = static_cast<std::uint32_t>(bytes[0x20] | bytes[0x21] << 8 | bytes[0x22] << 16 |
                                                           static_cast<std::uint32_t>(bytes[0x23]) << 24);
      std::uint64_t smbusBus = 0;
      if ((bar & 1) && parseNumber(f.getAttribute("smbusBus", "0"), smbusBus) && smbusBus <= 255)
      {
        SmbusHost host;
        host.base = bar & 0xFFFCu;
        host.bus = static_cast<std::uint8_t>(smbusBus);
        host.endless = f.getAttribute("smbusEndless") == "1";
        smbusHosts_.push_back(std::move(host));
      }
      else
        busError("machine.xml: pci function " + pciName(bus, device, function, f) +
                 ": its SMBus host has no I/O BAR 4 or an smbusBus that does not read; the host is left out");
    }
    std::vector<std::uint8_t> clearing;
    if (!f.getAttribute("clearOnWrite").empty()) {
      if (parseHexBytes(f.getAttribute("clearOnWrite"), clearing))
        pciClearOnWrite_[key(bus, device, function)] = std::move(clearing);
      else
        busError("machine.xml: pci function " + pciName(bus, device, function, f) +
                 ": its clearOnWrite does not read; it is left out");
    }
    // A second function at the same address replaces the first one here, while extras the first
    // one stored under that key stay unless the second gives its own.
    infos_[key(bus, device, function)] = info;
    functions_[key(bus, device, function)] = std::move(bytes);
  }

  // The host's functions of PCI domain 0, read-only: bus/pci/devices/DDDD:BB:DD.F/config under sysfs.
  // Each is named as the shipped tables name it, else as lspci names it from the host's PCI ID database.
  void addHostFunctions(const std::string& sysfs, const std::string& pciIds) {
    // Fills the same two maps as addFunction from sysfs, one directory entry per function, and
    // afterwards lets addHostSlots put slot numbers on them. An entry that does not read is
    // skipped without an error, as it is the host's and not a mistake in the description.
    std::string devices = platform::joinPath(sysfs, "bus/pci/devices");
    for (const platform::DirectoryEntry& entry : platform::listDirectory(devices)) {
      unsigned domain = 0, bus = 0, device = 0, function = 0;
      char tail = 0;
      // The extra %c catches trailing text: "0000:00:1f.2" converts exactly four fields, while one
      // more character after the function makes five and the entry is skipped. Domains other than
      // 0 are skipped because the map key has no place for them, so their functions would
      // overwrite those of domain 0.
      if (std::sscanf(entry.name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 ||
          domain != 0 || bus > 255 || device > 31 || function > 7)
        continue;
      std::string content;
      if (!platform::readFile(platform::joinPath(platform::joinPath(devices, entry.name), "config"), content) ||
          content.size() < 4)
        continue;
      // Linux gives an unprivileged reader just the first 64 bytes of the config file. The rest is
      // then zero, but the IDs used for naming, at offsets 0 to 3 and 2Ch to 2Fh, are still there.
      std::vector<std::uint8_t> bytes(content.begin(), content.begin() + std::min<std::size_t>(content.size(), 256));
      bytes.resize(256, 0);
      platform::PciFunctionInfo info;
      info.bus = static_cast<std::uint8_t>(bus);
      info.device = static_cast<std::uint8_t>(device);
      info.function = static_cast<std::uint8_t>(function);
      info.fromHost = true;
      info.hostResources = platform::hostPciFunctionResources(platform::joinPath(devices, entry.name));
      nameHostFunction(info, bytes, pciIds);
      infos_[key(bus, device, function)] = info;
      functions_[key(bus, device, function)] = std::move(bytes);
    }
    addHostSlots(platform::joinPath(sysfs, "bus/pci/slots"));
  }

  static void nameHostFunction(platform::PciFunctionInfo& info, const std::vector<std::uint8_t>& space,
                               const std::string& pciIds) {
    // Configuration space is little-endian, so the bytes 34 12 read as 1234h. The four words below
    // are the vendor, device, subsystem vendor and subsystem IDs.
    auto word = [&space](std::size_t at) { return static_cast<std::uint16_t>(space[at] | space[at + 1] << 8); };
    std::uint16_t vendor = word(0), device = word(2), subsystemVendor = word(0x2C), subsystem = word(0x2E);
    // The tables only: the summary library they fall back to reads this very hardware.
    if (!getPCIBoardField("name", info.description, vendor, device, subsystemVendor, subsystem, BoardTable::AllBoards) &&
        !getPCIBoardField("name", info.description, vendor, device, subsystemVendor, subsystem, BoardTable::PciBoards))
      info.description = platform::pciIdsFunctionName(pciIds, vendor, device);
    if (!dvmGetPCIVendorName(vendor, info.vendorName)) info.vendorName = platform::pciIdsNames(pciIds, vendor, device).vendor;
  }

  // A physical slot's directory is named by its number and holds the address "DDDD:BB:DD" of the card's
  // device; every function of that device sits in the slot.
  void addHostSlots(const std::string& slots) {
    // Works on what infos_ holds at this moment, so it has to run after the host's functions have
    // been added.
    for (const platform::DirectoryEntry& entry : platform::listDirectory(slots)) {
      std::uint64_t number = 0;
      std::string address;
      unsigned domain = 0, bus = 0, device = 0;
      char tail = 0;
      // The address file usually ends in a newline, so sscanf returns 3 without it and 4 with it,
      // and any other trailing character is refused. Slot 0 is skipped because that number stands
      // for an on-board function. Directory names that are not a plain number, such as "5-1", are
      // skipped too.
      if (!parseNumber(entry.name, number) || number == 0 || number > 255 ||
          !platform::readFile(platform::joinPath(platform::joinPath(slots, entry.name), "address"), address) ||
          std::sscanf(address.c_str(), "%x:%x:%x%c", &domain, &bus, &device, &tail) < 3 || domain != 0 ||
          (tail && tail != '\n'))
        continue;
      for (auto& [k, info] : infos_)
        if (info.bus == bus && info.device == device) info.slot = static_cast<std::uint8_t>(number);
    }
  }

  // Goes through a set of its own so that addNumbers can serve this list and the refused chunks
  // alike. The device name must be given in lower case, as refusedRequest looks it up that way.
  void addRefusals(const std::string& device, const std::string& codes) {
    std::set<std::uint32_t> numbers;
    addNumbers(codes, numbers);
    for (std::uint32_t code : numbers) refused_.insert({device, code});
  }

  // A blank- or comma-separated list of 32-bit numbers; pieces that are not one are skipped.
  // Up to six sizes, each 0 (the usual) or a power of two.
  static bool parseSizes(const std::string& list, std::vector<std::uint64_t>& sizes) {
    std::istringstream words(list);
    for (std::string word; words >> word;) {
      std::uint64_t size = 0;
      // A power of two has one bit set, so and-ing it with itself less one gives 0: 1000h & FFFh
      // is 0, while 1800h & 17FFh is 1000h and is refused. Zero passes the same test, which is
      // what lets it mean the usual size. A seventh entry fails the list, since a function has at
      // most six BARs.
      if (!parseNumber(word, size) || (size & (size - 1)) != 0 || sizes.size() == 6) return false;
      sizes.push_back(size);
    }
    return true;
  }

  // A legacy device's configurations: each `configuration` of kind allocated, boot or forced, holding
  // `io` and `memory` ranges (start, end), `irq` numbers and `dma` channels.
  void addLegacyDevice(const xml::XmlElement& d) {
    platform::LegacyDeviceInfo info;
    info.instanceId = d.getAttribute("instanceId");
    info.description = d.getAttribute("description");
    info.classGuid = d.getAttribute("classGuid");
    std::uint64_t problem = 0;
    // A missing problem is fine and counts as 0, but one that is there and does not read drops the
    // device. The instanceId is required.
    if (info.instanceId.empty() || (!d.getAttribute("problem").empty() &&
                                    (!parseNumber(d.getAttribute("problem"), problem) || problem > 0xFFFFFFFFu))) {
      noteDescriptionError(
          legacyErrors_,
          "machine.xml: legacy device \"" + info.instanceId + "\" (" + info.description + ") cannot be read: " +
              (info.instanceId.empty() ? "it has no instanceId" : "its problem does not read") + "; it is left out");
      return;
    }
    info.problem = static_cast<std::uint32_t>(problem);
    static const std::map<std::string, std::uint32_t> kinds{
        {"allocated", platform::allocLogConf}, {"boot", platform::bootLogConf}, {"forced", platform::forcedLogConf}};
    for (const xml::XmlElement* c : childElementsNamed(d, "configuration")) {
      auto kind = kinds.find(c->getAttribute("kind"));
      if (kind == kinds.end()) {
        noteDescriptionError(legacyErrors_, "machine.xml: legacy device \"" + info.instanceId + "\" (" +
                                                info.description + "): its configuration of kind \"" +
                                                c->getAttribute("kind") +
                                                "\" does not read; the configuration is left out");
        continue;
      }
      // Creating the entry here records a configuration even if it turns out to have no resources.
      // Two configurations of the same kind collect their resources in one list.
      std::vector<platform::DeviceResource>& resources = info.configurations[kind->second];
      for (const xml::XmlElement* r : c->childElements()) {
        std::uint64_t start = 0, end = 0;
        const std::string& name = r->getName();
        bool range = name == "io" || name == "memory";
        // Ranges need both ends in order; an irq or dma has a single number up to 255. An element
        // with some other name is also tried as a channel here, and the name check just below
        // refuses it even if that happens to read.
        bool ok = range ? parseNumber(r->getAttribute("start"), start) && parseNumber(r->getAttribute("end"), end) && end >= start
                        : parseNumber(r->getAttribute(name == "irq" ? "number" : "channel"), start) && start <= 255;
        if (!ok || (name != "io" && name != "memory" && name != "irq" && name != "dma")) {
          // A port without its address would be no port at all to the serial component.
          noteDescriptionError(legacyErrors_, "machine.xml: legacy device \"" + info.instanceId + "\" (" +
                                                  info.description + "): its " + name +
                                                  " resource does not read; the resource is left out");
          continue;
        }
        using K = platform::DeviceResourceKind;
        K k = name == "io" ? K::Io : name == "memory" ? K::Memory : name == "irq" ? K::Irq : K::Dma;
        // A single irq or dma number is stored as a range whose end equals its start.
        resources.push_back({k, start, range ? end : start});
      }
    }
    legacy_.push_back(std::move(info));
  }

  // Splits a list at blanks and commas. In "0x10, 7" the comma and the blank leave an empty piece
  // between them, which the start and end comparison skips, so the set gets 16 and 7. Pieces that
  // do not read or exceed 32 bits are passed over without a message.
  static void addNumbers(const std::string& list, std::set<std::uint32_t>& numbers) {
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find_first_of(" ,", start);
      if (end == std::string::npos) end = list.size();
      std::uint64_t number = 0;
      if (end > start && parseNumber(list.substr(start, end - start), number) && number <= 0xFFFFFFFFu)
        numbers.insert(static_cast<std::uint32_t>(number));
      start = end + 1;
    }
  }

  // Adds one region of physical memory, held either as inline bytes or as the path of an image
  // file. A later region at the same base address replaces the earlier one.
  void addRegion(const std::string& dir, const xml::XmlElement& r) {
    std::uint64_t address = 0;
    if (!parseNumber(r.getAttribute("address"), address)) {
      busError("machine.xml: physicalMemory region at address \"" + r.getAttribute("address") +
               "\" cannot be read: its address does not read; it is left out");
      return;
    }
    Region region;
    std::string file = r.getAttribute("file");
    bool ok = false;
    if (!file.empty()) {
      region.file = blobPath(dir, file);
      // Just the size is taken now; readPhysical fetches the content piece by piece. A refused
      // blob path is given the size -1, so it ends in the same error as a missing or empty file.
      std::int64_t size = region.file.empty() ? -1 : platform::regularFileSize(region.file);
      ok = size > 0;
      region.size = ok ? static_cast<std::uint64_t>(size) : 0;
    } else {
      ok = parseHexBytes(r.getAttribute("bytes"), region.bytes) && !region.bytes.empty();
      region.size = region.bytes.size();
    }
    if (!ok) {
      busError("machine.xml: physicalMemory region at address \"" + r.getAttribute("address") +
               "\" cannot be read: its content does not read; it is left out");
      return;
    }
    regions_[address] = std::move(region);
  }

  // The host's tables of firmware/acpi/tables, read only, behind an RSDP at E0000h and an RSDT the
  // simulation makes: each table a page apart from 7F000000h; the FADT's DSDT and FACS addresses (and
  // their 64-bit forms) are set to where those lie, its checksum kept sound.
  void addHostAcpiTables(const xml::XmlElement& section) {
    const std::string tables = platform::joinPath(section.getAttribute("sysfs", "/sys"), "firmware/acpi/tables");
    // maxTable equals the 100000h spacing used below, so a table of the largest accepted size
    // still ends before the next one starts. The first table lies at 7F100000h, the second at
    // 7F200000h, and the space at 7F000000h is kept for the RSDT.
    constexpr std::uint64_t base = 0x7F000000, rsdpAddress = 0xE0000, maxTable = 1u << 20;
    std::vector<std::vector<std::uint8_t>> found;
    for (const platform::DirectoryEntry& entry : platform::listDirectory(tables)) {
      std::string bytes;
      // 36 bytes is the length of the standard ACPI table header, so a shorter file is no table
      // and the signature read below would mean nothing.
      if (entry.isDirectory || !platform::readFile(platform::joinPath(tables, entry.name), bytes) || bytes.size() < 36 ||
          bytes.size() > maxTable)
        continue;
      const std::string signature = bytes.substr(0, 4);
      // The host's own root tables point at the host's physical addresses, which hold nothing
      // here; an RSDT naming the new addresses is built instead.
      if (signature == "RSDT" || signature == "XSDT") continue;
      found.emplace_back(bytes.begin(), bytes.end());
    }
    // Writes the lowest byte first, as ACPI tables store numbers. The caller makes sure that width
    // bytes fit at the offset.
    auto put = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t value, int width) {
      for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Sets the checksum byte so that the first count bytes add up to 0 modulo 256: if the others
    // sum to 1F0h, the byte becomes 10h. The old checksum is zeroed first so that it does not
    // count itself, and this has to be the last change made to the table.
    auto balance = [](std::vector<std::uint8_t>& b, std::size_t at, std::size_t count) {
      b[at] = 0;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
      b[at] = static_cast<std::uint8_t>(0x100 - sum);
    };
    std::map<std::string, std::uint64_t> placedAt;
    // Addresses are fixed before a table is written because the FACP may come ahead of the DSDT or
    // FACS it points to. emplace keeps the first table of a signature, so repeated ones such as
    // several SSDTs do not move an address already noted.
    for (std::size_t i = 0; i < found.size(); ++i)
      placedAt.emplace(std::string(found[i].begin(), found[i].begin() + 4), base + 0x100000 * (i + 1));
    std::vector<std::uint8_t> rsdt(36);
    // The 24 characters fill the header as far as the OEM table ID, the last one being the
    // string's terminator. The four x characters only hold the place of the length, which is
    // written once the number of entries is known.
    std::copy_n("RSDTxxxx\x01\x00OSTRELSIMRSDT", 24, rsdt.begin());
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::vector<std::uint8_t>& table = found[i];
      const std::string signature(table.begin(), table.begin() + 4);
      if (signature == "FACP") {
        auto dsdt = placedAt.find("DSDT"), facs = placedAt.find("FACS");
        // Each field is written only if this FACP is long enough to hold it, since older revisions
        // are shorter: the DSDT address at offset 40 needs 44 bytes. A table the host did not
        // provide gets the address 0.
        if (table.size() >= 44) put(table, 40, dsdt == placedAt.end() ? 0 : dsdt->second, 4);
        if (table.size() >= 40) put(table, 36, facs == placedAt.end() ? 0 : facs->second, 4);
        // The 64-bit addresses at offsets 140 and 132 are set to zero. They held the host's
        // addresses, and with zero there a reader falls back on the 32-bit fields filled in above.
        if (table.size() >= 148) put(table, 140, 0, 8);
        if (table.size() >= 140) put(table, 132, 0, 8);
        balance(table, 9, table.size());
      }
      // These two are reached through the FACP and do not belong in the RSDT. The other tables get
      // a four-byte entry each, so three of them make an RSDT of 36 + 12 = 48 bytes.
      if (signature != "DSDT" && signature != "FACS") {
        rsdt.resize(rsdt.size() + 4);
        put(rsdt, rsdt.size() - 4, base + 0x100000 * (i + 1), 4);
      }
      Region region;
      region.size = table.size();
      region.bytes = std::move(table);
      regions_[base + 0x100000 * (i + 1)] = std::move(region);
    }
    // Length first and checksum second, because the length bytes are part of the sum.
    put(rsdt, 4, rsdt.size(), 4);
    balance(rsdt, 9, rsdt.size());
    std::vector<std::uint8_t> rsdp(20);
    // The sixteenth byte, the revision, is 0, which stands for the 20-byte ACPI 1.0 form that has
    // just an RSDT address. Software looks for this signature on 16-byte boundaries between E0000h
    // and FFFFFh, and the region at E0000h is the first place of that search.
    std::copy_n("RSD PTR \x00OSTREL\x00", 16, rsdp.begin());
    put(rsdp, 16, base, 4);
    balance(rsdp, 8, 20);
    Region rsdtRegion, rsdpRegion;
    rsdtRegion.size = rsdt.size();
    rsdtRegion.bytes = std::move(rsdt);
    regions_[base] = std::move(rsdtRegion);
    rsdpRegion.size = rsdp.size();
    rsdpRegion.bytes = std::move(rsdp);
    regions_[rsdpAddress] = std::move(rsdpRegion);
  }

  // The tables of an ostrelacpitables blob: records of an address, a length and the bytes, each a region.
  void addAcpiTables(const std::string& dir, const xml::XmlElement& section) {
    if (section.getAttribute("source") == "host") return addHostAcpiTables(section);
    const std::string path = blobPath(dir, section.getAttribute("file"));
    std::string blob;
    if (path.empty() || !platform::readFile(path, blob)) {
      busError("machine.xml: acpi file \"" + section.getAttribute("file") + "\" does not read; its tables are left out");
      return;
    }
    // Reads a little-endian number of the given width at an offset of the blob. It checks no
    // bounds; the loop below does that before trusting a header.
    auto word = [&](std::size_t at, int width) {
      std::uint64_t value = 0;
      for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(blob[at + i]);
      return value;
    };
    for (std::size_t at = 0; at < blob.size();) {
      // The first test makes sure the 12-byte header is there before word reads from it. The
      // second compares the length with what is left instead of adding it to the offset, so a huge
      // length cannot wrap round. Tables read before the cut stay in place.
      if (blob.size() - at < 12 || word(at + 8, 4) > blob.size() - at - 12) {
        busError("machine.xml: acpi file \"" + section.getAttribute("file") + "\" is cut short after " +
                 std::to_string(at) + " bytes; the tables past them are left out");
        return;
      }
      const std::uint64_t address = word(at, 8);
      const std::size_t length = static_cast<std::size_t>(word(at + 8, 4));
      Region region;
      region.bytes.assign(blob.begin() + static_cast<std::ptrdiff_t>(at + 12),
                          blob.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
      region.size = length;
      // An empty record adds no region but is still stepped over. With 100 bytes of content the
      // next record starts 112 bytes further on.
      if (length) regions_[address] = std::move(region);
      at += 12 + length;
    }
  }

  // Inline bytes, or an image file read by range on each access.
  struct Region {
    // readPhysical tells the two forms apart by whether file is empty, so a region must not fill
    // both. size has to be set in either case, as it alone decides how far the region reaches.
    std::vector<std::uint8_t> bytes;
    std::string file;
    std::uint64_t size = 0;
  };

  std::map<std::uint32_t, std::vector<std::uint8_t>> functions_;
  std::map<std::uint32_t, platform::PciFunctionInfo> infos_;
  std::vector<platform::LegacyDeviceInfo> legacy_;
  std::vector<std::string> legacyErrors_;
  std::vector<std::string> busErrors_;
  std::vector<std::string> monitorErrors_;
  std::vector<std::string> screenErrors_;
  bool healthPresent_ = false;
  bool recordWrites_ = false;
  bool qrbPresent_ = false;
  std::set<std::uint32_t> qrbRefusedChunks_;
  std::shared_ptr<const platform::QrbBoardReplies> qrbReplies_;
  std::set<std::pair<std::string, std::uint32_t>> refused_;
  std::map<std::uint32_t, std::uint32_t> ports_;
  std::set<std::uint32_t> latched_;
  std::set<std::uint32_t> leds_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> portChains_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> pciChains_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> pciClearOnWrite_;
  std::vector<SmbusHost> smbusHosts_;
  std::vector<AsmEngine> asmEngines_;
  std::set<std::uint32_t> stuckChains_;
  // Keyed by base address and kept sorted, which is what gives overlapping regions their fixed
  // order in readPhysical.
  std::map<std::uint64_t, Region> regions_;
  std::array<std::uint8_t, 128> cmos_{};
  std::size_t cmosSize_ = 0;
  std::string cmosFault_;
  unsigned cmosUpdating_ = 0;
  LcdPanel lcdPanel_;
  SuperIo superIo_;
  OverTemperature overTemperature_;

  void readOverTemperature(const xml::XmlElement& rule) {
    std::uint64_t port = 0, mask = 0, high = 0, settle = 0, led = 0, red = 0, amber = 1;
    // The rule is taken as a whole or not at all, so a single bad attribute leaves it absent. port
    // and mask have no default and must be given; the others may be missing. The bit numbers stop
    // at 7 because they count within one byte.
    if (!parseNumber(rule.getAttribute("port"), port) || port > 0xFFFF || !parseNumber(rule.getAttribute("mask"), mask) ||
        mask > 0xFF || !parseNumber(rule.getAttribute("fansHighAfterMs", "0"), high) ||
        !parseNumber(rule.getAttribute("settleMs", "0"), settle) || !parseNumber(rule.getAttribute("ledIndex", "0"), led) ||
        !parseNumber(rule.getAttribute("redBit", "0"), red) || red > 7 ||
        !parseNumber(rule.getAttribute("amberBit", "1"), amber) || amber > 7) {
      noteDescriptionError(monitorErrors_, "machine.xml: overTemperature section cannot be read: its port, mask, "
                                           "fansHighAfterMs, settleMs, ledIndex, redBit or amberBit does not read; "
                                           "there is no over-temperature rule");
      return;
    }
    // The values are matched to the members by position, so a member inserted or moved in
    // OverTemperature has to be followed here.
    overTemperature_ = {true, static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(mask),
                        rule.getAttribute("alert", "1") != "0", high, settle, static_cast<std::uint32_t>(led),
                        static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(amber), rule.getAttribute("fault")};
  }

  void readSuperIo(const xml::XmlElement& chip) {
    std::uint64_t base = 0, id = 0;
    // hwmBase is required and chipId defaults to 0. The limit of FFFEh keeps the port after the
    // base within 16 bits.
    if (!parseNumber(chip.getAttribute("hwmBase"), base) || base > 0xFFFE ||
        !parseNumber(chip.getAttribute("chipId", "0"), id) || id > 0xFF) {
      noteDescriptionError(monitorErrors_, "machine.xml: superIo section at hwmBase \"" + chip.getAttribute("hwmBase") +
                                           "\" cannot be read: its hwmBase or chipId does not read; there is no "
                                           "Super I/O");
      return;
    }
    superIo_.present = true;
    superIo_.hwmBase = static_cast<std::uint16_t>(base);
    superIo_.chipId = static_cast<std::uint8_t>(id);
    // A register that does not read is left out by itself and the chip stays present. When an
    // index is listed twice, the later value wins.
    for (const xml::XmlElement* r : childElementsNamed(chip, "register")) {
      std::uint64_t index = 0, value = 0;
      if (parseNumber(r->getAttribute("index"), index) && index <= 0xFF && parseNumber(r->getAttribute("value"), value) &&
          value <= 0xFF)
        superIo_.registers[static_cast<std::uint8_t>(index)] = static_cast<std::uint8_t>(value);
      else
        noteDescriptionError(monitorErrors_, "machine.xml: superIo register at index \"" + r->getAttribute("index") +
                                             "\" cannot be read: its index or value does not read; it is left out");
    }
  }
  Screen screen_;
  AudioFixture audioFixture_;
  PowerSource powerSource_;

  void readPowerSource(const xml::XmlElement& e) {
    auto number = [&](const char* name, std::uint64_t max, std::uint32_t& value) {
      std::uint64_t v = 0;
      if (boundedNumber(e, name, max, v)) value = static_cast<std::uint32_t>(v);
    };
    // The member is a single byte while the helper writes 32 bits, so the value passes through a
    // local. That local starts from the member's default, which therefore survives an attribute
    // that is absent or does not read.
    std::uint32_t line = powerSource_.acLineStatus;
    number("acLine", 255, line);
    powerSource_.acLineStatus = static_cast<std::uint8_t>(line);
    powerSource_.statusFails = e.getAttribute("status") == "fail";
    number("acVideoTimeout", 0xFFFFFFFFu, powerSource_.acVideoTimeout);
    number("dcVideoTimeout", 0xFFFFFFFFu, powerSource_.dcVideoTimeout);
    std::istringstream refused(e.getAttribute("refusedPolicyWrites"));
    for (std::string text; refused >> text;) {
      std::uint64_t v = 0;
      // Numbers that do not read, are 0 or exceed 32 bits are skipped without a message.
      if (parseNumber(text, v) && v > 0 && v <= 0xFFFFFFFFu) powerSource_.refusedPolicyWrites.push_back(static_cast<std::uint32_t>(v));
    }
  }
  bool sectionRefused_ = false;
};

// The `bytes` of a health-driver entry; ones that do not read are taken as none, and `errors` names
// the entry (`what`) for the identification.
std::vector<std::uint8_t> hexAttribute(const xml::XmlElement& e, const std::string& what,
                                       std::vector<std::string>& errors) {
  std::vector<std::uint8_t> bytes;
  if (!parseHexBytes(e.getAttribute("bytes"), bytes)) {
    noteDescriptionError(errors, "machine.xml: " + what + ": its bytes do not read; it answers none");
    bytes.clear();
  }
  return bytes;
}

// Splits like addNumbers but keeps 16-bit numbers, so an entry such as 0x10000 is dropped.
std::set<std::uint16_t> numberList(const std::string& text) {
  std::set<std::uint16_t> numbers;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" ,", start);
    if (end == std::string::npos) end = text.size();
    std::uint64_t n = 0;
    if (end > start && parseNumber(text.substr(start, end - start), n) && n <= 0xFFFF)
      numbers.insert(static_cast<std::uint16_t>(n));
    start = end + 1;
  }
  return numbers;
}

// Falls back for an absent attribute, one that does not read and one above 255 alike, and without
// a message. A caller cannot tell these cases apart.
std::uint8_t byteAttribute(const xml::XmlElement& e, const char* name, std::uint8_t fallback = 0) {
  std::uint64_t n = 0;
  return parseNumber(e.getAttribute(name), n) && n <= 0xFF ? static_cast<std::uint8_t>(n) : fallback;
}

// "year-month-day hour:minute" in plain digits (at most nine each), read as the scanf form reads it;
// false for any other text, which is left to scanf.
bool plainTime(const std::string& text, unsigned& year, unsigned& month, unsigned& day, unsigned& hour,
               unsigned& minute) {
  unsigned* fields[] = {&year, &month, &day, &hour, &minute};
  const char separators[] = {'-', '-', ' ', ':', '\0'};
  unsigned values[5] = {};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t start = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
      values[i] = values[i] * 10 + static_cast<unsigned>(text[at] - '0');
    // Each field needs at least one digit. Nine digits give at most 999999999, which fits 32 bits,
    // so the sum built above has not wrapped for any field that gets past this line.
    if (at == start || at - start > 9) return false;
    // Steps over the separator as it checks it. The last field has none, and the test after the
    // loop requires the text to end there.
    if (i < 4 && (at == text.size() || text[at++] != separators[i])) return false;
  }
  if (at != text.size()) return false;
  // The caller's defaults are overwritten only once the whole text has matched, so the scanf that
  // follows a failure starts from them unchanged.
  for (std::size_t i = 0; i < 5; ++i) *fields[i] = values[i];
  return true;
}

// One log entry as the driver keeps it: length, number, severity, class, code, two times, count, text.
// Data that does not read is named (`position` counts the description's entries) and the entry kept without it.
std::vector<std::uint8_t> imlEntry(const xml::XmlElement& e, std::uint32_t number, std::size_t position,
                                   std::vector<std::string>& errors) {
  // The event data from entry offset 28: a text (its length plus 30 makes the entry's, as the log's
  // own appends count it) or bytes as they stand.
  std::vector<std::uint8_t> event;
  if (e.hasAttribute("data")) {
    if (!parseHexBytes(e.getAttribute("data"), event))
      noteDescriptionError(errors, "machine.xml: healthDriver iml entry " + std::to_string(position) +
                                       ": its data does not read; the entry is kept without its event data");
  } else {
    std::string text = e.getAttribute("text");
    event.assign(text.begin(), text.end());
    // The two zero bytes are counted in the entry's length: "Fan" becomes 5 bytes of event data
    // and an entry of 28 + 5 = 33 bytes, which is the text's length plus 30.
    event.insert(event.end(), 2, 0);
  }
  // Holds an entry to 256 bytes in total, header included, so event data past 228 bytes is cut
  // off. A longer text loses its two closing zeros with it.
  if (event.size() > 256 - 28) event.resize(256 - 28);
  std::vector<std::uint8_t> entry(28 + event.size(), 0);
  std::uint64_t cls = 0, code = 0, count = 1;
  parseNumber(e.getAttribute("class"), cls);
  parseNumber(e.getAttribute("code"), code);
  parseNumber(e.getAttribute("count", "1"), count);
  // Writes the lowest byte first at a fixed offset of the entry. The offsets used here stay below
  // 28, so they fit even when there is no event data.
  auto put = [&](std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) entry[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, entry.size(), 2);
  put(2, number, 4);
  entry[7] = byteAttribute(e, "severity");
  put(8, cls, 2);
  put(10, code, 2);
  unsigned year = 2026, month = 1, day = 1, hour = 0, minute = 0;
  const std::string time = e.getAttribute("time");
  // scanf takes the looser forms that plainTime refuses. It fills fields until one does not match,
  // so "2024-05-07" sets the date and leaves hour and minute at 0, and a missing time leaves the
  // default date.
  if (!plainTime(time, year, month, day, hour, minute))
    std::sscanf(time.c_str(), "%u-%u-%u %u:%u", &year, &month, &day, &hour, &minute);
  // The year is split into century and year of the century: 2026 is stored as 20 and 26. The same
  // six bytes serve for both times of the entry.
  const std::uint8_t when[6] = {static_cast<std::uint8_t>(year / 100), static_cast<std::uint8_t>(year % 100),
                                static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
                                static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
  std::memcpy(&entry[12], when, 6);
  std::memcpy(&entry[18], when, 6);
  put(24, count, 4);
  // An empty data field has no bytes to copy (and no buffer to copy from).
  if (!event.empty()) std::memcpy(&entry[28], event.data(), event.size());
  return entry;
}

// Stands in when the description cannot be loaded. It answers false to the three reads it defines
// and leaves the other questions to the base class, so users of the hardware need no null check.
class EmptyHardware : public platform::MachineHardware {
 public:
  bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) const override { return false; }
};

}  // namespace

// Builds the hardware of a given directory without installing it. A description that does not
// load, or an exception while it is being read, gives the empty hardware, so the result is not
// null.
std::shared_ptr<const platform::MachineHardware> loadMachineHardware(const std::string& directory) {
  try {
    const auto loaded = MachineDescription::load(directory);
    const MachineDescription& description = *loaded;
    return std::make_shared<DescribedHardware>(description);
  } catch (const std::exception& error) {
    debugPrint("machine: %s; ports, memory and PCI functions answer neutrally\n", error.what());
    return std::make_shared<EmptyHardware>();
  }
}

// Collects what the health driver answers, from the healthDriver section and the variables of the
// bmc sections. The object is filled in place: if the description does not load it comes back with
// its defaults, and rows that do not read are named in descriptionErrors.
std::shared_ptr<const platform::HealthDriverDescription> loadHealthDriverDescription(const std::string& directory) {
  auto d = std::make_shared<platform::HealthDriverDescription>();
  try {
    const auto loaded = MachineDescription::load(directory);
    const MachineDescription& description = *loaded;
    if (const xml::XmlElement* health = description.section("healthDriver")) {
      unsigned major = 0, minor = 0, build = 0;
      // Parts missing from the version stay 0, so "7.3" gives build 0.
      std::sscanf(health->getAttribute("version").c_str(), "%u.%u.%u", &major, &minor, &build);
      d->major = static_cast<std::uint16_t>(major);
      d->minor = static_cast<std::uint16_t>(minor);
      d->build = static_cast<std::uint16_t>(build);
      d->failingTables = numberList(health->getAttribute("failTables"));
      d->imlRefused = health->getAttribute("imlStatus") == "0x87";
      d->initStatus = health->getAttribute("initStatus", "done");
      d->wrongEcho = health->getAttribute("thresholdEcho") == "wrong";
      d->overstateLength = health->getAttribute("overstateLength") == "yes";
      d->ledStatus = byteAttribute(*health, "ledStatus");
      for (const xml::XmlElement* t : childElementsNamed(*health, "table")) {
        std::uint64_t code = 0, param = 0;
        // A row whose code or param does not read is left out and named: its fans or supplies would
        // otherwise be missing without a word, and an unread param taken as 0 would answer every one.
        const bool codeRead = parseNumber(t->getAttribute("code"), code) && code <= 0xFFFF;
        if (!codeRead || (t->hasAttribute("param") && (!parseNumber(t->getAttribute("param"), param) || param > 0xFF))) {
          noteDescriptionError(d->descriptionErrors,
                               "machine.xml: healthDriver table " +
                                   (codeRead ? std::to_string(code) : "\"" + t->getAttribute("code") + "\"") +
                                   (codeRead ? " has the param \"" + t->getAttribute("param") + "\"" : "") +
                                   ", which does not read; it is left out");
          continue;
        }
        const std::pair<std::uint16_t, std::uint8_t> row{static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(param)};
        const std::string what =
            "healthDriver table " + std::to_string(code) + " (param " + std::to_string(row.second) + ")";
        // The row is keyed by code and param, with 0 for an absent param. A repeated row replaces
        // the earlier one, and a row whose bytes do not read is kept with none.
        d->tables[row] = hexAttribute(*t, what, d->descriptionErrors);
        std::uint64_t after = 0;
        // The limit keeps the cast to int in range. The row's counter sits behind a shared
        // pointer, so copies of this entry go on counting together. An after that does not read is
        // passed over, and the row keeps its plain bytes.
        if (t->hasAttribute("after") && parseNumber(t->getAttribute("after"), after) && after < 1000000) {
          std::vector<std::uint8_t> then;
          if (parseHexBytes(t->getAttribute("then"), then)) d->switchedTables[row] = {static_cast<int>(after), then, std::make_shared<std::atomic<int>>(0)};
          else
            noteDescriptionError(d->descriptionErrors, "machine.xml: " + what +
                                                           ": its then bytes do not read; the row keeps its bytes");
        }
      }
      // The next number to give out, held in 64 bits so that stepping past FFFFFFFFh shows as a
      // larger value instead of wrapping to 0.
      std::uint64_t number = 1;
      std::size_t position = 0;
      for (const xml::XmlElement* e : childElementsNamed(*health, "iml")) {
        ++position;
        std::uint64_t n = 0;
        // An entry may raise the number but not lower it, which keeps the log ascending. Three
        // entries with no number, 10 and 5 are numbered 1, 10 and 11.
        if (parseNumber(e->getAttribute("number"), n) && n >= number && n <= 0xFFFFFFFFu) number = n;
        // Numbered 0 after the last event number, an entry would stand below the ones before it, where
        // no read by number reaches it.
        if (number > 0xFFFFFFFFu) {
          noteDescriptionError(d->descriptionErrors, "machine.xml: healthDriver iml entry " + std::to_string(position) +
                                                         " follows the last event number; it is left out");
          continue;
        }
        d->imlEntries.push_back(imlEntry(*e, static_cast<std::uint32_t>(number++), position, d->descriptionErrors));
      }
      for (const xml::XmlElement* x : childElementsNamed(*health, "sdrExtension")) {
        const std::uint8_t record = byteAttribute(*x, "recordId");
        d->sdrExtensions[record] =
            hexAttribute(*x, "healthDriver sdrExtension " + std::to_string(record), d->descriptionErrors);
      }
      // The list is tested for being empty before front() is used on it. Only the first tempTool
      // element counts.
      if (const xml::XmlElement* tool = childElementsNamed(*health, "tempTool").empty()
                                            ? nullptr
                                            : childElementsNamed(*health, "tempTool").front())
        d->tempTool = hexAttribute(*tool, "healthDriver tempTool", d->descriptionErrors);
      for (const xml::XmlElement* i : childElementsNamed(*health, "i2c"))
        d->i2c[{byteAttribute(*i, "bus"), byteAttribute(*i, "address"), byteAttribute(*i, "index")}] =
            byteAttribute(*i, "value");
    }
    // Read from the bmc sections, so the variables are there even when the description has no
    // healthDriver section. They keep the description's order, a repeated name is stored again,
    // and a text is stored without a terminating zero.
    for (const xml::XmlElement* bmc : description.sections("bmc"))
      for (const xml::XmlElement* v : childElementsNamed(*bmc, "variable")) {
        std::vector<std::uint8_t> value;
        if (v->hasAttribute("bytes")) {
          value = hexAttribute(*v, "bmc variable " + v->getAttribute("name"), d->descriptionErrors);
        } else {
          std::string text = v->getAttribute("text");
          value.assign(text.begin(), text.end());
        }
        d->variables.emplace_back(v->getAttribute("name"), std::move(value));
      }
  } catch (const std::exception& error) {
    debugPrint("machine: %s; the health driver has nothing to tell\n", error.what());
  }
  return d;
}

namespace {
enum class DriverServiceSetup { Running, Stopped, Absent };
}  // namespace

// Registers the dazedav kernel driver as a service the machine already has, once per process. It
// holds its own once flag, so it may be called ahead of installMachineHardware, which calls it
// too.
void installPreinstalledServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    DriverServiceSetup setup = DriverServiceSetup::Absent;
    try {
      // A description that cannot be read is reported by the hardware's own installation.
      if (const xml::XmlElement* kernel = MachineDescription::current().section("kernelDriver")) {
        // A section without a service attribute, or with a word other than the two tested below,
        // means running. It takes a missing section to leave the setup at Absent, which registers
        // nothing.
        std::string service = kernel->getAttribute("service", "running");
        setup = service == "stopped"  ? DriverServiceSetup::Stopped
                : service == "absent" ? DriverServiceSetup::Absent
                                      : DriverServiceSetup::Running;
      }
    } catch (const std::exception&) {
    }
    if (setup == DriverServiceSetup::Absent) return;
    platform::ServiceConfig config;
    config.name = dazedav::serviceName;
    config.displayName = dazedav::displayName;
    config.binaryPath = std::string("system32/drivers/") + dazedav::serviceName + ".sys";
    config.type = platform::ServiceType::KernelDriver;
    config.startType = platform::ServiceStartType::Auto;
    platform::setPreinstalledService(config, setup == DriverServiceSetup::Running
                                                 ? platform::ServiceState::Running
                                                 : platform::ServiceState::Stopped);
  });
}

// Loads this process's description once and hands each part to the platform layer. The service
// comes first, outside this once block, as it has a once flag of its own. An exception from a
// loader is caught inside the block, so the block counts as done and later calls do not try again.
void installMachineHardware() {
  installPreinstalledServices();
  static std::once_flag once;
  std::call_once(once, [] {
    std::shared_ptr<const platform::MachineHardware> hardware;
    try {
      const MachineDescription& description = MachineDescription::current();
      hardware = std::make_shared<DescribedHardware>(description);
      // The described WMI objects and the running operating system's classes.
      installOperatingSystem(description);
      platform::setHealthDriverDescription(loadHealthDriverDescription(description.directory()));
      platform::setMachineBmc(loadMachineBmc(description));
      installMachineMemory();
      platform::setMachineStorage(loadMachineStorage(description));
      platform::setMachineNetwork(loadMachineNetwork(description));
      platform::setMachineUsb(loadMachineUsb(description));
      platform::setMachineSerial(loadMachineSerial(description));
      platform::setMachineVideo(loadMachineVideo(description));
      platform::setMachineInput(loadMachineInput(description));
      // This host's hardware monitors, read only, where the description names them.
      if (const xml::XmlElement* hwmon = description.section("hwmon"); hwmon && hwmon->getAttribute("source") == "host")
        platform::setHostHwmonSource(hwmon->getAttribute("sysfs").empty() ? "/sys" : hwmon->getAttribute("sysfs"));
      // The hardware is passed directly because it is not installed until after this block, so the
      // loader could not yet find it through the platform layer.
      auto hbaLibrary = loadMachineHbaLibrary(description, *hardware);
      // Both module settings look at hbaLibrary and so have to come before it is moved into
      // setHbaLibrary, which would leave it null. A null library marks the module absent and hides
      // no names.
      platform::setModuleAbsent(hba::libraryName, !hbaLibrary);
      // The library file beside the programs exports all ten names; the described library lacks these.
      platform::setModuleHiddenSymbols(hba::libraryName,
                                       hbaLibrary ? hbaLibrary->hiddenEntries : std::set<std::string>{});
      platform::setHbaLibrary(std::move(hbaLibrary));
      platform::sim::installDaqBoard(loadMachineDaqBoard(description));
      platform::sim::installDiscLabelling(loadMachineDiscLabelling(description));
    } catch (const std::exception& error) {
      debugPrint("machine: %s; ports, memory and PCI functions answer neutrally\n", error.what());
      // Replaces the hardware even if it was already built when a later loader threw. Parts handed
      // to the platform before the exception stay installed.
      hardware = std::make_shared<EmptyHardware>();
    }
    // Outside the try block on purpose of control flow: both the described and the empty hardware
    // are installed here, and the SMBIOS firmware and the WMI providers follow whether or not the
    // description loaded.
    platform::setMachineHardware(hardware);
    platform::setSmbiosFirmware(loadSmbiosFirmware(platform::machineDirectory()));
    // The device tree's classes answer from whatever tree is installed, a test's too.
    platform::installStorageWmiProviders();
    platform::installUsbWmiProviders();
  });
}

}  // namespace vm
