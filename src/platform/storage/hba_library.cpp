// The HBA library answering from the installed description. A handle is the adapter's index plus one;
// nothing is kept between calls, so every process (and every reload) sees the same library.
#include "platform/storage/hba_library.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/files/fs.h"

namespace platform {
namespace {

std::mutex& libraryMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const HbaLibraryDescription>& installed() {
  static std::shared_ptr<const HbaLibraryDescription> library;
  return library;
}

const HbaAdapterDescription* adapterOf(const HbaLibraryDescription& library, hba::HBA_HANDLE handle) {
  if (handle == 0 || handle > library.adapters.size()) return nullptr;
  return &library.adapters[handle - 1];
}

hba::HBA_UINT32 getVersion() {
  auto library = hbaLibrary();
  return library ? library->version : 0;
}

hba::HBA_STATUS loadLibrary() {
  auto library = hbaLibrary();
  return library ? library->loadStatus : hba::HBA_STATUS_ERROR;
}

hba::HBA_STATUS freeLibrary() { return hba::HBA_STATUS_OK; }

hba::HBA_UINT32 numberOfAdapters() {
  auto library = hbaLibrary();
  return library ? static_cast<hba::HBA_UINT32>(library->adapters.size()) : 0;
}

hba::HBA_STATUS adapterName(hba::HBA_UINT32 index, char* name) {
  auto library = hbaLibrary();
  if (!library || index >= library->adapters.size()) return hba::HBA_STATUS_ERROR_ILLEGAL_INDEX;
  const auto& adapter = library->adapters[index];
  std::memset(name, 0, hba::adapterNameSize);
  if (adapter.unterminatedName)
    std::memset(name, 'N', hba::adapterNameSize);
  else
    std::memcpy(name, adapter.name.data(), std::min(adapter.name.size(), hba::adapterNameSize - 1));
  return hba::HBA_STATUS_OK;
}

hba::HBA_HANDLE openAdapter(char* name) {
  auto library = hbaLibrary();
  if (!library || !name) return 0;
  for (std::size_t i = 0; i < library->adapters.size(); ++i) {
    const auto& adapter = library->adapters[i];
    if (adapter.openFails) continue;
    if (std::strncmp(adapter.name.c_str(), name, hba::adapterNameSize) == 0 || adapter.unterminatedName)
      return static_cast<hba::HBA_HANDLE>(i + 1);
  }
  return 0;
}

void closeAdapter(hba::HBA_HANDLE) {}

hba::HBA_STATUS adapterAttributes(hba::HBA_HANDLE handle, hba::HBA_ADAPTERATTRIBUTES* attributes) {
  auto library = hbaLibrary();
  const HbaAdapterDescription* adapter = library ? adapterOf(*library, handle) : nullptr;
  if (!adapter) return hba::HBA_STATUS_ERROR_INVALID_HANDLE;
  if (adapter->attributesFail) return hba::HBA_STATUS_ERROR;
  *attributes = adapter->attributes;
  return hba::HBA_STATUS_OK;
}

const HbaPortDescription* portOf(const HbaLibraryDescription& library, hba::HBA_HANDLE handle,
                                 hba::HBA_UINT32 port) {
  const HbaAdapterDescription* adapter = adapterOf(library, handle);
  if (!adapter || port >= adapter->ports.size()) return nullptr;
  return &adapter->ports[port];
}

hba::HBA_STATUS portAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port, hba::HBA_PORTATTRIBUTES* attributes) {
  auto library = hbaLibrary();
  const HbaPortDescription* described = library ? portOf(*library, handle, port) : nullptr;
  if (!described) return hba::HBA_STATUS_ERROR_ILLEGAL_INDEX;
  if (described->attributesFail) return hba::HBA_STATUS_ERROR;
  *attributes = described->attributes;
  return hba::HBA_STATUS_OK;
}

hba::HBA_STATUS discoveredPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port, hba::HBA_UINT32 discovered,
                                         hba::HBA_PORTATTRIBUTES* attributes) {
  auto library = hbaLibrary();
  const HbaPortDescription* described = library ? portOf(*library, handle, port) : nullptr;
  if (!described || discovered >= described->remotePorts.size()) return hba::HBA_STATUS_ERROR_ILLEGAL_INDEX;
  *attributes = described->remotePorts[discovered];
  return hba::HBA_STATUS_OK;
}

// ---- host form ----

std::string firstLine(const std::string& path) {
  std::string content;
  if (!readFile(path, content, ReadLimits{4096, true})) return {};
  auto end = content.find('\n');
  return end == std::string::npos ? content : content.substr(0, end);
}

