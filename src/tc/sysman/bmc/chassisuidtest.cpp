#include "tc/sysman/bmc/chassisuidtest.h"

#include <exception>

#include <boost/algorithm/string/predicate.hpp>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"

ZUN_REGISTER_PERSISTENT(ChassisUidTest);

namespace {

constexpr const char* unchanged = "UID state unchanged";

// A translated question with the location word where its "%s" stands.
std::string withWord(std::string text, const std::string& word) {
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, word);
  return text;
}

[[noreturn]] void cancel() { throw ZunError("Cancel", "", ""); }

// The note of a light that is off again goes.
void dropLitNote(const BmcDevice& controller) {
  const std::string note = controller.LitUidNote();
  if (!note.empty()) platform::removeFile(note);
}

// Switches the light off when a procedure ends while it may still be on, whatever ended it. Nothing
// may leave the destructor: a controller that no longer answers throws a ZunError, no std::exception.
// While it may be on, the light waits noted for the controller's next identification, which switches
// off what a host killed at a question left on.
struct LightOff {
  BmcDevice& controller;
  bool lit = false;
  void On() {
    lit = true;
    if (!keepState(controller.LitUidNote(), "on\n")) debugPrint("ChassisUidTest: the lit light could not be noted\n");
  }
  // `done`: the controller took the switch-off.
  void Off(bool done) {
    lit = false;
    if (done) dropLitNote(controller);
  }
  ~LightOff() {
    if (!lit) return;
    try {
      if (controller.SetUid(4)) dropLitNote(controller);
    } catch (...) {
      debugPrint("ChassisUidTest: the light could not be switched off\n");
    }
  }
};

// The light off before a procedure: a controller that refuses it would have the operator judge a light
// nobody switched. Off, a light a killed run noted is put out too.
void switchOffFirst(BmcDevice& controller) {
  if (!controller.SetUid(4)) throw ZunError(unchanged, "the controller refused to switch the UID light off", "");
  dropLitNote(controller);
}

}  // namespace

ChassisUidTest::ChassisUidTest(BmcDevice* device) : SysManTest("ChassisUidTest", device) {
  caption = getLocalizedString("Chassis UID Self Identify Test");
  description = getLocalizedString("Checking Chassis UID Self Identify test results");
  setFlags();
}

void ChassisUidTest::setFlags() {
  interactive = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = false;
}

int ChassisUidTest::CheckCanceled(int index) {
  // A canceled run's empty answer reads as "OK": that is no go-ahead to blink the light.
  if (index == 0 && !IsCanceled()) return 0;
  SetRetries(0);
  cancel();
}

void ChassisUidTest::ReadUidLocations() {
  rearLight = frontLight = true;
  const XmlObject apparatus = IpmiApparatus();
  if (apparatus.isEmpty()) return;
  if (boost::algorithm::iequals(apparatus.getAttribute("rearUID", ""), "No")) rearLight = false;
  if (boost::algorithm::iequals(apparatus.getAttribute("frontUID", ""), "No")) frontLight = false;
}

std::string ChassisUidTest::LocationWord() const {
  if (rearLight && frontLight) return getLocalizedString("rear and front");
  if (rearLight) return getLocalizedString("rear");
  if (frontLight) return getLocalizedString("front");
  return "";
}

bool ChassisUidTest::DoRun(XmlObject&) {
  controller = GetDeviceAs<BmcDevice>();
  bool result = false;
  if (controller) {
    try {
      const double version = parsedouble(controller->GetFirmwareVersion());
      ReadUidLocations();
      result = version >= 3.0 ? AskUidState() : CountUidBlinks();
    } catch (const ZunError& error) {
      debugPrint("ChassisUidTest: %s %s\n", error.caption.c_str(), error.text.c_str());
    } catch (const std::exception& error) {
      debugPrint("ChassisUidTest: %s\n", error.what());
    }
  }
  if (!result) throw ZunError("Chassis UID Self Identify Error", "", "");
  return true;
}

bool ChassisUidTest::AskUidState() {
  const std::string question = withWord(getLocalizedString("What is the status of %s UID LED ?"), LocationWord());
  const OptionList choices = {getLocalizedString("Blinking"), getLocalizedString("Off")};
  switchOffFirst(*controller);
  LightOff off{*controller};
  cRandomNumber random(-1);
  const std::uint32_t r = random.NextInRange(1);
  for (int pass = 0; pass < 2; ++pass) {
    const bool blinks = pass == 0 ? r == 1 : r == 0;
    // The light shows its state before the question is up, so the operator never judges it early.
    if (blinks) {
      off.On();
      // A controller that refuses the indefinite switch-on lights it for its own interval.
      bool on = false;
      try {
        on = controller->SetUid(1);
      } catch (const ZunError&) {
      }
      if (!on) controller->SetUid(2);
    }
    ConcurrentPrompt* prompt =
        StartConcurrentPrompt((pass == 1 ? "Part 2: " : "") + question, choices, "button", "500", "200", "");
    while (!prompt->Finished()) platform::sleepMs(10);
    if (blinks) off.Off(controller->SetUid(4));
    if (prompt->Failed() || prompt->GetAnswer() != (blinks ? 0 : 1)) {
      debugPrint("UID test failed\n");
      throw ZunError(unchanged, "", "");
    }
  }
  return true;
}

bool ChassisUidTest::CountUidBlinks() {
  switchOffFirst(*controller);
  CheckCanceled(PromptButtons(
      withWord(getLocalizedString("Please count the number of times the %s UID LED blinks"), LocationWord()),
      getLocalizedString("OK"), getLocalizedString("Cancel")));
  cRandomNumber random(-1);
  const std::uint32_t n = random.NextInRange(4) + 1;
  {
    LightOff off{*controller};
    // A cancel ends the blinks at once, the light off: the host kills a canceled run within seconds, and
    // the blinks take up to 7 of them.
    const auto canceled = [this] { return IsCanceled(); };
    for (std::uint32_t k = 0; k < n && !IsCanceled(); ++k) {
      off.On();
      controller->SetUid(2);
      platform::sleepMsUnless(700, canceled);
      off.Off(controller->SetUid(4));
      platform::sleepMsUnless(700, canceled);
    }
  }
  if (IsCanceled()) return false;
  const int index = PromptForNumber(getLocalizedString("How many times did the UID light blink ?"),
                                    {"1", "2", "3", "4", "5", getLocalizedString("Cancel")}, "button", "500", "200", "");
  if (index == 5) {
    // As the first prompt's Cancel: no further tries.
    SetRetries(0);
    cancel();
  }
  return static_cast<std::uint32_t>(index + 1) == n;
}
