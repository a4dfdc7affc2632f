/*
 * Switches and reads a server's unit-identification light, and runs an operator test and a blink
 * test on it. Initialize turns the apparatus settings into ports, masks and flags, and DoID then
 * offers the tests that fit them. Status and blink bits are reached by port reads and writes, the
 * light itself through SetUidLight. UidTest::DoRun notes the light it found in a file, lets the
 * device's flags pick one of four question procedures, and restores the light after a failure or
 * cancel. That file survives a killed host, so the run and the identification share its name and
 * text.
 */
#include "tc/sysman/leds/uid.h"

#include <exception>
#include <stdexcept>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/messageformatter.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthrequests.h"
#include "vm/ipmi/ipmi.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(UidDevice);
ZUN_REGISTER_PERSISTENT(UidTest);
ZUN_REGISTER_PERSISTENT(UidBlinkTest);

namespace {

// The caption for a wrong answer, an unreadable status during a procedure and a blink request that
// did not end as asked; the debug lines tell these apart.
constexpr const char* unchanged = "UID state unchanged";
constexpr const char* ioctlFailure = "Health driver ioctl failure (IIC)";
constexpr std::uint8_t uidLed = 1;

// A bit number of an 8-bit byte; a larger one would give an empty mask, whose light always reads on.
std::uint8_t bitMask(std::int32_t bit) {
  // Bit 5 gives 20h, while bit 8 would give 100h, which the cast cuts to 0. In Initialize the
  // throw turns blinking off for blinkGetBit and keeps the former statusMask for statusBit.
  if (bit < 0 || bit > 7) throw std::out_of_range(formatString("bit %d is beyond the byte", bit));
  return static_cast<std::uint8_t>(1u << bit);
}

// An I/O location of the 16-bit port space; a larger one would be cut to another port.
std::int32_t location(std::int32_t value) {
  // The port calls take the low byte and the FF00h part separately, so 10080h would end up as port
  // 80h.
  if (value < 0 || value > 0xFFFF) throw std::out_of_range(formatString("location %X is beyond FFFF", value));
  return value;
}

// Gives the light time to follow a press or a command before it is read or asked about.
void uidPause() { platform::sleepMs(100); }

}  // namespace

// ---- the device ----

UidDevice::UidDevice(const UidDevice& other)
    : SysManDevice(other),
      statusPort(other.statusPort),
      statusMask(other.statusMask),
      statusInvert(other.statusInvert),
      togglePort(other.togglePort),
      toggleMask(other.toggleMask),
      blinkSetBitInvert(other.blinkSetBitInvert),
      blinkGetBitInvert(other.blinkGetBitInvert),
      gotBack(other.gotBack),
      lightOnly(other.lightOnly),
      backOnly(other.backOnly),
      backFirst(other.backFirst),
      frontOnly(other.frontOnly) {}

// The order of the fields is the stored format, so both branches must change together. The blink
// masks and blinkAvailable are not stored: a device read back has no blinking until Initialize
// runs.
void UidDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  // One list serves both directions, which keeps the five flags in the same order when written and
  // when read.
  bool* flags[] = {&gotBack, &lightOnly, &backOnly, &backFirst, &frontOnly};
  if (storing) {
    optstream& out = stream.output();
    out.writeInt32(statusPort);
    out.writeByte(statusMask);
    out.writeBool(statusInvert);
    out.writeInt32(togglePort);
    out.writeByte(toggleMask);
    // These two zeros hold the places that reading takes into reserved1 and reserved2; whatever
    // was read there is not written again.
    out.writeInt32(0);
    out.writeInt32(0);
    out.writeInt32(blinkSetBitInvert);
    out.writeInt32(blinkGetBitInvert);
    for (bool* flag : flags) out.writeBool(*flag);
  } else {
    iptstream& in = stream.input();
    statusPort = in.readInt32();
    statusMask = in.readByte();
    statusInvert = in.readBool();
    togglePort = in.readInt32();
    toggleMask = in.readByte();
    reserved1 = in.readInt32();
    reserved2 = in.readInt32();
    blinkSetBitInvert = in.readInt32();
    blinkGetBitInvert = in.readInt32();
    for (bool* flag : flags) *flag = in.readBool();
  }
}