// "0x10000000c9123456" into eight bytes, most significant first.
hba::HBA_WWN wwnOf(const std::string& text) {
  hba::HBA_WWN wwn{};
  unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
  for (int i = 7; i >= 0; --i, value >>= 8) wwn.wwn[i] = static_cast<std::uint8_t>(value & 0xFF);
  return wwn;
}

std::uint32_t numberOf(const std::string& text, int base) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, base));
}

hba::HBA_UINT32 speedOf(const std::string& text) {
  static const std::pair<const char*, hba::HBA_UINT32> speeds[] = {
      {"1 Gbit", hba::HBA_PORTSPEED_1GBIT},   {"2 Gbit", hba::HBA_PORTSPEED_2GBIT},
      {"4 Gbit", hba::HBA_PORTSPEED_4GBIT},   {"8 Gbit", hba::HBA_PORTSPEED_8GBIT},
      {"10 Gbit", hba::HBA_PORTSPEED_10GBIT}, {"16 Gbit", hba::HBA_PORTSPEED_16GBIT}};
  hba::HBA_UINT32 bits = 0;
  // A list such as "1 Gbit, 2 Gbit, 4 Gbit": each speed named as a whole item.
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    for (const auto& [name, bit] : speeds)
      if (item == name) bits |= bit;
    if (item == "Not Negotiated") bits |= hba::HBA_PORTSPEED_NOT_NEGOTIATED;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return bits;
}

hba::HBA_UINT32 stateOf(const std::string& text) {
  static const std::pair<const char*, hba::HBA_UINT32> states[] = {
      {"Online", hba::HBA_PORTSTATE_ONLINE},         {"Offline", hba::HBA_PORTSTATE_OFFLINE},
      {"Bypassed", hba::HBA_PORTSTATE_BYPASSED},     {"Diagnostics", hba::HBA_PORTSTATE_DIAGNOSTICS},
      {"Linkdown", hba::HBA_PORTSTATE_LINKDOWN},     {"Error", hba::HBA_PORTSTATE_ERROR},
      {"Loopback", hba::HBA_PORTSTATE_LOOPBACK}};
  for (const auto& [name, state] : states)
    if (text == name) return state;
  return hba::HBA_PORTSTATE_UNKNOWN;
}

hba::HBA_UINT32 typeOf(const std::string& text) {
  static const std::pair<const char*, hba::HBA_UINT32> types[] = {
      {"NPort", hba::HBA_PORTTYPE_NPORT},       {"NLPort", hba::HBA_PORTTYPE_NLPORT},
      {"LPort", hba::HBA_PORTTYPE_LPORT},       {"Point-To-Point", hba::HBA_PORTTYPE_PTP},
      {"Other", hba::HBA_PORTTYPE_OTHER},       {"Not Present", hba::HBA_PORTTYPE_NOTPRESENT}};
  for (const auto& [name, type] : types) {
    std::size_t length = std::strlen(name);
    if (text.compare(0, length, name) == 0 && (text.size() == length || text[length] == ' ')) return type;
  }
  return hba::HBA_PORTTYPE_UNKNOWN;
}

template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

void setHbaLibrary(std::shared_ptr<const HbaLibraryDescription> library) {
  std::lock_guard<std::mutex> guard(libraryMutex());
  installed() = std::move(library);
}

std::shared_ptr<const HbaLibraryDescription> hbaLibrary() {
  std::lock_guard<std::mutex> guard(libraryMutex());
  return installed();
}

