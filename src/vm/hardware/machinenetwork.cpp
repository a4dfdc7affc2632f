/*
 * Builds the network of a machine from its description, or from the host's sysfs directory.
 * loadMachineNetwork reads the hub and server settings, then takes the adapters in order:
 * readAdapter parses one, and the loop leaves out those that do not read, lost their parent or
 * repeat an earlier one's PCI place or GUID, noting why. Parents are named by place in the
 * description but stored by place among the adapters kept, so two tables translate between the
 * two. GUIDs are made last, when the list is final.
 */
#include "vm/hardware/machinenetwork.h"

#include <cstdio>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "platform/network/host_network.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// A number above `max` has already been written to `value` when this returns false, so callers use
// it only after true.
bool number(const xml::XmlElement& e, const char* name, std::uint64_t max, std::uint64_t& value) {
  return parseNumber(e.getAttribute(name), value) && value <= max;
}

// The fallback is for an absent attribute alone. Any other text, "0" or "Yes" for instance, is
// false even where the fallback is true.
bool flag(const xml::XmlElement& e, const char* name, bool fallback) {
  if (!e.hasAttribute(name)) return fallback;
  std::string text = e.getAttribute(name);
  return text == "1" || text == "up" || text == "yes" || text == "true";
}

// Six bytes of hexadecimal pairs joined by ":" or "-".
bool macOf(const std::string& text, std::array<std::uint8_t, 6>& mac) {
  unsigned b[6];
  char s[5], tail;
  // Six pairs and five separators are 17 characters and 11 conversions. The twelfth, into `tail`,
  // must find nothing left, so a count of 12 means text after the last pair.
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &b[0], &s[0], &b[1], &s[1], &b[2], &s[2], &b[3],
                  &s[3], &b[4], &s[4], &b[5], &tail) != 11)
    return false;
  // The scan takes any character as a separator, so each is checked here on its own; a mix of the
  // two is accepted.
  for (char c : s)
    if (c != ':' && c != '-') return false;
  for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
  return true;
}

