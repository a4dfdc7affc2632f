// ostrelinput down|up|press VK [SCAN [ext]] | click ID | focus-lost | ldown|lup|lclick|rdown|rup|rclick X Y ...:
// an operator's keys, clicks and mouse buttons on the simulated machine. VK and SCAN are the key's
// virtual and scan codes in hexadecimal ("37" is the digit 7, "67" keypad 7, "70" F1), "ext" after them
// for a key that reports the extended-key flag (the arrows, right Ctrl and Alt); press is a down
// and an up; click ID clicks the focus window's button of that control id (decimal); focus-lost gives the
// focus to another program's window; the mouse words press or release the left or right button at the
// screen's point X, Y (decimal), lclick and rclick both. Several may follow one another ("press 33 4
// press 35 6 click 1"). They are appended, in order, to the scripted input of
// the write directory (OSTRELWRITEDIR), which the message loop of the window with the focus takes.
// plug JACK and unplug JACK put a cable's plug into the sound card's output jack or pull it ("lineOut",
// "headphone"): a hand on the machine, not a key, so the jack moves at once, before any key is taken.
// usb-unplug ID pulls the USB device of that instance id (a mouse, say) out of its port at once, and
// usb-plug ID puts it back, as an operator does between a question and the answer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/sound_card.h"
#include "platform/usb/machine_usb.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/screen.h"

namespace {

bool code(const char* text, unsigned& value) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (!*text || *end || v > 0xFF) return false;
  value = static_cast<unsigned>(v);
  return true;
}

bool isWord(const std::string& w) {
  return w == "plug" || w == "unplug" || w == "down" || w == "up" || w == "press" || w == "click" || w == "focus-lost" || w == "ldown" || w == "lup" ||
         w == "lclick" || w == "rdown" || w == "rup" || w == "rclick" || w == "usb-unplug" || w == "usb-plug";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<platform::KeyInput> keys;
  std::vector<std::pair<std::string, bool>> jacks;
  // The USB devices to pull out (false) or put back (true), by instance id.
  std::vector<std::pair<std::string, bool>> usbPlugs;
  bool refused = argc < 2;
  for (int i = 1; i < argc && !refused;) {
    const std::string word = argv[i];
    platform::KeyInput key;
    if (word == "plug" || word == "unplug") {
      refused = i + 1 >= argc || !platform::sim::isAudioJack(argv[i + 1]);
      if (!refused) jacks.emplace_back(argv[i + 1], word == "plug");
      i += 2;
      continue;
    }
    if (word == "usb-unplug" || word == "usb-plug") {
      refused = i + 1 >= argc || !*argv[i + 1];
      if (!refused) usbPlugs.emplace_back(argv[i + 1], word == "usb-plug");
      i += 2;
      continue;
    }
    if (word == "ldown" || word == "lup" || word == "rdown" || word == "rup" || word == "lclick" || word == "rclick") {
      const bool click = word.ends_with("click");
      const std::string line = (click ? word.substr(0, 1) + "down" : word) + " " + (i + 1 < argc ? argv[i + 1] : "") +
                               " " + (i + 2 < argc ? argv[i + 2] : "");
      if (i + 2 >= argc || !platform::parseKeyInputLine(line, key)) {
        refused = true;
        break;
      }
      keys.push_back(key);
      if (click) {
        key.down = false;
        keys.push_back(key);
      }
      i += 3;
      continue;
    }
    if (word == "focus-lost" || word == "click") {
      const std::string line = word == "click" && i + 1 < argc ? word + " " + argv[i + 1] : word;
      if (!platform::parseKeyInputLine(line, key)) {
        refused = true;
        break;
      }
      keys.push_back(key);
      i += word == "click" ? 2 : 1;
      continue;
    }
    if (!isWord(word) || i + 1 >= argc || !code(argv[i + 1], key.virtualKey)) {
      refused = true;
      break;
    }
    i += 2;
    if (i < argc && !isWord(argv[i])) {
      if (!code(argv[i], key.scanCode)) {
        refused = true;
        break;
      }
      ++i;
      if (i < argc && std::string(argv[i]) == "ext") {
        key.extended = true;
        ++i;
      }
    }
    key.down = word != "up";
    keys.push_back(key);
    if (word == "press") {
      key.down = false;
      keys.push_back(key);
    }
  }
  if (refused) {
    std::fprintf(stderr, "usage: %s down|up|press VK [SCAN [ext]] | click ID | focus-lost | ldown|lup|lclick|rdown|rup|rclick X Y | "
                 "plug|unplug lineOut|headphone | usb-unplug|usb-plug ID ... (hexadecimal key codes)\n", argv[0]);
    return 2;
  }
  // As for the agent: a setting that names no directory is refused, not made, which would queue the
  // operator's input where no job looks.
  const std::string unusable = platform::prepareWriteDirectory();
  if (!unusable.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], unusable.c_str());
    return 1;
  }
  for (const auto& [jack, plugged] : jacks) {
    if (!(plugged ? platform::sim::plugAudioJack(jack) : platform::sim::unplugAudioJack(jack))) {
      std::fprintf(stderr, "%s: the %s jack could not be changed in %s\n", argv[0], jack.c_str(),
                   platform::currentWriteDirectory().c_str());
      return 1;
    }
  }
  for (const auto& [instanceId, plugged] : usbPlugs)
    if (!platform::setUsbDevicePlugged(instanceId, plugged)) {
      std::fprintf(stderr, "%s: %s could not be %s in %s\n", argv[0], instanceId.c_str(), plugged ? "plugged" : "unplugged",
                   platform::currentWriteDirectory().c_str());
      return 1;
    }
  if (!keys.empty() && !platform::appendKeyInput(platform::currentWriteDirectory(), keys)) {
    std::fprintf(stderr, "%s: the keys could not be queued in %s\n", argv[0], platform::currentWriteDirectory().c_str());
    return 1;
  }
  return 0;
}
