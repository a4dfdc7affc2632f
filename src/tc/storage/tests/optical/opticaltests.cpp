/*
 * Runs the optical drive checks: LED blinks, write-read-compare, tray movement, disc removal,
 * readiness, absence of a disc and DMA mode. A run takes its drive or path from the test's device,
 * sends commands through storageio or the device object, and ends in true for a pass, false for a
 * run canceled or left unchecked, or a ZunError for a failure. The LED, write and tray runs first
 * refuse a drive that belongs to the host. State that must outlive a killed process, the open tray
 * and the overwritten DVD+RW block, goes into kept files. Those are written before the drive is
 * touched and removed once the drive is put right, so that order must stay.
 */
#include "tc/storage/tests/optical/opticaltests.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/storage/machine_storage.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/prompt.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/removable/opticalcommands.h"
#include "tc/storage/scsi/scsicdrom.h"
#include "tc/storage/tests/storagetests.h"
#include "vm/hardware/machinehardware.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

// Reads four bytes with the highest first, as SCSI replies carry them: 00 01 02 03 gives
// 0x00010203, or 66051. Each byte is widened before its shift, so a first byte of 0x80 or more
// does not run into the sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Gives an empty path when the device is missing or of another class, so callers get no exception
// here and pass the empty path on.
std::string idePath(const Test& test) {
  IdeCdrom* drive = test.GetDeviceAs<IdeCdrom>();
  return drive ? drive->GetDrivePath() : std::string();
}

std::string scsiPath(const Test& test) {
  auto* drive = test.GetDeviceAs<OsBlockDevice>();
  return drive ? drive->GetDevicePath() : std::string();
}

// The user data of one block. It turns sector counts into bytes for the LED reads and sizes the
// pattern, the saved block and the kept file.
constexpr std::uint32_t sectorBytes = 2048;

// The stamp every write-read-compare pattern begins with.
constexpr char patternStamp[] = "VK ZUN ";

// A DVD+RW's last block, kept in the write directory while the run's pattern lies over it: a host killed
// meanwhile leaves the next run on the drive the block to put back, rather than the pattern to save as the
// disc's data and write back for good.
std::string keptBlockFile(const std::string& path) { return keptStateFile("diskbench.cdwrc.", path); }

// The kept file's layout is four address bytes, highest first, then the 2048 data bytes, 2052 in
// all. Address 0x00230540 is stored as 00 23 05 40. takeKeptBlock relies on this exact size and
// order.
std::string keptBlock(std::uint32_t lba, const std::uint8_t* block) {
  std::string text(4 + sectorBytes, '\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(lba >> (24 - 8 * i));
  std::memcpy(&text[4], block, sectorBytes);
  return text;
}

// The block a killed run kept for this address, taken only while the disc holds a pattern there.
bool takeKeptBlock(const std::string& file, std::uint32_t lba, std::uint8_t* block) {
  // On entry the block holds what the disc has now. It is replaced only when all checks pass, so
  // after a false return the caller still has the disc's own data.
  std::string text;
  // The comparison leaves out the string's closing zero, so seven bytes must match. A block
  // without the stamp is real data, perhaps written since the killed run, and an old kept copy
  // must not replace it.
  if (std::memcmp(block, patternStamp, sizeof patternStamp - 1) != 0 || !readKeptState(file, text)) return false;
  // The size rules out a file cut short. The freshly built text serves only for its first four
  // bytes: a copy kept for another address, say from a disc of another capacity, is turned down.
  if (text.size() != 4 + sectorBytes || text.compare(0, 4, keptBlock(lba, block), 0, 4) != 0) return false;
  std::memcpy(block, text.data() + 4, sectorBytes);
  return true;
}

}  // namespace

