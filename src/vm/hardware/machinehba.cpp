/*
 * Builds the description of a Fibre Channel HBA library from the storage section of a machine
 * description. loadMachineHbaLibrary settles first whether there is a library at all and whether
 * it is the host's; otherwise it walks the controllers and gives each part to adapterOf, which
 * fills an adapter and, through portRecord, its ports and their remote ports. The attribute
 * helpers turn texts into the fixed-size fields of the HBA structures, and a number that does not
 * read falls back to a default, so one bad attribute does not stop the load.
 */
#include "vm/hardware/machinehba.h"

#include <cstring>
#include <sstream>

#include "common/text/debugoutput.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// An absent attribute gives the fallback silently; one that is present but does not read gives it
// with a debug line.
std::uint32_t numberAttribute(const xml::XmlElement& e, const char* name, std::uint32_t fallback = 0) {
    std::uint64_t value = 0;
    if (!e.hasAttribute(name)) return fallback;
    // The range is checked before the cast: 4294967296 would otherwise be cut to 0 and pass as a
    // value.
    if (!parseNumber(e.getAttribute(name), value) || value > 0xFFFFFFFFu) {
        debugPrint("machine: fibreChannel: ignoring %s=\"%s\"\n", name, e.getAttribute(name).c_str());
        return fallback;
    }
    return static_cast<std::uint32_t>(value);
}

// "20 00 00 e0 8b 01 02 03" (blanks or colons between the bytes).
hba::HBA_WWN wwnAttribute(const xml::XmlElement& e, const char* name) {
    hba::HBA_WWN wwn{};
    std::string text = e.getAttribute(name);
    // Extraction from a stream splits at blanks only, so colons become blanks and both spellings
    // yield the same eight pieces.
    for (char& c : text)
        if (c == ':') c = ' ';
    std::istringstream in(text);
    std::string byte;
    // Stops at eight bytes or at the end of the text: a shorter name leaves its last bytes zero, a
    // longer one loses the surplus.
    for (std::size_t i = 0; i < 8 && in >> byte; ++i)
        wwn.wwn[i] = static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 16));
    return wwn;
}

