/*
 * Interactive LED and display tests for storage enclosures: each drives lights through SES element
 * writes, switch buffer writes or a controller diagnostic, asks the operator what was seen and
 * compares the answer with what was driven. The steps keep one order: read the present state, take
 * up what an earlier run left noted, note what must be undone, light, ask, put back, and drop the
 * note once the put-back is accepted. Those notes are files named by controller and kind of light,
 * shared by the tests and PutBackLeftLeds, which finishes the undoing for a run that died.
 * Cancellation is checked after questions as well as before them, because a canceled prompt
 * returns an empty answer that would otherwise count as a choice.
 */
#include "tc/storage/tests/enclosures/sesledtests.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/scsi_backplane_layout.h"
#include "platform/arrays/ses_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacidldfwinterface.h"
#include "tc/storage/enclosures/sesdiagapi.h"
#include "tc/storage/enclosures/seselements.h"

ZUN_REGISTER_PERSISTENT(SESBPLEDTest);
ZUN_REGISTER_PERSISTENT(SESFrontPanelLEDTest);
ZUN_REGISTER_PERSISTENT(SASConnectorLedTest);
ZUN_REGISTER_PERSISTENT(SESSevenSegDisplayTest);
ZUN_REGISTER_PERSISTENT(SESPSLEDTest);
ZUN_REGISTER_PERSISTENT(SESFanLEDTest);
ZUN_REGISTER_PERSISTENT(SESHealthLEDTest);
ZUN_REGISTER_PERSISTENT(SESUIDLEDTest);
ZUN_REGISTER_PERSISTENT(SESLEDTest);

namespace {

const char* const mismatch = "User response did not match the expected LED activity";
const char* const displayMismatch = "User response did not match the expected Seven Segment Display activity";
const char* const noController = "The test has no array controller";

constexpr std::uint8_t typeEnclosure = 0x0E;
// No colour code takes this value (the largest in the tables is 0x32), so the answer "Failed" can
// never equal the colour that was lit.
constexpr std::uint16_t failedAnswer = 0xFFFF;

// The labels keep their order, so the index the operator picks is the position in the caller's
// list; the answer tables below rely on that.
OptionList translated(std::initializer_list<const char*> labels) {
  OptionList list;
  for (const char* label : labels) list.push_back(getLocalizedString(label));
  return list;
}

// `bit` is a mask: 0x42 with mask 0x40 switched off gives 0x02. A zero mask leaves the byte as it
// is, which lets callers run a whole four-byte pattern through this without testing for unused
// bytes.
void setBit(std::uint8_t& byte, std::uint8_t bit, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | bit : byte & ~bit);
}

// A colour not shown in an earlier cycle, from the run's one generator: the remaining colours are
// drawn among, so a fixed seed can never keep drawing the same one.
std::uint16_t drawColour(cRandomNumber& random, std::uint16_t colours, std::vector<std::uint16_t>& shown) {
  // Needs at least one colour that is not yet in `shown`, or `left` would be empty and its size
  // minus one would wrap. Three draws from 3, 4 or 5 colours keep to that. With 3 colours and 2
  // already shown, `left` is {1, 3} and the draw picks index 0 or 1.
  std::vector<std::uint16_t> left;
  for (std::uint16_t c = 1; c <= colours; ++c)
    if (std::find(shown.begin(), shown.end(), c) == shown.end()) left.push_back(c);
  const std::uint16_t colour = left[random.NextInRange(static_cast<std::uint32_t>(left.size() - 1))];
  shown.push_back(colour);
  return colour;
}

// The three cycles of a colour test: each shows a colour the others did not.
template <class Step>
void runColourCycles(Test& test, const char* watch, std::uint16_t colours, Step step) {
  test.PromptButtons(getLocalizedString(watch), getLocalizedString("OK"));
  // Canceled at the notice, its empty answer reads as OK: nothing is lit, a mismatch as at a colour question.
  if (test.IsCanceled()) throw ZunError(mismatch, "", "");
  cRandomNumber random(-1);
  std::vector<std::uint16_t> shown;
  for (int cycle = 0; cycle < 3; ++cycle) {
    const std::uint16_t colour = drawColour(random, colours, shown);
    debugPrint("colour %u\n", unsigned{colour});
    // A step returns 0 when the answer matched, 1 for a wrong answer or an error it caught itself,
    // and 2 when there was no device to light. An exception it lets through passes straight on to
    // the caller of the test.
    const int result = step(colour, random);
    debugPrint("result %d\n", result);
    if (result == 1) {
      debugPrint("Entered a wrong value\n");
      throw ZunError(mismatch, "", "");
    }
    if (result == 2) {
      debugPrint("No SEP Devices found specified by Product ID\n");
      throw ZunError("Error: No SEP Devices found specified by Product ID", "", "");
    }
  }
}

// Gives the index of the chosen option, or -1 for a canceled question. The callers look indexes up
// in tables starting at 0, so -1 falls outside them and ends as a mismatch.
int askLedState(Test& test, const char* question, const OptionList& options) {
  if (test.IsCanceled()) return -1;
  const int answer = test.PromptForNumber(getLocalizedString(question), options, "button", "500", "200", "");
  // Canceled at the question: the empty answer reads as the first colour, which is no choice of the
  // operator's and, when it matched, sent the run on through another cycle's waits past the host's
  // patience. It is a mismatch, as a cancel before the question is.
  return test.IsCanceled() ? -1 : answer;
}

// What a run changed in the elements waits in the write directory while it may be shown: a host killed
// in that time leaves it shown, and the next run, which puts back only its own changes, would keep it
// for the elements' own.
std::string keptLedFile(const std::string& controller, const std::string& what) {
  return keptStateFile("diskbench." + what + ".", controller);
}

// An empty name means there is nowhere to keep the bytes, and that is passed over silently. A
// failed write is only logged: the test goes on, without a note for a later run to restore from.
void keepLedBytes(const std::string& file, const std::vector<std::uint8_t>& bytes) {
  if (!file.empty() && !keepBytes(file, bytes)) debugPrint("the LED state could not be kept in %s\n", file.c_str());
}

void dropKept(const std::string& file) {
  if (!file.empty()) platform::removeFile(file);
}

// Type and index are both in the name, so type 0x0E at index 2 gives "moduleleds.0e.2" and notes
// for different modules do not overwrite each other. Tests that work on the same element, such as
// the UID and seven-segment ones, share one file and so take up each other's leftovers.
std::string keptElementsFile(const std::string& controller, std::uint8_t type, std::uint16_t index) {
  return keptLedFile(controller, formatString("moduleleds.%02x.%u", unsigned{type}, unsigned{index}));
}

std::string keptPatternFile(const std::string& controller) { return keptLedFile(controller, "ledpattern"); }

