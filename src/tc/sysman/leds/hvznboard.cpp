/*
 * Checks the panel's LEDs by driving one bit of a panel byte and asking the operator how they
 * behave. The device holds the settings that say where the byte is reached, through the
 * TamselInterface channel or at an I/O port. A run copies them into run, notes the byte found in a
 * kept file, shows each behaviour in random order and compares the answers. Passed, failed or
 * canceled, it then tries to write the byte back, and drops the file once that has worked. After a
 * killed run, the next identification or run restores the bit from the file.
 */
#include "tc/sysman/leds/hvznboard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "vm/hardware/portio.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(HVZNBoardDevice);
ZUN_REGISTER_PERSISTENT(HVZNLedTest);

namespace {

constexpr std::uint32_t readStatusOperation = 10;
constexpr std::uint32_t writePortOperation = 4;

// The C library's generator as a standard one, for the first shuffle.
struct CRandom {
  using result_type = unsigned;
  static constexpr unsigned min() { return 0; }
  static constexpr unsigned max() { return RAND_MAX; }
  unsigned operator()() const { return static_cast<unsigned>(std::rand()); }
};

// The byte a run found waits here while it has the panel's bit changed: a host killed at a question
// leaves the bit so, and the next run puts the bit found back before it reads the byte it restores.
std::string keptPanelFile(const std::string& device) { return keptStateFile("boardbench.panel.", device); }

// Accepts exactly two hex digits and a newline, so 3f and its newline give 3F. The digit checks
// are needed because %2x alone would also take a leading blank or a sign, as in +5. On false the
// value is left untouched.
bool takeKeptPanel(const std::string& file, std::uint8_t& value) {
  std::string text;
  if (!readKeptState(file, text)) return false;
  unsigned v = 0;
  char end = 0;
  if (text.size() != 3 || std::sscanf(text.c_str(), "%2x%c", &v, &end) != 2 || end != '\n' ||
      !std::isxdigit(static_cast<unsigned char>(text[0])) || !std::isxdigit(static_cast<unsigned char>(text[1])))
    return false;
  value = static_cast<std::uint8_t>(v);
  return true;
}

}  // namespace

void HVZNBoardDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  std::uint8_t* bytes[] = {&settings.useChannel, &settings.dataBit, &settings.gpoByteIndex, &settings.blinkTest};
  if (storing) {
    for (std::uint8_t* byte : bytes) stream.output().writeByte(*byte);
    stream.output().writeInt16(static_cast<std::int16_t>(settings.dataBaseAddress));
    stream.output().writeInt16(static_cast<std::int16_t>(settings.dataOffset));
  } else {
    for (std::uint8_t* byte : bytes) *byte = stream.input().readByte();
    stream.input() >> settings.dataBaseAddress >> settings.dataOffset;
  }
}

void HVZNBoardDevice::DoID(XmlObject& element, bool catalogOnly) {
  if (!catalogOnly) PutBackPanelLeftByKilledRun();
  element.setStringAttribute("caption", getLocalizedString("HVZN Board"));
  element.setStringAttribute("description", getLocalizedString("Hivzen Panel"));
  AddTestWithXml(new HVZNLedTest(this), element);
}

// Builds a temporary test just for its PutBackLeftBit, so identification and a run restore the bit
// by the same path. If the device cannot be taken or a ZunError comes, the file stays for a later
// try.
void HVZNBoardDevice::PutBackPanelLeftByKilledRun() {
  const std::string kept = keptPanelFile(GetName());
  if (kept.empty() || !platform::fileExists(kept)) return;
  DeviceHold hold;
  if (!TakeDeviceUnits(hold, {this})) return;
  try {
    HVZNLedTest test(this);
    TamselInterface channel;
    test.PutBackLeftBit(channel);
  } catch (const ZunError& error) {
    debugPrint("HVZNBoardDevice: the panel bit a killed run left was not put back: %s\n", error.caption.c_str());
    return;
  }
  // A note that is no byte tells nothing to put back.
  platform::removeFile(kept);
}

