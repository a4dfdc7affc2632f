#include "tc/storage/tests/removable/floppytests.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/parameters/catalogparameters.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/prompt.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/removable/idefloppy.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/tests/access/diskinuse.h"
#include "tc/storage/tests/storagetests.h"

namespace floppy {

long numberOf(const XmlObject& command, const std::string& name, const std::string& absent, long fallback) {
  const std::string text = command.getAttribute(name, absent);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return fallback;
  return std::atol(text.c_str());
}

}  // namespace floppy

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

XmlObject parameterEntry(const char* name, const char* caption, const char* description, const char* type,
                         const char* min, const char* max, const char* defaultValue) {
  XmlObject element;
  element.setName("parameter");
  element.setAttribute("name", name);
  element.setStringAttribute("caption", tr(caption));
  element.setStringAttribute("description", tr(description));
  element.setAttribute("type", type);
  if (min) element.setAttribute("min", min);
  if (max) element.setAttribute("max", max);
  element.setAttribute("defaultValue", defaultValue);
  return element;
}

struct ParameterRow {
  const char* name;
  const char* caption;
  const char* description;
  const char* type;
  const char* min;
  const char* max;
  const char* defaultValue;
};

std::string entryWith(Test& test, std::initializer_list<ParameterRow> rows) {
  XmlObject entry(test.Test::ToXml());
  for (const ParameterRow& r : rows)
    entry.addChild(parameterEntry(r.name, r.caption, r.description, r.type, r.min, r.max, r.defaultValue));
  return entry.toString();
}

// One block of the diskette through the drive's block interface (mode 0 reads, 1 writes).
std::uint16_t access(IdeFloppy& drive, std::int32_t mode, std::uint64_t block, std::uint8_t* buffer) {
  std::uint16_t count = 1;
  return drive.AccessDevice(mode, block, count, buffer);
}

// The sector a run has its pattern over waits in the write directory (its block, the pattern byte and its
// data) until it is written back: a host killed meanwhile leaves the next run the data to put back, rather
// than the pattern to save as the sector's own and write back for good.
std::string keptSectorFile(Device* drive) { return keptStateFile("diskbench.floppywrc.", storageDeviceIdentity(drive)); }

std::string keptSector(std::uint32_t block, std::uint8_t pattern, const std::vector<std::uint8_t>& data) {
  std::string text(5, '\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(block >> (24 - 8 * i));
  text[4] = static_cast<char>(pattern);
  text.append(data.begin(), data.end());
  return text;
}

// Writes back the sector a killed run kept, while the diskette still holds that run's pattern there (not
// another diskette, nor one written since).
void putBackKeptSector(IdeFloppy& drive, const std::string& file) {
  std::string text;
  if (!readKeptState(file, text)) return;
  if (text.size() != 5 + floppy::blockSize) {
    platform::removeFile(file);
    return;
  }
  std::uint32_t block = 0;
  for (int i = 0; i < 4; ++i) block = block << 8 | static_cast<std::uint8_t>(text[i]);
  const auto pattern = static_cast<std::uint8_t>(text[4]);
  if (block >= std::uint32_t{floppy::cylinders} * floppy::heads * floppy::sectors) {
    platform::removeFile(file);
    return;
  }
  std::vector<std::uint8_t> found(floppy::blockSize, 0), data(text.begin() + 5, text.end());
  access(drive, 0, block, found.data());
  if (found == std::vector<std::uint8_t>(floppy::blockSize, pattern)) {
    try {
      access(drive, 1, block, data.data());
    } catch (const ZunError&) {
      throw ZunError("Could not restore block", formatLocalized("Block %u", static_cast<unsigned>(block)), "");
    }
    debugPrint("FloppyWRCTest: put back block %u, which a killed run left its pattern over\n",
               static_cast<unsigned>(block));
  }
  platform::removeFile(file);
}

void setMediaFlags(bool& requiresMedia, bool& singleThread) {
  requiresMedia = true;
  singleThread = true;
}

// The operator tests' flags: interactive, media, complete, one at a time, field.
void setOperatorFlags(Test&, bool& interactive, bool& requiresMedia, bool& complete, bool& singleThread,
                      bool& fieldTest) {
  interactive = requiresMedia = complete = singleThread = fieldTest = true;
}

}  // namespace