// Clears the bits a killed run left lit in every slot, each selected for the write.
void clearSlotBits(SesElements& slots, const std::vector<std::uint8_t>& left) {
  debugPrint("clearing the slot LED bits %02x %02x %02x %02x a killed run left lit\n", left[0], left[1], left[2],
             left[3]);
  // Bits outside `left` stay as they were read, so other indications in the same elements survive
  // the write.
  for (std::size_t i = 0; i < slots.Count(); ++i) {
    std::uint8_t* e = slots.Element(i);
    for (int b = 0; b < 4; ++b) setBit(e[b], left[b], false);
    // An enclosure acts on a control element only when its SELECT bit is set; without it the
    // cleared bits would be ignored.
    e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
  }
}

// Each element that differs from the one found (SELECT aside) is set back to it, selected for the write.
void putBackFound(SesElements& elements, const std::vector<std::uint8_t>& found) {
  for (std::size_t i = 0; i < elements.Count(); ++i) {
    std::uint8_t* e = elements.Element(i);
    const std::uint8_t* before = found.data() + i * SesElements::elementSize;
    // Byte 0 is compared with SELECT masked out, because that bit marks an element for writing and
    // says nothing about its state. An element that differs in nothing else is left unselected,
    // and so untouched by the write.
    if (std::equal(before + 1, before + SesElements::elementSize, e + 1) && ((before[0] ^ e[0]) & ~ses::select) == 0)
      continue;
    debugPrint("putting back element %zu a killed run left changed\n", i);
    std::copy(before, before + SesElements::elementSize, e);
    e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
  }
}

// The elements as the run finds them, SELECT clear. Those a killed run left changed are put back from
// what it kept, by the first write (`putBack` says whether there were any).
std::vector<std::uint8_t> foundElements(SesElements& elements, const std::string& kept, bool* putBack = nullptr) {
  // When a note exists, its bytes replace the ones just read. The caller then keeps the state from
  // before the killed run, not the lit state that run left behind.
  std::vector<std::uint8_t> found = elements.Bytes();
  const bool noted = takeKeptBytes(kept, found.size(), found);
  if (noted) putBackFound(elements, found);
  if (putBack) *putBack = noted;
  // The first byte of each element loses SELECT, so what is kept describes state alone;
  // putBackFound sets the bit again on the elements it really changes.
  for (std::size_t at = 0; at < found.size(); at += SesElements::elementSize)
    found[at] = static_cast<std::uint8_t>(found[at] & ~ses::select);
  return found;
}

// The connectors of the switches at those places of the enclosure list dark, and writing them disabled;
// false when a switch refused a write (what was noted then stays noted).
bool darkenConnectors(SESDiagApi& api, const std::vector<std::uint8_t>& switches) {
  // 0x02 is the byte ledsOf uses for a LED that is not lit, so a full buffer of it darkens each
  // connector.
  std::vector<std::uint8_t> dark(SASConnectorLedTest::ledBufferSize, 0x02), disabled{0x00};
  bool taken = true;
  // The write stands before `&& taken`, so a switch that refuses does not keep the following ones
  // from being written. With the operands swapped, the first refusal would leave the rest lit.
  for (std::uint8_t i : switches)
    taken = api.WriteBufferByIndex(i, SASConnectorLedTest::ledBuffer, 0, dark.data(),
                                   static_cast<std::uint16_t>(dark.size())) &&
            taken;
  // Writing is disabled after all the switches have been sent the dark bytes, since those bytes
  // need it enabled.
  for (std::uint8_t i : switches)
    taken = api.WriteBufferByIndex(i, SASConnectorLedTest::writeEnableBuffer, 0, disabled.data(), 1) && taken;
  return taken;
}

// Runs one diagnostic through to its result and ignores what it reports. PutBackLeftLeds uses it
// to replay stop commands from a note, where there is no test object whose SendTest could be
// called.
void sendDiagnostic(QaciDevice& controller, std::uint8_t test, std::uint16_t subtest) {
  QaciDldFwInterface diagnostic(&controller, test, subtest, 1);
  diagnostic.StartDiagnostic();
  diagnostic.ReadDiagnosticResult();
}

// The drive slots of the first expander board: lit with `lit`, asked, and put back. A failed read is a
// clear failure; any error after lighting first clears what was lit.
int blinkSlots(Test& test, QaciDevice& controller, std::uint32_t litMs, const std::uint8_t lit[4],
               const char* question, const OptionList& options, int& answer, const char* caught) {
  // Returns 0 with `answer` filled in, or 1 when an error was caught. `answer` may be -1 after a
  // cancel, which is no error here: the slots are put back in the normal way and the caller judges
  // the answer.
  SESDiagApi api(&controller);
  SesElements slots(api, 0, ses::typeArrayDeviceSlot);
  bool read = false;
  try {
    api.IDDevices(ses::kindExpanderBoard);
    read = slots.Read();
  } catch (...) {
    debugPrint("%s", caught);
    return 1;
  }
  // A read that fails without throwing ends the test with the enclosure's own error text, while
  // one that throws returns 1 and is reported as a mismatch. Nothing has been lit at this point,
  // so there is nothing to undo.
  if (!read) throw ZunError("The drive LEDs could not be read", slots.Error(), "");
  // The bits lit, kept while they are.
  const std::string kept = SesEnclosureTest::LitSlotBitsFile(controller, ses::kindExpanderBoard);
  std::vector<std::uint8_t> left;
  const bool leftLit = takeKeptBytes(kept, 4, left);
  if (leftLit) clearSlotBits(slots, left);
  // Touches just the bits in `lit`, in every slot, and selects every slot, so the same call lights
  // and darkens. The result of the write tells whether the note may be dropped.
  auto change = [&](bool on) {
    for (std::size_t i = 0; i < slots.Count(); ++i) {
      std::uint8_t* e = slots.Element(i);
      for (int b = 0; b < 4; ++b) setBit(e[b], lit[b], on);
      e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
    }
    return slots.Write();
  };
  bool lighted = false;
  // Bits an earlier colour left lit (its put-back refused) stay noted beside this colour's until a write
  // clears both.
  std::vector<std::uint8_t> noted(lit, lit + 4);
  // If an earlier colour left {0, 0x80, 0, 0} and this one lights {0x40, 0, 0, 0}, the note
  // becomes {0x40, 0x80, 0, 0}, which covers both.
  if (leftLit)
    for (int b = 0; b < 4; ++b) noted[b] = static_cast<std::uint8_t>(noted[b] | left[b]);
  // The note comes before the lighting write, so a run killed between the two leaves a needless
  // note and not unrecorded lit slots.
  keepLedBytes(kept, noted);
  try {
    change(true);
    lighted = true;
    // A cancel ends the wait at once (the question then asks nothing): the host kills a canceled run
    // within seconds, which here would leave the slots lit.
    platform::sleepMsUnless(litMs, [&] { return test.IsCanceled(); });
    answer = askLedState(test, question, options);
    const bool off = change(false);
    // Cleared as soon as the darkening write has returned, so that an error during the pause below
    // does not send it a second time.
    lighted = false;
    // When the write was refused the file stays, and the next colour or the next run clears these
    // bits from it.
    if (off) dropKept(kept);
    platform::sleepMs(2000);
  } catch (...) {
    debugPrint("%s", caught);
    // The bits stay kept only while they may still be lit.
    try {
      // An error before the slots were lit just drops the note; after that, the note goes only if
      // the darkening write is accepted. The inner try keeps a second failure from replacing the
      // return value with an exception.
      if (!lighted || change(false)) dropKept(kept);
    } catch (...) {
    }
    return 1;
  }
  return 0;
}

}  // namespace

