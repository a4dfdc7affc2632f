#include "tc/keyboard/leds/kbcontrol.h"

#include <cstring>
#include <memory>

#include "common/text/debugoutput.h"
#include "platform/input/keyboard_class.h"
#include "platform/machine/device.h"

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

void kbControl::SetIndicators(std::uint8_t bits) {
    if (!handle) return;
    block[1] = bits;
    const int error = handle->control(platform::IOCTL_KEYBOARD_SET_INDICATORS, block, sizeof block, nullptr, 0, nullptr);
    if (error != 0) debugPrint("deviceioctl IOCTL_KEYBOARD_SET_INDICATORS didn't work lasterror:%d\n", error);
}
