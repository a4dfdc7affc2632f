/*
 * Puts questions to the operator and polls the drive, so that a test built on this class starts
 * with usable media and can end with the disc taken out. In the factory environment the disc's
 * profile is compared with the configured media code through a table that gives each code its disc
 * families and its prompt; elsewhere PrepareMedia only waits for the drive to report ready. The
 * factory steps read parameter values that SetParameters initializes, so it has to run before
 * them. Loops that ask the operator also check for cancellation, because a canceled run answers
 * like the first button.
 */
#include "tc/storage/tests/optical/removablemediatest.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/opticalcommands.h"
#include "vm/hardware/dvm.h"

namespace {

struct MediaCode {
    const char* code;
    const char* caption;
    const char* description;
    bool cd, dvd;
    const char* prompt;
};

// These rows serve both as the options offered for TypeOfMedia and as the lookup for checking and
// prompting, so a new row takes effect in all three places. M_Tarabin_CD has to stay, since
// SetParameters uses it as the default. The texts are stored untranslated and go through tr when
// they are used.
const MediaCode mediaCodes[] = {
    {"M_Tarabin", "Test Tarabins Media", "Test Tarabins Media", true, true,
     "Insert Test Tarabin media in the drive, allow the drive to settle, and press OK."},
    {"M_Tarabin_CD", "Tarabin Test CD", "Tarabin Test CD-ROM Media", true, false,
     "Insert Tarabin Test CD in the drive, allow the drive to settle, and press OK."},
    {"M_Tarabin_DVD", "Tarabin Test DVD", "Tarabin Test DVD-ROM Media", false, true,
     "Insert Tarabin Test DVD in the drive, allow the drive to settle, and press OK."},
    {"M_CDminusRW", "CD-RW Media", "Formatted ReWritable CD-RW Media", true, false,
     "Insert writable CD-RW media with available space in the drive, allow the drive to settle, and press OK."},
    {"M_DVDplusRW", "DVD+RW Media", "Formatted ReWritable DVD+RW Media", false, true,
     "Insert writable DVD+RW media with available space in the drive, allow the drive to settle, and press OK."},
};

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid and is not to be freed; an unknown or empty code gives null, which callers have to check.
const MediaCode* findCode(const std::string& code) {
    for (const MediaCode& entry : mediaCodes)
        if (code == entry.code) return &entry;
    return nullptr;
}

bool oneOf(uint32_t profile, std::initializer_list<uint32_t> profiles) {
    for (uint32_t p : profiles)
        if (p == profile) return true;
    return false;
}

std::string tr(const char* text) { return getLocalizedString(text); }

}  // namespace

// The match is by disc family, not by exact profile: M_DVDplusRW accepts 0x10 as well as 0x1A, but
// refuses 0x08 because its cd flag is off. A code with both flags, such as M_Tarabin, accepts
// either group.
bool mediaCodeAccepts(const std::string& code, uint32_t profile) {
    const MediaCode* entry = findCode(code);
    if (!entry) return false;
    return (entry->cd && oneOf(profile, {0x08, 0x09, 0x0A})) || (entry->dvd && oneOf(profile, {0x10, 0x11, 0x1A}));
}

RemovableMediaTest::RemovableMediaTest() = default;

RemovableMediaTest::RemovableMediaTest(const std::string& testName, Device* device) : Test(testName, device) {}

RemovableMediaTest::RemovableMediaTest(const RemovableMediaTest& other) : Test(other) {}

void RemovableMediaTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
}

void RemovableMediaTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Outside the factory the parameter list stays empty. AddParameter receives the address of a
// member, so the registered parameters live exactly as long as this test object. The order of
// registration is the order in which the list is read back.
void RemovableMediaTest::SetParameters() {
    if (!dvmIsFactory()) return;
    VerifyMediaType.Init("VerifyMediaType", tr("Verify Type of Media"),
                         tr("If enabled, verify the media is what is expected"), true);
    AddParameter(&VerifyMediaType);
    TypeOfMedia.Init("TypeOfMedia", tr("Type Of Media"), tr("Expected type of media for the Optical Drive"),
                     "M_Tarabin_CD");
    for (const MediaCode& entry : mediaCodes) TypeOfMedia.AddOption(entry.code, tr(entry.caption), tr(entry.description));
    AddParameter(&TypeOfMedia);
    RemoveMedia.Init("RemoveMedia", tr("RemoveMedia"), tr("Specify that media be removed"), false);
    AddParameter(&RemoveMedia);
    manfprmt.Init("manfprmt", tr("Custom Prompt"), tr("Custom Prompt for Optical Drive WRC Test remove media prompt"),
                  tr("Remove the optical media from the drive, close the tray, wait for the drive to settle and "
                     "click [OK]"));
    AddParameter(&manfprmt);
    SecondsToWait.Init("SecondsToWait", tr("Seconds To Wait"),
                       tr("Specify the number of seconds to wait for Test Unit Ready"), 3, 0, 0);
    AddParameter(&SecondsToWait);
}