// ---- shared ----

SesEnclosureTest::SesEnclosureTest(const std::string& name, QaciDevice* controller)
    : Test(name, controller), mDevice(controller) {}

// The controller is stored as a reference to an object in the stream, not as a copy. Reading must
// follow the same order as writing: the base part first, then the reference.
void SesEnclosureTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(mDevice);
  else
    stream.input().readBackReference(mDevice);
}

// Every use of the controller in these tests goes through here, so a test without one ends with a
// named error and not with a null dereference.
QaciDevice& SesEnclosureTest::controller() const {
  if (!mDevice) throw ZunError(noController, GetName(), "");
  return *mDevice;
}

void SesEnclosureTest::notePatternEnds(const PatternEnds& ends) const {
  std::vector<std::uint8_t> bytes;
  // Three bytes for each command: the test code, then the subtest with its low byte first. Code
  // 0x0F with subtest 0x0108 is kept as 0F 08 01, and PutBackLeftLeds reads the bytes back in that
  // order and sends the commands in the order given.
  for (const auto& [test, subtest] : ends) {
    bytes.push_back(test);
    bytes.push_back(static_cast<std::uint8_t>(subtest & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(subtest >> 8));
  }
  keepLedBytes(keptPatternFile(controller().GetName()), bytes);
}

void SesEnclosureTest::dropPatternEnds() const { dropKept(keptPatternFile(controller().GetName())); }

void SesEnclosureTest::NoteLitSlots(QaciDevice& controller, const std::vector<std::uint8_t>& slots) {
  // An empty list means no slot is lit any more, so the file is removed and not rewritten empty.
  // PutBackLeftLeds relies on this when every slot was accepted.
  if (slots.empty()) return DropLitSlots(controller);
  keepLedBytes(keptLedFile(controller.GetName(), "slotstates"), slots);
}

bool SesEnclosureTest::SetSlotBack(QaciDevice& controller, int processor, std::uint8_t slot) {
  const std::uint8_t status = controller.SetSlotLedStates(processor, slot, scsibackplane::normalSlotLeds);
  // Both 0 and 0xFF count as done; any other status makes the caller keep the slot noted for
  // another attempt.
  return status == 0 || status == 0xFF;
}

void SesEnclosureTest::DropLitSlots(QaciDevice& controller) { dropKept(keptLedFile(controller.GetName(), "slotstates")); }

std::string SesEnclosureTest::LitSlotBitsFile(const QaciDevice& controller, std::uint16_t kind) {
  // Expander board slots and backplane slots are reached through different device lists, so each
  // has its own file and cannot be restored through the wrong one.
  return keptLedFile(controller.GetName(), kind == ses::kindExpanderBoard ? "slotleds" : "backplaneslotleds");
}

// Works through the kinds of note one after another, each independent of the others, so a missing
// or refused one does not hold up the rest. For LED state, the note goes once the restoring write
// has been accepted; otherwise it stays for the next call.
void SesEnclosureTest::PutBackLeftLeds(QaciDevice& controller) {
  const std::string name = controller.GetName();
  std::vector<std::uint8_t> bytes;
  std::string text;
  const std::string statesKept = keptLedFile(name, "slotstates");
  int count = 0, processor = -1;
  // The kept text has two characters for each byte and one more at the end, so its length is odd:
  // 7 characters mean 3 bytes. The byte count is not known beforehand here and is worked out from
  // that length; an even length is passed over as no complete note.
  if (readKeptState(statesKept, text) && text.size() % 2 == 1 && takeKeptBytes(statesKept, text.size() / 2, bytes) &&
      controller.FindBackplaneProcessor(&count, &processor)) {
    std::vector<std::uint8_t> refused;
    for (std::uint8_t slot : bytes)
      if (!SetSlotBack(controller, processor, slot)) refused.push_back(slot);
    // Slots that refused are noted again on their own, so a later call retries those and not the
    // ones already back to normal.
    NoteLitSlots(controller, refused);
  }
  for (std::uint16_t kind : {ses::kindExpanderBoard, ses::kindBackplane}) {
    const std::string slotsKept = LitSlotBitsFile(controller, kind);
    if (!takeKeptBytes(slotsKept, 4, bytes)) continue;
    SESDiagApi api(&controller);
    // The device list must be built for this kind before the elements are read, since index 0
    // below means the first device of that list.
    api.IDDevices(kind);
    SesElements slots(api, 0, ses::typeArrayDeviceSlot);
    if (slots.Read()) {
      clearSlotBits(slots, bytes);
      if (slots.Write()) dropKept(slotsKept);
    }
  }
  // Created when the first note turns up and then shared by all indexes and types, so a controller
  // with nothing left over is spared the enumeration.
  std::unique_ptr<SESDiagApi> api;
  // The index is part of the file name, so every possible one is probed. `type` runs over the
  // three element types that the module, enclosure and display tests keep notes for.
  for (std::uint16_t index = 0; index < SESDiagApi::maxHandles; ++index)
    for (std::uint8_t type : {ses::typePowerSupply, ses::typeCooling, typeEnclosure}) {
      const std::string kept = keptElementsFile(name, type, index);
      std::string text;
      if (!readKeptState(kept, text)) continue;
      if (!api) {
        api = std::make_unique<SESDiagApi>(&controller);
        api->EnumerateEnclosures();
      }
      SesElements elements(*api, index, type);
      if (!elements.Read()) continue;
      // Sized from the elements as they are now, so the note is asked for at the length the
      // enclosure reports today, and putBackFound can walk both arrays with the same offsets.
      std::vector<std::uint8_t> found = elements.Bytes();
      if (!takeKeptBytes(kept, found.size(), found)) continue;
      putBackFound(elements, found);
      if (elements.Write()) dropKept(kept);
    }
  const std::string connectorsKept = keptLedFile(name, "connectorleds");
  if (readKeptState(connectorsKept, text) && text.size() % 2 == 1 &&
      takeKeptBytes(connectorsKept, text.size() / 2, bytes)) {
    SESDiagApi connectors(&controller);
    connectors.IDDevices(ses::kindEnclosure);
    if (darkenConnectors(connectors, bytes)) dropKept(connectorsKept);
  }
  const std::string patternKept = keptPatternFile(name);
  // Each command is three bytes, thus six characters, and the text has one character more. The two
  // commands SESLEDTest notes make 13 characters, and 13 % 6 is 1; a text cut off inside a command
  // fails this check.
  if (readKeptState(patternKept, text) && text.size() % 6 == 1 && takeKeptBytes(patternKept, text.size() / 2, bytes)) {
    debugPrint("%s: ending the LED pattern a killed run left running\n", name.c_str());
    // The subtest is put together low byte first, as notePatternEnds wrote it: 08 01 gives 0x0108.
    // The stop command was noted first and must be sent first.
    for (std::size_t at = 0; at < bytes.size(); at += 3)
      sendDiagnostic(controller, bytes[at], static_cast<std::uint16_t>(bytes[at + 1] | bytes[at + 2] << 8));
    dropKept(patternKept);
  }
}

// `code` is the diagnostic to run, and the three numbers are its subtests: SESLEDTest starts the
// pattern with the first, stops it with the second and finishes with the third.
SesCodedTest::SesCodedTest(QaciDevice* controller, std::uint8_t code, std::uint16_t first, std::uint16_t second,
                           std::uint16_t third, const std::string& name, const std::string& caption,
                           const std::string& description)
    : SesEnclosureTest(name, controller), mCode(code), mNumbers{first, second, third} {
  this->caption = getLocalizedString(caption);
  this->description = getLocalizedString(description);
  interactive = true;
  quick = complete = destructive = fieldTest = false;
}

void SesCodedTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  SesEnclosureTest::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeByte(mCode);
    // Written as signed and read back as unsigned 16-bit values, which keeps the bit pattern:
    // 0xFFFF goes out as -1 and returns as 0xFFFF.
    for (std::uint16_t n : mNumbers) stream.output().writeInt16(static_cast<std::int16_t>(n));
  } else {
    mCode = stream.input().readByte();
    for (std::uint16_t& n : mNumbers) n = stream.input().readUInt16();
  }
}

