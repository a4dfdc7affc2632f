#include "tc/storage/tests/enclosures/backplanetests.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/backplanes/alarmpage.h"
#include "tc/storage/backplanes/backplane.h"

namespace {

[[noreturn]] void fail(const std::string& caption, const std::string& text = "") { throw ZunError(caption, text, ""); }

Backplane& backplaneOf(const Test& test) {
  auto* backplane = test.GetDeviceAs<Backplane>();
  if (!backplane) fail("Backplane or Controller not supported");
  return *backplane;
}

// Characters 5 to 8 (fewer, or none, in a shorter text).
std::string assemblyPart(const std::string& serial) { return serial.size() > 4 ? serial.substr(4, 4) : std::string(); }

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

LEDTest::LEDTest(const std::string& name, Device* device) : Test(name, device) {
  caption = getLocalizedString("LED test");
  description = getLocalizedString("Verifies the LEDs of the SCSI disks");
  interactive = true;
  singleThread = true;
  fieldTest = true;
}

void LEDTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool LEDTest::DoRun(XmlObject&) {
  Backplane& backplane = backplaneOf(*this);
  cRandomNumber random(-1);
  const std::uint32_t expected = random.NextInRange(1);
  backplane.NoteLitLeds();
  if (expected == 0)
    backplane.SetAllSlotLedsBlinking();
  else
    backplane.SetAllSlotLedsOn();
  std::fprintf(stderr, "Is this backplane one of the Selvaric two-bay or four-bay models? ==== > %s\n",
               backplane.GetModel().c_str());
  const int answer = PromptForNumber(getLocalizedString("Are the LEDs On Installed Drives Blinking or On Solid?"),
                                     {getLocalizedString("Drive LEDs Blinking"), getLocalizedString("Drive LEDs Solid On"),
                                      getLocalizedString("Fail -- LEDs are wrong!")},
                                     "button", "500", "200", "");
  backplane.SetAllSlotLedsOff();
  backplane.DropLitLeds();
  // A cancel answers the question with nothing, which reads as "blinking": no pattern was named.
  if (IsCanceled()) fail("Test cancelled by user");
  if (answer == 2) fail("Cancel");
  if (answer != static_cast<int>(expected)) fail("LED test failed");
  return true;
}

AlarmPageTest::AlarmPageTest(const std::string& name, Device* device) : Test(name, device) {
  caption = getLocalizedString("Alarm Page Test");
  description = getLocalizedString("Verify the Alarm Page");
  singleThread = true;
  fieldTest = true;
}

void AlarmPageTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool AlarmPageTest::DoRun(XmlObject&) {
  switch (backplaneOf(*this).GetAlarmStatus()) {
    case AlarmPage::overTemperature: fail("Over Temperature condition was detected");
    case AlarmPage::fanFailure: fail("Fan Failure condition was detected");
    case AlarmPage::sidePanelOpen: fail("Chassis side panel is not installed properly");
    case AlarmPage::redundantSupplyFault: fail("Redundant Power supply is missing or is reporting a fault");
    case Backplane::alarmUnreadable: fail("Failed to Read Alarm Page");
    default: return true;
  }
}

ChassisSerialNumberTest::ChassisSerialNumberTest(const std::string& name, Device* device) : Test(name, device) {
  caption = getLocalizedString("Chassis Serial Number Process");
  description = getLocalizedString("Write and Verify Chassis Serial Number");
  interactive = true;
  singleThread = true;
  fieldTest = true;
}

void ChassisSerialNumberTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ChassisSerialNumberTest::ToXml() {
  XmlObject element(Test::ToXml());
  XmlObject options(std::string("<parameter name='chassisSerNumOptions' Default='Write and Verify'/>"));
  options.setAttribute("type", "ENUM");
  options.setStringAttribute("caption", getLocalizedString("Options"));
  options.setStringAttribute("description", getLocalizedString("Write and Verify or just Verify Chassis Serial Number"));
  options.addChild(makeTextItem("WriteAndVerify", "Write and Verify", "Write and Verify Serial Number"));
  options.addChild(makeTextItem("Verify", "Verify", "Verify Serial Number"));
  options.addChild(makeTextItem("NoPrompt", "No Prompt", "Run the test without prompting the user"));
  element.addChild(options);
  const struct {
    const char *name, *caption, *description, *type, *min, *max, *defaultValue;
  } parameters[] = {
      {"snDigits", "Number of digits", "Specify number of digits for the serial number", "int", "10", "12", "10"},
      {"VerifyAssemblyCode", "Verify Assembly Code",
       "Toggles control of Serial Number Assembly Code Check - 1 to verify, 0 to ignore", "bool", "0", "1", "0"},
      {"InternalAssemblyCode", "Serial Number Assembly Code Check",
       "4 digit assembly code to find at ZZZZ in 12 digit serial number xxxxZZZZxxxx", "string", "", "", "ZZZZ"},
  };
  for (const auto& p : parameters) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", p.name);
    parameter.setStringAttribute("caption", getLocalizedString(p.caption));
    parameter.setStringAttribute("description", getLocalizedString(p.description));
    parameter.setAttribute("type", p.type);
    parameter.setAttribute("min", p.min);
    parameter.setAttribute("max", p.max);
    parameter.setAttribute("defaultValue", p.defaultValue);
    element.addChild(parameter);
  }
  for (XmlObject* parameter : element.findChildren("parameter"))
    if (parameter->getAttribute("name") == "retries") parameter->setAttribute("defaultValue", "0");
  return element.toString();
}