void UidDevice::Initialize() {
  debugPrint("UidDevice::Initialize()\n");
  std::string current;
  XmlObject apparatus;
  try {
    if (TamselInterface().checkxmcdriver()) debugPrint("xmc driver found\n");
    const std::string text = GetApparatusXml("uid");
    if (!text.empty()) apparatus.parseXml(text);
    auto hex = [&](const char* key) { return parselong(apparatus.getAttribute(key), 16); };
    // Assumed true and cleared by the first blink key that fails. The keys after the failing one
    // are then not read, and DoID leaves the blink test out.
    blinkAvailable = true;
    try {
      current = "blinkGetBit";
      // Mend: a bit beyond the byte is refused, not an empty mask that always reads blinking.
      blinkGetMask = bitMask(hex("blinkGetBit"));
      current = "blinkSetBit";
      blinkSetMask = static_cast<std::uint8_t>(1u << (hex("blinkSetBit") % 8));
      current = "blinkSetBitInvert";
      // SetBlink only asks whether this is zero, so any nonzero low byte means inverted.
      blinkSetBitInvert = hex("blinkSetBitInvert") & 0xFF;
      current = "blinkGetBitInvert";
      blinkGetBitInvert = hex("blinkGetBitInvert") & 0xFF;
    } catch (const std::exception&) {
      blinkAvailable = false;
    }
    current.clear();
    SetCaption(apparatus.getAttribute("type"));
    SetDescription(apparatus.getAttribute("desc"));
    // Each key has its own try, so a bad statusPort does not keep statusBit from being read. The
    // value is checked before the assignment, so a throw leaves the member untouched.
    auto guarded = [&](const char* failure, auto&& read) {
      try {
        read();
      } catch (const std::exception&) {
        debugPrint("%s", failure);
      }
    };
    // Mend: a location beyond the port space and a bit beyond the byte are refused as invalid.
    guarded("no statusPort \n", [&] { statusPort = location(hex("statusPort")); });
    guarded("no statusBit\n", [&] { statusMask = bitMask(hex("statusBit")); });
    // Only an empty text or "0" means not inverted; any other text, even "false", means inverted.
    guarded("no statusInverted\n", [&] {
      const std::string text = apparatus.getAttribute("statusInvert");
      statusInvert = !text.empty() && text != "0";
    });
    guarded("no togglePort\n", [&] { togglePort = location(hex("togglePort")); });
    guarded("no toggleBit\n", [&] { toggleMask = static_cast<std::uint8_t>(1u << (hex("toggleBit") % 32)); });
    // These two are true unless the text is exactly "0", the three below false unless it is
    // exactly "1". An empty lightOnly therefore counts as true, and since DoRun asks for that flag
    // first, it selects the light-only procedure.
    gotBack = apparatus.getAttribute("gotBack") != "0";
    lightOnly = apparatus.getAttribute("lightOnly") != "0";
    backOnly = apparatus.getAttribute("backOnly") == "1";
    backFirst = apparatus.getAttribute("backFirst") == "1";
    frontOnly = apparatus.getAttribute("frontOnly") == "1";
  } catch (const std::exception& error) {
    if (current.empty()) {
      debugPrint("UID device 1\n");
      const std::string args[] = {error.what()};
      throw ZunError(MessageFormatter("internal error ({0})").format(args, 1), "", "");
    }
    debugPrint("UID device 2\n");
    const std::string args[] = {current, apparatus.getAttribute("name", "Uid"), error.what()};
    throw ZunError(MessageFormatter("invalid {0} for UidDevice {1} ({2})").format(args, 3), "", "");
  }
  debugPrint("gotBack = %d lightOnly = %d backFirst = %d\n", gotBack, lightOnly, backFirst);
}

