/*
 * Makes a drive's activity LED blink by sending bursts of reads to the disk, then asks the
 * operator what was seen. HddLedBlinkBase runs the dialogue and the timing, while the SCSI and IDE
 * classes supply StartRun, which resets the position and buffer, and Burst, which does the reads
 * for one blink. StartRun has to come before the first Burst, as it sizes the buffer the reads
 * fill. A canceled run returns false, and a wrong answer throws.
 */
#include "tc/storage/tests/leds/ledblinktests.h"

#include <algorithm>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/run/prompt.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

const char* const ledFailed = "Hard drive LED test failed.";

void setLedFlags(bool& interactive, bool& complete, bool& localOnly) { interactive = complete = localOnly = true; }

}  // namespace

// Adds the switch that DoRun reads back from the command under the same name; its default "0"
// selects the counting mode.
std::string HddLedBlinkBase::ToXml() {
    XmlObject entry(Test::ToXml());
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", "superLedTest");
    parameter.setStringAttribute("caption", tr("Super LED Test"));
    parameter.setStringAttribute("description", tr("Performs this test as part of Super LED Test"));
    parameter.setAttribute("type", "bool");
    parameter.setAttribute("defaultValue", "0");
    entry.addChild(parameter);
    return entry.toString();
}

// Sleeps in steps of at most a second so that a cancel is noticed between them: 2500 ms becomes
// 1000, 1000 and 500. A wait of zero still reports whether the run was canceled.
bool HddLedBlinkBase::WaitCanceled(uint32_t milliseconds) {
    while (milliseconds > 0 && !IsCanceled()) {
        uint32_t step = std::min<uint32_t>(milliseconds, 1000);
        sleepMilliseconds(step);
        milliseconds -= step;
    }
    return IsCanceled();
}

bool HddLedBlinkBase::DoRun(XmlObject& command) {
    std::string super = command.getAttribute("superLedTest");
    // A missing attribute or "0" means counting mode; any other text selects the Super LED mode.
    const bool superLed = !super.empty() && super != "0";
    StartRun();
    ConcurrentPrompt* selection = nullptr;
    if (!superLed) {
        PromptButtons(tr("Press OK and count how many times the Hard Drive LED remains ON solid.  (Ignore short "
                         "blinks)"),
                      tr("OK"));
        if (WaitCanceled(4000)) return false;
    } else {
        selection = StartLedSelectPrompt();
    }
    cRandomNumber random(-1);
    NumOfBlinks = static_cast<int32_t>(random.NextInRange(5)) + 1;
    // Cancel is looked at around every burst: a run the operator cannot answer can still be ended.
    if (superLed) {
        // Here the operator's answer ends the blinking, not the drawn count. The selection prompt
        // stays open while the bursts go on.
        while (!(selection && selection->Finished())) {
            if (IsCanceled()) return false;
            Burst(true);
            if (WaitCanceled(2000)) return false;
        }
        // The answer is compared as translated text, so it has to match the localized "Hard Drive"
        // label.
        if (GetConcurrentPromptAnswerText(selection) != tr("Hard Drive")) throw ZunError(ledFailed, "", "");
        return true;
    }
    for (int32_t burst = 1; burst <= NumOfBlinks; ++burst) {
        if (IsCanceled()) return false;
        Burst(false);
        // The pause separates one blink from the next, so the last burst has none: 3 blinks get 2
        // pauses, and then the wait before the question.
        if (burst < NumOfBlinks && WaitCanceled(2000)) return false;
    }
    if (WaitCanceled(WaitBeforeQuestionMs())) return false;
    OptionList choices{"1", "2", "3", "4", "5", "6", tr("No Blinks")};
    int answer = PromptForNumber(tr("How many times did the Hard Drive LED blink?"), choices, "button", "500", "200",
                                 "");
    // Canceled at the count: the empty answer reads as "1", a count nobody gave, logged as the LED's failure.
    if (IsCanceled()) return false;
    NoteAnswer(answer);
    // The answer is a zero-based position in the choices: "3" arrives as 2 and matches 3 blinks.
    // "No Blinks" is position 6 and counts as 7.
    if (answer + 1 != NumOfBlinks) throw ZunError(ledFailed, "", "");
    return true;
}

ScsiHddLedBlinkTest::ScsiHddLedBlinkTest(std::string testName, Device* device) : HddLedBlinkBase(testName, device) {
    caption = tr("Hard Drive LED Blink Test");
    description = tr("Checks device LED Activity indicator.");
    setLedFlags(interactive, complete, localOnly);
}

void ScsiHddLedBlinkTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void ScsiHddLedBlinkTest::StartRun() {
    position = 0;
    auto* disk = GetDeviceAs<ScsiBlockDevice>();
    if (!disk) throw ZunError("Undefined SCSI adapter", "", "");
    // A buffer per run: runs of several disks never share one.
    buffer.assign(64u * std::max<uint32_t>(disk->GetBlockSize(), 512), 0);
}

// One blink is 256 reads of 64 blocks, 16384 in all. The position moves on only after the whole
// burst succeeds, so the next blink reads a fresh stretch.
void ScsiHddLedBlinkTest::Burst(bool) {
    auto* disk = GetDeviceAs<ScsiBlockDevice>();
    uint64_t address = position;
    try {
        while (address < position + 16384) {
            uint64_t lba = address;
            uint16_t count = 64;
            disk->Read10(lba, count, buffer.data());
            address += 64;
        }
    } catch (...) {
        // The next burst starts again at the same block.
        return;
    }
    position = address;
}

IdeHddLedBlinkTest::IdeHddLedBlinkTest(std::string testName, Device* device, std::string testCaption,
                                       std::string testDescription)
    : HddLedBlinkBase(testName, device) {
    caption = std::move(testCaption);
    description = std::move(testDescription);
    setLedFlags(interactive, complete, localOnly);
}

void IdeHddLedBlinkTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void IdeHddLedBlinkTest::StartRun() {
    position = startBlock;
    buffer.assign(5120, 0);
}

void IdeHddLedBlinkTest::Burst(bool superLed) {
    auto* drive = GetDeviceAs<IdeDevice>();
    // A burst walks down 800 x 10 = 8000 blocks. From 8001 its last read is at block 11 and it
    // ends at 1; from anything lower the Super LED mode, which has no fixed number of bursts, goes
    // back to the start block.
    if (superLed && position < 8001) position = startBlock;
    for (int read = 0; read < 800; ++read) {
        try {
            // Thrown inside the try, so a missing drive ends the burst through the same handler as
            // a failed read.
            if (!drive) throw ZunError("Driver Open Failed in AccessDevice", "", "");
            storageio::IdeAccessDevice(drive->GetDrivePath(), 0, position, 5120, 512, buffer.data());
        } catch (...) {
            debugPrint("Read failed in IdeHddLedBlink Test, unexpected error!!!!!!!!\n");
            return;
        }
        // One read is 5120 bytes, or 10 blocks of 512, so the next one covers the 10 blocks just
        // below. A failed read returns before this step and leaves the position where it was.
        position -= 10;
    }
}

void IdeHddLedBlinkTest::NoteAnswer(int32_t answer) {
    debugPrint("IdeHddLedBlink Test, NumOfBlinks=%d, Response=%d\n", NumOfBlinks, answer);
}

ZUN_REGISTER_PERSISTENT(ScsiHddLedBlinkTest);
ZUN_REGISTER_PERSISTENT(IdeHddLedBlinkTest);
