/*
 * Lights a server's memory LEDs a random number of times and has the operator pick the count,
 * while guarding what the panels showed beforehand. DoRun finds the panels, puts back anything an
 * interrupted run left in a small text file, saves the panels' bytes, writes them to that file and
 * only then lets showColour change an LED. Each way out of the run writes the saved bytes back,
 * and the file is removed once that has worked. Identification can do the same recovery without a
 * run, provided it can take the device first. The panel classes hide whether a byte goes to an I/O
 * port or to a strobed PCI configuration register.
 */
#include "tc/memory/tests/memledpaneltest.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <sstream>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/sysconf.h"

ZUN_REGISTER_PERSISTENT(MemoryLedPanelTest);

namespace {

constexpr std::uint8_t tesmoraFunction = 1;

// One step of a sequence: Pulse writes `on`, holds it for the chosen time, then writes `off`.
struct Pair {
  std::uint8_t on, off;
};
// Five pulses for green and eight for amber, played in table order. The values stay below 80h
// because WriteRegister uses bit 7 as its strobe.
constexpr Pair greenSequence[] = {{0x11, 0x10}, {0x09, 0x00}, {0x01, 0x00}, {0x05, 0x00}, {0x12, 0x10}};
constexpr Pair amberSequence[] = {{0x22, 0x20}, {0x28, 0x20}, {0x32, 0x30}, {0x38, 0x30},
                                  {0x0A, 0x00}, {0x02, 0x00}, {0x06, 0x00}, {0x14, 0x10}};

// What the panels showed waits here while a run has them changed: a host killed at a question leaves
// them dark, and the next run puts this back before it saves what they show. It need only outlive the
// host, not the machine, so it is not synced. A line a panel: its key, then its bytes in hex.
std::string keptPanelsFile() { return platform::joinPath(platform::currentWriteDirectory(), "rambench.ledpanels"); }

// Matches each kept line to a panel by key and writes its bytes to the hardware: "tesmora11 05"
// writes 05h to the register of device 11. A line whose key fits no present panel writes nothing.
// The file itself is left alone; removing it is up to the callers.
void putBackKept(const std::string& file, std::vector<std::unique_ptr<MemoryLedPanel>>& panels) {
  std::string text;
  if (!platform::readFile(file, text, platform::ownFileReadLimits())) return;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, word;
    std::vector<std::uint8_t> bytes;
    bool sound = static_cast<bool>(words >> key);
    while (sound && words >> word) {
      unsigned v = 0;
      char rest = 0;
      // sscanf alone would accept a sign, as in "+5", so both characters are checked as hex digits
      // first. A result of 1 means %c found nothing after the number.
      sound = word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
              std::isxdigit(static_cast<unsigned char>(word[1])) && std::sscanf(word.c_str(), "%2x%c", &v, &rest) == 1;
      bytes.push_back(static_cast<std::uint8_t>(v));
    }
    // One bad word drops its whole line, including bytes already parsed, so a panel is never given
    // part of its contents. Other lines still count.
    if (!sound) continue;
    for (auto& panel : panels)
      if (panel->Key() == key && panel->PutBack(bytes))
        debugPrint("MemoryLedPanelTest: put back what a killed run left changed on %s\n", key.c_str());
  }
}

// Needs SaveState to have run on each panel, since Saved returns only what that read. A panel with
// 05h in device 11 becomes the line "tesmora11 05".
void keep(const std::string& file, const std::vector<std::unique_ptr<MemoryLedPanel>>& panels) {
  std::string text;
  for (const auto& panel : panels) {
    text += panel->Key();
    for (std::uint8_t b : panel->Saved()) text += formatString(" %02x", unsigned{b});
    text += "\n";
  }
  // A failed write is only logged and the test goes on: it can still restore from memory, but a
  // kill would then leave nothing of this run to recover.
  if (!platform::writeFileAtomic(file, text, 0600, false))
    debugPrint("MemoryLedPanelTest: what the panels showed could not be kept in %s\n", file.c_str());
}

}  // namespace