namespace optical {

// Maps a drive's model or description to the caption the operator should pick in the Super LED
// test. The first entry found in the text wins, so a text naming both DVD-ROM and CD-RW gives "DVD
// Drive". A text with no known part, or an empty one, counts as a CDROM drive.
std::string ledKindCaption(const std::string& kindText) {
  static const struct {
    const char* part;
    const char* caption;
  } kinds[] = {{"CD-ROM", "CDROM Drive"}, {"RW/DVD", "Combo Drive"}, {"DVD-ROM", "DVD Drive"},
               {"CD-RW", "CDRW Drive"},   {"DVD-RW", "DVDRW Drive"}};
  for (const auto& kind : kinds)
    if (kindText.find(kind.part) != std::string::npos) return kind.caption;
  return "CDROM Drive";
}

// Throws before the caller has sent its first command, so a run that writes, ejects or blinks must
// call this at its head. The machine's hardware is installed first, and only then is the path
// looked up.
void refuseHostDrive(const std::string& path) {
  vm::installMachineHardware();
  if (platform::storageHostSourced(path))
    throw ZunError("The test is not run on a host drive", path + ": only reads reach a host drive", "");
}

std::string keptTrayFile(const std::string& path) { return keptStateFile("diskbench.tray.", path); }

// Call this before the eject, not after: a process killed between the two would otherwise leave an
// open tray with no note. A note that cannot be written is only logged and the run goes on.
void noteTrayOpened(const std::string& path) {
  const std::string kept = keptTrayFile(path);
  if (!kept.empty() && !keepState(kept, "open\n")) debugPrint("the open tray could not be noted in %s\n", kept.c_str());
}

void dropTrayNote(const std::string& path) {
  const std::string kept = keptTrayFile(path);
  if (!kept.empty()) platform::removeFile(kept);
}

// Acts only on a note left by noteTrayOpened, so a tray with no note is not touched. True means
// that a tray was closed here; false covers both no note and a refused load.
bool CloseLeftTray(const std::string& path) {
  std::string text;
  if (!readKeptState(keptTrayFile(path), text)) return false;
  debugPrint("%s: closing the tray a killed run left open\n", path.c_str());
  // A drive that refuses the load keeps the note for the next identification.
  if (storageio::CloseCDROMTray(path) != 0) return false;
  // Dropped only after the load worked, so a process killed in between tries again rather than
  // forgetting the tray.
  dropTrayNote(path);
  return true;
}

}  // namespace optical

// ---- LED blinks ----

OpticalLedTest::OpticalLedTest(const std::string& testName, Device* device) : RemovableMediaTest(testName, device) {
  caption = tr("Optical Drive LED Blink Test");
  description = tr("Checks device LED Activity indicator.");
  interactive = complete = localOnly = true;
}

// The parameters are registered by address, so they have to be members that live as long as the
// test, and each is set up before it is added.
void OpticalLedTest::SetParameters() {
  RemovableMediaTest::SetParameters();
  superLedTest.Init("superLedTest", tr("Super LED Test"), tr("Performs this test as part of Super LED Test"), false);
  AddParameter(&superLedTest);
  sectors.Init("sectors", tr("Sectors"), tr("Specify Number of sectors to read"), 20, 0, 200);
  AddParameter(&sectors);
  blinkInterval.Init("blinkInterval", tr("Blink Interval"), tr("Blink Interval"), 1750, 0, 5000);
  AddParameter(&blinkInterval);
}

bool OpticalLedTest::WaitCanceled(std::uint32_t milliseconds) { return waitUnlessCanceled(*this, milliseconds); }

bool OpticalLedTest::DoRun(XmlObject&) {
  // The blinks are reads, but on a host's drive nothing but the system's own reads belongs.
  optical::refuseHostDrive(ReadPath());
  const bool super = superLedTest.GetValue();
  const std::string kind = KindText();
  // Negative settings are raised to zero before the cast, since -1 would become 4294967295 as an
  // unsigned count or delay.
  const auto count = static_cast<std::uint32_t>(std::max(sectors.GetValue(), 0));
  const auto interval = static_cast<std::uint32_t>(std::max(blinkInterval.GetValue(), 0));
  // At least one byte is allocated, so a count of zero still hands the read a real buffer address.
  // With 20 sectors the buffer is 40960 bytes.
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(count * sectorBytes, 1));
  try {
    // Gets the disc turning before any blink is counted. Unlike the blink reads below, a failure
    // here ends the test, and whatever was thrown is replaced by the spin-up message.
    ReadSectors(1000, count, buffer.data());
  } catch (...) {
    debugPrint("Optical drive LED test: the spin-up read failed\n");
    throw ZunError("Optical drive LED test unable to spinup drive.", "", "");
  }
  ConcurrentPrompt* answerPrompt = nullptr;
  if (!super) {
    PrepareMedia();
    if (IsCanceled()) return false;
    PromptButtons(tr("Press OK and count how many times the DVD / CD LED remains ON solid."), tr("OK"));
    if (WaitCanceled(2000)) return false;
    OptionList choices{"1", "2", "3", "4", "5", "6", tr("No Blinks")};
    // This prompt stays open while the loop below blinks, so the operator can answer at any time.
    // The loop polls it before each read.
    answerPrompt = StartConcurrentPrompt(tr("How many times did the LED blink?"), choices, "button", "500", "200", "");
  } else {
    answerPrompt = StartLedSelectPrompt();
  }
  cRandomNumber random(-1);
  const int drawn = static_cast<int>(random.NextInRange(5)) + 1;
  // The number drawn is also stored in the member, while the loop and the check use the local
  // copy.
  blinks = drawn;
  debugPrint("NumberOfBlinks = %d\n", drawn);
  const std::uint32_t span = count * sectorBytes;
  // The subtraction is unsigned and would wrap for a large span, hence the zero. 20 sectors give
  // 200000 - 40960 = 159040; from 98 sectors on, where the span is 200704, the limit is 0.
  const std::uint32_t limit = span >= 200000 ? 0 : 200000 - span;
  int answer = -1;
  // Until the operator answers; a cancel ends the run, which would otherwise blink for ever.
  for (;;) {
    // In the Super LED run the step is zero, so this loop repeats the read and the interval until
    // an answer or a cancel. Otherwise it makes one group of blinks: with 3 drawn and an interval
    // of 1750, read, wait, read, wait, read, then the five-second pause that sets the groups
    // apart.
    for (int i = 1; i <= drawn; i += super ? 0 : 1) {
      if (!answerPrompt || answerPrompt->Finished()) {
        // With no prompt the answer stays -1. That can't equal the number drawn less one, so the
        // counting run fails rather than looping with nobody to answer.
        answer = answerPrompt ? answerPrompt->GetAnswer() : -1;
        goto answered;
      }
      if (IsCanceled()) return false;
      try {
        ReadSectors(random.NextInRange(limit), count, buffer.data());
      } catch (...) {
        // One failed blink is only logged, and the loop keeps its rhythm.
        debugPrint("Optical drive LED test: a blink read failed\n");
      }
      // No interval follows the last blink of a counted group, because the longer pause comes
      // next.
      if ((super || i < drawn) && WaitCanceled(interval)) return false;
    }
    if (WaitCanceled(5000)) return false;
  }
