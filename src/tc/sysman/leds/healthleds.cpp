/*
 * Lights the health LEDs red, amber or green through two bits of a port register and asks an
 * operator what the panel shows. Identifying a device loads its channel from the apparatus
 * configuration, puts back a colour that a killed run left, and then adds the device's test. A run
 * first notes the colour found, in memory and in a kept file, then lights colours and compares
 * each answer with what it lit. The kept files are named by LED, not by device, so the single-LED
 * tests and the common test share them. A passed run leaves its LEDs green.
 */
#include "tc/sysman/leds/healthleds.h"

#include <exception>
#include <vector>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/messageformatter.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(InternalHealthLedDevice);
ZUN_REGISTER_PERSISTENT(ExternalHealthLedDevice);
ZUN_REGISTER_PERSISTENT(CommonHealthLedDevice);
ZUN_REGISTER_PERSISTENT(InternalHealthLedTest);
ZUN_REGISTER_PERSISTENT(ExternalHealthLedTest);
ZUN_REGISTER_PERSISTENT(CommonHealthLedTest);

namespace {

constexpr const char* internalFailed = "Internal health led test failed";
constexpr const char* externalFailed = "External health led test failed";

// The polarity says which bit level lights the colour: nonzero means a set bit, zero a cleared
// one. In hex, with mask 04, polarity 1 turns 10 into 14 and polarity 0 turns 14 into 10; dark
// does the reverse.
std::uint8_t lit(std::uint8_t value, std::uint8_t mask, std::uint8_t polarity) {
  return static_cast<std::uint8_t>((value & ~mask) | (polarity ? mask : 0));
}
std::uint8_t dark(std::uint8_t value, std::uint8_t mask, std::uint8_t polarity) {
  return static_cast<std::uint8_t>((value & ~mask) | (polarity ? 0 : mask));
}

void setHealthTestFlags(bool& interactive, bool& complete, bool& localOnly, bool& singleThread, bool& requiresMedia,
                        bool& requiresEquipment, bool& requiresWindow, bool& quick, bool& fieldTest) {
  interactive = complete = localOnly = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = fieldTest = false;
}

// An LED change whose channel error becomes the test's failure, the channel's caption as its text.
template <class Change>
void guarded(const char* failure, Change&& change) {
  // Only a ZunError becomes the test's failure; other exceptions pass through unchanged. The
  // throws for a wrong answer stay outside this wrapper, so they carry no channel caption.
  try {
    change();
  } catch (const ZunError& error) {
    throw ZunError(getLocalizedString(failure), error.caption, "");
  }
}

// The three states once each: red when the first draw is 0, amber for 1, green for 2 or 3; the second
// draw's parity orders the other two.
void colourOrder(cRandomNumber& random, std::uint8_t order[3]) {
  // Draws of 1 and 3, for example, start with amber; 3 & 1 is 1, so amber's second pair follows,
  // and order becomes 1, 0, 2: amber, red, green.
  const std::uint32_t first = random.NextInRange(3), second = random.NextInRange(3);
  // Indexed by the starting state's value, so the rows must stay in the enum's order of red,
  // amber, green. Each row holds the two states left over, in both orders.
  static const std::uint8_t rows[3][2][2] = {{{healthLedAmber, healthLedGreen}, {healthLedGreen, healthLedAmber}},
                                             {{healthLedGreen, healthLedRed}, {healthLedRed, healthLedGreen}},
                                             {{healthLedAmber, healthLedRed}, {healthLedRed, healthLedAmber}}};
  const std::uint8_t start = first == 0 ? healthLedRed : first == 1 ? healthLedAmber : healthLedGreen;
  order[0] = start;
  order[1] = rows[start][second & 1][0];
  order[2] = rows[start][second & 1][1];
}

// The three colour questions of a single-LED test; false when the run is canceled at one. A canceled
// question's empty answer reads as the first button, red: judged, it would fail the LED or go on asking.
template <class SetLed, class PutBack>
bool askColours(Test& test, const std::uint8_t order[3], const char* side, const char* failure, bool blue,
                SetLed&& setLed, PutBack&& putBack) {
  static const char* const ordinals[] = {"First", "Second", "Third"};
  for (int k = 0; k < 3; ++k) {
    guarded(failure, [&] { setLed(order[k]); });
    const std::string question = formatString("%s Test: What Color is the %s Health Led?", ordinals[k], side);
    // The buttons stand in the order of the state values, red 0, amber 1, green 2, so the returned
    // index can be compared with order[k] directly. Blue changes only the third label; the
    // expected index stays 2.
    const int index = test.PromptButtons(getLocalizedString(question), getLocalizedString("Red"),
                                         getLocalizedString("Amber"), getLocalizedString(blue ? "Blue" : "Green"), "");
    if (test.IsCanceled()) {
      putBack();
      return false;
    }
    if (index != order[k]) throw ZunError(getLocalizedString(failure), "", "");
  }
  return true;
}

}  // namespace