// An `unterminated` text fills its field to the end, without a NUL.
template <std::size_t N>
void textAttribute(const xml::XmlElement& e, const char* name, char (&field)[N]) {
    // The zeros supply both the padding and the NUL for the plain copy at the end, which writes
    // none itself.
    std::memset(field, 0, N);
    std::string text = e.getAttribute(name);
    // The whole attribute is compared with one name, so an element can leave just one of its
    // fields unterminated.
    if (e.getAttribute("unterminated") == name) {
        // The fill divides by the text's size, so an empty text has to become a blank first.
        if (text.empty()) text = " ";
        // The text repeats until the field is full: "Example" in 64 bytes ends with index 63 % 7 =
        // 0, an 'E'.
        for (std::size_t i = 0; i < N; ++i) field[i] = text[i % text.size()];
        return;
    }
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Serves local and remote ports alike. NumberofDiscoveredPorts stays zero here; adapterOf sets it
// for the local ports, once their remote ports are counted.
hba::HBA_PORTATTRIBUTES portRecord(const xml::XmlElement& p) {
    hba::HBA_PORTATTRIBUTES r{};
    r.NodeWWN = wwnAttribute(p, "nodeWwn");
    r.PortWWN = wwnAttribute(p, "wwn");
    r.PortFcId = numberAttribute(p, "fcId");
    r.PortType = numberAttribute(p, "type", hba::HBA_PORTTYPE_UNKNOWN);
    r.PortState = numberAttribute(p, "state", hba::HBA_PORTSTATE_UNKNOWN);
    r.PortSupportedClassofService = numberAttribute(p, "classOfService");
    r.PortSupportedSpeed = numberAttribute(p, "supportedSpeed");
    r.PortSpeed = numberAttribute(p, "speed");
    r.PortMaxFrameSize = numberAttribute(p, "maxFrameSize");
    r.FabricName = wwnAttribute(p, "fabricName");
    textAttribute(p, "symbolicName", r.PortSymbolicName);
    textAttribute(p, "osDeviceName", r.OSDeviceName);
    return r;
}

// Joins two elements: the part gives the name, texts, faults and ports, the controller the driver
// and the PCI place.
platform::HbaAdapterDescription adapterOf(const xml::XmlElement& controller, const xml::XmlElement& part,
                                          const platform::MachineHardware& hardware) {
    platform::HbaAdapterDescription adapter;
    adapter.name = part.getAttribute("name");
    adapter.openFails = part.getAttribute("openFails") == "1";
    adapter.attributesFail = part.getAttribute("attributesFail") == "1";
    auto& a = adapter.attributes;
    textAttribute(part, "manufacturer", a.Manufacturer);
    textAttribute(part, "serialNumber", a.SerialNumber);
    textAttribute(part, "model", a.Model);
    textAttribute(part, "modelDescription", a.ModelDescription);
    a.NodeWWN = wwnAttribute(part, "nodeWwn");
    textAttribute(part, "nodeSymbolicName", a.NodeSymbolicName);
    textAttribute(part, "hardwareVersion", a.HardwareVersion);
    textAttribute(part, "driverVersion", a.DriverVersion);
    textAttribute(part, "optionRomVersion", a.OptionROMVersion);
    textAttribute(part, "firmwareVersion", a.FirmwareVersion);
    // The driver is the controller's, as its WMI object names it.
    std::string driver = controller.getAttribute("driver");
    // Leaves the last byte alone and writes no NUL, so the text's end rests on the field being
    // zero beforehand.
    std::memcpy(a.DriverName, driver.data(), std::min(driver.size(), sizeof a.DriverName - 1));
    std::uint64_t bus = 0, device = 0, function = 0;
    parseNumber(controller.getAttribute("bus", "0"), bus);
    parseNumber(controller.getAttribute("device", "0"), device);
    parseNumber(controller.getAttribute("function", "0"), function);
    std::uint8_t space[256] = {};
    // PCI configuration space starts with the vendor and then the device, low byte first. The
    // vendor goes in the upper half: bytes 2b 1a 04 0c give 0x1a2b0c04. When the function does not
    // answer, the field is left as it was.
    if (hardware.readPciConfig(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                               static_cast<std::uint8_t>(function), space))
        a.VendorSpecificID = static_cast<std::uint32_t>(space[1] << 24 | space[0] << 16 | space[3] << 8 | space[2]);
    for (const xml::XmlElement* p : childElementsNamed(part, "port")) {
        platform::HbaPortDescription port;
        port.attributes = portRecord(*p);
        port.attributesFail = p->getAttribute("attributesFail") == "1";
        for (const xml::XmlElement* r : childElementsNamed(*p, "remotePort")) port.remotePorts.push_back(portRecord(*r));
        // The count may differ from the ports listed, so a description can claim nine with one
        // present. The default needs the remote ports loaded already.
        port.attributes.NumberofDiscoveredPorts =
            numberAttribute(*p, "discoveredCount", static_cast<std::uint32_t>(port.remotePorts.size()));
        adapter.ports.push_back(std::move(port));
    }
    a.NumberOfPorts = static_cast<hba::HBA_UINT32>(adapter.ports.size());
    return adapter;
}

}  // namespace

std::shared_ptr<const platform::HbaLibraryDescription> loadMachineHbaLibrary(const MachineDescription& description,
                                                                             const platform::MachineHardware& hardware) {
    const xml::XmlElement* section = description.section("storage");
    if (!section) return nullptr;
    // Decided before the other elements are looked at, so `hbaLibrary` and `controller` have no
    // effect in a section taken from the host.
    if (section->getAttribute("source") == "host")
        return std::make_shared<platform::HbaLibraryDescription>(
            platform::readHostHbaLibrary(section->getAttribute("sysfs", "/sys")));
    auto library = std::make_shared<platform::HbaLibraryDescription>();
    for (const xml::XmlElement* l : childElementsNamed(*section, "hbaLibrary")) {
        if (l->getAttribute("absent") == "1") return nullptr;
        // The fallback is the version already held, so an element without one changes nothing,
        // while a missing loadStatus is set to 0.
        library->version = numberAttribute(*l, "version", library->version);
        library->loadStatus = numberAttribute(*l, "loadStatus");
        std::istringstream hidden(l->getAttribute("hidden"));
        std::string name;
        while (hidden >> name) library->hiddenEntries.insert(name);
    }
    for (const xml::XmlElement* c : childElementsNamed(*section, "controller")) {
        if (c->getAttribute("kind") != "fibreChannel") continue;
        // Each part becomes an adapter of its own; parts of one controller share its driver and
        // PCI place.
        for (const xml::XmlElement* part : childElementsNamed(*c, "fibreChannel"))
            library->adapters.push_back(adapterOf(*c, *part, hardware));
    }
    return library;
}

}  // namespace vm