template <class Self>
IdeFloppy* FloppyTestBase<Self>::Drive() const {
  return GetDeviceAs<IdeFloppy>();
}

AlternatingRange::AlternatingRange(std::uint32_t l, std::uint32_t h, std::uint32_t percent) : low(l), high(h) {
  const std::uint32_t d = ((h - l) / 2 * percent * 100) / 10000;
  lowEnd = l + d;
  highStart = h - d;
  // The middle value once.
  if (highStart <= lowEnd && highStart < h) ++highStart;
  total = (lowEnd - l) + (h - highStart) + 2;
  current = l;
}

bool AlternatingRange::Next() {
  bool valid;
  if (fromHigh) {
    fromHigh = false;
    current = high - offset;
    ++offset;
    ++step;
    valid = current >= highStart;
  } else {
    fromHigh = true;
    current = low + offset;
    ++step;
    valid = current <= lowEnd;
  }
  if (valid) return true;
  offset = 0;
  step = 1;
  current = low;
  fromHigh = true;
  return false;
}

FloppyWRCTest::FloppyWRCTest(Device* device) : FloppyTestBase("floppyWRCTest", device) {
  caption = tr("Floppy Write-Read-Compare Test");
  description = tr("Writes known data to a specific sector, read that data and compares");
  setMediaFlags(requiresMedia, singleThread);
}

std::string FloppyWRCTest::ToXml() {
  return entryWith(*this, {{"pattern", "Pattern", "Specify the pattern to be written", "dword", "00", "255", "FF"},
                           {"starttrack", "StartTrack", "StartTrack", "int", "0", "79", "0"},
                           {"endtrack", "EndTrack", "EndTrack", "int", "0", "79", "79"}});
}

bool FloppyWRCTest::DoRun(XmlObject& command) {
  const std::string patternText = command.getAttribute("pattern", "FF");
  const std::uint8_t pattern = static_cast<std::uint8_t>(parselong(patternText.substr(0, 2), 16) & 0xFF);
  const auto start = static_cast<std::uint32_t>(floppy::numberOf(command, "starttrack", "", 0));
  const auto end = static_cast<std::uint32_t>(floppy::numberOf(command, "endtrack", "", 79));
  std::vector<std::uint8_t> written(floppy::blockSize, pattern), read(floppy::blockSize, 0),
      saved(floppy::blockSize, 0);
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  if (!ataio::unmountDrive(*drive)) return true;
  // The run's device hold keeps other writers out; none writes on a diskette the system holds.
  refuseDiskInUse(drive);
  drive->InitializeDriver();
  const std::string kept = keptSectorFile(drive);
  putBackKeptSector(*drive, kept);
  for (std::uint32_t t = start; t <= end; ++t) {
    SetProgress(t - start, end - start + 1);
    const std::uint64_t block = floppy::blockOf(t, 1, floppy::sectors);
    // The sector's own data goes back once the pattern is compared, whatever the compare found.
    access(*drive, 0, block, saved.data());
    if (!keepState(kept, keptSector(static_cast<std::uint32_t>(block), pattern, saved)))
      debugPrint("FloppyWRCTest: block %u could not be kept in %s\n", static_cast<unsigned>(block), kept.c_str());
    access(*drive, 1, block, written.data());
    bool matched = false;
    try {
      access(*drive, 0, block, read.data());
      matched = read == written;
    } catch (...) {
      try {
        access(*drive, 1, block, saved.data());
        platform::removeFile(kept);
      } catch (...) {
      }
      throw;
    }
    try {
      access(*drive, 1, block, saved.data());
    } catch (const ZunError&) {
      throw ZunError("Could not restore block", formatLocalized("Block %u", static_cast<unsigned>(block)), "");
    }
    platform::removeFile(kept);
    if (!matched) throw ZunError("Did not match data pattern", "", "");
    debugPrint("FloppyWRCTest: track %u block %u compared\n", static_cast<unsigned>(t), static_cast<unsigned>(block));
    if (t == 0xFFFFFFFFu) break;
  }
  return true;
}