// `count` is the number of adapters before this one in the description, those left out included.
// On false, `why` names what did not read and `a` may be half filled, so the caller drops it.
bool readAdapter(const xml::XmlElement& e, std::size_t count, platform::NetworkAdapter& a, std::string& why) {
  std::uint64_t v = 0;
  // A PCI place wins over a parent: with `bus` given, `parent` is not looked at.
  if (e.hasAttribute("bus")) {
    std::uint64_t device = 0, function = 0;
    // All three have to read, within PCI's limits of 256 buses, 32 devices and 8 functions.
    if (!number(e, "bus", 255, v) || !number(e, "device", 31, device) || !number(e, "function", 7, function)) {
      why = "its PCI place";
      return false;
    }
    a.bus = static_cast<int>(v);
    a.device = static_cast<int>(device);
    a.function = static_cast<int>(function);
  } else if (e.hasAttribute("parent")) {
    // An index of the description, as its reader counts the adapters there.
    if (!number(e, "parent", count ? count - 1 : 0, v) || !count) {
      why = "its parent (an adapter listed before it)";
      return false;
    }
    a.parent = static_cast<int>(v);
  }
  if (!macOf(e.getAttribute("mac"), a.mac)) {
    why = "its MAC";
    return false;
  }
  a.instanceId = e.getAttribute("instanceId");
  a.description = e.getAttribute("description");
  a.present = flag(e, "present", true);
  a.link = flag(e, "link", false);
  if (e.hasAttribute("linkUpAfter")) {
    // The comma sets `why` and then returns false; the returns below do the same.
    if (!number(e, "linkUpAfter", 1000000, v)) return why = "linkUpAfter", false;
    a.linkUpAfter = static_cast<int>(v);
  }
  if (e.hasAttribute("speed")) {
    // The limit is the largest 64-bit value, so any number that parses is taken.
    if (!number(e, "speed", ~0ull, v)) return why = "its speed", false;
    a.speedBitsPerSecond = v;
  }
  a.firmware = e.getAttribute("firmware");
  if (e.hasAttribute("firmwareWord")) {
    if (!number(e, "firmwareWord", 0xFFFFFFFFu, v)) return why = "firmwareWord", false;
    // The field is signed but 64 bits wide, so 0xFFFFFFFF stays positive.
    a.firmwareWord = static_cast<std::int64_t>(v);
  }
  if (e.hasAttribute("intelStatus")) {
    if (!number(e, "intelStatus", 0xFFFFFFFFu, v)) return why = "intelStatus", false;
    a.intelStatus = static_cast<std::uint32_t>(v);
  }
  a.wakeOnLan = flag(e, "wakeOnLan", false);
  // Left empty here, one is made from the MAC once every adapter's own is known.
  a.guid = e.getAttribute("guid");
  a.ipv4 = e.getAttribute("ipv4");
  a.dhcp = flag(e, "dhcp", false);
  a.dhcpServer = e.getAttribute("dhcpServer");
  a.driver = e.getAttribute("driver");
  // The default depends on the PCI place, so it must come after `bus` is read; an attribute then
  // replaces it, with "none" stored as -1.
  a.legacyBusType = a.bus >= 0 ? 5 : 0;
  if (e.hasAttribute("legacyBusType")) {
    std::string text = e.getAttribute("legacyBusType");
    if (text == "none") a.legacyBusType = -1;
    else if (number(e, "legacyBusType", 255, v)) a.legacyBusType = static_cast<int>(v);
    else return why = "legacyBusType", false;
  }
  a.textsWithoutNul = flag(e, "textsWithoutNul", false);
  for (const xml::XmlElement* f : childElementsNamed(e, "fault")) {
    platform::NdisFault fault;
    if (!number(*f, "oid", 0xFFFFFFFFu, v)) return why = "a fault's oid", false;
    fault.oid = static_cast<std::uint32_t>(v);
    fault.fails = flag(*f, "fails", false);
    if (f->hasAttribute("length")) {
      if (!number(*f, "length", 4096, v)) return why = "a fault's length", false;
      fault.length = static_cast<int>(v);
    }
    a.faults.push_back(fault);
  }
  for (const xml::XmlElement* d : childElementsNamed(e, "diagnostics")) {
    // A reference to the adapter's one record: a second `diagnostics` element writes into the same
    // fields. Numbers it lacks keep their earlier values, but the texts are assigned each time.
    platform::AdapterDiagnostics& g = a.diagnostics;
    const struct {
      const char* name;
      std::uint32_t* value;
    } numbers[] = {{"chipClass", &g.chipClass},         {"linkStatus", &g.linkStatus},
                   {"lineSpeed", &g.lineSpeed},         {"managementFlags", &g.managementFlags},
                   {"initStatus", &g.initStatus},       {"initDiagStatus", &g.initDiagStatus},
                   {"suspendStatus", &g.suspendStatus}, {"resumeStatus", &g.resumeStatus}};
    for (const auto& n : numbers) {
      if (!d->hasAttribute(n.name)) continue;
      if (!number(*d, n.name, 0xFFFFFFFFu, v)) return why = std::string("diagnostics ") + n.name, false;
      *n.value = static_cast<std::uint32_t>(v);
    }
    const struct {
      const char* name;
      std::string* text;
    } texts[] = {{"bootCode1", &g.bootCode1}, {"bootCode2", &g.bootCode2}, {"pxe", &g.pxe},
                 {"ump", &g.ump},             {"iscsi", &g.iscsi},         {"ncsi", &g.ncsi},
                 {"firmware", &g.firmware},   {"management", &g.management}, {"asf", &g.asf}};
    for (const auto& t : texts) *t.text = d->getAttribute(t.name);
    g.kitListed = flag(*d, "kitListed", true);
    for (const xml::XmlElement* st : childElementsNamed(*d, "status")) {
      std::uint64_t test = 0;
      if (!number(*st, "test", 65535, test) || !number(*st, "value", 0xFFFFFFFFu, v))
        return why = "a diagnostics status", false;
      // A test number given twice keeps the last value.
      g.statuses[static_cast<unsigned>(test)] = static_cast<std::uint32_t>(v);
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<const platform::MachineNetwork> loadMachineNetwork(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("network");
  if (!section) return nullptr;
  auto network = std::make_shared<platform::MachineNetwork>();
  if (section->getAttribute("source") == "host") {
    // An empty path counts as absent and means /sys.
    std::string sysfs = section->getAttribute("sysfs");
    *network = platform::readHostNetwork(sysfs.empty() ? "/sys" : sysfs);
    return network;
  }
  std::uint64_t port = 0;
  if (section->hasAttribute("hub")) network->hubAddress = section->getAttribute("hub");
  // A port that does not read or is above 65535 leaves the default in place, without an error
  // noted.
  if (number(*section, "hubDiscoveryPort", 65535, port)) network->hubDiscoveryPort = static_cast<int>(port);
  if (number(*section, "hubRequestPort", 65535, port)) network->hubRequestPort = static_cast<int>(port);
  if (section->hasAttribute("server")) network->serverAddress = section->getAttribute("server");
  if (number(*section, "serverPort", 65535, port)) network->serverPort = static_cast<int>(port);
  network->refusePowerOff = section->getAttribute("powerOff") == "refused";
  if (number(*section, "kitConnectionStatus", 0xFFFFFFFFu, port))
    network->kitConnectionStatus = static_cast<std::uint32_t>(port);
  // Counted over the description's adapters, so the text names the one a reader sees there.
  unsigned index = 0;
  // Where each adapter of the description stands among those kept (-1: left out): a parent is named
  // by its place in the description, and one left out before it moves the others up.
  std::vector<int> keptAt;
  // The description's place of each adapter kept, for the one a repeated function or GUID names.
  std::vector<unsigned> placeOfKept;
  for (const xml::XmlElement* e : childElementsNamed(*section, "adapter")) {
    platform::NetworkAdapter a;
    std::string why;
    const std::string mac = e->getAttribute("mac");
    // Made before the adapter is read, so that even one that fails to parse can be named; the MAC
    // is quoted as written.
    const std::string named = "network adapter " + std::to_string(index) + (mac.empty() ? "" : " (mac \"" + mac + "\")");
    std::string text;
    // `keptAt` has one entry for each earlier adapter, and readAdapter accepts only a parent below
    // `index`, so the look-ups by parent stay in range.
    if (!readAdapter(*e, index, a, why)) {
      text = named + " left out: " + why + " does not read";
    } else if (a.parent >= 0 && keptAt[static_cast<std::size_t>(a.parent)] < 0) {
      text = named + " left out: its parent, network adapter " + std::to_string(a.parent) + ", was left out";
    } else {
      // A function exposes one adapter and a GUID names one: a second would stand in the first's place,
      // one of them answering with the other's address, link and settings.
      for (std::size_t k = 0; k < network->adapters.size() && text.empty(); ++k) {
        const platform::NetworkAdapter& other = network->adapters[k];
        const std::string earlier = "network adapter " + std::to_string(placeOfKept[k]);
        // Without the test of `bus`, two adapters that have no PCI place could match each other.
        // Empty GUIDs are passed over likewise, as they are filled in later.
        if (a.bus >= 0 && a.bus == other.bus && a.device == other.device && a.function == other.function)
          text = named + " left out: its PCI place is " + earlier + "'s";
        else if (!a.guid.empty() && compareStringsNoCase(a.guid, other.guid, 0) == 0)
          text = named + " left out: its guid is " + earlier + "'s";
      }
    }
    // Counts the adapters left out as well, since parents are named by place in the description.
    ++index;
    if (!text.empty()) {
      noteDescriptionError(network->descriptionErrors, std::move(text));
      // The -1 also leaves out any later adapter that names this one as its parent, and so on down
      // the chain.
      keptAt.push_back(-1);
      continue;
    }
    // From here the parent is a place among those kept: if adapter 0 was left out and adapter 1
    // kept, parent="1" becomes 0.
    if (a.parent >= 0) a.parent = keptAt[static_cast<std::size_t>(a.parent)];
    // Taken before the adapter is added, so the size is the place it will get.
    keptAt.push_back(static_cast<int>(network->adapters.size()));
    // `index` has already moved on, hence the subtraction.
    placeOfKept.push_back(index - 1);
    network->adapters.push_back(std::move(a));
  }
  // Each made GUID is stored in the list before the next is made, so adapterGuidFor is given the
  // earlier ones too.
  for (platform::NetworkAdapter& a : network->adapters)
    if (a.guid.empty()) a.guid = platform::adapterGuidFor(a.mac, network->adapters);
  return network;
}

}  // namespace vm
