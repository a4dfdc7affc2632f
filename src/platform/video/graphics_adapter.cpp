// The simulated graphics adapters: their WMI objects, the registry keys their drivers and monitors
// leave, and the Direct3D probe library, all views of the one tree the description gives.
#include <cctype>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "platform/files/text_encoding.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/process/library.h"
#include "platform/video/ddraw_library.h"
#include "platform/video/directdraw_layout.h"
#include "platform/video/display_settings.h"
#include "platform/video/graphics_layout.h"
#include "platform/video/machine_video.h"
#include "platform/video/video_libraries.h"
#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"

namespace platform {
namespace {

// Guards the two variables below. It is not recursive, so it must be free whenever a hook runs,
// since a hook may call machineVideo().
std::mutex videoMutex;
// Null when no machine is installed. Readers take their own shared reference, so a machine
// replaced during a query lives until that query ends.
std::shared_ptr<const MachineVideo> installedVideo;
// Called in the order added, after each change of machine, with null when the machine was removed.
std::vector<void (*)(const MachineVideo*)> videoHooks;

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 0x7F can have, hence the
  // cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

WmiValue text(const std::string& t) { return wmiString(t); }
WmiValue number(WmiType type, std::int64_t n) { return wmiInteger(type, n); }

// The function's instance id, as the device tree names it.
std::string functionInstanceId(const GraphicsAdapter& a) {
  auto hardware = machineHardware();
  if (!hardware) return {};
  std::uint8_t space[256];
  if (!hardware->readPciConfig(a.bus, a.device, a.function, space)) return {};
  for (const PciFunctionInfo& f : hardware->pciFunctions())
    if (f.bus == a.bus && f.device == a.device && f.function == a.function) return pciInstanceId(f, space);
  // The configuration space is readable but the function is not in the list, so the id is made
  // from the address and that space alone.
  PciFunctionInfo f;
  f.bus = a.bus;
  f.device = a.device;
  f.function = a.function;
  return pciInstanceId(f, space);
}

// An id given in the description wins over the one derived from the PCI address.
std::string pnpIdOf(const GraphicsAdapter& a) { return a.pnpDeviceId.empty() ? functionInstanceId(a) : a.pnpDeviceId; }

std::vector<WmiObject> videoControllers() {
  std::vector<WmiObject> out;
  auto video = machineVideo();
  if (!video) return out;
  int n = 0;
  for (const GraphicsAdapter& a : video->adapters) {
    WmiObject o;
    o.className = "Win32_VideoController";
    auto& p = o.properties;
    // Counts from 1, whereas the \Device\Video names in the registry view count from 0.
    p.emplace_back("DeviceID", text("VideoController" + std::to_string(++n)));
    p.emplace_back("Name", text(a.description));
    p.emplace_back("Caption", text(a.description));
    p.emplace_back("Description", text(a.description));
    p.emplace_back("VideoProcessor", text(a.description));
    p.emplace_back("AdapterCompatibility", text(a.compatibility));
    // The property has 32 bits, so larger sizes lose their upper part: 6 GiB, 0x180000000, reads
    // as 0x80000000, or 2 GiB.
    p.emplace_back("AdapterRAM", number(WmiType::UInt32, static_cast<std::int64_t>(a.adapterRam & 0xFFFFFFFFu)));
    p.emplace_back("PNPDeviceID", text(pnpIdOf(a)));
    p.emplace_back("Status", text("OK"));
    p.emplace_back("Availability", number(WmiType::UInt16, 3));
    // The first mode in the list is reported as the current one. An adapter without modes lacks
    // these properties altogether.
    if (!a.modes.empty()) {
      const VideoMode& m = a.modes.front();
      char mode[96];
      // The colour count is two to the power of the depth: 16 bits give 65536. Shifting a 64-bit
      // value by 64 or more is undefined, so such depths give 0.
      std::snprintf(mode, sizeof mode, "%u x %u x %llu colors", m.width, m.height,
                    m.bits >= 64 ? 0ull : 1ull << m.bits);
      p.emplace_back("VideoModeDescription", text(mode));
      p.emplace_back("CurrentHorizontalResolution", number(WmiType::UInt32, m.width));
      p.emplace_back("CurrentVerticalResolution", number(WmiType::UInt32, m.height));
      p.emplace_back("CurrentBitsPerPixel", number(WmiType::UInt32, m.bits));
      p.emplace_back("CurrentRefreshRate", number(WmiType::UInt32, m.hertz));
    }
    out.push_back(std::move(o));
  }
  return out;
}

// UTF-16LE with its terminating NUL, as the drivers write their binary texts.
std::string utf16(const std::string& utf8) {
  // Text that cannot be decoded becomes empty, which leaves only the terminator.
  std::wstring wide = decodeCodePage(utf8, 65001).value_or(std::wstring());
  std::string bytes;
  for (wchar_t c : wide) {
    // No surrogate pairs are made: a character beyond 0xFFFF becomes a question mark. 'A' is
    // stored as 0x41, 0x00.
    const unsigned u = static_cast<unsigned>(c) > 0xFFFF ? '?' : static_cast<unsigned>(c);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

// Lowest byte first, so 0x12345678 is stored as 0x78, 0x56, 0x34, 0x12.
std::string le32(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// One registry key with its full path. Subkeys are bare names, and each also needs a Key of its
// own to be found, so videoKeys must add both.
struct Key {
  std::string path;
  std::vector<std::string> subkeys;
  std::vector<VideoRegistryValue> values;
};

// Built only from the position in the list and the PCI address, so each rebuild of the keys gives
// the same path. Index 1 at bus 1, device 0, function 0 gives
// {6F2A1C30-0001-4E51-9B0D-000000100000}.
std::string adapterGuid(const GraphicsAdapter& a, std::size_t index) {
  char guid[64];
  std::snprintf(guid, sizeof guid, "{6F2A1C30-%04X-4E51-9B0D-00000%02X%02X%01X00}", static_cast<unsigned>(index),
                a.bus, a.device, a.function & 0xF);
  return guid;
}

// Every key of the views, built afresh from the tree (a handful of keys).
std::vector<Key> videoKeys() {
  std::vector<Key> keys;
  auto video = machineVideo();
  if (!video) return keys;
  const std::string hklm = "HKEY_LOCAL_MACHINE\\";
  Key map{graphics::deviceMapKey, {}, {}};
  Key controlVideo{hklm + graphics::driverKeyRoot, {}, {}};
  std::vector<Key> drivers;
  for (std::size_t i = 0; i < video->adapters.size(); ++i) {
    const GraphicsAdapter& a = video->adapters[i];
    const std::string guid = adapterGuid(a, i);
    // Kept without a root, because the device map and the key itself put different prefixes before
    // it.
    const std::string driverPath = std::string(graphics::driverKeyRoot) + "\\" + guid + "\\0000";
    map.values.push_back({"\\Device\\Video" + std::to_string(i), graphics::regSz,
                          std::string(graphics::registryRootPrefix) + driverPath});
    controlVideo.subkeys.push_back(guid);
    drivers.push_back({hklm + graphics::driverKeyRoot + "\\" + guid, {"0000"}, {}});
    Key driver{hklm + driverPath, {}, {}};
    driver.values.push_back({"Device Description", graphics::regSz, a.description});
    driver.values.push_back({"HardwareInformation.AdapterString", graphics::regBinary, utf16(a.description)});
    driver.values.push_back({"HardwareInformation.ChipType", graphics::regBinary, utf16(a.description)});
    // A negative size means the driver leaves no such value; 0 is still written.
    if (a.registryMemory >= 0)
      driver.values.push_back({"HardwareInformation.MemorySize", graphics::regBinary,
                               le32(static_cast<std::uint32_t>(a.registryMemory))});
    if (!a.biosText.empty())
      driver.values.push_back({"HardwareInformation.BiosString", graphics::regBinary, utf16(a.biosText)});
    drivers.push_back(std::move(driver));
  }
  // The VGA entry takes the number after the last adapter. With two adapters it is \Device\Video2,
  // and MaxObjectNumber is 2: the highest number, not the count.
  const std::string vgaIndex = std::to_string(video->adapters.size());
  map.values.push_back({"\\Device\\Video" + vgaIndex, graphics::regSz,
                        std::string(graphics::registryRootPrefix) + graphics::vgaSaveKey});
  map.values.push_back({"VgaCompatible", graphics::regSz, "\\Device\\Video" + vgaIndex});
  map.values.push_back({"MaxObjectNumber", graphics::regDword, le32(static_cast<std::uint32_t>(video->adapters.size()))});
  keys.push_back(std::move(map));
  keys.push_back(std::move(controlVideo));
  for (Key& k : drivers) keys.push_back(std::move(k));
  keys.push_back({hklm + graphics::vgaSaveKey, {}, {{"Device Description", graphics::regSz, "VgaSave"}}});

  // The display enumeration: one model key per monitor model and add-on card model.
  Key display{graphics::displayEnumKey, {}, {}};
  std::vector<Key> below;
  // Adds one instance with its marker subkeys below its model's key. Models are matched without
  // regard to case, so two monitors of one model share a key with two instances.
  auto addInstance = [&](const std::string& model, const std::string& instance, const VideoMonitor& marks,
                         const std::vector<std::uint8_t>* edid) {
    const std::string modelPath = std::string(graphics::displayEnumKey) + "\\" + model;
    Key* modelKey = nullptr;
    for (Key& k : below)
      if (lower(k.path) == lower(modelPath)) modelKey = &k;
    if (!modelKey) {
      display.subkeys.push_back(model);
      below.push_back({modelPath, {}, {}});
      modelKey = &below.back();
    }
    // modelKey points into below, so it must be used before the next push_back, which may move the
    // elements.
    modelKey->subkeys.push_back(instance);
    const std::string instancePath = modelPath + "\\" + instance;
    Key inst{instancePath, {}, {}};
    if (marks.active) inst.subkeys.push_back("Control");
    if (marks.deviceParameters) inst.subkeys.push_back("Device Parameters");
    if (marks.logConf) inst.subkeys.push_back("LogConf");
    below.push_back(std::move(inst));
    if (marks.active) below.push_back({instancePath + "\\Control", {}, {}});
    if (marks.logConf) below.push_back({instancePath + "\\LogConf", {}, {}});
    // Without the Device Parameters key there is no place for an EDID, so one passed in is
    // dropped.
    if (!marks.deviceParameters) return;
    Key parameters{instancePath + "\\Device Parameters", {}, {}};
    if (edid) parameters.values.push_back({"EDID", graphics::regBinary, std::string(edid->begin(), edid->end())});
    below.push_back(std::move(parameters));
  };
  // Runs on across all adapters and counts only outputs with a monitor, so each UID is unique.
  int monitor = 0;
  for (std::size_t i = 0; i < video->adapters.size(); ++i)
    for (const VideoOutput& o : video->adapters[i].outputs) {
      if (!o.hasMonitor) continue;
      std::string model = monitorModelOf(o.monitor.edid);
      if (model.empty() || o.monitor.silent) model = "Default_Monitor";
      char instance[48];
      // The first monitor, on bus 1, device 0, function 0, becomes 5&01000&0&UID0.
      std::snprintf(instance, sizeof instance, "5&%02X%02X%X&0&UID%d", video->adapters[i].bus,
                    video->adapters[i].device, video->adapters[i].function, monitor++);
      // A silent monitor, or one with no EDID, still gets its keys but no EDID value. The pointer
      // stays valid because video holds the machine.
      addInstance(model, instance, o.monitor, o.monitor.silent || o.monitor.edid.empty() ? nullptr : &o.monitor.edid);
    }
  for (const AimModel& m : video->aimModels) {
    VideoMonitor marks;
    // Only the active mark comes from the description; the others keep VideoMonitor's defaults.
    marks.active = m.active;
    addInstance(m.model, m.instance, marks, nullptr);
  }
  // With neither monitors nor card models the enumeration key itself is left out, so a lookup of
  // it fails.
  if (!display.subkeys.empty()) {
    keys.push_back(std::move(display));
    for (Key& k : below) keys.push_back(std::move(k));
  }
  return keys;
}

// Paths are compared without regard to case, as in the Windows registry. The result points into
// the caller's vector, which must outlive it; null means there is no such key.
const Key* findKey(const std::vector<Key>& keys, const std::string& fullPath) {
  const std::string wanted = lower(fullPath);
  for (const Key& k : keys)
    if (lower(k.path) == wanted) return &k;
  return nullptr;
}

// The probe library's one entry point: the runtime is there, no device is created through it.
void* direct3DCreate9(unsigned) { return nullptr; }

}  // namespace

// Installs a machine, or removes it when given null, and brings the views over it up to date. The
// machine is stored first, because the installers and hooks that follow are meant to see the new
// one.
void setMachineVideo(std::shared_ptr<const MachineVideo> video) {
  // Worked out before the pointer is moved from. One adapter of generation 9 is enough here,
  // whether or not it is the primary.
  bool d3d9 = false;
  if (video)
    for (const GraphicsAdapter& a : video->adapters) d3d9 = d3d9 || a.d3d >= 9;
  {
    std::lock_guard<std::mutex> guard(videoMutex);
    installedVideo = std::move(video);
  }
  registerStandInModule(graphics::d3d9Library, {{"Direct3DCreate9", reinterpret_cast<void*>(&direct3DCreate9)}});
  setModuleAbsent(graphics::d3d9Library, !d3d9);
  registerStandInModule(displaysettings::userLibrary, displaySettingsSymbols());
  registerStandInModule(directdraw::libraryName, directDrawSymbols());
  registerStandInModule(displaysettings::displayLibrary, displayLibrarySymbols());
  setWmiClassProvider("root\\cimv2", "Win32_VideoController", videoControllers, WmiProviderPlace::UnlessDescribed);
  // The parameter was moved from, so the machine is fetched again; this reference also keeps it
  // alive while the hooks run.
  const auto installed = machineVideo();
  installVramLibrary(installed.get());
  installDisplayLibrary(installed.get());
  std::vector<void (*)(const MachineVideo*)> hooks;
  {
    std::lock_guard<std::mutex> guard(videoMutex);
    // Works on a copy, so the hooks run with the mutex free and may add further hooks; those are
    // not in this round's copy.
    hooks = videoHooks;
  }
  for (auto hook : hooks) hook(installed.get());
}

// Runs the hook at once as well, with null if no machine is installed, so the order of the two
// calls does not matter. Duplicates are kept and would run twice.
void addMachineVideoHook(void (*hook)(const MachineVideo* video)) {
  {
    std::lock_guard<std::mutex> guard(videoMutex);
    videoHooks.push_back(hook);
  }
  hook(machineVideo().get());
}

bool exportMissing(const MachineVideo* video, const std::string& library, const std::string& name) {
  if (!video) return false;
  // The description lists entries as library:name, such as d3dtest.dll:SetTestMode, and case is
  // ignored on both sides.
  const std::string wanted = lower(library + ":" + name);
  for (const std::string& m : video->missingExports)
    if (lower(m) == wanted) return true;
  return false;
}

std::shared_ptr<const MachineVideo> machineVideo() {
  std::lock_guard<std::mutex> guard(videoMutex);
  return installedVideo;
}

// Gives a form such as 640x480x32@60.
std::string videoModeText(const VideoMode& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.bits) + "@" +
         std::to_string(m.hertz);
}

// The manufacturer is a big-endian word of three 5-bit letters with A as 1; the product code is
// little-endian. Bytes 04 43 and 34 12 give 0x0443, letters 1, 2 and 3, and so ABC1234. A block
// that is too short or a value outside 1 to 26 gives an empty text, which videoKeys turns into
// Default_Monitor.
std::string monitorModelOf(const std::vector<std::uint8_t>& edid) {
  if (edid.size() < graphics::edidProduct + 2) return {};
  const unsigned id = static_cast<unsigned>(edid[graphics::edidManufacturer]) << 8 | edid[graphics::edidManufacturer + 1];
  std::string model;
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (id >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return {};
    model.push_back(static_cast<char>('A' + letter - 1));
  }
  char product[8];
  std::snprintf(product, sizeof product, "%04X",
                static_cast<unsigned>(edid[graphics::edidProduct] | edid[graphics::edidProduct + 1] << 8));
  return model + product;
}

// Drops the stored mode lines from the state in the write directory and keeps its other lines. A
// host is refused before its state is touched.
bool restoreRegistryDisplayMode() {
  auto video = machineVideo();
  if (video && video->host) return false;
  return updateMachineState(currentWriteDirectory(), videoStateItem, [](std::string& content, bool exists) {
    if (!exists) return false;
    std::string kept, line;
    std::istringstream lines(content);
    while (std::getline(lines, line))
      if (line.compare(0, 5, "mode ") != 0) kept += line + "\n";
    // Reports no change when nothing was dropped from newline-terminated content.
    if (kept == content) return false;
    content = kept;
    return true;
  });
}

bool videoRegistryKeyExists(const std::string& fullPath) { return findKey(videoKeys(), fullPath) != nullptr; }

bool videoRegistrySubkeys(const std::string& fullPath, std::vector<std::string>& names) {
  const auto keys = videoKeys();
  // The vector is a named local because the key points into it. When the key is missing, names is
  // left as it was.
  const Key* k = findKey(keys, fullPath);
  if (!k) return false;
  names = k->subkeys;
  return true;
}

bool videoRegistryValues(const std::string& fullPath, std::vector<VideoRegistryValue>& values) {
  const auto keys = videoKeys();
  const Key* k = findKey(keys, fullPath);
  if (!k) return false;
  values = k->values;
  return true;
}

}  // namespace platform