answered:
  if (super) {
    // The expected caption is translated before the comparison, since the answer is text picked in
    // the operator's language.
    if (GetConcurrentPromptAnswerText(answerPrompt) != tr(optical::ledKindCaption(kind).c_str()))
      throw ZunError("Optical drive LED test failed.", "", "");
    return true;
  }
  debugPrint(" (NumberOfBlinks-1) = %d, Response = %d\n", drawn - 1, answer);
  // Answers count from zero: button "1" is 0, so three blinks need the answer 2. "No Blinks" is 6.
  if (answer != drawn - 1) throw ZunError("Optical drive LED test failed.", "", "");
  PromptRemoveMedia();
  return true;
}

CdLedTest::CdLedTest(Device* device) : OpticalLedTest("CdLedTest", device) {}
void CdLedTest::Assign(const Persistent& other) { assignSameClass(this, other); }
std::string CdLedTest::KindText() const {
  IdeCdrom* drive = GetDeviceAs<IdeCdrom>();
  return drive ? drive->GetModel() : std::string();
}
std::string CdLedTest::ReadPath() const { return idePath(*this); }
// The IDE drive takes the length in bytes, so the sector count is multiplied here.
void CdLedTest::ReadSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) {
  IdeCdrom* drive = GetDeviceAs<IdeCdrom>();
  if (!drive) throw ZunError("Driver Open Failed in AccessDevice", "", "");
  drive->ReadBlocks(lba, count * sectorBytes, buffer);
}

ScsiCdLedTest::ScsiCdLedTest(Device* device) : OpticalLedTest("CdLedTest", device) {}
void ScsiCdLedTest::Assign(const Persistent& other) { assignSameClass(this, other); }
std::string ScsiCdLedTest::KindText() const { return GetDevice() ? GetDevice()->GetDescription() : std::string(); }
std::string ScsiCdLedTest::ReadPath() const { return scsiPath(*this); }
// Here the length is passed in blocks, not bytes. The count is narrowed to 16 bits, which holds up
// to 65535 sectors.
void ScsiCdLedTest::ReadSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) {
  auto* drive = GetDeviceAs<OsBlockDevice>();
  if (!drive) throw ZunError("Driver Open Failed in AccessDevice", "", "");
  std::uint32_t start = lba;
  auto blocks = static_cast<std::uint16_t>(count);
  drive->ReadBlocks(start, blocks, buffer);
}

// ---- write-read-compare ----

CdWRCTest::CdWRCTest(Device* device) : RemovableMediaTest("cdWriteReadCompareTest", device) {}

// Reading must take the fields in the order in which they were written, after the base class's
// own: first the string, then the number. The string has to stay in the stream even though the run
// doesn't use it.
void CdWRCTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  RemovableMediaTest::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeString(unused);
    stream.output().writeInt32(skipMediaPrompts);
  } else {
    unused = stream.input().readString();
    skipMediaPrompts = stream.input().readInt32();
  }
}

void CdWRCTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void CdWRCTest::SetParameters() {
  caption = tr("Optical Drive Write-Read-Compare Test");
  description = tr("This test checks the drive head's ability to read a specified block and writes the read data "
                   "back. The test then reads the data a second time and compares it with the data that was "
                   "originally read.");
  interactive = requiresMedia = complete = fieldTest = true;
  requiresEquipment = requiresWindow = quick = localOnly = singleThread = false;
  RemovableMediaTest::SetParameters();
}

// Reads page 0x05 from the drive, changes three bytes and sends the same page back, so every other
// setting in it remains as the drive reported it. It needs the drive to answer both commands, and
// each refusal is thrown as this test's error.
void CdWRCTest::SetWriteParametersPage(const std::string& path) {
  std::uint8_t page[512] = {};
  std::uint32_t sent = 0;
  if (!storageio::MODESense(path, page, sizeof page, 0x05, false, 0, &sent))
    throw ZunError("Optical Drive WRC Test MODE SENSE cmd failed", "", "");
  // The parameter list is what the drive sent back: a mode data length past that (or too short to hold
  // the page's first bytes) would send bytes the drive never gave.
  const std::uint32_t length = (static_cast<std::uint32_t>(page[0]) << 8 | page[1]) + 2;
  // The highest byte changed below is at index 12, so both the reply and its stated length must
  // cover 13 bytes. The stated length leaves out its own two bytes, hence the + 2 above: 00 3A
  // means 60 bytes.
  if (sent < 13 || length < 13) throw ZunError("Optical Drive WRC Test MODE SENSE cmd failed", "", "");
  // The mode data length is reserved in MODE SELECT and has to be zero. The header takes eight
  // bytes, so with no block descriptors indexes 10 to 12 are bytes 2 to 4 of the page.
  page[0] = page[1] = 0;
  page[10] = 0x00;
  page[11] = 0x07;
  page[12] = 0x08;
  if (!storageio::MODESelect(path, page, std::min(length, sent)))
    throw ZunError("Optical Drive WRC Test MODE SELECT cmd failed", "", "");
}

// True asks the caller to start over with a new disc, false means the run was canceled, and the
// operator's "No" leaves by exception. The attempt number is only shown in the text.
bool CdWRCTest::PromptMediaFullOrBad(int attempt) {
  OptionList choices{tr("Yes, retry with new/erased media."), tr("No, go ahead and fail this test.")};
  std::string text = tr("Media is full or bad! Do you want to replace and retry?") + formatString(" (%d)", attempt);
  const int answer = PromptForNumber(text, choices, "button", "500", "200", "");
  // A canceled run's empty answer reads as "Yes, retry": that is no new disc, and the drive is left alone.
  if (IsCanceled()) return false;
  if (answer == 1) throw ZunError("Cannot get next writable address successfully", "", "");
  return true;
}