FloppyVerifyTest::FloppyVerifyTest(Device* device) : FloppyTestBase("FloppyVerifyTest", device) {
  caption = tr("Floppy Verify Test");
  description = tr("Perform Floppy Verify Test");
  setMediaFlags(requiresMedia, singleThread);
}

std::string FloppyVerifyTest::ToXml() {
  return entryWith(*this, {{"startBlock", "Starting Block", "Logical block at which testing should begin", "int", "1",
                            "2880", "80"},
                           {"blockCount", "Block Count",
                            "Number of blocks to be accessed during the test.  Enter 0 to let the test choose default "
                            "values for you.",
                            "int", "1", "2880", "1"}});
}

void FloppyVerifyTest::BeginRun(XmlObject& command) {
  const long start = floppy::numberOf(command, "startBlock", "", 80);
  const long count = floppy::numberOf(command, "blockCount", "", 1);
  // Each bound alone lies within the diskette, their sum need not: the reads past its end would fail a
  // good diskette.
  const long blocks = long{floppy::cylinders} * floppy::heads * floppy::sectors;
  // A start past the last block leaves no count to ask for: the start is what is refused. The ranges
  // begin at the catalog's 1, so what the refusal asks for passes the catalog's check too.
  if (start < 0 || start >= blocks)
    throw FrontendError(parameterRangeCaption,
                        parameterRefusalText("startBlock", formatString("You entered %ld, please enter a value between 1 "
                                                                        "and %ld",
                                                                        start, blocks - 1)));
  if (count >= 0 && count <= blocks - start) return;
  throw FrontendError(parameterRangeCaption,
                      parameterRefusalText("blockCount", formatString("You entered %ld, please enter a value between 1 "
                                                                      "and %ld",
                                                                      count, blocks - start)));
}

bool FloppyVerifyTest::DoRun(XmlObject& command) {
  const auto start = static_cast<std::uint32_t>(floppy::numberOf(command, "startBlock", "", 80));
  const auto count = static_cast<std::uint32_t>(floppy::numberOf(command, "blockCount", "", 1));
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  if (!ataio::unmountDrive(*drive)) return true;
  drive->InitializeDriver();
  std::vector<std::uint8_t> buffer(floppy::blockSize);
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      SetProgress(i, count);
      access(*drive, 0, static_cast<std::uint32_t>(start + i), buffer.data());
    }
  } catch (const ZunError&) {
    throw ZunError("Floppy Verify Test Error", "", "");
  }
  return true;
}

FloppySoftErrorTest::FloppySoftErrorTest(Device* device) : FloppyTestBase("FloppySoftErrorTest", device) {
  caption = tr("Floppy Soft Error Test");
  description = tr("This test reads the diskette alternating accesses and checks for errors");
  setMediaFlags(requiresMedia, singleThread);
}

std::string FloppySoftErrorTest::ToXml() {
  return entryWith(*this, {{"percentCoverage", "Percent Coverage", "Percent of diskette that will be tested", "int",
                            "1", "100", "12"},
                           {"softErrorTime", "Soft Error Count", "Estimated time that the test should run", "dword", "1",
                            "100000", "10000"}});
}