void HVZNBoardDevice::Configure(std::uint8_t useChannel, std::uint16_t dataBaseAddress, std::uint16_t dataOffset,
                                std::uint8_t dataBit, std::uint8_t gpoByteIndex, std::uint8_t blinkTest) {
  settings = {useChannel, dataBaseAddress, dataOffset, dataBit, gpoByteIndex, blinkTest};
}

HVZNLedTest::HVZNLedTest(Device* device) : SysManTest("hvznBoardLedTest", device) {
  caption = getLocalizedString("HVZN board LED Test");
  description = getLocalizedString("Verify all LEDs on HVZN board are working");
  setFlags();
}

void HVZNLedTest::setFlags() {
  interactive = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = destructive = false;
}

void HVZNLedTest::SetParameters() {
  pretestchoice.Init("pretestchoice", getLocalizedString("Pretest choice"),
                     getLocalizedString("This option is to perform limited test functionality"), false);
  AddParameter(&pretestchoice);
}

// The remainder keeps the shift defined, and the cast keeps the low byte: bit 3 gives 08 and 33
// gives 02, while 8 to 31 give 0, which changes nothing.
std::uint8_t HVZNLedTest::mask() const { return static_cast<std::uint8_t>(1u << (run.dataBit % 32)); }

// Works from run, so PutBackLeftBit must have copied the device's settings there first.
// WritePanelByte must choose the same route and address, or a changed byte would land elsewhere.
std::uint8_t HVZNLedTest::ReadPanelByte(TamselInterface& channel) const {
  if (run.useChannel) return channel.ReadIOBitsAccessByte(readStatusOperation, run.gpoByteIndex);
  return IoportInByte(static_cast<std::uint32_t>(run.dataBaseAddress) + run.dataOffset);
}

void HVZNLedTest::WritePanelByte(TamselInterface& channel, std::uint8_t value) const {
  if (run.useChannel)
    channel.WriteIOBitsAccessByte(writePortOperation, run.gpoByteIndex, value);
  else
    IoportOutByte(static_cast<std::uint32_t>(run.dataBaseAddress) + run.dataOffset, value);
}

void HVZNLedTest::SetPanelBit(TamselInterface& channel, bool on) const {
  const std::uint8_t value = ReadPanelByte(channel);
  WritePanelByte(channel, static_cast<std::uint8_t>(on ? value | mask() : value & ~mask()));
}

// One call takes about a second and ends with the bit cleared. Both writes come from the one value
// read at the start, so the other bits are written back as they were.
void HVZNLedTest::BlinkPanelOnce(TamselInterface& channel) const {
  const std::uint8_t value = ReadPanelByte(channel);
  WritePanelByte(channel, static_cast<std::uint8_t>(value | mask()));
  platform::sleepMs(500);
  WritePanelByte(channel, static_cast<std::uint8_t>(value & ~mask()));
  platform::sleepMs(500);
}

// Also loads run from the device, which DoRun depends on even when nothing was kept and this
// returns false. In hex, with mask 08, a kept 08 and a current F0 give F8.
bool HVZNLedTest::PutBackLeftBit(TamselInterface& channel) {
  auto* device = GetDeviceAs<HVZNBoardDevice>();
  if (!device) return false;
  run = device->GetConfiguration();
  std::uint8_t left = 0;
  if (!takeKeptPanel(keptPanelFile(device->GetName()), left)) return false;
  // Only the test's bit: the rest of the byte is not the test's to put back.
  const std::uint8_t now = ReadPanelByte(channel);
  debugPrint("HVZNLedTest: putting back the panel bit of %02x a killed run left at %02x\n", unsigned{left}, unsigned{now});
  WritePanelByte(channel, static_cast<std::uint8_t>((now & ~mask()) | (left & mask())));
  return true;
}