// ---- the register ----

void HealthLedChannel::Serialize(ptstream& stream, bool storing) {
  // Storing and loading walk the same list, so both keep one byte order. Moving an entry would
  // make data already stored load into the wrong fields.
  std::uint8_t* bytes[] = {&spare, &registerOffset, &redMask, &redPolarity, &amberMask, &amberPolarity};
  if (storing) {
    for (std::uint8_t* byte : bytes) stream.output().writeByte(*byte);
    stream.output().writeInt16(static_cast<std::int16_t>(basePort));
  } else {
    for (std::uint8_t* byte : bytes) *byte = stream.input().readByte();
    stream.input() >> basePort;
  }
}

// Fills the fields one by one as the attributes are read, so a throw part way leaves the earlier
// ones changed. The DoID methods call it before putBackKeptColour, which needs the port and the
// masks.
void HealthLedChannel::Load(Device& device, const std::string& apparatus, const std::string& prefix,
                            const std::string& firstFormat, const std::string& secondFormat) {
  const std::string text = GetApparatusXml(apparatus);
  XmlObject element;
  if (!text.empty()) element.parseXml(text);
  // Names the attribute being read, so the catch can say which one was bad. While it is still
  // empty the error came from type or desc, and the first format is used with the error text
  // alone.
  std::string current;
  try {
    device.SetCaption(element.getAttribute("type"));
    device.SetDescription(element.getAttribute("desc"));
    auto read = [&](const std::string& name) {
      current = name;
      return parselong(element.getAttribute(name), 16);
    };
    registerOffset = static_cast<std::uint8_t>(read("ioPort"));
    // Held in 32 bits so that the range can be tested before the value is narrowed. The
    // out_of_range is caught below while current is still ioBase, so the message names that
    // attribute.
    const std::int32_t base = read("ioBase");
    // Mend: a base beyond the 16-bit port space would be cut to another port; refused.
    if (base < 0 || base > 0xFFFF) throw std::out_of_range(formatString("port %X is beyond FFFF", base));
    basePort = static_cast<std::uint16_t>(base);
    // The attribute is a bit number in hex, and & 7 keeps the shift inside the byte: 3 gives mask
    // 08, while A, which is 10, wraps to 2 and gives 04.
    redMask = static_cast<std::uint8_t>(1u << (read(prefix + "RedLedBit") & 7));
    redPolarity = static_cast<std::uint8_t>(read(prefix + "RedLedBitOn") & 7);
    amberMask = static_cast<std::uint8_t>(1u << (read(prefix + "AmberLedBit") & 7));
    amberPolarity = static_cast<std::uint8_t>(read(prefix + "AmberLedBitOn") & 7);
  } catch (const std::exception& error) {
    if (current.empty()) {
      const std::string args[] = {error.what()};
      throw ZunError(MessageFormatter(firstFormat).format(args, 1), "", "");
    }
    const std::string args[] = {current, element.getAttribute("name", apparatus), error.what()};
    throw ZunError(MessageFormatter(secondFormat).format(args, 3), "", "");
  }
}

