/*
 * Turns the sysfs drm directory into a MachineVideo by reading attribute files and links. One
 * sorted list of directory names serves twice: the outer loop picks the cards from it and, for
 * each, the inner loop picks the connectors whose names begin with the card's. A card's PCI
 * position and names come from the function its device link resolves to, while modesOf supplies
 * each connector's modes, which are merged into the card's list.
 */
#include "platform/video/host_display.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "platform/files/fs.h"
#include "platform/machine/pci_ids.h"
#include "platform/machine/sysfs_attribute.h"
#include "platform/video/graphics_layout.h"

namespace platform {
namespace {

// "WxH" lines of a connector's modes, each once, in the kernel's order.
std::vector<VideoMode> modesOf(const std::string& path) {
  std::vector<VideoMode> modes;
  std::string content;
  ReadLimits limits;
  limits.maxBytes = 64 * 1024;
  if (!readFile(path, content, limits)) return modes;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    const std::string line = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The position moves on before the line is checked, so a skipped line cannot stall the loop; a
    // last line without a newline ends it.
    at = end == std::string::npos ? content.size() : end + 1;
    unsigned w = 0, h = 0;
    // Text after the height is ignored, so 1920x1080i counts as 1920x1080 and merges with it.
    if (std::sscanf(line.c_str(), "%ux%u", &w, &h) != 2 || !w || !h) continue;
    const bool known = std::any_of(modes.begin(), modes.end(),
                                   [&](const VideoMode& m) { return m.width == w && m.height == h; });
    if (!known) modes.push_back({w, h, 0, 0});
  }
  return modes;
}

}  // namespace

MachineVideo readHostDisplays(const std::string& sysfs, const std::string& pciIds) {
  MachineVideo video;
  video.host = true;
  const std::string base = sysfs + "/class/drm";
  std::vector<std::string> names = attributeDirectoryNames(base);
  std::sort(names.begin(), names.end());
  static const std::regex card("card[0-9]+");
  static const std::regex pciName("[0-9a-fA-F]{4}:([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\\.([0-7])");
  for (const std::string& name : names) {
    if (!std::regex_match(name, card)) continue;
    char resolved[PATH_MAX];
    if (::realpath((base + "/" + name + "/device").c_str(), resolved) == nullptr) continue;
    const std::string function = resolved;
    std::smatch m;
    // m keeps iterators into this string, so it must be a named one that outlives the reads below.
    // For a path ending in 0000:05:00.0 the groups are 05, 00 and 0.
    const std::string last = function.substr(function.rfind('/') + 1);
    if (!std::regex_match(last, m, pciName)) continue;
    GraphicsAdapter a;
    a.bus = static_cast<std::uint8_t>(std::stoi(m[1].str(), nullptr, 16));
    a.device = static_cast<std::uint8_t>(std::stoi(m[2].str(), nullptr, 16));
    a.function = static_cast<std::uint8_t>(std::stoi(m[3].str(), nullptr, 16));
    std::string vendorText, deviceText;
    std::uint16_t vendor = 0, device = 0;
    if (readAttributeLine(function + "/vendor", vendorText) && readAttributeLine(function + "/device", deviceText) &&
        parseHexWord(vendorText, vendor) && parseHexWord(deviceText, device)) {
      // Named as lspci names the function ("Intel Corporation Device 56a0" for a device the database
      // lacks), as the PCI summary names it.
      a.compatibility = pciIdsNames(pciIds, vendor, device).vendor;
      a.description = pciIdsFunctionName(pciIds, vendor, device);
    }
    // Reached when an id attribute fails to read or parse, or when the lookup gives no name.
    if (a.description.empty()) a.description = name;
    std::string bootVga;
    a.primary = readAttributeLine(function + "/boot_vga", bootVga) && bootVga == "1";
    // The hyphen keeps card1 from claiming card10-DP-1.
    const std::string prefix = name + "-";
    for (const std::string& connector : names) {
      if (connector.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string dir = base + "/" + connector;
      VideoOutput output;
      output.name = connector.substr(prefix.size());
      std::string status, enabled;
      readAttributeLine(dir + "/status", status);
      // Any other status, an unreadable one included, means no monitor.
      output.hasMonitor = status == "connected";
      output.monitor.active = readAttributeLine(dir + "/enabled", enabled) && enabled == "enabled";
      std::string edid;
      ReadLimits limits;
      // Room for the base block and the 255 extensions that a one-byte count can announce.
      limits.maxBytes = 256 * graphics::edidBlockSize;
      // The division drops a partial last block: 300 bytes keep 256, and 100 keep none, which
      // makes the monitor silent.
      if (readFile(dir + "/edid", edid, limits) && !edid.empty())
        output.monitor.edid.assign(edid.begin(), edid.begin() + static_cast<std::ptrdiff_t>(
                                                                    edid.size() / graphics::edidBlockSize *
                                                                    graphics::edidBlockSize));
      output.monitor.silent = output.monitor.edid.empty();
      // A size that two connectors offer is listed once, at the place where the first of them gave
      // it.
      for (const VideoMode& mode : modesOf(dir + "/modes"))
        if (std::none_of(a.modes.begin(), a.modes.end(),
                         [&](const VideoMode& k) { return k.width == mode.width && k.height == mode.height; }))
          a.modes.push_back(mode);
      a.outputs.push_back(std::move(output));
    }
    video.adapters.push_back(std::move(a));
  }
  return video;
}

}  // namespace platform
