#include "vm/osi/oswmi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "platform/audio/host_sound.h"
#include "platform/files/fs.h"
#include "platform/network/machine_network.h"
#include "platform/usb/machine_usb.h"
#include "platform/video/machine_video.h"
#include "platform/windows/os_facts.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machinewmi.h"

namespace vm {
namespace {

constexpr const char* cimv2 = "root\\cimv2";

platform::WmiValue text(const std::string& value) {
  platform::WmiValue v;
  if (value.empty()) {
    v.type = platform::WmiType::Null;
  } else {
    v.type = platform::WmiType::String;
    v.text = value;
  }
  return v;
}

platform::WmiValue number(platform::WmiType type, std::int64_t value) {
  platform::WmiValue v;
  v.type = type;
  v.integer = value;
  return v;
}

std::string lower(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

bool isCimv2(const std::string& nameSpace) {
  std::string key = lower(nameSpace);
  for (char& c : key)
    if (c == '/') c = '\\';
  std::size_t root = key.find("root\\cimv2");
  return root != std::string::npos && root + 10 == key.size();
}

bool parseUnsigned(const std::string& textValue, unsigned long long& value) {
  if (textValue.empty()) return false;
  try {
    std::size_t used = 0;
    value = std::stoull(textValue, &used, 0);
    return used == textValue.size();
  } catch (const std::exception&) {
    return false;
  }
}

std::mutex installedMutex;
std::shared_ptr<const MachineDescription> installedDescription;

std::shared_ptr<const MachineDescription> installed() {
  std::lock_guard<std::mutex> lock(installedMutex);
  return installedDescription;
}

}  // namespace

bool osRegistryKeyExists(const std::string& fullPath) {
  auto description = installed();
  // The graphics adapters' keys are views of the video tree.
  return (description && description->hasRegistryKey(fullPath)) || platform::videoRegistryKeyExists(fullPath);
}

bool osRegistryValue(const std::string& fullPath, const std::string& name, std::string& data) {
  auto description = installed();
  if (description && description->registryValue(fullPath, name, data)) return true;
  // The USB driver keys are views of the USB tree.
  std::vector<std::pair<std::string, std::string>> values;
  if (platform::usbRegistryValues(fullPath, values))
    for (const auto& [valueName, valueData] : values)
      if (valueName.size() == name.size() && compareStringsNoCase(valueName, name, name.size()) == 0)
        return data = valueData, true;
  std::vector<platform::VideoRegistryValue> video;
  if (platform::videoRegistryValues(fullPath, video))
    for (const auto& v : video)
      if (lower(v.name) == lower(name)) return data = v.data, true;
  // The network adapters' TCP/IP keys are views of the network tree.
  return platform::networkRegistryValue(fullPath, name, data);
}

bool osRegistrySubkeys(const std::string& fullPath, std::vector<std::string>& names) {
  auto description = installed();
  if (description && description->registrySubkeys(fullPath, names)) return true;
  return platform::videoRegistrySubkeys(fullPath, names);
}

bool osRegistryValues(const std::string& fullPath, std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<RegistryValue> typed;
  if (!osRegistryTypedValues(fullPath, typed)) return false;
  values.clear();
  for (RegistryValue& v : typed) values.emplace_back(std::move(v.name), std::move(v.data));
  return true;
}

bool osRegistryTypedValues(const std::string& fullPath, std::vector<RegistryValue>& values) {
  values.clear();
  auto description = installed();
  std::vector<std::pair<std::string, std::string>> described;
  if (description && description->registryValues(fullPath, described)) {
    for (auto& [name, data] : described) values.push_back({std::move(name), platform::regSz, std::move(data)});
    return true;
  }
  std::vector<platform::VideoRegistryValue> video;
  if (platform::videoRegistryValues(fullPath, video)) {
    for (auto& v : video) values.push_back({std::move(v.name), v.type, std::move(v.data)});
    return true;
  }
  // The USB driver keys are views of the USB tree.
  if (!platform::usbRegistryValues(fullPath, described)) return false;
  for (auto& [name, data] : described) values.push_back({std::move(name), platform::regSz, std::move(data)});
  return true;
}

std::string wmiDateTime(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // As the system's WMI gives it: the local time, then its offset from UTC in minutes. Readers take
  // the first fourteen digits alone, which must be the time the rest of the system shows.
  if (localtime_r(&t, &parts) == nullptr) return "";
  const long bias = parts.tm_gmtoff / 60;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d.000000%c%03ld", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, bias < 0 ? '-' : '+',
                bias < 0 ? -bias : bias);
  return buffer;
}

platform::OsVersionInfo describedOsVersion(const MachineDescription& description, platform::OsVersionQuery& query) {
  platform::OsVersionInfo version;
  query = platform::OsVersionQuery::Answers;
  const xml::XmlElement* os = description.section("operatingSystem");
  if (os == nullptr) return version;
  if (os->getAttribute("source") == "host") {
    // The running kernel's numbers ("6.1.0-18-amd64": 6, 1, 0), its release text kept whole.
    version.release = platform::kernelFacts().release;
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3 && at < version.release.size() && std::isdigit(static_cast<unsigned char>(version.release[at])); ++i) {
      std::uint64_t value = 0;
      while (at < version.release.size() && std::isdigit(static_cast<unsigned char>(version.release[at])) && value <= 0xFFFFFFFFull)
        value = value * 10 + static_cast<std::uint64_t>(version.release[at++] - '0');
      parts[i] = value <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(value) : 0;
      if (at >= version.release.size() || version.release[at] != '.') break;
      ++at;
    }
    version.major = parts[0];
    version.minor = parts[1];
    version.build = parts[2];
    version.productType = 3;
    return version;
  }
  std::string answers = os->getAttribute("versionQuery");
  if (answers == "fail") query = platform::OsVersionQuery::Fails;
  if (answers == "basic") query = platform::OsVersionQuery::BasicOnly;
  std::string numbers = os->getAttribute("version");
  unsigned long long parts[3] = {version.major, version.minor, version.build};
  std::size_t start = 0;
  for (int i = 0; i < 3 && start <= numbers.size() && !numbers.empty(); ++i) {
    std::size_t dot = numbers.find('.', start);
    std::string piece = numbers.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    unsigned long long value = 0;
    if (parseUnsigned(piece, value) && value <= 0xFFFFFFFFull) parts[i] = value;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  version.major = static_cast<std::uint32_t>(parts[0]);
  version.minor = static_cast<std::uint32_t>(parts[1]);
  version.build = static_cast<std::uint32_t>(parts[2]);
  version.servicePack = os->getAttribute("servicePack").substr(0, 127);
  unsigned long long value = 0;
  if (parseUnsigned(os->getAttribute("servicePackMajor"), value) && value <= 0xFFFF)
    version.servicePackMajor = static_cast<std::uint16_t>(value);
  if (parseUnsigned(os->getAttribute("servicePackMinor"), value) && value <= 0xFFFF)
    version.servicePackMinor = static_cast<std::uint16_t>(value);
  if (parseUnsigned(os->getAttribute("suite"), value) && value <= 0xFFFF)
    version.suiteMask = static_cast<std::uint16_t>(value);
  if (parseUnsigned(os->getAttribute("productType"), value) && value <= 0xFF)
    version.productType = static_cast<std::uint8_t>(value);
  return version;
}

namespace {

bool componentType(const std::string& name, bool destination, std::uint32_t& type) {
  namespace mx = platform::mixer;
  static const std::map<std::string, std::uint32_t> destinations = {{"speakers", mx::dstSpeakers},
                                                                    {"wavein", mx::dstWaveIn}};
  static const std::map<std::string, std::uint32_t> sources = {
      {"undefined", mx::srcUndefined},     {"digital", mx::srcDigital},     {"line", mx::srcLine},
      {"microphone", mx::srcMicrophone},   {"synthesizer", mx::srcSynthesizer}, {"compactdisc", mx::srcCompactDisc},
      {"telephone", mx::srcTelephone},     {"pcspeaker", mx::srcPcSpeaker}, {"waveout", mx::srcWaveOut},
      {"auxiliary", mx::srcAuxiliary},     {"analog", mx::srcAnalog}};
  const auto& table = destination ? destinations : sources;
  auto it = table.find(name);
  if (it == table.end()) return false;
  type = it->second;
  return true;
}

bool channelCount(const xml::XmlElement& e, std::uint32_t& channels) {
  unsigned long long value = 0;
  if (!parseUnsigned(e.getAttribute("channels", "2"), value) || value < 1 || value > 2) return false;
  channels = static_cast<std::uint32_t>(value);
  return true;
}

// A destination line and its sources; false when any of it cannot be read.
bool describedDestination(const xml::XmlElement& e, platform::MixerDestinationDescription& d) {
  d.name = e.getAttribute("name");
  static const std::map<std::string, std::uint32_t> lists = {
      {"none", 0}, {"mux", platform::mixer::controlMux}, {"mixer", platform::mixer::controlMixer}};
  auto list = lists.find(e.getAttribute("list", "none"));
  unsigned long long extra = 0;
  if (!componentType(e.getAttribute("type", "speakers"), true, d.componentType) || !channelCount(e, d.channels) ||
      list == lists.end() || !parseUnsigned(e.getAttribute("extraControls", "0"), extra) || extra > 13)
    return false;
  d.list = list->second;
  d.extraControls = static_cast<std::uint32_t>(extra);
  for (const xml::XmlElement* s : e.childElements()) {
    if (s->getName() != "source") continue;
    platform::MixerSourceDescription source;
    source.name = s->getAttribute("name");
    source.failingVolume = s->getAttribute("failing") == "volume";
    if (!componentType(s->getAttribute("type", "undefined"), false, source.componentType) ||
        !channelCount(*s, source.channels) || d.sources.size() == 64)
      return false;
    d.sources.push_back(source);
  }
  return true;
}

}  // namespace

std::vector<platform::MixerDevice> describedMixers(const MachineDescription& description) {
  std::vector<platform::MixerDevice> devices;
  const xml::XmlElement* sound = description.section("sound");
  if (sound == nullptr) return devices;
  for (const xml::XmlElement* mixer : sound->childElements()) {
    if (mixer->getName() != "mixer") continue;
    platform::MixerDevice device;
    device.productName = mixer->getAttribute("name");
    for (const xml::XmlElement* line : mixer->childElements()) {
      if (line->getName() != "destination") continue;
      platform::MixerDestinationDescription d;
      if (!describedDestination(*line, d)) {
        debugPrint("machine: sound: a mixer destination '%s' cannot be read; the mixer has no lines\n",
                   line->getAttribute("name").c_str());
        device.lines.clear();
        break;
      }
      device.lines.push_back(d);
    }
    unsigned long long value = 0;
    std::string given = mixer->getAttribute("destinations", std::to_string(std::max<std::size_t>(device.lines.size(), 1)));
    if (parseUnsigned(given, value) && value <= 0xFFFFFFFFull)
      device.destinations = static_cast<std::uint32_t>(value);
    else
      debugPrint("machine: sound: mixer destinations '%s' is not a count; the mixer reports none\n", given.c_str());
    devices.push_back(device);
  }
  return devices;
}

namespace {

// An analog path (machines/default/README.md, `sound`); none when its output, input or a figure cannot
// be read.
std::optional<platform::AnalogPathDescription> describedAnalogPath(const xml::XmlElement& e,
                                                                   std::vector<std::string>& errors) {
  platform::AnalogPathDescription path;
  path.output = e.getAttribute("output", "line");
  path.to = e.getAttribute("to", "lineIn");
  path.viaFixture = e.getAttribute("via", "cable") == "fixture";
  const bool known = (path.output == "line" || path.output == "speaker" || path.output == "headphone") &&
                     (path.to == "lineIn" || path.to == "microphone") &&
                     (e.getAttribute("via", "cable") == "cable" || path.viaFixture);
  // dB figures from -200 to 60; the noise floor from 0 to 128 sample steps.
  auto figure = [&e](const char* name, double low, double high, double& value) {
    const std::string text = e.getAttribute(name);
    if (text.empty()) return true;
    char* end = nullptr;
    const double read = std::strtod(text.c_str(), &end);
    if (*end || !(read >= low && read <= high)) return false;
    value = read;
    return true;
  };
  double seed = path.seed;
  bool read = known && figure("gain", -200, 60, path.gainDb) && figure("noise", 0, 128, path.noise) &&
              figure("seed", 0, 4294967295.0, seed) && figure("crosstalk", -200, 0, path.crosstalkDb) &&
              figure("second", -200, 0, path.secondDb) && figure("third", -200, 0, path.thirdDb);
  path.seed = static_cast<std::uint32_t>(seed);
  // "HZ:DB HZ:DB ...", rising frequencies.
  std::istringstream points(e.getAttribute("response"));
  for (std::string point; read && points >> point;) {
    double hertz = 0, dB = 0;
    char colon = 0;
    std::istringstream one(point);
    read = one >> hertz >> colon >> dB && colon == ':' && one.peek() == EOF && hertz > 0 && dB >= -200 && dB <= 60 &&
           (path.response.empty() || hertz > path.response.back().first);
    if (read) path.response.emplace_back(hertz, dB);
  }
  path.headphoneAutoMute = e.getAttribute("autoMute", "1") != "0";
  path.lineMute = e.getAttribute("lineMute", "1") != "0";
  std::istringstream faults(e.getAttribute("faults"));
  std::string why = "it does not read";
  for (std::string fault; read && faults >> fault;) {
    if (fault == "deadChannel") {
      path.deadChannel = e.getAttribute("deadChannel", "left");
      read = path.deadChannel == "left" || path.deadChannel == "right" || path.deadChannel == "both";
      if (!read) why = "its deadChannel=\"" + path.deadChannel + "\" is none of left, right and both";
    } else if (fault == "muteIgnored") path.muteIgnored = true;
    else if (fault == "noisy") path.noisy = true;
    else read = false;
  }
  if (!read) {
    // Named to the identification: a loopback test passing over a fault meant to fail it, on a machine
    // reported as good.
    noteDescriptionError(errors, "sound analog path from '" + path.output + "' to '" + path.to + "' left out: " + why);
    return std::nullopt;
  }
  return path;
}

}  // namespace

platform::SoundCardDescription describedSoundCards(const MachineDescription& description) {
  platform::SoundCardDescription cards;
  const xml::XmlElement* sound = description.section("sound");
  if (sound == nullptr) return cards;
  auto number = [](const xml::XmlElement& e, const char* name, unsigned long long limit, unsigned long long& value) {
    const std::string text = e.getAttribute(name);
    if (text.empty()) return false;
    if (parseUnsigned(text, value) && value <= limit) return true;
    debugPrint("machine: sound: %s %s=\"%s\" is not read\n", e.getName().c_str(), name, text.c_str());
    return false;
  };
  // A level in 8-bit sample steps or a frequency: 0 to 10000.
  auto real = [](const xml::XmlElement& e, const char* name, double& value) {
    const std::string text = e.getAttribute(name);
    if (text.empty()) return;
    char* end = nullptr;
    const double read = std::strtod(text.c_str(), &end);
    if (*end || !(read >= 0 && read <= 10000))
      debugPrint("machine: sound: %s %s=\"%s\" is not read\n", e.getName().c_str(), name, text.c_str());
    else
      value = read;
  };
  for (const xml::XmlElement* e : sound->childElements()) {
    unsigned long long value = 0;
    if (e->getName() == "waveOut") {
      platform::WaveOutDescription device;
      device.productName = e->getAttribute("name");
      if (number(*e, "formats", 0xFFF, value)) device.formats = static_cast<std::uint32_t>(value);
      if (number(*e, "channels", 2, value) && value > 0) device.channels = static_cast<std::uint16_t>(value);
      if (number(*e, "product", 0xFFFF, value)) device.productId = static_cast<std::uint16_t>(value);
      device.failingOpen = e->getAttribute("failing") == "open";
      cards.waveOut.push_back(device);
    } else if (e->getName() == "microphone") {
      real(*e, "noise", cards.microphoneNoise);
      real(*e, "frequency", cards.microphoneFrequency);
      real(*e, "amplitude", cards.microphoneAmplitude);
    } else if (e->getName() == "analog") {
      if (const auto path = describedAnalogPath(*e, cards.descriptionErrors)) cards.analog.push_back(*path);
    } else if (e->getName() == "recorder") {
      if (number(*e, "refuse", 0xFFF, value)) cards.refusedFormats = static_cast<std::uint32_t>(value);
    } else if (e->getName() == "speaker") {
      cards.speaker = true;
    }
  }
  return cards;
}

std::string systemDriveDirectory() {
  try {
    auto installedOne = installed();
    if (!installedOne) return "";
    const MachineDescription& description = *installedOne;
    const xml::XmlElement* os = description.section("operatingSystem");
    if (os == nullptr) return "";
    std::string name = os->getAttribute("systemDrive");
    // A directory of the description: nothing that leaves it.
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return "";
    std::string path = platform::joinPath(description.directory(), name);
    return platform::directoryExists(path) ? path : "";
  } catch (const std::exception& error) {
    debugPrint("machine: %s\n", error.what());
    return "";
  }
}

platform::WmiObject operatingSystemObject(
    const std::vector<std::pair<std::string, platform::WmiValue>>& described) {
  platform::KernelFacts kernel = platform::kernelFacts();
  std::map<std::string, std::string> release = platform::osRelease();
  std::string caption = release["PRETTY_NAME"];
  if (caption.empty()) caption = release["NAME"];
  if (caption.empty()) caption = kernel.type;
  platform::OsVersionInfo version;
  bool known = platform::getOsVersion(version, false);
  std::string architecture = kernel.machine;
  if (architecture.empty()) architecture = sizeof(void*) == 8 ? "x86_64" : "i686";
  platform::WmiObject object;
  object.className = "Win32_OperatingSystem";
  auto& p = object.properties;
  p.emplace_back("Caption", text(caption));
  p.emplace_back("Name", text(caption));
  p.emplace_back("Version", text(!known                   ? ""
                                 : !version.release.empty() ? version.release
                                                            : std::to_string(version.major) + "." +
                                                                  std::to_string(version.minor) + "." +
                                                                  std::to_string(version.build)));
  // The text the system shows as the build is the kernel's release.
  p.emplace_back("BuildNumber", text(kernel.release));
  p.emplace_back("OSArchitecture", text(architecture.find("64") != std::string::npos ? "64-bit" : "32-bit"));
  p.emplace_back("CSName", text(platform::netBiosComputerName()));
  std::int64_t boot = platform::bootTime();
  p.emplace_back("LastBootUpTime", text(boot >= 0 ? wmiDateTime(boot) : ""));
  for (const auto& [name, value] : described) {
    bool given = false;
    for (const auto& own : p)
      if (lower(own.first) == lower(name) && own.second.type != platform::WmiType::Null) given = true;
    if (!given) p.emplace_back(name, value);
  }
  return object;
}

std::vector<platform::WmiObject> processObjects() {
  std::vector<platform::WmiObject> objects;
  for (const platform::ProcessFact& fact : platform::processes()) {
    platform::WmiObject object;
    object.className = "Win32_Process";
    object.properties.emplace_back("ProcessId", number(platform::WmiType::UInt32, fact.pid));
    object.properties.emplace_back("Name", text(fact.comm));
    object.properties.emplace_back("Description", text(fact.comm));
    object.properties.emplace_back("ExecutablePath", text(fact.exe));
    // WMI gives a 64-bit number as its decimal text.
    object.properties.emplace_back("VirtualSize", text(std::to_string(fact.virtualSize)));
    objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<platform::WmiObject> serviceObjects() {
  std::vector<platform::WmiObject> objects;
  for (const platform::ServiceFact& fact : platform::services()) {
    platform::WmiObject object;
    object.className = "Win32_Service";
    object.properties.emplace_back("Name", text(fact.name));
    object.properties.emplace_back("DisplayName", text(fact.name));
    object.properties.emplace_back("Description", text(fact.description));
    object.properties.emplace_back("State", text(fact.state));
    object.properties.emplace_back("PathName", text(fact.path));
    object.properties.emplace_back("ServiceType", text("Own Process"));
    objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<platform::WmiObject> systemDriverObjects() {
  std::vector<platform::WmiObject> objects;
  for (const platform::ModuleFact& fact : platform::kernelModules()) {
    platform::WmiObject object;
    object.className = "Win32_SystemDriver";
    object.properties.emplace_back("Name", text(fact.name));
    object.properties.emplace_back("DisplayName", text(fact.name));
    object.properties.emplace_back("PathName", text(fact.path));
    object.properties.emplace_back("State", text(fact.state == "Live" ? "Running" : fact.state));
    object.properties.emplace_back("ServiceType", text("Kernel Driver"));
    objects.push_back(std::move(object));
  }
  return objects;
}

void installOperatingSystem(const MachineDescription& description) {
  {
    auto copy = MachineDescription::load(description.directory());
    std::lock_guard<std::mutex> lock(installedMutex);
    installedDescription = std::move(copy);
  }
  const xml::XmlElement& root = description.root();
  platform::OsRoots roots;
  roots.proc = root.getAttribute("proc", roots.proc);
  roots.etc = root.getAttribute("etc", roots.etc);
  roots.sys = root.getAttribute("sys", roots.sys);
  platform::setOsRoots(roots);
  platform::OsVersionQuery query = platform::OsVersionQuery::Answers;
  platform::OsVersionInfo version = describedOsVersion(description, query);
  platform::setOsVersion(version, query);
  const xml::XmlElement* sound = description.section("sound");
  if (sound && sound->getAttribute("source") == "host") {
    platform::installHostSound(sound->getAttribute("proc", roots.proc));
  } else {
    platform::setMixerDevices(describedMixers(description));
    platform::setSoundCards(describedSoundCards(description));
  }

  // The described operating-system object is folded into the one the facts make, so one object comes.
  std::vector<platform::WmiNamespaceObjects> objects = loadWmiObjects(description);
  auto described = std::make_shared<std::vector<std::pair<std::string, platform::WmiValue>>>();
  for (platform::WmiNamespaceObjects& ns : objects) {
    if (!isCimv2(ns.nameSpace)) continue;
    std::vector<platform::WmiObject> kept;
    for (platform::WmiObject& object : ns.objects) {
      if (lower(object.className) == "win32_operatingsystem")
        for (auto& property : object.properties) described->push_back(property);
      else
        kept.push_back(std::move(object));
    }
    ns.objects = std::move(kept);
  }
  platform::setWmiObjects(std::move(objects));
  platform::setWmiClassProvider(cimv2, "Win32_OperatingSystem",
                                [described] { return std::vector<platform::WmiObject>{operatingSystemObject(*described)}; });
  platform::setWmiClassProvider(cimv2, "Win32_Process", processObjects);
  platform::setWmiClassProvider(cimv2, "Win32_Service", serviceObjects);
  platform::setWmiClassProvider(cimv2, "Win32_SystemDriver", systemDriverObjects);
}

}  // namespace vm