// Picks a block, writes a random pattern to it, flushes, reads it back and compares. Profile 0x0A
// uses the next writable address; 0x1A uses the disc's last block, whose data is saved first and
// restored afterwards. Any other profile is refused before anything is written.
bool CdWRCTest::DoRun(XmlObject&) {
  const std::string path = idePath(*this);
  optical::refuseHostDrive(path);
  if (skipMediaPrompts == 0) PrepareMedia();
  if (IsCanceled()) return false;
  const std::uint32_t profile = GetMediaType();
  SetOperationCaption(tr("Starting WRC Test"));
  SetProgress(1, 100);
  std::uint8_t pattern[sectorBytes];
  cRandomNumber random(-1);
  // Random bytes fill the whole block first, then the stamp and the time overwrite its front, so
  // two runs differ in their data. The stamp must come first, since takeKeptBlock recognizes a
  // leftover pattern by it.
  for (std::uint8_t& byte : pattern) byte = static_cast<std::uint8_t>(random.Next32());
  std::time_t now = std::time(nullptr);
  const char* when = std::ctime(&now);
  std::string stamp = std::string(patternStamp) + (when ? when : "");
  std::memcpy(pattern, stamp.data(), std::min(stamp.size(), sizeof pattern));

  std::uint32_t lba = 0;
  std::uint32_t track = 0;
  int retry = 0;
  const bool dvd = profile == 0x1A;
  if (profile == 0x0A) {
    for (;;) {
      SetOperationCaption(tr("Setting Write Parm Mode Page"));
      SetProgress(2, 100);
      // Inside the retry loop, so a disc put in after the prompt gets the page set again before
      // its address is asked for.
      SetWriteParametersPage(path);
      std::uint8_t info[128];
      bool got = false;
      for (int n = 1; n <= 3 && !got; ++n) {
        SetOperationCaption(formatString("%s %d", tr("Getting NWA attempt number").c_str(), n));
        SetProgress(static_cast<std::uint32_t>(n + 2), 100);
        // Cleared on each attempt, so bytes from a failed one can't pass for an answer.
        std::memset(info, 0, sizeof info);
        got = storageio::GetTracksNextWritableAddress(path, info);
      }
      // The lowest bit of byte 7 says whether the next writable address is valid. Without it the
      // address bytes mean nothing, and the disc is treated as full or bad even though the command
      // worked.
      if (got && (info[7] & 0x01)) {
        lba = be32(info + 12);
        // The track number is split in the reply: its low byte is at 2 and its high byte at 32.
        // Values 1 and 2 there give track 258.
        track = static_cast<std::uint32_t>(info[32]) << 8 | info[2];
        break;
      }
      if (!PromptMediaFullOrBad(++retry)) return false;
    }
  } else if (dvd) {
    for (;;) {
      SetOperationCaption(formatString("%s", tr("Checking if DVD+RW is formatted").c_str()));
      SetProgress(2, 100);
      std::uint8_t state = 0;
      bool got = false;
      // A zero format state skips the capacity query, so an unformatted disc goes straight to the
      // replace prompt.
      if (storageio::GetMediaBGFormat(path, state) && state != 0) {
        for (int n = 1; n <= 3 && !got; ++n) {
          SetOperationCaption(formatString("%s %d", tr("Get Capacity attempt number").c_str(), n));
          SetProgress(static_cast<std::uint32_t>(n + 2), 100);
          std::uint32_t values[2] = {};
          got = storageio::READCapacity(path, values);
          // READ CAPACITY gives the address of the last block, not the number of blocks, so the
          // value is used as it is.
          if (got) lba = values[0];
        }
      }
      if (got) {
        track = 1;
        break;
      }
      if (!PromptMediaFullOrBad(++retry)) return false;
    }
  } else {
    throw ZunError("Incorrect or missing media", "", "");
  }
  // Captures the address and track by reference, so the captions show the values settled above.
  // Use it only after the drive's profile branch is done.
  auto at = [&](const char* text) {
    return formatString("%s %d %d", tr(text).c_str(), static_cast<int>(lba), static_cast<int>(track));
  };
  SetOperationCaption(at("NWA and Track:"));
  SetProgress(6, 100);

  // The last block of a DVD+RW may be a file system's anchor: it is read first and written back after.
  // A read that brought back less than the block leaves nothing whole to write back.
  std::uint8_t saved[sectorBytes];
  std::uint32_t savedBytes = 0;
  if (dvd && (!storageio::ReadOpticalDriveBlocks(path, saved, sizeof saved, lba, 1, &savedBytes) ||
              savedBytes != sizeof saved))
    throw ZunError("Multi-Media physical read command failed", "", "");
  // The name stays empty for the other profile, which turns off both the keeping and the removal
  // below.
  const std::string kept = dvd ? keptBlockFile(path) : std::string();
  if (dvd && takeKeptBlock(kept, lba, saved))
    debugPrint("CdWRCTest: putting back the block a killed run left its pattern over at LBA %u\n",
               static_cast<unsigned>(lba));
  // Written before the pattern goes to the disc, so there is no moment when the old data exists
  // only in memory. After a recovery this stores the recovered block again. A failure to keep it
  // is logged and doesn't stop the run.
  if (!kept.empty() && !keepState(kept, keptBlock(lba, saved)))
    debugPrint("CdWRCTest: the block found could not be kept in %s\n", kept.c_str());
  std::uint8_t back[sectorBytes] = {};
  // From here on failures are noted instead of thrown, because a throw would skip the restore of
  // the DVD+RW block.
  const char* failure = nullptr;
  std::string failureText;
  SetOperationCaption(at("Writing LBA on Track:"));
  SetProgress(10, 100);
  const bool written = storageio::WriteOpticalDriveBlocks(path, pattern, sizeof pattern, lba, 1);
  if (!written) {
    failure = "Multi-Media physical write command failed";
  } else {
    SetOperationCaption(at("Synching LBA on Track:"));
    SetProgress(50, 100);
    // The flush makes the drive move the block from its write cache to the disc before the block
    // is read back.
    if (!storageio::SynchronizeCache(path, lba, 1)) {
      failure = "Multi-Media flush cache command failed";
    } else {
      SetOperationCaption(at("Reading LBA on Track:"));
      SetProgress(80, 100);
      if (!storageio::ReadOpticalDriveBlocks(path, back, sizeof back, lba, 1)) {
        failure = "Multi-Media physical read command failed";
      } else {
        for (std::size_t i = 0; i < sizeof pattern; ++i) {
          // Only the first differing byte is reported; the break keeps later ones from replacing
          // it.
          if (back[i] == pattern[i]) continue;
          failure = "Compare of write and read buffers failed";
          failureText = formatString("Actual Data on the media : %d ; Expected Data:%d", back[i], pattern[i]);
          break;
        }
      }
    }
  }
  if (dvd) {
    // The restore counts only when both the write and the flush worked. The kept file is deleted
    // after that, so a kill or a failure before this point leaves it for the next run.
    bool restored = storageio::WriteOpticalDriveBlocks(path, saved, sizeof saved, lba, 1) &&
                    storageio::SynchronizeCache(path, lba, 1);
    if (restored && !kept.empty()) platform::removeFile(kept);
    // A drive that refused the pattern (a write-protected disc) refuses the old data too, and the block
    // is as it was: the failure is the write's.
    if (!restored && written) {
      // The restore error is the one thrown, since the disc's data is at stake, so the earlier
      // failure survives only in the log.
      if (failure) debugPrint("CdWRCTest: %s %s\n", failure, failureText.c_str());
      throw ZunError("Could not restore block", formatString("LBA %u", static_cast<unsigned>(lba)), "");
    }
  }
  if (failure) throw ZunError(failure, failureText, "");
  SetOperationCaption(at("LBA on Track compared OK:"));
  SetProgress(100, 100);
  // Taken before the removal prompt, so a cancel during that prompt doesn't undo a finished
  // comparison.
  const bool canceled = IsCanceled();
  if (skipMediaPrompts == 0) PromptRemoveMedia();
  return !canceled;
}