bool ChassisSerialNumberTest::DoRun(XmlObject& command) {
  const std::string digitsText = command.getAttribute("snDigits", "10");
  const std::size_t digits = !digitsText.empty() && std::isdigit(static_cast<unsigned char>(digitsText[0]))
                                 ? std::strtoul(digitsText.c_str(), nullptr, 10)
                                 : 10;
  const std::string assemblyCodes = trimmed(command.getAttribute("InternalAssemblyCode", ""));
  Backplane& backplane = backplaneOf(*this);
  // Read once, trimmed: the same choice decides the prompt and the action.
  const std::string option = trimmed(command.getAttribute("chassisSerNumOptions", ""));
  std::string serial;
  if (option != "No Prompt") {
    serial = Prompt(getLocalizedString("Please Enter Chassis Serial Number?"), {}, "text", "500", "200", "");
    // A cancel answers with an empty text, which is no serial number to check or write.
    if (IsCanceled()) fail("Test cancelled by user");
    std::fprintf(stderr, "%s\n", serial.c_str());
    if (serial == "cancel") fail("Cancel");
    if (serial.size() != digits)
      fail("Invalid Serial Number", formatString("%d Digit Serial Number Size Returned as : %d bytes long",
                                                 static_cast<int>(digits), static_cast<int>(serial.size())));
    if (std::strtol(command.getAttribute("VerifyAssemblyCode", "").c_str(), nullptr, 10) != 0) {
      const std::string code = assemblyPart(serial);
      bool found = false;
      // Only a whole code matches: a short or empty piece never does.
      if (assemblyCodes.size() >= 4 && code.size() == 4)
        for (std::size_t at = 0; at <= assemblyCodes.size() && !found; at += 5)
          found = assemblyCodes.compare(at, 4, code) == 0 && at + 4 <= assemblyCodes.size();
      if (!found) {
        const std::string text = formatString(
            "Assembly code %s was not found in Serial number %s at proper place ZZZZ in xxxxZZZZxxxx",
            assemblyCodes.c_str(), serial.c_str());
        debugPrint("%s\n", text.c_str());
        fail("Proper Assembly Code not found in Serial Number", text);
      }
      debugPrint("ZZZZ in Serial number xxxxZZZZxxxx matches assembly code to check\n");
    }
  }
  int status = 0;
  if (option == "Write and Verify") {
    status = backplane.WriteChassisSerialNumber(serial);
  } else if (option == "Verify") {
    status = backplane.VerifyChassisSerialNumber(serial);
  } else {
    std::string stored;
    const std::uint8_t read = backplane.ReadChassisSerialNumber(stored);
    if (read != 0)
      fail("Failed to verify chassis serial number",
           formatString("Failed to read chassis serial number, status = %d", int{read}));
    const std::string actual = assemblyPart(stored);
    if (actual != assemblyCodes.substr(0, 4))
      fail("Failed to verify chassis serial number",
           formatString("Config code mismatch -- actual=%s, expected=%s", actual.c_str(), assemblyCodes.c_str()));
  }
  if (status == 0) return true;
  if (status == -2) fail("Failed to verify chassis serial number");
  fail("Failed to write chassis serial number");
}

ZUN_REGISTER_PERSISTENT(LEDTest);
ZUN_REGISTER_PERSISTENT(AlarmPageTest);
ZUN_REGISTER_PERSISTENT(ChassisSerialNumberTest);
