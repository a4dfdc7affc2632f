/*
 * Lights the keyboard's lock LEDs and turns the operator's answer into a pass or a thrown
 * ZunError. A run first turns away remote sessions, then opens the device path, notes the LEDs
 * found and lights all three. The superLedTest attribute then picks a yes/no question over steady
 * LEDs or a device choice while they blink. Both paths put the noted LEDs back before looking at
 * the answer, so a failure or a cancel restores them just as a pass does.
 */
#include "tc/keyboard/leds/ledtest.h"

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/run/prompt.h"
#include "tc/keyboard/device/kbdevice.h"
#include "tc/keyboard/leds/kbcontrol.h"
#include "vm/hardware/dvm.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(LEDTest);

bool isRemoteSession() {
    TamselInterface mp;
    return mp.IsRemoteConsoleActive();
}

LEDTest::LEDTest(Device* device)
    : KeyboardTest("ledTest", device, "Full LED Test", "Tests the LEDs on the keyboard", false, true) {}

std::string LEDTest::ToXml() {
    XmlObject entry(Test::ToXml());
    if (!dvmIsFactory()) return entry.toString();
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", "superLedTest");
    parameter.setStringAttribute("caption", getLocalizedString("Super LED Test"));
    parameter.setStringAttribute("description", getLocalizedString("Performs this test as part of Super LED Test"));
    parameter.setAttribute("type", "bool");
    parameter.setAttribute("defaultValue", "0");
    entry.addChild(parameter);
    return entry.toString();
}

bool LEDTest::DoRun(XmlObject& command) {
    if (isRemoteSession()) {
        PromptButtons(getLocalizedString("Testing disabled from a remote connection"), getLocalizedString("OK"));
        throw ZunError("Testing disabled from a remote connection", "", "");
    }
    // A missing attribute counts as "0"; other values than "0" select the blinking run.
    const bool superLed = command.getAttribute("superLedTest", "0") != "0";
    const kbDevice* keyboard = GetDeviceAs<kbDevice>();
    kbControl control(keyboard ? keyboard->devicePath : std::string());
    // Must be made before AllOn, or it would note 7 as the LEDs to put back. Declared after
    // control, it is destroyed first, while the control it refers to still exists.
    kbSavedIndicators saved(control);
    control.AllOn();
    if (superLed) {
        ConcurrentPrompt* selection = StartLedSelectPrompt();
        // One turn is 500 ms off and 500 ms on and ends lit, so an answer can wait about a second
        // before the loop sees it.
        while (selection && !selection->Finished()) {
            sleepMilliseconds(500);
            control.AllOff();
            sleepMilliseconds(500);
            control.AllOn();
        }
        saved.restore();
        // A cancel answers the question with nothing, which reads as the first device, the keyboard.
        if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
        if (GetConcurrentPromptAnswerText(selection) != getLocalizedString("Keyboard"))
            throw ZunError("Keyboard LED", "", "");
        return true;
    }
    const int answer = PromptForNumber(getLocalizedString("Are all keyboard LEDs on or blinking?"),
                                       {getLocalizedString("Yes"), getLocalizedString("No")}, "button", "500", "200", "");
    saved.restore();
    // A cancel answers the question with nothing, which reads as "Yes".
    if (answer == 2 || IsCanceled()) throw ZunError("Test cancelled by user", "", "");
    if (answer != 0) throw ZunError("Keyboard LED", "", "");
    return true;
}