// ---- tray and removal ----

namespace {

// Default texts, used both for the parameters and as a fallback when a parameter's value is empty.
const char* const removePrompt = "Remove the media from the drive and press OK";
const char* const trayQuestion = "Did the Tray open and then close";

}  // namespace

TrayTest::TrayTest(Device* device) : Test("trayTest", device) {}

// The selector is stored because it decides which device class supplies the path: 1 takes the SCSI
// path, any other value the IDE path.
void TrayTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt32(selector);
  } else {
    selector = stream.input().readInt32();
  }
}

void TrayTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void TrayTest::SetParameters() {
  caption = tr("Tray Test");
  description = tr("This test verifies if the Tray is Open or Close.  Checks manual and automatic Tray Open/Close.");
  interactive = complete = localOnly = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = fieldTest = false;
  customPrompt1.Init("customPrompt1", tr("Custom Prompt"), tr("Specify message that will be displayed for prompt"),
                     tr(removePrompt));
  AddParameter(&customPrompt1);
  customPrompt2.Init("customPrompt2", tr("Custom Exit Prompt"), tr("Specify message that will be displayed for prompt"),
                     tr(trayQuestion));
  AddParameter(&customPrompt2);
}

// Ejects, waits for the operator, closes and then asks what was seen. The operator's last answer
// decides the result, since the commands alone don't show that the tray moved.
bool TrayTest::DoRun(XmlObject&) {
  std::string path = selector == 1 ? scsiPath(*this) : idePath(*this);
  optical::refuseHostDrive(path);
  optical::noteTrayOpened(path);
  int status = storageio::EjectCDROMTray(path);
  debugPrint("TrayTest EjectCDROMTray retstat=%d\n", status);
  // A refused eject opened nothing, so its note must not make a later identification load the
  // tray.
  if (status != 0) optical::dropTrayNote(path);
  if (status == 1) throw ZunError("Tray could not be ejected", " [EjectCDROMTray could not get valid handle]", "");
  if (status != 0) throw ZunError("Tray could not be ejected", " [EjectCDROMTray DeviceIoControl call failed]", "");
  std::string first = customPrompt1.GetValue().empty() ? removePrompt : customPrompt1.GetValue();
  std::string second = customPrompt2.GetValue().empty() ? trayQuestion : customPrompt2.GetValue();
  if (PromptButtons(tr(first.c_str()), tr("OK"), tr("Cancel")) != 0) {
    // The operator's Cancel leaves the tray open, as the test always has.
    optical::dropTrayNote(path);
    // Retries are set to zero before the throw, so the operator's Cancel is not answered by
    // another attempt.
    SetRetries(0);
    throw ZunError("Cancel", " [User pressed CANCEL instead of OK]", "");
  }
  status = storageio::CloseCDROMTray(path);
  // A tray that would not close stays noted for the drive's next identification.
  if (status == 0) optical::dropTrayNote(path);
  debugPrint("TrayTest CloseCDROMTray retstat=%d\n", status);
  // A close that the drive refused is not a failure yet: the question below settles it. The note
  // was handled before this change of status, so it stays in place for a status of 2.
  if (status == 2) {
    status = 0;
    debugPrint("TrayTest CHANGING retstat to %d\n", status);
  }
  if (status == 1) throw ZunError("Tray could not be ejected", " [CloseCDROMTray could not get valid handle]", "");
  if (PromptButtons(tr(second.c_str()), tr("Yes"), tr("No")) != 0)
    throw ZunError("Tray could not be ejected", " [User pressed NO instead of OK]", "");
  return true;
}