namespace {

// The light a UID run found waits in the write directory for the run: a host killed at a question with
// the light on leaves it on, and the next run, or the device's next identification, takes the kept state
// for the one found.
std::string keptLightFile(const std::string& device) { return keptStateFile("boardbench.uid.", device); }

// The kept light; false without a whole note.
bool keptLight(const std::string& file, bool& on) {
  // The line end is part of the note: "on" without it counts as a write cut short and is refused.
  // On false, the caller's value stays as it was, which DoRun relies on to keep the light it has
  // just read.
  std::string left;
  if (!readKeptState(file, left) || (left != "on\n" && left != "off\n")) return false;
  on = left == "on\n";
  return true;
}

}  // namespace

// Removes the note only once the light is back or the note proves unreadable. Any other way out
// leaves the file for the next identification or run to try again.
void UidDevice::PutBackLightLeftByKilledRun() {
  const std::string file = keptLightFile(GetName());
  // The usual case: with no note, neither the hold nor the light is touched.
  if (file.empty() || !platform::fileExists(file)) return;
  DeviceHold hold;
  // The hold comes before the note is read, because a live run keeps its own note under the same
  // name; removing that one would lose the light it found.
  if (!TakeDeviceUnits(hold, {this})) return;
  bool found = false;
  try {
    // A note that is no state tells nothing to put back.
    if (keptLight(file, found) && !SetUidLight(found)) return;
  } catch (const ZunError& error) {
    debugPrint("UidDevice: the light a killed run left was not put back: %s\n", error.caption.c_str());
    return;
  } catch (const std::exception& error) {
    debugPrint("UidDevice: the light a killed run left was not put back: %s\n", error.what());
    return;
  }
  platform::removeFile(file);
}

void UidDevice::DoID(XmlObject& element, bool catalogOnly) {
  // A catalog listing only describes the device, so it must not switch a light.
  if (!catalogOnly) PutBackLightLeftByKilledRun();
  element.setStringAttribute("caption", getLocalizedString("UID"));
  element.setStringAttribute("description", getLocalizedString("Unit ID light"));
  AddTestWithXml(new UidTest(this), element);
  // Initialize must have run before this, as blinkAvailable starts false.
  if (blinkAvailable) AddTestWithXml(new UidBlinkTest(this), element);
}

bool UidDevice::GetUidState() {
  // Mend: without a status bit the light cannot be read; it does not read as on.
  if (statusMask == 0) throw ZunError("UID status bit not configured", "", "");
  TamselInterface channel;
  // The port goes over in two parts with the high one left in place: 1234h is passed as 34h and
  // 1200h.
  const std::uint8_t b = channel.InPortByte(statusPort & 0xFF, statusPort & 0xFF00);
  // With mask 04h, a byte of 24h reads as set and 21h as clear; statusInvert then swaps the two
  // meanings.
  const bool set = (b & statusMask) == statusMask;
  return statusInvert ? !set : set;
}

// False means that the fallback request failed as well. Only the back-only procedure, the put-back
// code and the blink test look at the result; the other procedures rely on the status bit and the
// operator's answers.
bool UidDevice::SetUidLight(bool on) {
  IpmiController controller;
  if (setLedThroughIpmiDriver(controller, uidLed, on ? 1 : 0)) return true;
  return dvmSetUidState(on);
}

bool UidDevice::SetBlink(bool on) {
  try {
    TamselInterface channel;
    // The port is read first so that its other bits are written back unchanged.
    const std::uint8_t r = channel.InStatusPortByte(togglePort & 0xFF, togglePort & 0xFF00);
    std::uint8_t v = static_cast<std::uint8_t>(r & ~blinkSetMask);
    // The bit is set when exactly one of "on" and "inverted" holds. With A5h read and mask 04h,
    // the clearing gives A1h; blinking on without inversion writes A5h, blinking off writes A1h.
    if (on != (blinkSetBitInvert != 0)) v = static_cast<std::uint8_t>(v | blinkSetMask);
    channel.OutPortByte(togglePort & 0xFF, togglePort & 0xFF00, v);
    // The result is read from the status port, not from the byte just written, so it shows what
    // the hardware reports. After a request to stop, false is therefore the good result.
    const std::uint8_t s = channel.InPortByte(statusPort & 0xFF, statusPort & 0xFF00);
    const bool blinking = (s & blinkGetMask) == blinkGetMask;
    return blinkGetBitInvert != 0 ? !blinking : blinking;
  } catch (const ZunError&) {
    // Replaces the port error's own text by one caption for a failed read or write.
    throw ZunError(ioctlFailure, "", "");
  }
}

