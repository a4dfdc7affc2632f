/*
 * Builds the keyboards, pointing devices and repeat settings of a machine from the input section
 * of its description, or takes them from the host's proc directory. Both kinds of device share
 * readDevice for their common texts and then read their own numbers. A bad value does not stop the
 * load: a repeat setting is marked unreadable, while a device stays, keeps its default and is
 * named in an error list.
 */
#include "vm/hardware/machineinput.h"

#include "common/text/debugoutput.h"
#include "vm/hardware/machinehardware.h"

namespace vm {

namespace {

// A setting of at most `max`; an attribute that is not one leaves the setting unreadable.
void setting(const xml::XmlElement& section, const char* name, std::uint64_t max, std::uint32_t& value,
             bool& readable) {
  // An absent attribute touches neither the value nor the flag, so both keep their defaults.
  if (!section.hasAttribute(name)) return;
  std::uint64_t parsed = 0;
  // The flag is set either way, but the value changes only on success: delay="4" is above 3, so
  // the delay keeps its default and is marked unreadable.
  readable = parseNumber(section.getAttribute(name), parsed) && parsed <= max;
  if (readable) value = static_cast<std::uint32_t>(parsed);
  else debugPrint("machine: input: %s=\"%s\" is unreadable\n", name, section.getAttribute(name).c_str());
}

// The texts every input device's WMI object has: caption and name default to the description.
template <class D>
void readDevice(const xml::XmlElement& e, D& device) {
  device.deviceId = e.getAttribute("deviceId");
  device.description = e.getAttribute("description");
  // Asks whether the attribute is there, not whether it has text: caption="" stays empty. The
  // description has to be read first.
  device.caption = e.hasAttribute("caption") ? e.getAttribute("caption") : device.description;
  device.name = e.hasAttribute("name") ? e.getAttribute("name") : device.description;
  device.manufacturer = e.getAttribute("manufacturer");
  device.status = e.hasAttribute("status") ? e.getAttribute("status") : "OK";
}

}  // namespace

std::shared_ptr<const platform::InputDescription> loadMachineInput(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("input");
  if (!section) return nullptr;
  if (section->getAttribute("source") == "host")
    return std::make_shared<platform::InputDescription>(platform::readHostInput(section->getAttribute("proc", "/proc")));
  auto input = std::make_shared<platform::InputDescription>();
  setting(*section, "speed", 31, input->speed, input->speedReadable);
  setting(*section, "delay", 3, input->delay, input->delayReadable);
  // Named to the identification: a value that does not read would otherwise leave a device quietly
  // unlike the one described (no lamp lit, a rate of 0) on a machine reported as good.
  auto damaged = [](std::vector<std::string>& errors, const std::string& device, const char* name,
                    const std::string& value, const std::string& instead) {
    noteDescriptionError(errors, "input " + device + ": its " + name + "=\"" + value + "\" does not read; " + instead);
  };
  for (const xml::XmlElement* k : childElementsNamed(*section, "keyboard")) {
    platform::KeyboardDescription keyboard;
    // Comes before the numbers because their error texts name the deviceId.
    readDevice(*k, keyboard);
    std::uint64_t leds = 0;
    if (k->hasAttribute("leds")) {
      if (parseNumber(k->getAttribute("leds"), leds) && leds <= 7) keyboard.leds = static_cast<std::uint32_t>(leds);
      else
        damaged(input->keyboardDescriptionErrors, "keyboard " + keyboard.deviceId, "leds", k->getAttribute("leds"),
                "none of its LEDs is lit");
    }
    input->keyboards.push_back(std::move(keyboard));
  }
  for (const xml::XmlElement* p : childElementsNamed(*section, "pointingDevice")) {
    platform::PointingDeviceDescription device;
    readDevice(*p, device);
    device.hardwareType = p->getAttribute("hardwareType");
    device.infSection = p->getAttribute("infSection");
    // Each name is paired with a pointer into this device, so the pairs must be used up before the
    // device is moved into the list. Errors come out in this order, whatever the order in the XML.
    for (auto [name, value] : {std::pair{"sampleRate", &device.sampleRate}, {"resolution", &device.resolution},
                               {"interface", &device.deviceInterface}, {"buttons", &device.buttons}}) {
      if (!p->hasAttribute(name)) continue;
      std::uint64_t parsed = 0;
      // Written only on success, so the error text below quotes the default still in force:
      // interface="70000" is above 65535 and reports "it is 4".
      if (parseNumber(p->getAttribute(name), parsed) && parsed <= 0xFFFF) *value = static_cast<std::uint32_t>(parsed);
      else
        damaged(input->pointingDescriptionErrors, "pointingDevice " + device.deviceId, name, p->getAttribute(name),
                "it is " + std::to_string(*value));
    }
    input->pointingDevices.push_back(std::move(device));
  }
  return input;
}

}  // namespace vm