bool FloppySoftErrorTest::DoRun(XmlObject& command) {
  const auto coverage = static_cast<std::uint32_t>(floppy::numberOf(command, "percentCoverage", "", 12));
  AlternatingRange tracks(0, floppy::cylinders - 1, coverage), heads(0, floppy::heads - 1, 100),
      sectors(1, floppy::sectors, 100);
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  if (!ataio::unmountDrive(*drive)) return true;
  drive->InitializeDriver();
  std::vector<std::uint8_t> buffer(floppy::blockSize);
  for (;;) {
    std::uint16_t moved = 0;
    try {
      moved = access(*drive, 0, floppy::blockOf(tracks.current, heads.current, sectors.current), buffer.data());
    } catch (const ZunError&) {
      throw ZunError("Floppy disk read failed", "", "");
    }
    if (moved != 1)
      throw ZunError("Floppy disk read failed",
                     formatLocalized("Floppy Read Error: Track %d Head %d Sector %d", static_cast<int>(tracks.current),
                                     static_cast<int>(heads.current), static_cast<int>(sectors.current)),
                     "");
    if (sectors.Next() || heads.Next()) continue;
    SetProgress(tracks.step, tracks.total);
    if (!tracks.Next()) break;
  }
  return true;
}

FloppyUWPTest::FloppyUWPTest(const std::string& testName, Device* device) : FloppyTestBase(testName, device) {
  setOperatorFlags(*this, interactive, requiresMedia, complete, singleThread, fieldTest);
  PickVariant();
}

void FloppyUWPTest::PickVariant() {
  if (name == "floppyUWriteProtectTest") {
    caption = tr("Floppy Write Enable Test");
    description = tr("Verifies the drive's ability to detect a un-write-protected disk");
    expectWritable = true;
    failureCaption = "Unwrite protected media not found";
    promptText = "Unwrite protect the floppy and click [OK]";
  } else if (name == "floppyWriteProtectTest") {
    caption = tr("Floppy Write Protect Test");
    description = tr("Verifies the drive's ability to detect a write-protected disk");
    expectWritable = false;
    failureCaption = "Write protect media not found";
    promptText = "Write protect the floppy and click [OK]";
  }
}

void FloppyUWPTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBool(expectWritable);
    out.writeString(failureCaption);
    out.writeString(promptText);
  } else {
    iptstream& in = stream.input();
    expectWritable = in.readBool();
    in.readString(failureCaption);
    in.readString(promptText);
  }
}

std::string FloppyUWPTest::ToXml() {
  // A test made by class name gets its name afterwards: the variant follows it.
  PickVariant();
  return oneTryEntry(*this);
}

bool FloppyUWPTest::DoRun(XmlObject&) {
  PickVariant();
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  if (!ataio::unmountDrive(*drive)) throw ZunError("Device in use", "", "");
  PromptButtons(tr(promptText.c_str()), tr("OK"));
  // A canceled question's empty answer reads as OK: a tab nobody set is no fault of the drive.
  if (IsCanceled()) return false;
  if (!drive->IsUnitReady()) throw ZunError("Media not present in drive", "", "");
  // A drive that does not open tells nothing of its tab: it is no writable diskette either.
  if (!storageio::openStoragePath(drive->GetDrivePath())) throw ZunError("Media not present in drive", "", "");
  const bool writable = storageio::IsMediaWriteProtected(drive->GetDrivePath()) == 0;
  if (writable != expectWritable) throw ZunError(failureCaption, "", "");
  return true;
}

FloppyRMTest::FloppyRMTest(Device* device) : FloppyTestBase("floppyRemoveTest", device) {
  caption = tr("Removed Floppy Verification Test");
  description = tr("Verifies that the floppy drive can detect that a diskette is not present");
  setOperatorFlags(*this, interactive, requiresMedia, complete, singleThread, fieldTest);
}

void FloppyRMTest::SetParameters() {
  reinsertMedia.Init("ReinsertMedia", tr("Reinsert Media"), tr("Prompt to reinsert media at end of test"), true);
  AddParameter(&reinsertMedia);
}

