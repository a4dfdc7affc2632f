/*
 * Shows the full-screen frame with its two targets and runs a message loop until the operator is
 * done, cancels or runs out of time. The window procedures and the runner share one state object:
 * the frame's create message fills in the targets, the targets count presses, and the frame's
 * timer reads the outcome and destroys the window. Destroying it posts the quit message that ends
 * the loop, after which the runner turns the flags into a result. Because of that single state,
 * only one window can run at a time.
 */
#include "tc/mouse/pointer/pointerwindow.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "common/text/translator.h"
#include "platform/os/clock.h"

namespace {

constexpr unsigned idlePicture = 801, leftPressedPicture = 800, rightPressedPicture = 802;
// The tick that finds the count already at 60 closes the window. The count reaches 60 on the 60th
// tick, so closing falls on the 61st, about 30.5 s at 500 ms each.
constexpr int tickLimit = 60;

struct PointerWindowState {
    int leftPresses = 0, rightPresses = 0;
    bool leftDone = false, rightDone = false;
    platform::WindowHandle targets[2] = {0, 0};
    unsigned currentPicture = idlePicture;
    int timerTicks = 0;
    platform::ModuleHandle module = 0;
    std::function<bool()> canceled;
};
PointerWindowState state;

bool wideScreen() { return platform::primaryScreenSize().width >= 1024; }

void drawPicture(platform::WindowHandle window, unsigned id) {
    platform::Bitmap bitmap;
    // A picture that does not load is simply not drawn; the test goes on without it.
    if (platform::loadBitmap(state.module, id, bitmap)) platform::drawBitmap(window, bitmap, 0, 0);
}

void paintTarget(platform::WindowHandle window) {
    int x = 0, y = 0, width = 0, height = 0;
    platform::windowPlace(window, x, y, width, height);
    // A press flashes the pressed-button picture for 100 ms.
    drawPicture(window, state.currentPicture);
    // The wait happens inside message handling, so presses and timer ticks that arrive meanwhile
    // are handled only afterwards.
    platform::sleepMs(100);
    drawPicture(window, idlePicture);
    const int screenWidth = platform::primaryScreenSize().width;
    // The label's distance from the bottom edge, in text heights. On a 1024 wide screen a target
    // 153 high with a text height of 16 has its label at 153 - 4 * 16 = 89.
    const int lines = screenWidth >= 1024 ? 4 : screenWidth >= 800 ? 5 : 3;
    const std::string label = window == state.targets[0] ? "Click Left Button" : "Click Right Button";
    platform::drawWindowText(window, 0, height - lines * platform::dialogBaseUnits().height,
                             getLocalizedString(label.c_str()));
}

}  // namespace

int runPointerWindow(std::function<bool()> canceled) {
    // Clears the presses, flags and ticks of an earlier run. It has to come before the callback
    // and module are stored, as it would wipe them too.
    state = PointerWindowState();
    // Seen at the next tick, so a cancel ends the window well inside the host's wait.
    state.canceled = std::move(canceled);
    state.module = platform::moduleHandle("pointerbench.dll");
    platform::registerWindowClass("MousePointerTestData", pointerFrameProc);
    // Needed before the frame is created, because the frame's create message already makes
    // children of this class.
    platform::registerWindowClass("mousepointerchild", pointerTargetProc);
    const platform::ScreenSize screen = platform::primaryScreenSize();
    const platform::WindowHandle frame = platform::createWindow("MousePointerTestData", "MousePointerTestData", 0, 0, 0, 0);
    if (!frame || !state.targets[0] || !state.targets[1]) {
        if (frame) platform::destroyWindow(frame);
        // Destroying the frame has posted a quit message. It is taken out here, since one left
        // behind would end the next window's loop at once.
        platform::QueuedMessage quit;
        while (platform::quitPosted()) platform::getMessage(quit);
        return pointerLeftNotDone;
    }
    // The frame was created with no size; this move brings the size message that places both
    // targets.
    platform::moveWindow(frame, 0, 0, screen.width, screen.height);
    platform::showWindow(frame, true);
    platform::updateWindow(frame);
    platform::setFocus(platform::findWindow("MousePointerTestData"));
    platform::QueuedMessage message;
    while (platform::getMessage(message)) platform::dispatchMessage(message);
    // Lets go of the caller's callback, which may refer to objects that do not outlive the run.
    state.canceled = nullptr;
    if (state.leftDone && state.rightDone) return pointerBothDone;
    // An unfinished left target takes precedence, so a run without a single press also counts as a
    // left failure.
    return state.leftDone ? pointerRightNotDone : pointerLeftNotDone;
}

std::intptr_t pointerFrameProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
    using platform::WindowMessage;
    switch (message) {
        case WindowMessage::create:
            state.targets[0] = platform::createChildWindow(window, "mousepointerchild", "", 0, 0, 0, 0, 0);
            state.targets[1] = platform::createChildWindow(window, "mousepointerchild", "", 0, 0, 0, 0, 0);
            platform::setTimer(window, 0, 500);
            return 0;
        case WindowMessage::size: {
            const int width = platform::parameterX(lParam), height = platform::parameterY(lParam);
            const int n = wideScreen() ? 5 : 3;
            // On an 800 x 600 screen n is 3, so each target is 266 x 200, the second placed at
            // 534,400 to touch the lower right corner.
            const int w = width / n, h = height / n;
            platform::moveWindow(state.targets[0], 30, 0, w, h);
            platform::moveWindow(state.targets[1], width - w, height - h, w, h);
            platform::invalidateWindow(state.targets[0]);
            platform::invalidateWindow(state.targets[1]);
            return 0;
        }
        case WindowMessage::paint: {
            int x = 0, y = 0, width = 0, height = 0;
            platform::windowPlace(window, x, y, width, height);
            platform::drawWindowText(window, width / 2, height / 2,
                                     getLocalizedString("Move the cursor to each mouse and click the designated button. "
                                                        "Press OK to begin testing."));
            return 0;
        }
        case WindowMessage::timer:
            if ((state.leftDone && state.rightDone) || (state.canceled && state.canceled())) {
                platform::destroyWindow(window);
            } else if (state.timerTicks == tickLimit) {
                platform::destroyWindow(window);
            } else {
                ++state.timerTicks;
            }
            return 0;
        case WindowMessage::destroy:
            platform::postQuitMessage(0);
            return 0;
        default:
            return platform::defaultWindowProcedure(window, message, wParam, lParam);
    }
}

std::intptr_t pointerTargetProc(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    using platform::WindowMessage;
    switch (message) {
        case WindowMessage::create:
            return 0;
        case WindowMessage::paint:
            paintTarget(window);
            return 0;
        case WindowMessage::leftButtonDown:
            if (window == state.targets[0]) {
                state.currentPicture = leftPressedPicture;
                // Only the count matters, not the time between presses or their order across
                // targets. Presses after the second change nothing in the result.
                if (++state.leftPresses >= 2) state.leftDone = true;
                platform::invalidateWindow(window);
            }
            break;
        case WindowMessage::rightButtonDown:
            if (window == state.targets[1]) {
                state.currentPicture = rightPressedPicture;
                if (++state.rightPresses >= 2) state.rightDone = true;
                platform::invalidateWindow(window);
            }
            break;
        default:
            break;
    }
    // Counted presses come through here as well, so the default handling still sees them.
    return platform::defaultWindowProcedure(window, message, wParam, lParam);
}