// Both colour bits change in one write, so the register never holds a half-made change. In hex,
// with red mask 01 at polarity 1 and amber mask 02 at polarity 0, a register of 00 becomes 03 for
// red, 00 for amber and 02 for green, which is simply both colours dark. A state outside the three
// values writes the register back as read.
void HealthLedChannel::Set(std::uint8_t state) const {
  TamselInterface channel;
  std::uint8_t value = channel.InStatusPortByte(registerOffset, basePort);
  if (state == healthLedRed) {
    value = dark(lit(value, redMask, redPolarity), amberMask, amberPolarity);
  } else if (state == healthLedAmber) {
    value = dark(lit(value, amberMask, amberPolarity), redMask, redPolarity);
  } else if (state == healthLedGreen) {
    value = dark(dark(value, amberMask, amberPolarity), redMask, redPolarity);
  }
  channel.OutPortByte(registerOffset, basePort, value);
}

std::uint8_t HealthLedChannel::ColourBits() const {
  TamselInterface channel;
  return static_cast<std::uint8_t>(channel.InStatusPortByte(registerOffset, basePort) & (redMask | amberMask));
}

// Reads the register again instead of restoring a whole stored byte, so bits outside the two masks
// keep what they hold now. In hex, with masks 01 and 02, a register of F1 and kept bits of 02 give
// F2.
void HealthLedChannel::PutColourBits(std::uint8_t bits) const {
  TamselInterface channel;
  const std::uint8_t colours = static_cast<std::uint8_t>(redMask | amberMask);
  const std::uint8_t value = channel.InStatusPortByte(registerOffset, basePort);
  channel.OutPortByte(registerOffset, basePort, static_cast<std::uint8_t>((value & ~colours) | (bits & colours)));
}

namespace {

// A canceled single-LED test puts its LED back as found; one whose register could not be read is left.
// The colour found waits in the write directory's boardbench.healthled.<led> for the run: a host killed
// at a question leaves the question's colour, and the next run on that LED, the common test's included,
// takes the kept colour for the one found rather than the killed run's, which a cancel would put back
// for good.
class FoundColour {
 public:
  // Must be built before the test lights anything, since it reads the colour to restore. A kept
  // colour overrides the one just read and also makes up for a failed read; with neither, known_
  // stays false and PutBack does nothing.
  FoundColour(const HealthLedChannel& channel, const char* led)
      : channel_(channel), kept_(keptStateFile("boardbench.healthled.", led)) {
    try {
      bits_ = channel.ColourBits();
      known_ = true;
    } catch (const ZunError&) {
    }
    std::vector<std::uint8_t> left;
    if (takeKeptBytes(kept_, 1, left)) {
      debugPrint("health LED test: taking the colour bits %02x a killed run found (read: %02x)\n", unsigned{left[0]},
                 unsigned{bits_});
      bits_ = left[0];
      known_ = true;
    }
    // Written before the first LED change, so a run killed later leaves the colour on disk. If the
    // write fails the run goes on, and only the copy in memory can restore the LED.
    if (known_ && !kept_.empty() && !keepBytes(kept_, {bits_}))
      debugPrint("health LED test: the colour found could not be kept in %s\n", kept_.c_str());
  }
  // Every end but a put-back that failed leaves the LED as the run means to: the kept colour goes.
  ~FoundColour() {
    if (!kept_.empty() && !backFailed_) platform::removeFile(kept_);
  }
  FoundColour(const FoundColour&) = delete;
  FoundColour& operator=(const FoundColour&) = delete;
  // Const because the tests hold the object as const, which is why backFailed_ is mutable. A
  // ZunError is logged and not passed on, so a canceled run still returns normally, and the flag
  // makes the destructor keep the file for a later try.
  void PutBack() const {
    if (!known_) return;
    try {
      channel_.PutColourBits(bits_);
    } catch (const ZunError&) {
      backFailed_ = true;
      debugPrint("health LED test: the LED could not be put back\n");
    }
  }