// ---- the UID test ----

namespace {
// A run canceled at a question gets an empty answer, which reads as the first button: the procedure stops
// there, before it switches the light on an answer nobody gave.
struct CanceledAtQuestion {};

// The prompt is an argument of this call, so it has already been answered when the cancel is
// checked. The throw skips the rest of the procedure and lands in DoRun, which restores the light.
int answered(const Test& test, int answer) {
  if (test.IsCanceled()) throw CanceledAtQuestion{};
  return answer;
}
}  // namespace

UidTest::UidTest(Device* device) : SysManTest("UIDTest", device) {
  caption = getLocalizedString("UID Test");
  description = getLocalizedString("This tests confirms that the UID light(s) work");
  setFlags();
}

void UidTest::setFlags() {
  interactive = complete = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = fieldTest = false;
}

void UidTest::SetParameters() {
  // Only the front procedure reads this choice; there it drops the questions about the back light.
  pretestchoice.Init("pretestchoice", getLocalizedString("Pretest choice"),
                     getLocalizedString("This option is to perform limited test functionality"), false);
  AddParameter(&pretestchoice);
}

void UidTest::done(const char* text) {
  // There is a single button, so the answer carries nothing; only a cancel matters.
  answered(*this, PromptForNumber(getLocalizedString(text), {getLocalizedString("Done")}, "button", "500", "200", ""));
}

bool UidTest::yes(const char* question, const char* first, const char* second) {
  // Button index 0 is agreement, so the agreeing text must be passed first.
  return answered(*this, PromptButtons(getLocalizedString(question), getLocalizedString(first),
                                       getLocalizedString(second))) == 0;
}

bool UidTest::lightOn(UidDevice& device) {
  try {
    // Used for the reads that decide a verdict. A status error becomes a failed test here, while
    // DoRun's first read swallows it.
    return device.GetUidState();
  } catch (const ZunError& error) {
    throw ZunError(unchanged, "UID status failed: " + error.caption, "");
  }
}

namespace {
[[noreturn]] void fail(const char* line) {
  // Each step passes its own line, which is what tells in the debug output where the run stopped.
  debugPrint("%s", line);
  throw ZunError(unchanged, "", "");
}
}  // namespace

bool UidTest::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<UidDevice>();
  if (!device) return false;
  // A try that fails or is canceled puts the light back as it was found: the procedures switch it on
  // themselves, and the operator's presses do too. Unreadable, it was found off.
  bool found = false;
  try {
    found = device->GetUidState();
  } catch (const ZunError&) {
  } catch (const std::exception&) {
  }
  // The kept state, rather than the light a killed run left, is the one found: a failed or canceled try
  // would put that light back for good.
  struct Kept {
    // An empty name means that there is no note to remove.
    std::string file;
    bool backFailed = false;
    // Runs after the catch blocks below, since the object is declared outside their try. By then
    // backFailed is settled: a light that could not be restored keeps its note, and a passed run
    // removes it.
    ~Kept() {
      if (!file.empty() && !backFailed) platform::removeFile(file);
    }
  } kept{keptLightFile(device->GetName())};
  // The old note must be read before keepState writes over it. If it says on while the light reads
  // off, found becomes true, is written again, and a failed try lights it.
  if (keptLight(kept.file, found)) debugPrint("UidTest: taking the light a killed run found, %s\n", found ? "on" : "off");
  // A failed write does not stop the test; only the recovery after a killed host is lost.
  if (!kept.file.empty() && !keepState(kept.file, found ? "on\n" : "off\n"))
    debugPrint("UidTest: the light found could not be kept in %s\n", kept.file.c_str());
  // Catches the errors of switching, so that the failure which ended the procedure is the one
  // reported.
  auto putBack = [&] {
    try {
      if (!device->SetUidLight(found)) kept.backFailed = true;
    } catch (const ZunError&) {
      kept.backFailed = true;
      debugPrint("UidTest: the light could not be put back\n");
    } catch (const std::exception&) {
      kept.backFailed = true;
      debugPrint("UidTest: the light could not be put back\n");
    }
  };
  try {
    // The order decides when several flags are set: light-only wins over back-only, and that over
    // back-first. The front procedure is for devices with none of them.
    if (device->IsLightOnly()) return RunLightOnlyProcedure(*device);
    if (device->IsBackOnly()) return RunBackOnlyProcedure(*device);
    if (device->IsBackFirst()) return RunBackFirstProcedure(*device);
    return RunFrontProcedure(*device);
  } catch (const CanceledAtQuestion&) {
    putBack();
    // A cancel ends as a plain false, with no error that would blame the light.
    return false;
  } catch (...) {
    putBack();
    throw;
  }
}