bool FloppyRMTest::DoRun(XmlObject&) {
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  if (!ataio::unmountDrive(*drive)) throw ZunError("Device in use", "", "");
  PromptButtons(tr("Remove Floppy and click [OK]"), tr("OK"));
  // A canceled question's empty answer reads as OK: a diskette nobody moved is no fault of the drive.
  if (IsCanceled()) return false;
  if (drive->IsUnitReady()) throw ZunError("Disk change not detected", "", "");
  if (reinsertMedia.GetValue()) {
    PromptButtons(tr("Insert Floppy and click [OK]"), tr("OK"));
    if (IsCanceled()) return false;
    if (!drive->IsUnitReady()) throw ZunError("Disk change not detected", "", "");
  }
  return true;
}

FloppyResetTest::FloppyResetTest(Device* device) : FloppyTestBase("FloppyResetTest", device) {
  caption = tr("Floppy Reset test");
  description = tr("Perform a reset of the floppy device");
  interactive = complete = singleThread = fieldTest = true;
}

bool FloppyResetTest::DoRun(XmlObject&) {
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  const std::string path = drive->GetDrivePath().substr(0, 255);
  if (storageio::ResetFloppy(path) != 0) throw ZunError("Device could not be reset", "", "");
  return true;
}

FloppyLedTest::FloppyLedTest(Device* device) : FloppyTestBase("floppyLEDTest", device) {
  caption = tr("Diskette Drive LED Blink Test");
  description = tr("Checks device LED Activity indicator.");
  interactive = requiresMedia = true;
}

std::string FloppyLedTest::ToXml() {
  XmlObject entry(Test::ToXml());
  XmlObject super;
  super.setName("parameter");
  super.setAttribute("name", "superLedTest");
  super.setStringAttribute("caption", tr("Super LED Test"));
  super.setStringAttribute("description", tr("Performs this test as part of Super LED Test"));
  super.setAttribute("type", "bool");
  super.setAttribute("defaultValue", "0");
  entry.addChild(super);
  return entry.toString();
}

bool FloppyLedTest::DoRun(XmlObject& command) {
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  const bool superLed = command.getAttribute("superLedTest", "0") != "0";
  ConcurrentPrompt* selection = nullptr;
  if (superLed) {
    selection = StartLedSelectPrompt();
  } else {
    PromptButtons(tr("Press OK and count how many times the diskette LED remains ON solid.  (Ignore short blinks)"),
                  tr("OK"));
    // A canceled question's empty answer reads as OK: the blinks, their waits and the count question
    // would take half a minute, far past the host's patience with a canceled run.
    if (waitUnlessCanceled(*this, blinkWaitMs)) return false;
  }
  cRandomNumber random(-1);
  blinks = superLed ? 5 : static_cast<std::int32_t>(random.NextInRange(5)) + 1;
  debugPrint("FloppyLedTest: %d blinks\n", static_cast<int>(blinks));
  std::vector<std::uint8_t> buffer(floppy::blockSize);
  for (std::int32_t j = 1; j <= blinks; ++j) {
    if (superLed) {
      // An operator who cannot answer the selection may still end the run; a cancel stands even when
      // the selection was answered meanwhile.
      if (IsCanceled()) return false;
      if (!selection || selection->Finished()) break;
      --j;
    }
    try {
      drive->ReadBlocks(1 + random.NextInRange(2879), floppy::blockSize, buffer.data());
    } catch (...) {
      debugPrint("FloppyLedTest Read failed\n");
    }
    if (j < blinks && waitUnlessCanceled(*this, blinkWaitMs)) return false;
  }
  if (superLed) {
    if (GetConcurrentPromptAnswerText(selection) != tr("Floppy Drive")) throw ZunError("Floppy drive LED test failed.", "", "");
    return true;
  }
  if (waitUnlessCanceled(*this, blinkWaitMs)) return false;
  OptionList choices{tr("No Blinks")};
  for (int n = 1; n <= 6; ++n) choices.push_back(formatString("%d", n));
  const int answer =
      PromptForNumber(tr("How many times did the diskette LED blink?"), choices, "button", "500", "200", "");
  // Canceled at the count: the empty answer reads as "No Blinks", a count nobody gave, logged as the LED's failure.
  if (IsCanceled()) return false;
  if (answer != blinks) throw ZunError("Floppy drive LED test failed.", "", "");
  return true;
}

