/*
 * Turns a machine description's `video` section into a platform::MachineVideo. With source="host"
 * the platform reads this host's displays and the rest of the section is not consulted. Otherwise
 * readAdapter fills one adapter at a time from attributes, mode words and child outputs, and
 * loadMachineVideo either keeps it or records why it was left out. The helpers return false on
 * failure, and the `why` text travels up into descriptionErrors, so one bad adapter does not cost
 * the others.
 */
#include "vm/hardware/machinevideo.h"

#include <cstdio>
#include <sstream>

#include "common/text/debugoutput.h"
#include "platform/machine/pci_ids.h"
#include "platform/video/host_display.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// A number above `max` is already stored in `value` when this returns false, so callers must not
// use it after a failure.
bool number(const xml::XmlElement& e, const char* name, std::uint64_t max, std::uint64_t& value) {
  return parseNumber(e.getAttribute(name), value) && value <= max;
}

// Only an absent attribute gives the fallback. Any text other than these three counts as false, so
// active="on" switches off a flag that defaults to true.
bool flag(const xml::XmlElement& e, const char* name, bool fallback) {
  if (!e.hasAttribute(name)) return fallback;
  const std::string text = e.getAttribute(name);
  return text == "1" || text == "yes" || text == "true";
}

// WxHxbits@Hz, every part a decimal number.
bool modeOf(const std::string& text, platform::VideoMode& mode) {
  unsigned w = 0, h = 0, b = 0, hz = 0;
  char tail = 0;
  // `tail` exists to catch trailing text: "640x480x32@60" converts four fields, "640x480x32@60i"
  // five and "640x480" two, and only four is accepted. A rate of 0 passes, while a zero width,
  // height or depth does not.
  if (std::sscanf(text.c_str(), "%ux%ux%u@%u%c", &w, &h, &b, &hz, &tail) != 4 || !w || !h || !b || b > 32)
    return false;
  mode = {w, h, b, hz};
  return true;
}

// A monitor's EDID: whole 128-byte blocks of the blob, at most 256 of them. What the blocks say is not
// checked here; a damaged one is the fault the readers must meet.
bool edidOf(const MachineDescription& description, const xml::XmlElement& m, std::vector<std::uint8_t>& edid,
            std::string& why) {
  // A monitor without the attribute is valid and simply has no EDID.
  if (!m.hasAttribute("edidFile")) return true;
  std::string content, error;
  if (!readBlob(description.directory(), m.getAttribute("edidFile"), 256 * 128, content, error))
    return why = "the EDID file \"" + m.getAttribute("edidFile") + "\" (" + error + ")", false;
  edid.assign(content.begin(), content.end());
  return true;
}