 private:
  const HealthLedChannel& channel_;
  const std::string kept_;
  std::uint8_t bits_ = 0;
  bool known_ = false;
  mutable bool backFailed_ = false;
};

// The colour a killed run kept goes back at the LED's next identification, unless a live run holds the
// LED; a kept text that is no colour puts back nothing and goes.
void putBackKeptColour(Device& device, const HealthLedChannel& channel, const char* led) {
  const std::string kept = keptStateFile("boardbench.healthled.", led);
  if (kept.empty() || !platform::fileExists(kept)) return;
  DeviceHold hold;
  if (!TakeDeviceUnits(hold, {&device})) return;
  std::vector<std::uint8_t> bits;
  try {
    if (takeKeptBytes(kept, 1, bits)) channel.PutColourBits(bits[0]);
  } catch (const ZunError& error) {
    // Returning from here skips the removal below, so the kept colour stays for the next
    // identification or run to try again.
    debugPrint("health LED: the colour a killed run left was not put back: %s\n", error.caption.c_str());
    return;
  }
  platform::removeFile(kept);
}

}  // namespace

// ---- the devices ----

void InternalHealthLedDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  channel.Serialize(stream, storing);
}

// Load must come before putBackKeptColour, because the kept bits are written through the port and
// masks it reads. If Load throws, this call adds no test. A catalog pass skips both steps but
// still adds the test.
void InternalHealthLedDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("caption", getLocalizedString("Internal Health Led"));
  element.setStringAttribute("description", getLocalizedString("Internal Health Led on front of server"));
  if (TamselInterface().checkxmcdriver()) debugPrint("InternalHealthLedDevice::DoID - xmc driver found\n");
  if (!catalogOnly) {
    channel.Load(*this, "InternalHealthLED", "Internal", "internal error ({0})",
                 "invalid {0} for InternalHealthLedDevice {1} ({2})");
    putBackKeptColour(*this, channel, "internal");
  }
  AddTestWithXml(new InternalHealthLedTest(this), element);
}

void InternalHealthLedDevice::SetHealthLed(std::uint8_t state) { channel.Set(state); }

void ExternalHealthLedDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  channel.Serialize(stream, storing);
}

void ExternalHealthLedDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("caption", getLocalizedString("External Health Led"));
  element.setStringAttribute("description", getLocalizedString("External Health Led on front of server"));
  if (!catalogOnly) {
    debugPrint("ExternalHealthLedDevice::Initialize()\n");
    if (TamselInterface().checkxmcdriver()) debugPrint("xmc driver found\n");
    channel.Load(*this, "ExternalHealthLED", "External", "internal error ({0})",
                 "invalid {0} for ExternalHealthLedDevice {1} ({2})");
    putBackKeptColour(*this, channel, "external");
  }
  AddTestWithXml(new ExternalHealthLedTest(this), element);
}

void ExternalHealthLedDevice::SetHealthLed(std::uint8_t state) { channel.Set(state); }

void CommonHealthLedDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  // External goes before internal in both directions; swapping them on one side would load each
  // LED's port and masks into the other.
  external.Serialize(stream, storing);
  internal.Serialize(stream, storing);
}

// Both channels are loaded before either colour is put back. Each Load also sets this device's
// caption and description, so of the two configuration entries the external one, loaded last,
// decides them.
void CommonHealthLedDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("caption", getLocalizedString("Common Health LED"));
  element.setStringAttribute("description", getLocalizedString("Common Health LEDs on front of server"));
  LoadInternalLedConfig(element, catalogOnly);
  LoadExternalLedConfig(element, catalogOnly);
  if (!catalogOnly) {
    // These names match the ones the single-LED tests keep their colours under, so a colour left
    // by either kind of run is found here.
    putBackKeptColour(*this, internal, "internal");
    putBackKeptColour(*this, external, "external");
  }
  AddTestWithXml(new CommonHealthLedTest(this), element);
}