void PutBackLedPanelsAKilledRunLeft(Device* device) {
  const std::string kept = keptPanelsFile();
  // Checked first, so when nothing is kept no device is taken and no port or register is touched.
  if (!platform::fileExists(kept)) return;
  // A live run's dark panels are that run's to give back.
  DeviceHold hold;
  // The hold lasts to the end of the function, covering both the writes and the file's removal. If
  // a run finished between the check above and this point and removed the file, putBackKept reads
  // nothing and writes nothing.
  if (!TakeDeviceUnits(hold, {device})) return;
  try {
    std::vector<std::unique_ptr<MemoryLedPanel>> panels = CreateMemoryLedPanels();
    // Without a panel to write to, the file stays for a later attempt.
    if (panels.empty()) return;
    putBackKept(kept, panels);
    platform::removeFile(kept);
  } catch (const std::exception& error) {
    // The line stays for the next identification or run.
    debugPrint("MemoryLedPanelTest: what a killed run left could not be put back: %s\n", error.what());
  } catch (const ZunError& error) {
    debugPrint("MemoryLedPanelTest: what a killed run left could not be put back: %s\n", error.caption.c_str());
  }
}

// ---- KelbricLedPanel ----

void KelbricLedPanel::SaveState() {
  for (std::uint32_t i = 0; i < 4; ++i) m_SavedValues[i] = IoportInByte(firstPort + i);
}

// Meaningful only after SaveState: until then the saved bytes are zeros, and this would darken the
// panel.
void KelbricLedPanel::RestoreState() {
  for (std::uint32_t i = 0; i < 4; ++i) IoportOutByte(firstPort + i, m_SavedValues[i]);
}

bool KelbricLedPanel::PutBack(const std::vector<std::uint8_t>& bytes) {
  // The length is checked before the first write, so a wrong line changes no port. The saved
  // values are not touched either; DoRun calls SaveState afterwards to read the restored ports.
  if (bytes.size() != 4) return false;
  for (std::uint32_t i = 0; i < 4; ++i) IoportOutByte(firstPort + i, bytes[i]);
  return true;
}

void KelbricLedPanel::writeAll(std::uint8_t value) {
  for (std::uint32_t i = 0; i < 4; ++i) IoportOutByte(firstPort + i, value);
}

// The colour is ignored because this panel has only one. FFh on four ports lights all 32 bits.
void KelbricLedPanel::TurnOn(const std::string&) { writeAll(0xFF); }
void KelbricLedPanel::TurnOff() { writeAll(0x00); }

// Lights one bit at a time, 01h, 02h, 04h up to 80h, on each port in turn. Each write replaces the
// whole byte, so the previous LED goes out as the next comes on. At 500 ms a pass over the 32 bits
// takes about 16 seconds.
void KelbricLedPanel::PlaySequence(std::uint16_t milliseconds, const std::string&) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      IoportOutByte(firstPort + i, static_cast<std::uint8_t>(1u << bit));
      SleepMilliseconds(static_cast<std::int16_t>(milliseconds));
    }
    // Without this, bit 7 of the port would stay lit while the next port runs.
    IoportOutByte(firstPort + i, 0x00);
  }
}

// ---- TesmoraLedPanel ----

std::vector<std::unique_ptr<MemoryLedPanel>> TesmoraLedPanel::FindPanels() {
  std::vector<std::unique_ptr<MemoryLedPanel>> panels;
  for (std::uint8_t device : candidates) {
    auto panel = std::make_unique<TesmoraLedPanel>(device);
    // A PCI function that is not there reads as all ones, so FFh means no panel at this device
    // number.
    if (panel->ReadRegister() != 0xFF) panels.push_back(std::move(panel));
  }
  return panels;
}

std::uint8_t TesmoraLedPanel::ReadRegister() { return dvmGetPciConfigBYTE(0, m_Device, tesmoraFunction, registerOffset); }

void TesmoraLedPanel::WriteRegister(std::uint8_t value) {
  // The value is written with bit 7 as given, then set, then as given again: 13h goes out as 13h,
  // 93h, 13h. With 10 ms after each write, a call takes at least 30 ms.
  for (std::uint8_t v : {value, static_cast<std::uint8_t>(value | 0x80), value}) {
    dvmSetPciConfigBYTE(0, m_Device, tesmoraFunction, registerOffset, v);
    SleepMilliseconds(10);
  }
}

// Both writes add their strobe time, so a 500 ms pulse lasts about 560 ms, and green's five pulses
// about 2.8 seconds.
void TesmoraLedPanel::Pulse(std::uint16_t milliseconds, std::uint8_t on, std::uint8_t off) {
  WriteRegister(on);
  SleepMilliseconds(static_cast<std::int16_t>(milliseconds));
  WriteRegister(off);
}

void TesmoraLedPanel::SaveState() { m_SavedValue = ReadRegister(); }
void TesmoraLedPanel::RestoreState() { WriteRegister(m_SavedValue); }

bool TesmoraLedPanel::PutBack(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != 1) return false;
  WriteRegister(bytes[0]);
  return true;
}