bool UidTest::RunFrontProcedure(UidDevice& device) {
  const bool pretest = pretestchoice.GetValue();
  // Starting from off, the press must turn the light on; the status read after it then proves the
  // button, and the question proves the LEDs.
  device.SetUidLight(false);
  done("Press the front UID button");
  debugPrint("UID front prompt 1\n");
  uidPause();
  if (!lightOn(device)) fail("UID front prompt failed\n");
  uidPause();
  // A pretest is treated like a server with only a front light: one press, one question, and the
  // back part is skipped.
  const bool frontOnly = device.IsFrontOnly() || pretest;
  const bool blue = yes(frontOnly ? "Is the front UID LED BLUE?" : "Are front and back UID LEDs BLUE?");
  debugPrint("UID front or front/back UID prompt\n");
  if (!blue) fail("UID front or front/back UID prompt failed\n");
  uidPause();
  if (!frontOnly) {
    if (device.HasBack()) {
      done("Press the back UID button");
      debugPrint("UID Press Back prompt\n");
      uidPause();
      // The second press toggles the light off again, so a light still on means that the back
      // button did not work.
      if (lightOn(device)) fail("UID Press Back failed\n");
      uidPause();
      const bool off = yes("Are front and back UID LEDs OFF?");
      debugPrint("UID front and back UID LED OFF prompt\n");
      if (!off) fail("UID front and back UID LED OFF failed \n");
    } else {
      // Without a back button the light is switched at random, so the operator has to look. An r
      // of 0 lights it and expects ON, index 0; any other r leaves it off and expects OFF, index
      // 1.
      cRandomNumber random(-1);
      const std::uint32_t r = random.NextInRange(2);
      device.SetUidLight(r == 0);
      uidPause();
      const int answer = answered(*this, PromptButtons(getLocalizedString("Is Back UID light ON or OFF?"),
                                                       getLocalizedString("ON"), getLocalizedString("OFF")));
      if (answer != (r == 0 ? 0 : 1)) fail("UID test 3\n");
      uidPause();
    }
  }
  // A passed run ends with the light off, also when it was found on.
  device.SetUidLight(false);
  return true;
}

// The back button turns the light on and the front one turns it off, so both are proven in one
// round. The last press has already left the light off, and no closing command follows.
bool UidTest::RunBackFirstProcedure(UidDevice& device) {
  device.SetUidLight(false);
  done("Press the back UID button");
  debugPrint("Step 1: Press the back UID buttons prompt\n");
  if (!lightOn(device)) fail("Press all the back UID buttons prompt failed\n");
  const bool blue = yes("Are front and back UID LEDs BLUE?");
  debugPrint("Step 2: Front and back UID LEDs BLUE prompt\n");
  if (!blue) fail("Front and back UID LEDs BLUE prompt failed\n");
  done("Press the front UID button");
  debugPrint("Step 3: Press the front UID button prompt\n");
  if (lightOn(device)) fail("Press the front UID button failed\n");
  const bool off = yes("Are front and back UID LEDs OFF?");
  debugPrint("Step 4: Front and back UID LEDs OFF prompt\n");
  if (!off) fail("UID front and back UID LED OFF failed \n");
  return true;
}