void CommonHealthLedDevice::LoadExternalLedConfig(XmlObject&, bool catalogOnly) {
  if (catalogOnly) return;
  external.Load(*this, "ExternalHealthLED", "External", "external error ({0})",
                "invalid {0} for ExternalHealthLedDevice {1} ({2})");
}

void CommonHealthLedDevice::LoadInternalLedConfig(XmlObject&, bool catalogOnly) {
  if (catalogOnly) return;
  internal.Load(*this, "InternalHealthLED", "Internal", "internal error ({0})",
                "invalid {0} for InternalHealthLedDevice {1} ({2})");
}

void CommonHealthLedDevice::SetExternalHealthLed(std::uint8_t state) { external.Set(state); }
void CommonHealthLedDevice::SetInternalHealthLed(std::uint8_t state) { internal.Set(state); }

// ---- the tests ----

InternalHealthLedTest::InternalHealthLedTest(Device* device) : SysManTest("internalhealthledtest", device) {
  caption = getLocalizedString("Internal Health Led Test");
  description = getLocalizedString("This tests confirms that the Internal Health Led works");
  setFlags();
}

void InternalHealthLedTest::setFlags() {
  setHealthTestFlags(interactive, complete, localOnly, singleThread, requiresMedia, requiresEquipment, requiresWindow,
                     quick, fieldTest);
}

void InternalHealthLedTest::SetParameters() {
  pretestchoice.Init("pretestchoice", getLocalizedString("Pretest choice"),
                     getLocalizedString("This option is to perform limited test functionality"), false);
  AddParameter(&pretestchoice);
}

// With pretestchoice set, the run lights red once and asks Yes or No; otherwise it asks the three
// colour questions in a drawn order. In both cases the channel must already have been loaded by
// DoID.
bool InternalHealthLedTest::DoRun(XmlObject&) {
  const bool pretest = pretestchoice.GetValue();
  auto* device = GetDeviceAs<InternalHealthLedDevice>();
  if (!device) return false;
  cRandomNumber random(-1);
  // Blue in place of green where this system's entry says so; no entry keeps green.
  const XmlObject database = LoadSysconfXml();
  bool blue = false;
  if (const XmlObject* system = systemEntryOf(database, dvmGetMachineOrProductId()))
    if (const XmlObject* apparatus = system->selectNode("APPARATUS", "@name='InternalHealthLED'"))
      blue = apparatus->getAttribute("isBlue") == "1";
  std::uint8_t order[3];
  colourOrder(random, order);
  auto setLed = [&](std::uint8_t state) { device->SetHealthLed(state); };
  const FoundColour found(device->channel, "internal");
  auto putBack = [&] { found.PutBack(); };
  if (pretest) {
    guarded(internalFailed, [&] { setLed(healthLedRed); });
    const int answer = PromptButtons(getLocalizedString("Click Yes if Internal Health Led Illuminates"),
                                     getLocalizedString("Yes"), getLocalizedString("No"), "", "");
    // Checked before the answer because the first button here is Yes: a canceled question read as
    // index 0 would pass the test.
    if (IsCanceled()) {
      putBack();
      return false;
    }
    if (answer != 0) throw ZunError(getLocalizedString(internalFailed), "", "");
  } else if (!askColours(*this, order, "Internal", internalFailed, blue, setLed, putBack)) {
    return false;
  }
  // A passed run ends on green, not on the colour found; the destructor of found then drops the
  // kept file.
  guarded(internalFailed, [&] { setLed(healthLedGreen); });
  return true;
}

ExternalHealthLedTest::ExternalHealthLedTest(Device* device) : SysManTest("externalhealthledtest", device) {
  caption = getLocalizedString("External Health Led Test");
  description = getLocalizedString("This tests confirms that the External Health Led works");
  setFlags();
}