// Green takes one register write and amber three in a fixed order, each strobed. Another colour
// name writes nothing.
void TesmoraLedPanel::TurnOn(const std::string& colour) {
  if (colour == "Green") WriteRegister(0x13);
  else if (colour == "Amber")
    for (std::uint8_t v : {0x2A, 0x3A, 0x14}) WriteRegister(v);
}

// Takes no colour: the same four writes, ending at 00h, follow either one.
void TesmoraLedPanel::TurnOff() {
  for (std::uint8_t v : {0x20, 0x30, 0x10, 0x00}) WriteRegister(v);
}

void TesmoraLedPanel::PlaySequence(std::uint16_t milliseconds, const std::string& colour) {
  if (colour == "Green")
    for (const Pair& p : greenSequence) Pulse(milliseconds, p.on, p.off);
  else if (colour == "Amber")
    for (const Pair& p : amberSequence) Pulse(milliseconds, p.on, p.off);
}

// ---- choosing the panels ----

std::vector<std::unique_ptr<MemoryLedPanel>> CreateMemoryLedPanels() {
  // An empty result covers both a machine with no known panel type and a lookup that failed with a
  // standard exception; DoRun reports either as not supported.
  std::vector<std::unique_ptr<MemoryLedPanel>> panels;
  try {
    const std::uint16_t machineId = dvmGetMachineId();
    const XmlObject sysconf = LoadSysconfXml();
    // The key is upper-case hex without leading zeros, so an id of 0x00AB looks up 'AB'.
    const std::string type = sysconf.getValue(
        formatString("SYSTEM[@key='%X']/APPARATUS[@name='memoryLedPanel']/@type", machineId), "");
    if (type == "KelbricLedPanel") panels.push_back(std::make_unique<KelbricLedPanel>());
    else if (type == "TesmoraLedPanel") panels = TesmoraLedPanel::FindPanels();
  } catch (const std::exception& error) {
    debugPrint("couldn't find machine id: %s\n", error.what());
  }
  return panels;
}

// ---- the test ----

void MemoryLedPanelTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  // The base class comes first, then the parameters; this order is the stream's layout, so
  // changing it would misread streams already stored.
  Test::Serialize(stream, storing, version);
  ledPattern.Serialize(stream, storing, version);
  maxCycles.Serialize(stream, storing, version);
  onDuration.Serialize(stream, storing, version);
}

void MemoryLedPanelTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MemoryLedPanelTest::SetParameters() {
  caption = getLocalizedString("Memory LED Panel Test");
  description = getLocalizedString("Interactively tests all the memory LEDs");
  interactive = complete = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = fieldTest = false;
  ledPattern.Init("ledPattern", getLocalizedString("LED Pattern"), getLocalizedString("LED Pattern"),
                  "flashingLedPattern");
  ledPattern.AddOption("flashingLedPattern", getLocalizedString("Flashing LED Pattern"),
                       getLocalizedString("Flashing LED Pattern"));
  // showColour compares against this exact option name, and any other value flashes the LEDs, so
  // the two must change together.
  ledPattern.AddOption("sequentialLedPattern", getLocalizedString("Sequential LED Pattern"),
                       getLocalizedString("Sequential LED Pattern"));
  // Default 5, from 2 to 10. This is also the number of numbered answer buttons, and the upper
  // limit of the random count.
  maxCycles.Init("maxCycles", getLocalizedString("Maximum Cycles"), getLocalizedString("Maximum Cycles"), 5, 2, 10);
  onDuration.Init("onDuration", getLocalizedString("\"On\" Duration"),
                  getLocalizedString("The time each LED will illuminate (in milliseconds)"), 500, 100, 2000);
  AddParameter(&ledPattern);
  AddParameter(&maxCycles);
  AddParameter(&onDuration);
}