// No button is pressed: the light is shown twice and the operator names its state each time.
bool UidTest::RunLightOnlyProcedure(UidDevice& device) {
  cRandomNumber random(-1);
  device.SetUidLight(false);
  uidPause();
  std::uint32_t r = random.NextInRange(2);
  debugPrint("random = %x\n", r);
  // r 1 shows the light on; 0 and 2 leave it off (r becomes 0): the answer's index is r.
  auto show = [&] {
    // The caller has just switched the light off, so the other branch only has to bring r to the
    // index of OFF.
    if (r == 1)
      device.SetUidLight(true);
    else
      r = 0;
    uidPause();
  };
  auto ask = [&](const char* question, bool second) {
    // OFF is the first button here, the reverse of the front procedure, so that index 0 matches r
    // 0.
    const int key =
        answered(*this, PromptButtons(getLocalizedString(question), getLocalizedString("OFF"), getLocalizedString("ON")));
    if (second)
      debugPrint("Key 2 = %x random = %x\n", key, r);
    else
      debugPrint("Key 1 = %x random = %x\n", key, r);
    if (key != static_cast<int>(r)) fail("UID test 3\n");
  };
  show();
  ask("Is UID light ON or OFF?", false);
  uidPause();
  device.SetUidLight(false);
  // After a round with the light off, the second is forced on; after a lit one, it is random. A
  // passed run has thus shown the light on at least once, and a dead lamp cannot pass.
  r = r == 1 ? random.NextInRange(2) : 1;
  show();
  ask("Part 2: Is UID light ON or OFF?", true);
  uidPause();
  device.SetUidLight(false);
  return true;
}

bool UidTest::RunBackOnlyProcedure(UidDevice& device) {
  // The later status read is meant to prove the button, so a light that could not first be
  // switched off ends the run.
  if (!device.SetUidLight(false)) {
    debugPrint("Health driver IOCTL failed \n");
    throw ZunError(ioctlFailure, "", "");
  }
  // With no back button there is nothing to press, and switching the light off is the whole test.
  if (!device.HasBack()) return true;
  done("Press the back UID button");
  debugPrint("UID Press Back prompt\n");
  uidPause();
  if (!lightOn(device)) fail("UID Press Back failed\n");
  uidPause();
  if (!yes("Is the back UID LED Blue?", "YES", "NO")) fail("UID Press Back failed\n");
  // Here a command turns the light off, not a second press; the question after it checks the lamp.
  device.SetUidLight(false);
  if (!yes("Is the UID LED OFF?", "YES", "NO")) fail("UID Press Back failed\n");
  return true;
}

// ---- the blink test ----

UidBlinkTest::UidBlinkTest(Device* device) : SysManTest("UIDBlinkTest", device) {
  caption = getLocalizedString("UID Blink Test");
  description = getLocalizedString("This tests confirms that the UID light(s) blink");
  setFlags();
}

void UidBlinkTest::setFlags() {
  // Unlike the UID test, it asks nothing, so interactive is in the false group below.
  complete = singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = fieldTest = false;
}

void UidBlinkTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  // The base part comes first in both directions, then the chosen state.
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeObject(UIDState);
  else
    stream.input().readObject(UIDState);
}

void UidBlinkTest::SetParameters() {
  UIDState.Init("UIDState", getLocalizedString("UID State"), getLocalizedString("Make UID LED blink or turn off"),
                "Blink ON");
  // The first text is the value that DoRun compares, so it stays untranslated; only the label and
  // the description are localized.
  UIDState.AddOption("Blink ON", getLocalizedString("Blinking"), getLocalizedString("make the UID LED Blink"));
  UIDState.AddOption("Blink OFF", getLocalizedString("Off"), getLocalizedString("turn UID LED off"));
  AddParameter(&UIDState);
}

bool UidBlinkTest::DoRun(XmlObject&) {
  const std::string value = UIDState.GetValue();
  auto* device = GetDeviceAs<UidDevice>();
  if (!device) return false;
  bool result = false;
  // Any value other than "Blink ON" takes the turn-off branch.
  if (value == "Blink ON") {
    result = device->SetBlink(true);
  } else {
    // The blink is stopped before the light is switched off. The returned blink state is not the
    // verdict here, as false is what a stopped blink gives; the result of SetUidLight decides.
    device->SetBlink(false);
    result = device->SetUidLight(false);
  }
  if (!result) throw ZunError(unchanged, "", "");
  return true;
}
