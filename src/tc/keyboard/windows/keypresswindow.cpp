#include "tc/keyboard/windows/keypresswindow.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/text/translator.h"

namespace {

constexpr int windowWidth = 600, windowHeight = 300;
constexpr unsigned cancelTimer = 1;

// One window at a time: its verdict, whether a key went down, and its three fields.
struct KeypressState {
    int result = 0;
    bool keySeen = false;
    platform::WindowHandle messageField = 0, scanCodeField = 0, virtualKeyField = 0;
    // The run's cancel: the window has no time limit of its own, so without this a cancelled run would
    // wait until the host gave it up.
    std::function<bool()> canceled;
};
KeypressState state;

std::string hexByte(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

void showKeyCodes(std::uintptr_t wParam, std::intptr_t lParam) {
    platform::setWindowText(state.scanCodeField, hexByte(static_cast<unsigned>((lParam >> 16) & 0xFF)));
    platform::setWindowText(state.virtualKeyField, hexByte(static_cast<unsigned>(wParam)));
}

void createControls(platform::WindowHandle window) {
    const platform::DialogBaseUnits units = platform::dialogBaseUnits();
    const int w = units.width, h = units.height;
    const int fieldHeight = h * 6 / 4, fieldOffset = fieldHeight * 3 / 16;
    const int buttonWidth = 14 * w, buttonHeight = 3 * w;
    const int margin = (windowWidth - 2 * buttonWidth) / 3;
    platform::createChildWindow(window, platform::buttonClass, getLocalizedString("Pass"), keypressPassButton, margin, 250,
                                buttonWidth, buttonHeight);
    platform::createChildWindow(window, platform::buttonClass, getLocalizedString("Fail"), keypressFailButton,
                                windowWidth - buttonWidth - margin, 250, buttonWidth, buttonHeight);
    state.messageField = platform::createChildWindow(window, platform::staticClass, "", 3, 350 - 5 * w,
                                                     80 - fieldOffset, 10 * w, fieldHeight);
    state.scanCodeField = platform::createChildWindow(window, platform::staticClass, "", 4, 350, 130 - fieldOffset,
                                                      5 * w, fieldHeight);
    state.virtualKeyField = platform::createChildWindow(window, platform::staticClass, "", 5, 350, 180 - fieldOffset,
                                                        5 * w, fieldHeight);
}

void paint(platform::WindowHandle window) {
    const int h = platform::dialogBaseUnits().height;
    platform::drawWindowText(window, 0, h, getLocalizedString("Press and release a key to test."));
    platform::drawWindowText(window, 200, 80, getLocalizedString("Windows Msg"));
    platform::drawWindowText(window, 200, 130, getLocalizedString("Scan Code"));
    platform::drawWindowText(window, 200, 180, getLocalizedString("Windows Code"));
}

}  // namespace

void sendEscapeToFocusTaker() {
    platform::KeyInput escape{true, platform::virtualKeyEscape, 1};
    escape.extended = true;
    platform::injectKey(escape);
    escape.down = false;
    platform::injectKey(escape);
}

int runKeypressWindow(std::function<bool()> canceled) {
    // A retry opens the window afresh: no verdict or key carried over from the last opening.
    state = KeypressState();
    state.canceled = std::move(canceled);
    platform::registerWindowClass("Keypress Window", keypressWindowProc);
    const platform::ScreenSize screen = platform::primaryScreenSize();
    const platform::WindowHandle window =
        platform::createWindow("Keypress Window", "Keypress Test Window", (screen.width - windowWidth) / 2,
                               (screen.height - windowHeight) / 2, windowWidth, windowHeight);
    if (!window) return state.result;
    if (state.canceled) platform::setTimer(window, cancelTimer, 500);
    platform::showWindow(window, true);
    platform::updateWindow(window);
    platform::QueuedMessage message;
    while (platform::getMessage(message)) platform::dispatchMessage(message);
    state.canceled = nullptr;
    return state.result;
}

std::intptr_t keypressWindowProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
    using platform::WindowMessage;
    switch (message) {
        case WindowMessage::create:
            createControls(window);
            break;
        case WindowMessage::paint:
            paint(window);
            return 0;
        case WindowMessage::keyDown:
        case WindowMessage::sysKeyDown:
            if (wParam == platform::virtualKeyF1) platform::destroyWindow(window);
            platform::setWindowText(state.messageField, getLocalizedString("Key Pressed"));
            showKeyCodes(wParam, lParam);
            state.keySeen = true;
            break;
        case WindowMessage::keyUp:
        case WindowMessage::sysKeyUp:
            platform::setWindowText(state.messageField, getLocalizedString("Key Released"));
            showKeyCodes(wParam, lParam);
            break;
        case WindowMessage::command:
            if (wParam == keypressPassButton) {
                state.result = 1;
                if (state.keySeen) platform::destroyWindow(window);
            } else if (wParam == keypressFailButton) {
                state.result = 0;
                platform::destroyWindow(window);
            }
            break;
        case WindowMessage::killFocus:
            sendEscapeToFocusTaker();
            break;
        case WindowMessage::timer:
            if (wParam == cancelTimer && state.canceled && state.canceled()) platform::destroyWindow(window);
            break;
        case WindowMessage::close:
            platform::destroyWindow(window);
            break;
        case WindowMessage::destroy:
            platform::postQuitMessage(0);
            break;
        default:
            break;
    }
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}