CDRemoveVerificationTest::CDRemoveVerificationTest(Device* device) : Test("cdRemoveTest", device) {}

void CDRemoveVerificationTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string CDRemoveVerificationTest::ToXml() { return oneTryEntry(*this); }

void CDRemoveVerificationTest::SetParameters() {
  caption = tr("Auto Insert Test");
  description = tr("Verifies that the CD drive can detect that a CD is not present");
  interactive = requiresMedia = complete = singleThread = true;
  requiresEquipment = requiresWindow = quick = localOnly = fieldTest = false;
  // Without a device no parameters are registered; the captions and flags above are set all the
  // same.
  if (!GetDevice()) return;
  customPrompt1.Init("customPrompt1", tr("Custom Prompt"), tr("Specify message that will be displayed for prompt"),
                     tr(removePrompt));
  AddParameter(&customPrompt1);
  FailIfMdia.Init("FailIfMdia", tr("RemovedElseFail"), tr("RemovedElseFail"), false);
  AddParameter(&FailIfMdia);
}

// Has the operator take the disc out, closes the tray and, if FailIfMdia is set, checks that the
// drive no longer reports ready. Without that setting the run passes once the OK is given and it
// isn't canceled.
bool CDRemoveVerificationTest::DoRun(XmlObject&) {
  const std::string path = idePath(*this);
  optical::refuseHostDrive(path);
  SetProgress(10, 100);
  optical::noteTrayOpened(path);
  // The status is not looked at: the operator's answer tells whether the disc is out.
  storageio::EjectCDROMTray(path);
  // Only OK says the disc is out: any other answer leaves the removal unchecked, which is no pass.
  const int answer = PromptButtons(customPrompt1.GetValue(), tr("OK"));
  if (answer != 0) {
    optical::dropTrayNote(path);
    return false;
  }
  if (storageio::CloseCDROMTray(path) == 0) optical::dropTrayNote(path);
  // Canceled, the empty answer reads as OK: the disc nobody took out is no missed media change.
  if (IsCanceled()) return false;
  SetProgress(25, 100);
  if (!FailIfMdia.GetValue()) return true;
  std::uint8_t summary[6] = {};
  // Sense codes 04 and 01 mean the drive is still becoming ready, so asking now would be too
  // early. The loop sleeps one second at a time, at most 20 times, with up to 21 queries. Any
  // other answer ends it at once.
  for (int waits = 0;; ++waits) {
    if (storageio::IdeCdromTestUnitReady(path, 1, summary)) break;
    if (summary[1] != 0x04 || summary[2] != 0x01 || waits == 20) break;
    sleepMilliseconds(1000);
  }
  IdeCdrom* drive = GetDeviceAs<IdeCdrom>();
  // The loop only waits; this fresh query gives the verdict. A drive still ready after the disc
  // was taken out has missed the change.
  if (drive && drive->IsUnitReady()) throw ZunError("Optical media change not detected", "", "");
  return true;
}

// ---- readiness, no media, DMA mode ----

namespace {

void turFlags(bool& interactive, bool& quick, bool& complete, bool& fieldTest) {
  interactive = quick = complete = fieldTest = true;
}

}  // namespace

CdromTURTest::CdromTURTest(Device* device) : RemovableMediaTest("testUnitReadyTest", device) {
  caption = tr("Test Unit Ready Test");
  description = tr("Issues a Test Unit Ready command to the Optical Drive");
  turFlags(interactive, quick, complete, fieldTest);
}

void CdromTURTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  RemovableMediaTest::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeString(unused);
  } else {
    unused = stream.input().readString();
  }
}

void CdromTURTest::Assign(const Persistent& other) { assignSameClass(this, other); }

namespace {

// The readiness run both drive families share.
bool readyRun(RemovableMediaTest& test) {
  test.PrepareMedia();
  if (test.IsCanceled()) return false;
  // A negative wait is raised to zero, as the cast would otherwise turn it into a wait of many
  // years.
  const auto seconds = static_cast<std::uint32_t>(std::max(test.SecondsToWait.GetValue(), 0));
  if (!storageio::IdeCdromTestUnitReady(test.MediaPath(), seconds, nullptr))
    throw ZunError("Unit is not ready", "", "");
  test.PromptRemoveMedia();
  return true;
}

bool noMediaRun(const std::string& path) {
  // A unit attention (the disc or the tray moved since the last command) says nothing of the disc and
  // is reported once: only the answer after it tells an empty drive from one holding a disc.
  constexpr int unitAttentionTries = 4;
  std::uint8_t summary[6] = {};
  bool ready = false;
  for (int i = 0; i < unitAttentionTries && !ready; ++i) {
    ready = storageio::IdeCdromTestUnitReady(path, 3, summary);
    // The low four bits hold the sense key, and 6 is unit attention. A first answer of 6 followed
    // by 2, not ready, ends the loop on the second try and the test passes. If all four tries give
    // 6, the drive also counts as not ready.
    if ((summary[0] & 0x0F) != 0x06) break;
  }
  if (ready) throw ZunError("Check for no media test fails, media is installed", "", "");
  return true;
}

}  // namespace