// ---- drive and connector LED colours ----

namespace {

// One colour of the drive slot LEDs: the code it is judged by, and the bits it sets in the four
// bytes of a slot's element. The rows of the table must stay in the order of the options in
// blinkbpleds, because the answer is used as the row index.
struct SlotColour {
  std::uint16_t shown;  // group x 16 + kind
  std::uint8_t bits[4];
};
// By answer index.
constexpr SlotColour backplaneColours[] = {
    {0x31, {0, 0x80, 0, 0}},  {0x32, {0, 0x02, 0, 0}}, {0x11, {0, 0, 0x02, 0}},
    {0x21, {0, 0, 0, 0x20}},  {0x22, {0x40, 0, 0, 0}}, {0x12, {0x40, 0, 0x02, 0}},
};
// By colour - 1, also the answer index.
constexpr std::uint8_t frontPanelBits[5][4] = {
    {0, 0x80, 0, 0}, {0, 0x02, 0, 0}, {0, 0, 0, 0x20}, {0x40, 0, 0, 0}, {0x40, 0, 0x02, 0}};

}  // namespace

bool SESBPLEDTest::DoRun(XmlObject&) {
  // The colour drawn for each cycle is the group (1 blue, 2 amber, 3 green), so three cycles show
  // all three groups once; solid or blinking is drawn separately inside the step.
  runColourCycles(*this, "Watch the Drive LEDs carefully, click OK when ready", 3,
                  [this](std::uint16_t group, cRandomNumber& random) { return blinkbpleds(group, random); });
  return true;
}

int SESBPLEDTest::blinkbpleds(std::uint16_t group, cRandomNumber& random) {
  const std::uint16_t kind = static_cast<std::uint16_t>(random.NextInRange(1) + 1);
  // Group 1 with kind 2 gives 0x12, which is the sixth row and matches the option "Blue/blinking
  // amber" at index 5.
  const std::uint16_t shown = static_cast<std::uint16_t>(group * 16 + kind);
  const SlotColour* colour = nullptr;
  // The table has a row for each pairing of groups 1 to 3 with kinds 1 and 2, so `colour` is set
  // when it is used below. A new group needs both of its rows.
  for (const SlotColour& c : backplaneColours)
    if (c.shown == shown) colour = &c;
  debugPrint("group %u kind %u\n", unsigned{group}, unsigned{kind});
  const OptionList options = translated({"Solid green", "Blinking green", "Solid blue", "Solid amber", "Blinking amber",
                                         "Blue/blinking amber", "Failed"});
  int answer = -1;
  if (blinkSlots(*this, controller(), 5000, colour->bits,
                 "Select the state and color of the LED(s) on the hard drive backplane", options, answer,
                 "Caught an error sesbptricolorledtest::blinkbpleds() \n") != 0)
    return 1;
  // A canceled question (-1) becomes 0 and "Failed" becomes failedAnswer. Neither is a code in the
  // table, so both return 1.
  const std::uint16_t expected = answer >= 0 && answer < 6 ? backplaneColours[answer].shown
                                                           : (answer == 6 ? failedAnswer : 0);
  return expected == shown ? 0 : 1;
}

bool SESFrontPanelLEDTest::DoRun(XmlObject&) {
  runColourCycles(*this, "Watch the front panel LEDs carefully, click OK when ready", 5,
                  [this](std::uint16_t colour, cRandomNumber&) { return BlinkFrontPanelLEDs(colour); });
  return true;
}

int SESFrontPanelLEDTest::BlinkFrontPanelLEDs(std::uint16_t colour) {
  // Guards the table index `colour - 1` below.
  if (colour < 1 || colour > 5) return 1;
  const OptionList options = translated(
      {"Solid green", "Blinking green", "Solid amber", "Blinking amber", "Green/blinking amber", "Failed"});
  int answer = -1;
  if (blinkSlots(*this, controller(), 3000, frontPanelBits[colour - 1],
                 "Select the state and color of the LED(s) on the hard drive frontplane", options, answer,
                 "Caught an error sesfrontpanelcolorledtest::BlinkFrontPanelLEDs() \n") != 0)
    return 1;
  // The options stand in the order of the colour numbers, so answer 2, "Solid amber", means colour
  // 3 and no table is needed.
  const std::uint16_t expected = answer >= 0 && answer < 5 ? static_cast<std::uint16_t>(answer + 1)
                                                           : (answer == 5 ? failedAnswer : 0);
  return expected == colour ? 0 : 1;
}

SASConnectorLedTest::SASConnectorLedTest(QaciDevice* device) : StorageClass("SASConnectorLedTest", device) {
  caption = getLocalizedString("SAS Switch Connector LED Test");
  description = getLocalizedString("Blinks SAS Switch Connector LEDs");
  interactive = true;
  fieldTest = false;
}

bool SASConnectorLedTest::DoRun(XmlObject&) {
  runColourCycles(*this, "Watch the SAS Switch Connector LEDs carefully, click OK when ready", 4,
                  [this](std::uint16_t colour, cRandomNumber&) { return BlinkSASConnectorLEDs(colour); });
  return true;
}

