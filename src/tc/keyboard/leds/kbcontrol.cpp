#include "tc/keyboard/leds/kbcontrol.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/input/keyboard_class.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"

namespace {

std::unique_ptr<platform::Device> handle;
// The unit identifier, then the LED flags; the identifier keeps what the last query returned.
std::uint16_t block[2] = {0, 0};

}  // namespace

kbControl::kbControl(const std::string& devicePath) : path(devicePath) {
    handle = platform::openDevice(path);
    if (!handle) debugPrint("kbcontrol: unable to open handle to:%s\n", path.c_str());
}

kbControl::~kbControl() { handle.reset(); }

std::uint8_t kbControl::QueryIndicators() {
    block[1] = 0;
    if (handle) {
        std::uint32_t returned = 0;
        const int error = handle->control(platform::IOCTL_KEYBOARD_QUERY_INDICATORS, nullptr, 0, block, sizeof block,
                                          &returned);
        if (error != 0) debugPrint("deviceioctl IOCTL_KEYBOARD_QUERY_INDICATORS didn't work lasterror:%d\n", error);
    }
    return static_cast<std::uint8_t>(block[1] & 0xFF);
}

bool kbControl::SetIndicators(std::uint8_t bits) {
    if (!handle) return false;
    block[1] = bits;
    const int error = handle->control(platform::IOCTL_KEYBOARD_SET_INDICATORS, block, sizeof block, nullptr, 0, nullptr);
    if (error != 0) debugPrint("deviceioctl IOCTL_KEYBOARD_SET_INDICATORS didn't work lasterror:%d\n", error);
    return error == 0;
}

bool kbControl::IsOpen() const { return handle != nullptr; }

std::string keptIndicatorsFile(const std::string& devicePath) {
    // The last part of the path ("KeyboardClass0"), letters and digits only: a path from a restored state
    // names no file outside the write directory.
    const auto slash = devicePath.find_last_of("\\/");
    std::string name;
    for (const char c : devicePath.substr(slash == std::string::npos ? 0 : slash + 1))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    if (name.empty()) return std::string();
    return platform::joinPath(platform::currentWriteDirectory(), "typingbench.leds." + name);
}

kbSavedIndicators::kbSavedIndicators(kbControl& c) : control(c) {
    if (control.IsOpen()) file = keptIndicatorsFile(control.Path());
    std::string kept;
    if (!file.empty() && platform::readFile(file, kept, platform::ownFileReadLimits()) && kept.size() == 2 &&
        kept[0] >= '0' && kept[0] <= '7' && kept[1] == '\n') {
        debugPrint("kbcontrol: putting back the LEDs %c a killed run left on %s\n", kept[0], control.Path().c_str());
        bits = static_cast<std::uint8_t>(kept[0] - '0');
        // Refused, the LEDs still show the killed run's: the ones it found stay the ones to put back.
        if (!control.SetIndicators(bits) && (control.QueryIndicators() & kbAllLeds) != bits) return;
    }
    bits = control.QueryIndicators();
    // Not synced: it need only outlive the host, not the machine.
    if (!file.empty() &&
        !platform::writeFileAtomic(file, std::string(1, static_cast<char>('0' + (bits & kbAllLeds))) + "\n", 0600, false))
        debugPrint("kbcontrol: the LEDs found could not be kept in %s\n", file.c_str());
}

void kbSavedIndicators::restore() {
    if (restored) return;
    restored = true;
    // A put-back the keyboard refused keeps the note for the next test or identification, unless the
    // LEDs show the found ones all the same (a keyboard that refused every change).
    if (!control.SetIndicators(bits) && (control.QueryIndicators() & kbAllLeds) != (bits & kbAllLeds)) {
        debugPrint("kbcontrol: the LEDs found could not be put back on %s\n", control.Path().c_str());
        return;
    }
    if (!file.empty()) platform::removeFile(file);
}