// Stops at the first part that does not read. The comma expression sets `why` and yields false in
// one statement. `a` is then only partly filled, so the caller has to discard it.
bool readAdapter(const MachineDescription& description, const xml::XmlElement& e, platform::GraphicsAdapter& a,
                 std::string& why) {
  std::uint64_t bus = 0, device = 0, function = 0, v = 0;
  // These limits are the widths of a PCI address, 8 bits of bus, 5 of device and 3 of function, so
  // the casts below lose nothing.
  if (!number(e, "bus", 255, bus) || !number(e, "device", 31, device) || !number(e, "function", 7, function))
    return why = "its PCI place", false;
  a.bus = static_cast<std::uint8_t>(bus);
  a.device = static_cast<std::uint8_t>(device);
  a.function = static_cast<std::uint8_t>(function);
  a.description = e.getAttribute("description");
  a.compatibility = e.getAttribute("compatibility");
  if (e.hasAttribute("adapterRam")) {
    if (!number(e, "adapterRam", 0xFFFFFFFFu, v)) return why = "adapterRam", false;
    a.adapterRam = v;
  }
  if (e.hasAttribute("memory")) {
    if (!number(e, "memory", 0xFFFFFFFFu, v)) return why = "memory", false;
    a.registryMemory = static_cast<std::int64_t>(v);
    // `memory` stands in for the adapter RAM only when adapterRam is absent. With
    // memory="16777216" adapterRam="0" the RAM stays 0 and registryMemory becomes 16777216.
    if (!e.hasAttribute("adapterRam")) a.adapterRam = v;
  }
  a.biosText = e.getAttribute("bios");
  a.pnpDeviceId = e.getAttribute("pnpId");
  std::istringstream modes(e.getAttribute("modes"));
  for (std::string text; modes >> text;) {
    platform::VideoMode mode;
    if (!modeOf(text, mode)) return why = "the mode " + text, false;
    a.modes.push_back(mode);
  }
  a.primary = flag(e, "primary", false);
  if (e.hasAttribute("d3d")) {
    if (!number(e, "d3d", 12, v)) return why = "d3d", false;
    a.d3d = static_cast<int>(v);
  }
  a.displayLibrary = flag(e, "displayLibrary", false);
  a.stuckPixel = e.getAttribute("stuckPixel");
  std::istringstream dead(e.getAttribute("deadMode"));
  // Dead modes are kept as plain text and do not pass through modeOf, so a malformed one does not
  // reject the adapter.
  for (std::string text; dead >> text;) a.deadModes.push_back(text);
  if (e.hasAttribute("memoryFault")) {
    if (!number(e, "memoryFault", 31, v)) return why = "memoryFault", false;
    a.memoryFault = static_cast<int>(v);
  }
  for (const xml::XmlElement* o : childElementsNamed(e, "output")) {
    platform::VideoOutput output;
    output.name = o->getAttribute("name");
    for (const xml::XmlElement* m : childElementsNamed(*o, "monitor")) {
      output.hasMonitor = true;
      output.monitor.active = flag(*m, "active", true);
      output.monitor.silent = flag(*m, "silent", false);
      output.monitor.deviceParameters = flag(*m, "deviceParameters", true);
      output.monitor.logConf = flag(*m, "logConf", true);
      // One unreadable EDID rejects the whole adapter, not just its monitor.
      if (!edidOf(description, *m, output.monitor.edid, why)) return false;
    }
    a.outputs.push_back(std::move(output));
  }
  return true;
}

}  // namespace

std::shared_ptr<const platform::MachineVideo> loadMachineVideo(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("video");
  if (!section) return nullptr;
  auto video = std::make_shared<platform::MachineVideo>();
  if (section->getAttribute("source") == "host") {
    *video = platform::readHostDisplays(section->getAttribute("sysfs", "/sys"),
                                        section->getAttribute("pciIds", platform::defaultPciIdsPath));
    return video;
  }
  std::istringstream missing(section->getAttribute("missing"));
  for (std::string text; missing >> text;) video->missingExports.push_back(text);
  // The default is assigned inside the message expression, which also replaces an oversized number
  // that number() has already stored.
  if (section->hasAttribute("vramTestBytes") && !number(*section, "vramTestBytes", 1u << 30, video->vramTestBytes))
    noteDescriptionError(video->descriptionErrors,
                         "video vramTestBytes \"" + section->getAttribute("vramTestBytes") +
                             "\" does not read (a number up to 1 GB); " +
                             std::to_string(video->vramTestBytes = 1u << 20) + " bytes are tested");
  // Counted over the description's adapters, so the text names the one a reader sees there.
  unsigned index = 0;
  for (const xml::XmlElement* e : childElementsNamed(*section, "adapter")) {
    const unsigned position = index++;
    platform::GraphicsAdapter a;
    std::string why;
    if (!readAdapter(description, *e, a, why)) {
      // Named to the identification, as a damaged disk or adapter is: a device that silently went
      // missing would read as a machine without it.
      noteDescriptionError(video->descriptionErrors,
                           "video adapter " + std::to_string(position) + " left out: " + why + " does not read");
      continue;
    }
    video->adapters.push_back(std::move(a));
  }
  for (const xml::XmlElement* e : childElementsNamed(*section, "aim")) {
    platform::AimModel m;
    m.model = e->getAttribute("model");
    m.instance = e->getAttribute("instance", "1&2&0&0");
    m.active = flag(*e, "active", true);
    // An entry without a model is skipped with no description error.
    if (m.model.empty()) continue;
    video->aimModels.push_back(std::move(m));
  }
  return video;
}

}  // namespace vm