int SASConnectorLedTest::BlinkSASConnectorLEDs(std::uint16_t colour) {
  static const char product[] = "VK 3G SAS JV SWH";
  static const char caught[] = "Caught an error SASConnectorLedTest::BlinkSASConnectorLEDs() \n";
  // The device indexes found below belong to this object's list, so the same object must serve for
  // the inquiry, the lighting and the put-back.
  SESDiagApi api(&controller());
  std::vector<std::uint16_t> switches;
  try {
    api.IDDevices(ses::kindEnclosure);
    const std::uint16_t count = api.GetEnclosureCount();
    std::uint8_t inquiry[36] = {};
    for (std::uint16_t i = 0; i < count; ++i) {
      api.InquiryByIndex(i, inquiry, sizeof inquiry);
      debugHexDump(inquiry, sizeof inquiry, 16);
      // The name is looked for anywhere in the 36 bytes of inquiry data. The range ends after its
      // 16 characters, so the terminating zero is not part of the match.
      if (std::search(inquiry, inquiry + sizeof inquiry, product, product + 16) != inquiry + sizeof inquiry)
        switches.push_back(i);
    }
  } catch (...) {
    debugPrint("%s", caught);
    return 1;
  }
  // The separate code makes runColourCycles report a missing device and not a wrong answer.
  if (switches.empty()) return 2;
  // LED bytes by colour: green 0, 3, 6, 9; amber 1, 4, 7, 10; blue 2, 5, 8, 11.
  auto ledsOf = [](std::uint16_t c) {
    std::uint8_t leds[ledBufferSize];
    std::memset(leds, 0x02, sizeof leds);
    // Four connectors with three LED bytes each. Colour 4 lights amber and blue together: bytes 1,
    // 2, 4, 5, 7, 8, 10 and 11 become 0x01, while the green bytes 0, 3, 6 and 9 keep 0x02.
    for (std::size_t g = 0; g < 4; ++g) {
      if (c == 1) leds[g * 3] = 0x01;
      if (c == 3 || c == 4) leds[g * 3 + 1] = 0x01;
      if (c == 2 || c == 4) leds[g * 3 + 2] = 0x01;
    }
    return std::vector<std::uint8_t>(leds, leds + sizeof leds);
  };
  auto writeAll = [&](std::uint16_t id, std::vector<std::uint8_t> bytes) {
    for (std::uint16_t i : switches)
      api.WriteBufferByIndex(i, id, 0, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  };
  // The switches lit wait noted until they are dark again.
  const std::vector<std::uint8_t> noted(switches.begin(), switches.end());
  const std::string kept = keptLedFile(controller().GetName(), "connectorleds");
  // The note survives when a switch refuses, so that PutBackLeftLeds can darken the connectors
  // later.
  auto restore = [&] {
    if (darkenConnectors(api, noted)) dropKept(kept);
  };
  int answer = -1;
  bool enabled = false;
  try {
    keepLedBytes(kept, noted);
    // Writing has to be enabled before the LED bytes are sent; darkenConnectors undoes the two in
    // the opposite order.
    writeAll(writeEnableBuffer, {0x01});
    enabled = true;
    writeAll(ledBuffer, ledsOf(colour));
    answer = askLedState(*this, "Select the state and color of the LED(s) on the SAS Switch Connectors",
                         translated({"Solid green", "Solid amber", "Solid blue", "Blue/blinking amber", "Failed"}));
    restore();
  } catch (...) {
    debugPrint("%s", caught);
    // With `enabled` unset no LED bytes have been sent, so there is nothing to darken and the note
    // is simply dropped.
    if (enabled) {
      try {
        restore();
      } catch (...) {
      }
    } else {
      dropKept(kept);
    }
    return 1;
  }
  // The options do not follow the colour numbers here: index 1, "Solid amber", is colour 3 and
  // index 2, "Solid blue", is colour 2. A new option needs its entry at the same position.
  static constexpr std::uint16_t byAnswer[] = {1, 3, 2, 4};
  const std::uint16_t expected = answer >= 0 && answer < 4 ? byAnswer[answer] : (answer == 4 ? failedAnswer : 0);
  return expected == colour ? 0 : 1;
}

// ---- the seven-segment display ----

namespace {

// The enclosure's UID (IDENT of its Enclosure element 0) switched on or off, one attempt. A cancel ends
// the wait after switching it on, so that the caller puts it back before the host kills the run.
bool switchUid(QaciDevice& controller, std::uint16_t index, bool on, const std::function<bool()>& canceled = {}) {
  // Each attempt enumerates and reads afresh, so it acts on the state the enclosure reports now
  // and not on an earlier attempt's picture of it.
  SESDiagApi api(&controller);
  api.EnumerateEnclosures();
  SesElements enclosure(api, index, typeEnclosure);
  if (!enclosure.Read()) return false;
  auto identOn = [&] { return (enclosure.Element(0)[1] & 0x80) != 0; };
  // An indicator that is already as wanted is neither written nor waited for, so a repeated call
  // costs only the read.
  if (identOn() == on) return true;
  if (on) enclosure.Clear();
  std::uint8_t* e = enclosure.Element(0);
  e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
  setBit(e[1], 0x80, on);
  if (!on) debugPrint("UID being set\n");
  enclosure.Write();
  // A cancel returns false even though the UID may be on by now, so false does not mean "still
  // off" and the caller has to restore in any case.
  if (!platform::sleepMsUnless(3000, canceled)) return false;
  // Success is judged by reading the element again after the wait, not by the result of the write.
  return enclosure.Read() && identOn() == on;
}

}  // namespace

bool SESSevenSegDisplayTest::TurnUidOn() {
  return switchUid(controller(), mEnclosureIndex, true, [this] { return IsCanceled(); });
}

// Passes no cancel check, unlike TurnUidOn: a canceled run must still wait and confirm that the
// UID went off.
bool SESSevenSegDisplayTest::TurnUidOff() { return switchUid(controller(), mEnclosureIndex, false); }

// False after three failed attempts tells DoRun to leave the element's note in place.
bool SESSevenSegDisplayTest::RestoreUid() {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (TurnUidOff()) return true;
  return false;
}

void SESSevenSegDisplayTest::BuildDisplayElements(std::vector<std::uint8_t>& buffer, std::uint8_t tens,
                                                  std::uint8_t units, std::uint8_t flag) const {
  std::fill(buffer.begin(), buffer.end(), 0);
  // Only the two character bytes are affected: with flag 1 their top bit stays clear, with any
  // other flag it is set.
  const std::uint8_t high = flag != 1 ? 0x80 : 0;
  // Each display element takes four bytes: '4', '2' and flag 1 give 80 81 34 32. Every element
  // gets the same two characters, and the loop condition keeps the last write inside a buffer
  // whose size is no multiple of four.
  for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
    buffer[at] = 0x80;
    buffer[at + 1] = 0x81;
    buffer[at + 2] = static_cast<std::uint8_t>((tens & 0x7F) | high);
    buffer[at + 3] = static_cast<std::uint8_t>((units & 0x7F) | high);
  }
}