void ExternalHealthLedTest::setFlags() {
  setHealthTestFlags(interactive, complete, localOnly, singleThread, requiresMedia, requiresEquipment, requiresWindow,
                     quick, fieldTest);
}

bool ExternalHealthLedTest::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<ExternalHealthLedDevice>();
  if (!device) return false;
  cRandomNumber random(-1);
  std::uint8_t order[3];
  colourOrder(random, order);
  auto setLed = [&](std::uint8_t state) { device->SetHealthLed(state); };
  const FoundColour found(device->channel, "external");
  if (!askColours(*this, order, "External", externalFailed, false, setLed, [&] { found.PutBack(); })) return false;
  guarded(externalFailed, [&] { setLed(healthLedGreen); });
  return true;
}

CommonHealthLedTest::CommonHealthLedTest(Device* device) : SysManTest("commonhealthledtest", device) {
  caption = getLocalizedString("Common Health Led Test");
  description = getLocalizedString("This tests confirms the Internal and External Health Leds");
  setFlags();
}

void CommonHealthLedTest::setFlags() {
  setHealthTestFlags(interactive, complete, localOnly, singleThread, requiresMedia, requiresEquipment, requiresWindow,
                     quick, fieldTest);
}

// Asks twice which LED is amber, so that each LED is shown once. A draw of 0 lights internal, then
// r becomes 2 and lights external; draws of 1 and 2 light external first, then 3 and 4 light
// internal.
bool CommonHealthLedTest::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<CommonHealthLedDevice>();
  if (!device) return false;
  cRandomNumber random(-1);
  // The button index of the LED lit amber last, 0 for Internal and 1 for External; failure() picks
  // its text by it too.
  int expected = 0;
  auto failure = [&] { return expected == 0 ? internalFailed : externalFailed; };
  auto lightAmber = [&](std::uint32_t r) {
    guarded(failure(), [&] {
      if (r == 0 || r == 3 || r == 4) {
        device->SetInternalHealthLed(healthLedAmber);
        expected = 0;
      } else {
        device->SetExternalHealthLed(healthLedAmber);
        expected = 1;
      }
    });
  };
  auto ask = [&](std::uint32_t r, bool second) {
    const int answer = PromptButtons(getLocalizedString("Select the health LED that is AMBER (not GREEN or RED)"),
                                     getLocalizedString("Internal"), getLocalizedString("External"),
                                     getLocalizedString("None (Fail)"), "");
    if (second)
      debugPrint("CommonHealthLED #2 - Exp: %d  Act: %d\n", static_cast<int>(r), answer);
    else
      debugPrint("CommonHealthLED #1 - Exp: %d  Act: %d\n", static_cast<int>(r), answer);
    // Both LEDs go back to green before the cancel and the answer are looked at, so a canceled,
    // wrong or right answer leaves no amber behind. The second question relies on this, as
    // lightAmber touches only one LED.
    guarded(failure(), [&] {
      device->SetExternalHealthLed(healthLedGreen);
      device->SetInternalHealthLed(healthLedGreen);
    });
    // Canceled: the empty answer reads as "Internal", which is no answer to judge.
    if (IsCanceled()) return false;
    // None (Fail) is index 2, a value expected never holds, so that button fails the test.
    if (answer != expected) throw ZunError(getLocalizedString(failure()), "", "");
    return true;
  };
  // It ends with both green, but a killed host leaves one amber for a single-LED run to find.
  const FoundColour internalFound(device->internal, "internal"), externalFound(device->external, "external");
  std::uint32_t r = random.NextInRange(2);
  // Both LEDs start green so that the one lit next is the only amber on the panel.
  guarded(failure(), [&] {
    device->SetInternalHealthLed(healthLedGreen);
    device->SetExternalHealthLed(healthLedGreen);
  });
  lightAmber(r);
  if (!ask(r, false)) return false;
  r += 2;
  lightAmber(r);
  return ask(r, true);
}
