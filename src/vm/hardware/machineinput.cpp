#include "vm/hardware/machineinput.h"

#include "common/debugoutput.h"
#include "vm/hardware/machinehardware.h"

namespace vm {

namespace {

// A setting of at most `max`; an attribute that is not one leaves the setting unreadable.
void setting(const xml::XmlElement& section, const char* name, std::uint64_t max, std::uint32_t& value,
             bool& readable) {
  if (!section.hasAttribute(name)) return;
  std::uint64_t parsed = 0;
  readable = parseNumber(section.getAttribute(name), parsed) && parsed <= max;
  if (readable) value = static_cast<std::uint32_t>(parsed);
  else debugPrint("machine: input: %s=\"%s\" is unreadable\n", name, section.getAttribute(name).c_str());
}

}  // namespace

std::shared_ptr<const platform::InputDescription> loadMachineInput(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("input");
  if (!section) return nullptr;
  auto input = std::make_shared<platform::InputDescription>();
  setting(*section, "speed", 31, input->speed, input->speedReadable);
  setting(*section, "delay", 3, input->delay, input->delayReadable);
  for (const xml::XmlElement* k : childElementsNamed(*section, "keyboard")) {
    platform::KeyboardDescription keyboard;
    keyboard.deviceId = k->getAttribute("deviceId");
    keyboard.description = k->getAttribute("description");
    keyboard.caption = k->hasAttribute("caption") ? k->getAttribute("caption") : keyboard.description;
    keyboard.name = k->hasAttribute("name") ? k->getAttribute("name") : keyboard.description;
    keyboard.manufacturer = k->getAttribute("manufacturer");
    keyboard.status = k->hasAttribute("status") ? k->getAttribute("status") : "OK";
    std::uint64_t leds = 0;
    if (k->hasAttribute("leds") && parseNumber(k->getAttribute("leds"), leds) && leds <= 7)
      keyboard.leds = static_cast<std::uint32_t>(leds);
    input->keyboards.push_back(std::move(keyboard));
  }
  return input;
}

}  // namespace vm