void SESSevenSegDisplayTest::show(std::uint8_t tens, std::uint8_t units) {
  {
    // The block ends this connection to the enclosure before TurnUidOn opens its own.
    SESDiagApi api(&controller());
    api.IDDevices(ses::kindExpanderBoard);
    // The reported count sizes the buffer, capped at the most elements SesElements allows for.
    const std::uint16_t count = std::min(api.GetElementStatus(0, displayType), SesElements::maxElements);
    std::vector<std::uint8_t> buffer(std::size_t{count} * 4);
    BuildDisplayElements(buffer, tens, units, 1);
    api.SetEnclosureElement(0, displayType, buffer.data(), static_cast<std::uint16_t>(buffer.size()));
    platform::sleepMs(2000);
  }
  // The characters can be seen only while the UID is on, so it is checked, and switched on if need
  // be, after each change of the display.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (TurnUidOn()) break;
}

int SESSevenSegDisplayTest::DisplaySevenSegDisplay(std::uint32_t number) {
  try {
    show('8', '8');
    // Buttons count from 0, so 1 is "No". A cancel would read as "Yes" and is therefore tested
    // separately.
    if (PromptButtons(getLocalizedString("Is number on seven segment display 88? --make sure UID is on--"),
                      getLocalizedString("Yes"), getLocalizedString("No")) == 1 ||
        IsCanceled())
      throw ZunError(displayMismatch, "", "");
    // Two characters are shown even for a small number: 7 appears as 07 and 42 as 42. This holds
    // for 0 to 99, the range DoRun draws from.
    show(static_cast<std::uint8_t>('0' + number / 10), static_cast<std::uint8_t>('0' + number % 10));
    const std::string typed =
        Prompt(getLocalizedString("Please enter seven segment display number. --make sure UID is on--"), {}, "text",
               "500", "200", "");
    const std::string plain = std::to_string(number);
    // The operator may type the number with or without a leading zero, so both "7" and "07" are
    // right for 7.
    return typed == plain || typed == "0" + plain ? 0 : 1;
  } catch (...) {
    // Errors from the controller and from the prompts end here too, so the caller sees one result
    // for everything that went wrong: 1.
    debugPrint("Caught an error sessevensegdisplaytest::DisplaySevenSegDisplay()");
    return 1;
  }
}

bool SESSevenSegDisplayTest::DoRun(XmlObject&) {
  const std::string kept = keptElementsFile(controller().GetName(), typeEnclosure, mEnclosureIndex);
  // Without an Enclosure element there is no UID to switch and the display never shows.
  {
    // Both connections are closed at the end of this block, before TurnUidOn opens another.
    SESDiagApi api(&controller());
    api.EnumerateEnclosures();
    SesElements enclosure(api, mEnclosureIndex, typeEnclosure);
    if (!enclosure.Read()) throw ZunError("The enclosure's UID could not be read", enclosure.Error(), "");
    SESDiagApi boards(&controller());
    boards.IDDevices(ses::kindExpanderBoard);
    if (boards.GetElementStatus(0, displayType) == 0)
      throw ZunError("The enclosure reports no seven segment display", "", "");
    // The UID's element as found, kept while the run has the UID on, as the indicator tests keep it.
    bool putBack = false;
    const std::vector<std::uint8_t> found = foundElements(enclosure, kept, &putBack);
    // A write is needed here only if foundElements changed something; otherwise the elements are
    // still as they were read.
    if (putBack) enclosure.Write();
    // Noted before the UID is switched on, with the state from before any killed run.
    keepLedBytes(kept, found);
  }
  for (int attempt = 0; attempt < 3; ++attempt)
    if (TurnUidOn()) break;
  PromptButtons(getLocalizedString("Watch Seven Segment Display for Activity. --make sure UID is on--"),
                getLocalizedString("OK"));
  // A canceled question's empty answer reads as OK or Yes: the run ends there unjudged, the UID put back,
  // for the displays' waits would outlast the host's patience with a canceled run.
  try {
    if (!IsCanceled()) {
      cRandomNumber random(-1);
      const std::uint32_t number = random.NextInRange(99);
      debugPrint("number %u\n", number);
      // A cancel also makes the display step return 1; it is told apart here so that it ends the
      // run without being reported as a mismatch.
      if (DisplaySevenSegDisplay(number) == 1 && !IsCanceled()) throw ZunError(displayMismatch, "", "");
    }
  } catch (...) {
    // The UID is switched off before the error passes on, and the note goes only if that worked.
    if (RestoreUid()) dropKept(kept);
    throw;
  }
  if (RestoreUid()) dropKept(kept);
  return !IsCanceled();
}

// ---- module indicators ----

void SesModuleLedTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  SesEnclosureTest::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeInt16(static_cast<std::int16_t>(mEnclosureIndex));
  else
    mEnclosureIndex = stream.input().readUInt16();
}

void SesModuleLedTest::SetParameters() {
  interactive = true;
  fieldTest = false;
}

void SesModuleLedTest::applyTo(std::uint8_t* element) const { setBit(element[3], 0x40, mLedOn != 0); }

void SesModuleLedTest::ApplyLedRequest(SesElements& elements) {
  // Selection 0 is the first half of the elements, 1 the second half and 2 all of them. With 4
  // elements these are 0-1, 2-3 and 0-3; with 5, the second module takes the odd one: 0-1 and 2-4.
  const std::size_t n = elements.Count() & 0xFF, half = n / 2;
  const std::size_t first = mFCMNumber == 1 ? half : 0, last = mFCMNumber == 0 ? half : n;
  debugPrint("elements %zu to %zu\n", first, last);
  for (std::size_t i = first; i < last; ++i) {
    std::uint8_t* e = elements.Element(i);
    e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
    applyTo(e);
  }
}