// Returns true for the right count and false when canceled at either question; a wrong count or
// "Fail" throws. The panels are left changed, and restoring them is DoRun's work.
bool MemoryLedPanelTest::showColour(std::vector<std::unique_ptr<MemoryLedPanel>>& panels, const std::string& colour,
                                    std::uint32_t count, const std::vector<std::string>& answers) {
  const auto onTime = static_cast<std::uint16_t>(onDuration.GetValue());
  const bool sequential = ledPattern.GetValue() == "sequentialLedPattern";
  // Starts from dark, so LEDs that were already lit are not counted.
  for (auto& panel : panels) panel->TurnOff();
  const char* prepare = sequential ? "Prepare to count the number of times the %s memory LEDs illuminate in sequence. "
                                     "Test will start 3 seconds after clicking OK."
                                   : "Prepare to count the number of times the %s memory LEDs flash. Test will start 3 "
                                     "seconds after clicking OK.";
  PromptButtons(formatLocalized(prepare, colour.c_str()), getLocalizedString("OK"));
  // A run canceled at the question gets an empty answer, which reads as "OK": no LED is lit for it.
  if (IsCanceled()) return false;
  platform::sleepMs(3000);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (sequential) {
      // One count is a full pass over all panels, one after another, not one pass per panel.
      for (auto& panel : panels) panel->PlaySequence(onTime, colour);
      continue;
    }
    // All panels light before the wait, so several panels flash together and count as one. The
    // equal dark time afterwards separates the flashes: three at 500 ms take about 3 seconds.
    for (auto& panel : panels) panel->TurnOn(colour);
    SleepMilliseconds(static_cast<std::int16_t>(onTime));
    for (auto& panel : panels) panel->TurnOff();
    SleepMilliseconds(static_cast<std::int16_t>(onTime));
  }
  const char* question = sequential ? "How many times did the %s LEDs light up in sequence?"
                                    : "How many times did the %s LEDs flash?";
  const int answer = PromptForNumber(formatLocalized(question, getLocalizedString(colour).c_str()), answers, "button",
                                     "500", "200", "");
  // Canceled, the empty answer reads as the first count: no count the operator gave to judge.
  if (IsCanceled()) return false;
  // The answer is a button index from 0, so a count of 3 expects index 2. "Fail" comes last: with
  // five cycles its index is 5, which would mean 6 and can match no count.
  if (answer < 0 || static_cast<std::uint32_t>(answer) + 1 != count)
    throw ZunError("Memory LEDs failed to illuminate the correct number of times", "", "");
  return true;
}

bool MemoryLedPanelTest::DoRun(XmlObject&) {
  std::vector<std::unique_ptr<MemoryLedPanel>> panels = CreateMemoryLedPanels();
  if (panels.empty()) throw ZunError("Memory LED Panel Test not supported on this system", "", "");
  const std::string kept = keptPanelsFile();
  bool keptNow = false;
  // Each panel is dropped once restored, so if a later one throws inside the try block, the
  // handler retries only those still left. The file goes last, so a throw before that keeps it for
  // the next run.
  const auto restoreAll = [&panels, &kept] {
    for (auto& panel : panels) {
      panel->RestoreState();
      panel.reset();
    }
    platform::removeFile(kept);
  };
  try {
    putBackKept(kept, panels);
    for (auto& panel : panels) panel->SaveState();
    // Must come after SaveState and before the first showColour, whose TurnOff is the first change
    // this run makes to what was saved.
    keep(kept, panels);
    keptNow = true;
    const auto cycles = static_cast<std::uint32_t>(maxCycles.GetValue());
    cRandomNumber random(static_cast<std::int32_t>(platform::tickCountMs()));
    std::vector<std::string> answers;
    for (std::uint32_t n = 1; n <= cycles; ++n) answers.push_back(formatString("%u", n));
    answers.push_back(getLocalizedString("Fail"));
    // The panels are all of one kind, so the first one's colours hold for the rest.
    const std::vector<std::string> colours = panels.front()->GetColors();
    if (colours.empty()) throw ZunError("Unable to determine supported colors for memory LED panel", "", "");
    for (const std::string& colour : colours) {
      // Adding one keeps the count from being zero, and it must not pass `cycles`, or no numbered
      // button would fit it. A false result is a cancel: the remaining colours are skipped and the
      // run fails without an error of its own.
      if (showColour(panels, colour, random.NextInRange(cycles - 1) + 1, answers)) continue;
      restoreAll();
      return false;
    }
  } catch (...) {
    // The panels go back to what they showed before; the first error is the one reported. One that
    // could not be keeps its line for the next run.
    bool allBack = true;
    for (auto& panel : panels) {
      if (!panel) continue;
      // Each panel has its own try, so one that fails does not keep the others from being
      // restored.
      try {
        panel->RestoreState();
      } catch (...) {
        allBack = false;
        debugPrint("MemoryLedPanelTest: a panel could not be restored\n");
      }
      panel.reset();
    }
    // Before the panels were kept, the file is still an earlier run's.
    if (allBack && keptNow) platform::removeFile(kept);
    // The inner handlers have ended by now, so this rethrows the error that stopped the test, not
    // one from restoring.
    throw;
  }
  restoreAll();
  return true;
}
