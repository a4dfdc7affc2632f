// The full keyboard test's catalog entry and run; its window is keyboardwindow.cpp.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/keyboard/device/kbdevice.h"
#include "tc/keyboard/device/keyboardtests.h"
#include "tc/keyboard/leds/kbcontrol.h"
#include "tc/keyboard/windows/keyboardwindow.h"

namespace {

void addParameter(XmlObject& entry, const char* name, const char* caption, const char* type, const char* defaultValue,
                  bool range = false) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", name);
    parameter.setStringAttribute("caption", getLocalizedString(caption));
    parameter.setStringAttribute("description", getLocalizedString(caption));
    if (range) {
        parameter.setAttribute("min", "0");
        parameter.setAttribute("max", "100");
    }
    parameter.setAttribute("type", type);
    parameter.setAttribute("defaultValue", defaultValue);
    entry.addChild(parameter);
}

}  // namespace

std::string KeyboardFullTest::ToXml() {
    XmlObject entry(Test::ToXml());
    addParameter(entry, "retry", "Retry", "int", "1", true);
    addParameter(entry, "fullKeyboardTest", "Full", "bool", "1");
    addParameter(entry, "compactKeyboardTest", "Compact", "bool", "0");
    addParameter(entry, "twowinkeys", "Two Windows Keys", "bool", "0");
    addParameter(entry, "onewinkey", "One Windows Key", "bool", "0");
    addParameter(entry, "zerowinkey", "No Windows Key", "bool", "0");
    addParameter(entry, "programmablekey", "Programmable Key", "bool", "0");
    addParameter(entry, "easyaccesskey", "Easy Access Key", "bool", "0");
    return entry.toString();
}

bool KeyboardFullTest::DoRun(XmlObject& command) {
    // The layout parameters are offered but the picture is always the one full-size layout.
    const std::string retryText = command.getAttribute("retry", "0");
    // strtol saturates where atoi would overflow on a long run of digits.
    const long retry = !retryText.empty() && std::isdigit(static_cast<unsigned char>(retryText[0]))
                           ? std::strtol(retryText.c_str(), nullptr, 10)
                           : 0;
    registerKeyboardWindowClasses();
    const kbDevice* keyboard = GetDeviceAs<kbDevice>();
    kbControl control(keyboard ? keyboard->devicePath : std::string());
    // A failed or cancelled run gives the operator's LEDs back as a passed one does.
    kbSavedIndicators saved(control);
    PromptButtons(getLocalizedString("Please press the buttons displayed on the screen. To finish the test, move the "
                                     "mouse to the 'PASS'/'FAIL' button and click the left mouse button"),
                  getLocalizedString("OK"));
    SetProgress(1, 100);

    keyboardWindow.passClicked = keyboardWindow.failClicked = false;
    loadKeyBitmaps();
    keyboardWindow.labelOffset = chooseLabelOffset(keyboardWindow.bitmaps.screenWidth);
    PromptButtons(getLocalizedString("Click OK to begin the test. You have 2 minutes to complete the test."),
                  getLocalizedString("OK"));
    loadKeyboardLayout(fullKeyboardLayout);
    resetKeyPresses();
    keyboardWindow.ticks = 0;
    control.AllOff();
    runKeyboardWindow();
    if (evaluateKeyboardTest() != 1) throw ZunError("Full Keyboard Test failure", "", "");
    // One pass of the retry count; a count of 0 (or none) is the whole run done, not a division by zero.
    SetProgress(retry > 0 ? static_cast<std::uint32_t>(1 / retry * 100) : 100, 100);
    if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");

    SetProgress(99, 100);
    control.AllOff();
    saved.restore();
    SetProgress(100, 100);
    return true;
}