bool SesModuleLedTest::runModules(std::uint8_t type, const Texts& texts) {
  SESDiagApi api(&controller());
  api.EnumerateEnclosures();
  SesElements elements(api, mEnclosureIndex, type);
  if (!elements.Read()) throw ZunError("The module LEDs could not be read", elements.Error(), "");
  // The elements as the run found them, kept while it lights them.
  const std::string kept = keptElementsFile(controller().GetName(), type, mEnclosureIndex);
  const std::vector<std::uint8_t> found = foundElements(elements, kept);
  cRandomNumber random(-1);
  // The random start shifts the order while each selection still comes up once: a start of 2 gives
  // 2, 0, 1. The operator cannot foresee the answer.
  const std::uint32_t start = random.Next32() % 3;
  PromptButtons(getLocalizedString(texts.watch), getLocalizedString("OK"));
  // Canceled at the notice, its empty answer reads as OK: nothing is lit.
  if (IsCanceled()) return false;
  keepLedBytes(kept, found);
  auto writeAndWait = [&] {
    const bool taken = elements.Write();
    platform::sleepMs(1000);
    return taken;
  };
  bool result = false, selected = false;
  try {
    for (std::uint32_t i = 0; i < 3; ++i) {
      ClearLedRequest();
      // Applies the cleared request to the previous selection, so it must come before mFCMNumber
      // changes, or the module from the last cycle would stay lit. On the first pass nothing has
      // been selected yet.
      if (selected) ApplyLedRequest(elements);
      writeAndWait();
      mFCMNumber = static_cast<std::uint8_t>((start + i) % 3);
      debugPrint("module selection %u\n", unsigned{mFCMNumber});
      SetLedRequest();
      ApplyLedRequest(elements);
      selected = true;
      writeAndWait();
      // The buttons must stand in the order of the selections (first module, second module, both),
      // because the index of the button is compared directly with mFCMNumber.
      const int answer = PromptButtons(texts.question, texts.buttons[0], texts.buttons[1], texts.buttons[2]);
      debugPrint("answer %d\n", answer);
      // A canceled question's empty answer names no module: the request is cleared below, unjudged.
      if (IsCanceled()) break;
      result = answer == mFCMNumber;
      // A wrong answer ends the loop, so an earlier right answer cannot hide it, and the clearing
      // below still runs.
      if (!result) break;
    }
  } catch (...) {
    // Nothing stays lit behind an error: the request is cleared before it passes on.
    try {
      ClearLedRequest();
      // mFCMNumber still names the selection lit last, so this clears that one. If the error came
      // before any selection, the elements are written as they were found.
      if (selected) ApplyLedRequest(elements);
      if (elements.Write()) dropKept(kept);
    } catch (...) {
    }
    throw;
  }
  // Reached after a right, wrong or canceled answer alike. At least one selection has been applied
  // by then, so no check of `selected` is needed.
  ClearLedRequest();
  ApplyLedRequest(elements);
  // The result of the write decides whether the note may go; a refusal leaves it for
  // PutBackLeftLeds or the next run.
  if (writeAndWait()) dropKept(kept);
  return result;
}

SESPSLEDTest::SESPSLEDTest(QaciDevice* device) : StorageClass("psLEDTest", device) {
  caption = getLocalizedString("Power supply module LED test");
}

bool SESPSLEDTest::DoRun(XmlObject&) {
  return runModules(ses::typePowerSupply,
                    {"Please observe the Power supply module LEDs blink, this will be repeated 3 times",
                     "Which Power supply module(s) had the blinking amber LED",
                     {"Power supply  module 1", "Power supply  module 2", "Both Power supply modules"}});
}

SESFanLEDTest::SESFanLEDTest(QaciDevice* device) : StorageClass("fanLEDTest", device) {
  caption = getLocalizedString("Fan module LED test");
}

void SESFanLEDTest::SetParameters() {
  SesModuleLedTest::SetParameters();
  blinkMethod.Init("blinkMethod", getLocalizedString("LED blink method"),
                   getLocalizedString("Specify how the LEDs will be blinked"), "requestFail");
  // The option names are the strings applyTo compares with; a renamed "requestFail" would silently
  // switch to the other method.
  blinkMethod.AddOption("requestFail", "Use RQST_FAIL bit", "Use the request fail bit to blink LED");
  blinkMethod.AddOption("requestOn", "Use RQST_ON bit",
                        "Use request on bit of the cooling element control structure to blink the LED");
  AddParameter(&blinkMethod);
}

void SESFanLEDTest::applyTo(std::uint8_t* element) const {
  if (blinkMethod.GetValue() == "requestFail")
    setBit(element[3], 0x40, mLedOn != 0);
  else
    setBit(element[3], 0x20, mLedOn == 0);
}

bool SESFanLEDTest::DoRun(XmlObject&) {
  return runModules(ses::typeCooling, {"Please observe the fan module LEDs blink, this will be repeated 3 times",
                                       "Which fan module(s) had the blinking amber LED",
                                       {"Fan module 1", "Fan module 2", "Both fan modules"}});
}

// ---- enclosure indicators ----

void SesEnclosureLedTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  SesEnclosureTest::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeInt16(static_cast<std::int16_t>(mEnclosureIndex));
  else
    mEnclosureIndex = stream.input().readUInt16();
}

void SesEnclosureLedTest::SetParameters() {
  interactive = true;
  fieldTest = false;
}

// Writes a dark state and holds it for a second before lighting, so the operator sees a change
// even if the LED was already on. It stays lit on return, and runEnclosure darkens it through
// RestoreLeds.
void SesEnclosureLedTest::light(SesElements& elements) {
  ClearLedRequest();
  ApplyLedRequest(elements);
  elements.Write();
  platform::sleepMs(1000);
  SetLedRequest();
  ApplyLedRequest(elements);
  elements.Write();
}

bool SesEnclosureLedTest::RestoreLeds(SesElements& elements) {
  ClearLedRequest();
  ApplyLedRequest(elements);
  return elements.Write();
}

bool SesEnclosureLedTest::runEnclosure(const char* watch) {
  SESDiagApi api(&controller());
  api.EnumerateEnclosures();
  SesElements elements(api, mEnclosureIndex, typeEnclosure);
  if (!elements.Read()) throw ZunError("The enclosure's LEDs could not be read", elements.Error(), "");
  // The element as found, kept while the run lights it, as the module tests keep theirs.
  const std::string kept = keptElementsFile(controller().GetName(), typeEnclosure, mEnclosureIndex);
  const std::vector<std::uint8_t> found = foundElements(elements, kept);
  cRandomNumber random(-1);
  const std::uint32_t start = random.Next32() % 2;
  PromptButtons(getLocalizedString(watch), getLocalizedString("OK"));
  // Canceled at the notice, its empty answer reads as OK: nothing is lit.
  if (IsCanceled()) return false;
  keepLedBytes(kept, found);
  try {
    for (std::uint32_t i = 0; i < 2 && !IsCanceled(); ++i) {
      // Both numbers come up once in either order: a start of 1 gives 1, then 0. In the health and
      // UID tests the number only picks "Front" or "Back" in the question; the same LEDs are
      // driven either way.
      mEncNumber = static_cast<std::uint8_t>((start + i) % 2);
      // A cycle reports a failed check by throwing, so it passes through the handler below, which
      // darkens the LEDs first.
      cycle(elements);
    }
  } catch (...) {
    try {
      if (RestoreLeds(elements)) dropKept(kept);
    } catch (...) {
    }
    throw;
  }
  // Also reached after a cancel, so the LEDs go dark in that case as well.
  if (RestoreLeds(elements)) dropKept(kept);
  return true;
}

SESHealthLEDTest::SESHealthLEDTest(QaciDevice* device) : StorageClass("healthLEDTest", device) {
  caption = getLocalizedString("System health LED test");
}