HbaLibraryDescription readHostHbaLibrary(const std::string& sysfs) {
  HbaLibraryDescription library;
  std::vector<std::string> hosts;
  for (const auto& entry : listDirectory(sysfs + "/class/fc_host"))
    if (entry.name.rfind("host", 0) == 0) hosts.push_back(entry.name);
  std::sort(hosts.begin(), hosts.end(), [](const std::string& a, const std::string& b) {
    return numberOf(a.substr(4), 10) < numberOf(b.substr(4), 10);
  });
  std::vector<DirectoryEntry> remotes = listDirectory(sysfs + "/class/fc_remote_ports");
  std::sort(remotes.begin(), remotes.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  for (const std::string& host : hosts) {
    const std::string dir = sysfs + "/class/fc_host/" + host;
    HbaAdapterDescription adapter;
    adapter.name = "host-" + host.substr(4);
    auto& a = adapter.attributes;
    a.NodeWWN = wwnOf(firstLine(dir + "/node_name"));
    copyText(a.NodeSymbolicName, firstLine(dir + "/symbolic_name"));
    copyText(a.DriverName, firstLine(sysfs + "/class/scsi_host/" + host + "/proc_name"));
    // The PCI function the host hangs under: the directory above the host's own.
    std::string hostDevice = realPath(sysfs + "/class/scsi_host/" + host + "/device");
    std::string function = hostDevice.substr(0, hostDevice.rfind('/'));
    std::uint32_t vendor = numberOf(firstLine(function + "/vendor"), 16);
    std::uint32_t device = numberOf(firstLine(function + "/device"), 16);
    a.VendorSpecificID = (vendor & 0xFFFF) << 16 | (device & 0xFFFF);
    a.NumberOfPorts = 1;
    HbaPortDescription port;
    auto& p = port.attributes;
    p.NodeWWN = a.NodeWWN;
    p.PortWWN = wwnOf(firstLine(dir + "/port_name"));
    p.PortFcId = numberOf(firstLine(dir + "/port_id"), 16);
    p.PortType = typeOf(firstLine(dir + "/port_type"));
    p.PortState = stateOf(firstLine(dir + "/port_state"));
    p.PortSupportedSpeed = speedOf(firstLine(dir + "/supported_speeds"));
    p.PortSpeed = speedOf(firstLine(dir + "/speed"));
    p.PortMaxFrameSize = numberOf(firstLine(dir + "/maxframe_size"), 10);
    p.FabricName = wwnOf(firstLine(dir + "/fabric_name"));
    copyText(p.PortSymbolicName, firstLine(dir + "/symbolic_name"));
    const std::string prefix = "rport-" + host.substr(4) + ":";
    for (const auto& remote : remotes) {
      if (remote.name.rfind(prefix, 0) != 0) continue;
      const std::string rdir = sysfs + "/class/fc_remote_ports/" + remote.name;
      hba::HBA_PORTATTRIBUTES r{};
      r.NodeWWN = wwnOf(firstLine(rdir + "/node_name"));
      r.PortWWN = wwnOf(firstLine(rdir + "/port_name"));
      r.PortFcId = numberOf(firstLine(rdir + "/port_id"), 16);
      r.PortState = stateOf(firstLine(rdir + "/port_state"));
      port.remotePorts.push_back(r);
    }
    p.NumberofDiscoveredPorts = static_cast<hba::HBA_UINT32>(port.remotePorts.size());
    adapter.ports.push_back(port);
    library.adapters.push_back(std::move(adapter));
  }
  return library;
}

StandInSymbols hbaEntryPoints(hba::GetVersionFn* getVersion, hba::LoadLibraryFn* loadLibrary,
                              hba::FreeLibraryFn* freeLibrary, hba::GetNumberOfAdaptersFn* numberOfAdapters,
                              hba::GetAdapterNameFn* adapterName, hba::OpenAdapterFn* openAdapter,
                              hba::CloseAdapterFn* closeAdapter, hba::GetAdapterAttributesFn* adapterAttributes,
                              hba::GetAdapterPortAttributesFn* portAttributes,
                              hba::GetDiscoveredPortAttributesFn* discoveredPortAttributes) {
  return {{"HBA_GetVersion", reinterpret_cast<void*>(getVersion)},
          {"HBA_LoadLibrary", reinterpret_cast<void*>(loadLibrary)},
          {"HBA_FreeLibrary", reinterpret_cast<void*>(freeLibrary)},
          {"HBA_GetNumberOfAdapters", reinterpret_cast<void*>(numberOfAdapters)},
          {"HBA_GetAdapterName", reinterpret_cast<void*>(adapterName)},
          {"HBA_OpenAdapter", reinterpret_cast<void*>(openAdapter)},
          {"HBA_CloseAdapter", reinterpret_cast<void*>(closeAdapter)},
          {"HBA_GetAdapterAttributes", reinterpret_cast<void*>(adapterAttributes)},
          {"HBA_GetAdapterPortAttributes", reinterpret_cast<void*>(portAttributes)},
          {"HBA_GetDiscoveredPortAttributes", reinterpret_cast<void*>(discoveredPortAttributes)}};
}

namespace sim {

StandInSymbols hbaLibrarySymbols() {
  StandInSymbols symbols =
      hbaEntryPoints(&getVersion, &loadLibrary, &freeLibrary, &numberOfAdapters, &adapterName, &openAdapter,
                     &closeAdapter, &adapterAttributes, &portAttributes, &discoveredPortAttributes);
  if (auto library = hbaLibrary())
    for (const auto& name : library->hiddenEntries) symbols.erase(name);
  return symbols;
}

}  // namespace sim
}  // namespace platform