// Subclasses supply the real run; reaching this body ends in an exception, not in a false result.
bool RemovableMediaTest::DoRun(XmlObject&) { throw ZunError("This test should not be called directly", "", ""); }

IdeCdrom* RemovableMediaTest::GetCdromDevice() const { return dynamic_cast<IdeCdrom*>(GetDevice()); }

// An empty path is not an error at this point: PrepareMedia's ready request fails on it with an
// exception, while GetMediaType turns it into noMedium.
std::string RemovableMediaTest::MediaPath() const {
    if (IdeCdrom* drive = GetCdromDevice()) return drive->GetDrivePath();
    if (auto* drive = GetDeviceAs<OsBlockDevice>()) return drive->GetDevicePath();
    return std::string();
}

// The two environments fail differently: the factory branch returns true or throws, and only the
// other branch can return false. With VerifyMediaType off, the factory branch returns without
// touching the device at all.
bool RemovableMediaTest::PrepareMedia() {
    if (dvmIsFactory()) return VerifyMediaType.GetValue() ? VerifyTypeOfMedia() : true;
    std::string path = MediaPath();
    std::string text = tr("Insert non-blank media in the drive, allow the drive to settle, and press OK.") + " \n" +
                       tr("Press cancel button to fail this test.");
    // The drive is polled before the first question, so one that is already ready asks nothing.
    // SecondsToWait cannot supply the wait here, as it is initialized only in the factory.
    while (!storageio::IdeCdromTestUnitReady(path, 3, nullptr)) {
        const int answer = PromptButtons(text, tr("OK"), tr("Cancel"));
        // A canceled run gets an empty answer to every question, which reads as OK: it would ask for ever.
        if (answer != 0 || IsCanceled()) return false;
    }
    return true;
}

uint32_t RemovableMediaTest::GetMediaType() {
    // The drive's own answer; a device that is no optical drive holds no medium to test.
    if (IdeCdrom* drive = GetCdromDevice()) return drive->GetMediaType();
    std::string path = MediaPath();
    return path.empty() ? IdeCdrom::noMedium : opticalMediaType(path);
}

// Looks at the disc at most twice, with one prompt in between. With M_CDminusRW expected and
// profile 0x10 in the drive, the first look fails and prompts, the second reads 0x10 again and the
// exception follows. The prompt's answer is ignored, since only the second look decides. The
// noMedium value is in neither profile group, so an empty drive takes the same path.
bool RemovableMediaTest::VerifyTypeOfMedia() {
    std::string expected = TypeOfMedia.GetValue();
    for (int check = 0; check < 2; ++check) {
        uint32_t media = GetMediaType();
        debugPrint("mediaInDrive %02x, expectedTypeOfMedia = %s\n", media, expected.c_str());
        if (mediaCodeAccepts(expected, media)) return true;
        if (check == 0) PromptForExpectedMedia(expected);
    }
    debugPrint("VerifyTypeOfMedia, cannot detect correct media\n");
    throw ZunError("Incorrect or missing media", "", "");
}

// Cancellation is checked before the prompt, to skip it, and again afterwards, because a prompt
// cut short by a cancel returns 0 and would pass for OK.
int RemovableMediaTest::PromptForExpectedMedia(const std::string& code) {
    if (IsCanceled()) return 1;
    const MediaCode* entry = findCode(code);
    int answer = -1;
    if (entry) {
        bool traced = code == "M_Tarabin";
        if (traced) {
            debugPrint("Prompt_for_Expected...\n");
            debugPrint("Prompt_for_Expected... about to call PromptUser for M_Tarabin\n");
        }
        answer = PromptButtons(tr(entry->prompt), tr("OK"));
        if (traced) debugPrint("Prompt_for_Expected... back from calling PromptUser\n");
    }
    return IsCanceled() ? 1 : answer;
}

void RemovableMediaTest::PromptRemoveMedia() {
    if (!RemoveMedia.GetValue()) return;
    IdeDevice* drive = GetCdromDevice();
    std::string path = MediaPath();
    // A negative setting becomes 0 before the cast; -1 converted directly would turn into a wait
    // of 4294967295 seconds.
    auto seconds = static_cast<uint32_t>(std::max(SecondsToWait.GetValue(), 0));
    for (;;) {
        int answer = PromptButtons(manfprmt.GetValue(), tr("OK"), tr("Cancel"));
        if (drive) drive->InitializeDriver();
        // Here ready means that the disc is still in, the opposite of the outcome wanted. The
        // check follows the question, so the operator is asked at least once even when the drive
        // is already empty.
        bool stillIn = storageio::IdeCdromTestUnitReady(path, seconds, nullptr);
        if (drive) drive->UninitializeDriver();
        // A canceled run's prompt answers the first button at once: asking again would never end.
        if (answer != 0 || !stillIn || IsCanceled()) return;
    }
}

ZUN_REGISTER_PERSISTENT(RemovableMediaTest);