bool HVZNLedTest::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<HVZNBoardDevice>();
  if (!device) return false;
  const bool pretest = pretestchoice.GetValue();
  TamselInterface channel;
  PutBackLeftBit(channel);
  const std::string kept = keptPanelFile(device->GetName());
  const std::uint8_t saved = ReadPanelByte(channel);
  // Noted before the first change to the panel, and after an older note was used, so the file
  // again holds the byte to restore.
  if (!kept.empty() && !keepState(kept, formatString("%02x\n", unsigned{saved})))
    debugPrint("HVZNLedTest: the panel byte found could not be kept in %s\n", kept.c_str());
  // Mend: whatever ends the run once the byte was read, the panel is left as it was found.
  struct Restore {
    const HVZNLedTest& test;
    TamselInterface& channel;
    std::uint8_t saved;
    const std::string& kept;
    bool armed = true;
    // Runs on a cancel or a throw. Nothing may escape, since an exception leaving a destructor
    // ends the program. The file is removed only after the write, so a failed write leaves it for
    // the next run.
    ~Restore() {
      if (!armed) return;
      try {
        test.WritePanelByte(channel, saved);
        if (!kept.empty()) platform::removeFile(kept);
      } catch (...) {
        debugPrint("HVZNLedTest: the panel byte could not be written back\n");
      }
    }
  } restore{*this, channel, saved, kept};

  // A choice's position is its behaviour's number: 0 is the bit set, 1 the bit cleared, 2 blinking
  // made by this test. Without blinkTest a set bit is expected to show as blinking, so 0 takes
  // that label and there is no third choice.
  std::vector<std::string> choices = {getLocalizedString(run.blinkTest ? "ON" : "Blinking"), getLocalizedString("OFF")};
  if (run.blinkTest && !pretest) choices.push_back(getLocalizedString("Blinking"));
  const int n = static_cast<int>(choices.size());
  std::vector<int> order;
  for (int i = 0; i < n; ++i) order.push_back(i);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::shuffle(order.begin(), order.end(), CRandom());
  // A second shuffle in place: with three choices, position 2 swaps with one of 0 to 2, then
  // position 1 with 0 or 1. Swaps alone keep each behaviour in the order exactly once.
  for (int i = n - 1; i > 0; --i) std::swap(order[i], order[std::rand() % (i + 1)]);

  const std::string question = getLocalizedString("Please select the HVZN (PXW) LEDs behavior");
  const std::string image = "/opt/vk/ostrel/img/pxwLed.png";
  for (int c : order) {
    static const char* const failures[] = {"HVZN board LED test failed to turn the LEDs ON.",
                                           "HVZN board LED test failed to turn the LEDs OFF.",
                                           "HVZN board LED test failed to turn the LEDs Blinking."};
    const std::string failure = getLocalizedString(failures[c]);
    int answer = -1;
    if (c == 0 || c == 1) {
      SetPanelBit(channel, c == 0);
      answer = PromptForNumber(question, choices, "button", "500", "200", image);
    } else {
      // The question must stay open while the loop makes the blinking. The answer is looked for
      // between blinks, so it may be noticed about a second late.
      ConcurrentPrompt* prompt = StartConcurrentPrompt(question, choices, "button", "500", "200", image);
      while (!prompt->Finished()) BlinkPanelOnce(channel);
      answer = prompt->GetAnswer();
      debugPrint("\nUser response %d\n", answer);
    }
    // A canceled question's empty answer names no behaviour the operator saw; the byte goes back.
    if (IsCanceled()) return false;
    if (answer != c) {
      debugPrint("\nThe user options count %d", n);
      // An answer that names no offered choice is shown as given.
      const std::string chosen =
          answer >= 0 && answer < n ? choices[static_cast<std::size_t>(answer)] : formatString("%d", answer);
      throw ZunError(failure,
                     formatString("HVZN LED Behaviour Expected: %s, Actual user input/selected: %s",
                                  choices[static_cast<std::size_t>(c)].c_str(), chosen.c_str()),
                     "");
    }
  }
  // Disarmed first, so that a write that throws here reaches the caller instead of being swallowed
  // by the destructor. The file is then still there for the next run.
  restore.armed = false;
  WritePanelByte(channel, saved);
  if (!kept.empty()) platform::removeFile(kept);
  return true;
}