bool CdromTURTest::DoRun(XmlObject&) { return readyRun(*this); }

CdromUsbTurTest::CdromUsbTurTest(Device* device) : RemovableMediaTest("testUnitReadyTest", device) {
  caption = tr("Test Unit Ready Test");
  description = tr("Issues a Test Unit Ready command to the Optical Drive");
  turFlags(interactive, quick, complete, fieldTest);
}

// The device is streamed after the base fields, in both directions, so a stored test is read back
// in the same order.
void CdromUsbTurTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  RemovableMediaTest::Serialize(stream, storing, version);
  streamTestDevice(*this, stream, storing);
}

void CdromUsbTurTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool CdromUsbTurTest::DoRun(XmlObject&) { return readyRun(*this); }

CdNoMediaTest::CdNoMediaTest(Device* device) : Test("cdNoMediaPresentTest", device) {
  caption = tr("Check For No Media Present Test");
  description = tr("Checks for the Optical Drive to NOT be ready (no media)");
  quick = complete = true;
}

void CdNoMediaTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool CdNoMediaTest::DoRun(XmlObject&) { return noMediaRun(idePath(*this)); }

CdUsbNoMediaTest::CdUsbNoMediaTest(Device* device) : Test("cdNoMediaPresentTest", device) {
  caption = tr("Check For No Media Present Test");
  description = tr("Checks for the Optical Drive to NOT be ready (no media)");
  interactive = quick = complete = true;
}

void CdUsbNoMediaTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  streamTestDevice(*this, stream, storing);
}

void CdUsbNoMediaTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool CdUsbNoMediaTest::DoRun(XmlObject&) { return noMediaRun(scsiPath(*this)); }

CdIntTest::CdIntTest(Device* device) : Test("CdIntTest", device) {
  caption = tr("Optical Drive UDMA/DMA-Interrupt Test");
  description = tr("Verifies the Optical Drive is using UDMA or DMA and not PIO");
  complete = localOnly = true;
}

void CdIntTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Decides from the drive's identify data alone and sends no transfer. It fails when no DMA mode is
// reported as supported, or when none is active.
bool CdIntTest::DoRun(XmlObject&) {
  IdeCdrom* drive = GetDeviceAs<IdeCdrom>();
  const std::uint8_t* identify = drive ? drive->IdentifyData() : nullptr;
  std::uint8_t none[removabledrive::identifyBytes] = {};
  // A missing drive or missing data becomes a block of zeros, which ends in the "not reported"
  // error below instead of a null read.
  if (!identify) identify = none;
  // Words 63 and 88, low byte first.
  const unsigned dmaSupported = identify[126], dmaActive = identify[127];
  const unsigned udmaSupported = identify[176], udmaActive = identify[177];
  debugPrint("DMA active = %x, DMA Supported = %x, UDMA active = %x, UDMA Supported = %x\n", dmaActive, dmaSupported,
             udmaActive, udmaSupported);
  if (dmaSupported == 0 && udmaSupported == 0)
    throw ZunError("Optical drive Ultra-DMA/DMA interrupt information not reported.", "", "");
  // One active mode of either kind is enough: DMA active 00 with UDMA active 04 passes.
  if (dmaActive == 0 && udmaActive == 0) throw ZunError("Optical drive Ultra-DMA/DMA interrupt test failed.", "", "");
  return true;
}

// The IDE and USB or SCSI variants share a test name but are registered as separate classes, so
// each has its own entry here.
ZUN_REGISTER_PERSISTENT(CdLedTest);
ZUN_REGISTER_PERSISTENT(ScsiCdLedTest);
ZUN_REGISTER_PERSISTENT(CdWRCTest);
ZUN_REGISTER_PERSISTENT(TrayTest);
ZUN_REGISTER_PERSISTENT(CDRemoveVerificationTest);
ZUN_REGISTER_PERSISTENT(CdromTURTest);
ZUN_REGISTER_PERSISTENT(CdromUsbTurTest);
ZUN_REGISTER_PERSISTENT(CdNoMediaTest);
ZUN_REGISTER_PERSISTENT(CdUsbNoMediaTest);
ZUN_REGISTER_PERSISTENT(CdIntTest);