void SESHealthLEDTest::ApplyLedRequest(SesElements& elements) {
  // Goes over every Enclosure element the enclosure reports, whereas the UID test drives just the
  // first.
  for (std::size_t i = 0; i < elements.Count(); ++i) {
    std::uint8_t* e = elements.Element(i);
    e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
    setBit(e[3], 0x02, mLedOn != 0);
  }
}

void SESHealthLEDTest::cycle(SesElements& elements) {
  light(elements);
  const std::string question =
      formatString("%s (%s)", "Did you see the system health LED on", mEncNumber == 1 ? "Front" : "Back");
  // "No" is button 1 and anything else counts as seen, including the empty answer of a canceled
  // question; hence the check before the answer is judged.
  const bool seen = PromptButtons(question, "Yes", "No") != 1;
  if (IsCanceled()) return;
  if (!seen) throw ZunError("Health LED test failed", "Health LED did not turn on", "");
}

bool SESHealthLEDTest::DoRun(XmlObject&) {
  return runEnclosure("Observe the system health LEDs");
}

SESUIDLEDTest::SESUIDLEDTest(QaciDevice* device) : StorageClass("uidLEDTest", device) {
  caption = getLocalizedString("UID LED test");
}

void SESUIDLEDTest::ApplyLedRequest(SesElements& elements) {
  // Works on the same bit of the same element that switchUid drives for the seven-segment display.
  // A successful read must have supplied element 0, which runEnclosure sees to before any cycle.
  std::uint8_t* e = elements.Element(0);
  e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
  setBit(e[1], 0x80, mLedOn != 0);
}

void SESUIDLEDTest::cycle(SesElements& elements) {
  light(elements);
  const bool seen = PromptButtons("Do you see the UID LEDs on", "Yes", "No") != 1;
  // A canceled question's empty answer reads as Yes: the button is not asked for.
  if (IsCanceled()) return;
  if (!seen) throw ZunError("UID test failed", "UID LED did not turn on", "");
  // The second question tests the button itself: the LED is left lit, and it is the operator's
  // press that should turn it off.
  const std::string question = formatString("%s (%s)", "Press the UID button and see if the LED goes off",
                                            mEncNumber == 1 ? "Front" : "Back");
  // A cancel here reads as "Yes" and throws nothing; the loop in runEnclosure then ends on its own
  // check.
  if (PromptButtons(question, "Yes", "No") == 1)
    throw ZunError("UID test failed", "UID LED did not turn off when the button was pressed", "");
}

bool SESUIDLEDTest::DoRun(XmlObject&) {
  return runEnclosure("Observe the UID LEDs");
}

// ---- the controller's LED patterns ----

bool SESLEDTest::Expected(int answer, std::uint8_t& code) {
  // Status bytes by answer index. "Blinking blue" (3) and "Blue/blinking amber" (6) both stand for
  // 0x81, so either answer is accepted for that status. "Failed" is index 7, past the end, and
  // returns false.
  static constexpr std::uint8_t codes[] = {0x00, 0x80, 0x01, 0x81, 0x02, 0x82, 0x81};
  if (answer < 0 || answer >= static_cast<int>(sizeof codes)) return false;
  code = codes[answer];
  return true;
}

std::uint8_t SESLEDTest::SendTest(std::uint8_t testCode, std::uint16_t subtest) {
  QaciDldFwInterface diagnostic(&controller(), testCode, subtest, 1);
  diagnostic.StartDiagnostic();
  diagnostic.ReadDiagnosticResult();
  // The byte at offset 4 of the result tells which pattern the controller is showing; DoRun judges
  // the operator's answer by it.
  const std::uint8_t state = diagnostic.GetResult()[4];
  debugPrint("test %u subtest %04x\n", unsigned{testCode}, unsigned{subtest});
  debugPrint("LED blink status = %02x\n", unsigned{state});
  return state;
}

void SESLEDTest::stop() {
  // A second number of 0 means the pattern has no stop command, and then the third is not sent
  // either.
  if (mNumbers[1] == 0) return;
  SendTest(mCode, mNumbers[1]);
  SendTest(mCode, mNumbers[2]);
}

bool SESLEDTest::DoRun(XmlObject&) {
  const std::uint16_t subtest = mNumbers[0], stopSubtest = mNumbers[1];
  int cycles = 3;
  // This one pattern drives the UID button LEDs: it gets a notice of its own and runs once instead
  // of three times.
  if (mCode == 15 && subtest == 8) {
    PromptButtons(getLocalizedString("Watch the UID button LEDs carefully, click OK when ready"),
                  getLocalizedString("OK"));
    cycles = 1;
  }
  const OptionList options = translated({"Solid green", "Blinking green", "Solid blue", "Blinking blue", "Solid amber",
                                         "Blinking amber", "Blue/blinking amber", "Failed"});
  bool started = false;
  // A pattern with no stop stays as the controller shows it; one with a stop waits noted until it ends.
  if (stopSubtest != 0) notePatternEnds({{mCode, stopSubtest}, {mCode, mNumbers[2]}});
  try {
    for (int cycle = 0; cycle < cycles; ++cycle) {
      // Set before the command goes out: the pattern may already be running if reading the result
      // then fails.
      started = true;
      const std::uint8_t shown = SendTest(mCode, subtest);
      if (IsCanceled()) {
        // Only the stop goes out here; the closing subtest follows after the loop, so together
        // they make the same pair stop() sends.
        if (stopSubtest != 0) SendTest(mCode, stopSubtest);
        break;
      }
      const int answer = PromptForNumber(getLocalizedString("Select the state and color of the LED(s) on the hard drive backplane"),
                                         options, "button", "500", "200", "");
      // A canceled question's empty answer is nobody's: the pattern is stopped and ended unjudged.
      if (IsCanceled()) {
        if (stopSubtest != 0) SendTest(mCode, stopSubtest);
        break;
      }
      std::uint8_t expected = 0;
      // "Failed" expects nothing the controller can report, FFh included.
      if (!Expected(answer, expected) || expected != shown) {
        // The handler below also catches the mismatch thrown here; with `started` cleared it does
        // not stop the pattern a second time.
        started = false;
        stop();
        dropPatternEnds();
        throw ZunError(mismatch, "", "");
      }
      // Each cycle starts from a stopped pattern, while the closing subtest is sent once after the
      // last.
      if (stopSubtest != 0) SendTest(mCode, stopSubtest);
    }
  } catch (...) {
    // The LEDs are not left running a pattern behind a controller error.
    if (started) {
      started = false;
      try {
        // An error while stopping is swallowed so that the first error is the one reported; the
        // note then stays, as dropPatternEnds is not reached.
        stop();
        dropPatternEnds();
      } catch (...) {
      }
    }
    throw;
  }
  if (stopSubtest != 0) {
    SendTest(mCode, mNumbers[2]);
    dropPatternEnds();
  }
  return true;
}