FloppyFormatTest::FloppyFormatTest(Device* device) : FloppyTestBase("FloppyFormatTest", device) {
  caption = tr("Floppy Format test");
  description = tr("Perform a floppy format of removable media");
  setMediaFlags(requiresMedia, singleThread);
  // It erases the diskette.
  destructive = true;
}

std::string FloppyFormatTest::ToXml() {
  return entryWith(*this, {{"starttrack", "StartTrack", "StartTrack", "int", "0", "79", "0"},
                           {"endtrack", "EndTrack", "EndTrack", "int", "0", "79", "79"},
                           {"pattern", "Track Stepping", "Track Stepping", "int", "1", "79", "10"},
                           {"startsector", "StartSector", "StartSector", "int", "1", "18", "1"},
                           {"endsector", "EndSector", "EndSector", "int", "1", "18", "18"},
                           {"stepsector", "Sector Stepping", "Sector Stepping", "int", "1", "18", "10"},
                           {"complete", "Complete", "Complete", "bool", nullptr, nullptr, "1"}});
}

bool FloppyFormatTest::DoRun(XmlObject& command) {
  int failures = 0;
  bool result = true;
  std::uint32_t lastHead = 1;
  auto start = static_cast<std::uint32_t>(floppy::numberOf(command, "starttrack", "0", 0));
  auto end = static_cast<std::uint32_t>(floppy::numberOf(command, "endtrack", "80", 80));
  auto step = static_cast<std::uint32_t>(floppy::numberOf(command, "pattern", "1", 1));
  if (step == 0 || step > 79) step = 1;
  const bool complete = command.getAttribute("complete", "1") == "1";
  debugPrint("StartTrack = %d, lastTrack = %d, step = %d\n", static_cast<int>(start), static_cast<int>(end),
             static_cast<int>(step));
  IdeFloppy* drive = Drive();
  if (!drive) return false;
  const std::string path = drive->GetDrivePath();
  refuseDiskInUse(drive);
  if (complete) {
    start = 0;
    std::uint32_t cylinders = 0, heads = 0;
    if (storageio::GetFloppyGeometry(path, cylinders, heads) == 0) {
      end = cylinders;
      lastHead = heads - 1;
    } else {
      lastHead = 0;
    }
    debugPrint("StartTrack = %d, lastTrack = %d, step = %d\n", static_cast<int>(start), static_cast<int>(end),
               static_cast<int>(step));
  }
  for (std::uint32_t t = start; t < end && failures < failureLimit; t += step) {
    if (storageio::FormatFloppyTracks(path, t, 0, lastHead) != 0) ++failures;
    SetProgress(t, end - start + 2);
  }
  if (complete) {
    SetProgress(end + 1, end + 2);
    if (storageio::WriteFloppyBootSector(path) != 0) result = false;
  }
  if (failures >= failureLimit) throw ZunError("Format command failed", "", "");
  return result;
}

ZUN_REGISTER_PERSISTENT(FloppyWRCTest);
ZUN_REGISTER_PERSISTENT(FloppyVerifyTest);
ZUN_REGISTER_PERSISTENT(FloppySoftErrorTest);
ZUN_REGISTER_PERSISTENT(FloppyUWPTest);
ZUN_REGISTER_PERSISTENT(FloppyRMTest);
ZUN_REGISTER_PERSISTENT(FloppyResetTest);
ZUN_REGISTER_PERSISTENT(FloppyLedTest);
ZUN_REGISTER_PERSISTENT(FloppyFormatTest);
