#include "tc/storage/tests/format/formattests.h"

#include <cstdint>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/component/device.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/component/catalogentry.h"
#include "tc/storage/removable/opticalcommands.h"
#include "tc/storage/tests/access/diskinuse.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

const char* const inUseText = "Device is currently in use by the operating system and cannot be formatted";

// False when the run was canceled at the question: the host ends an open question unanswered, which
// reads as the first button, "OK", and that is no consent to destroy the disk.
bool confirmed(Test& test, const char* text) {
    const int answer = test.PromptButtons(tr(text), tr("OK"), tr("Cancel"));
    if (test.IsCanceled()) return false;
    if (answer != 0) throw ZunError("Cancel", "", "");
    return true;
}

// The refusal of a disk the system holds, naming it.
ZunError inUse(const Test& test, const std::string& caption) {
    const Device* device = test.GetDevice();
    return ZunError(caption, (device ? device->GetName() + ": " : std::string()) + tr(inUseText), "");
}

// Before any try and before the operator is asked: a disk in use is refused once, never confirmed.
void refuseInUse(Test& test, const std::string& caption) {
    if (storageDeviceInUse(test.GetDevice())) throw inUse(test, caption);
}

enum class FormatRunState { Formatting, Done, SenseError, Canceled };

constexpr std::uint8_t notReady = 2;
constexpr std::uint8_t logicalUnitNotReady = 0x04;
constexpr std::uint8_t formatInProgress = 0x04;

}  // namespace

ScsiFormatTest::ScsiFormatTest(Device* device) : Test("scsiFormatTest", device) {
    caption = tr("SCSI Low-Level Format");
    description = tr("Do a low-level format on a SCSI hard drive or other block device");
    interactive = fieldTest = localOnly = singleThread = destructive = true;
}

void ScsiFormatTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    if (storing)
        stream.output().writeString(FormatType);
    else
        FormatType = stream.input().readString();
}

void ScsiFormatTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ScsiFormatTest::ToXml() {
    XmlObject entry = catalogWithoutRetries(*this);
    XmlObject parameter("<parameter name='FormatType' type='ENUM' defaultValue='KGL' />");
    parameter.setStringAttribute("caption", tr("Format Type"));
    parameter.setStringAttribute("description", tr("Type of low-level format desired"));
    const char* const options[][3] = {{"KGL", "Keep GLIST", "Use the existing grown-defects list"},
                                      {"DGL", "Discard GLIST", "Discard the existing grown-defects list"}};
    for (const auto& option : options) {
        XmlObject item;
        item.setName("TextItem");
        item.setAttribute("name", option[0]);
        item.setStringAttribute("caption", tr(option[1]));
        item.setStringAttribute("description", tr(option[2]));
        parameter.addChild(item);
    }
    entry.addChild(parameter);
    return entry.toString();
}

// A disk another run holds fails as one the system holds, under the test's own caption.
ZunError ScsiFormatTest::InUseError(long holder) const { return ZunError("SCSI Low-Level Format", InUseText(holder), ""); }
void ScsiFormatTest::BeginRun(XmlObject&) { refuseInUse(*this, tr("SCSI Low-Level Format")); }

bool ScsiFormatTest::DoRun(XmlObject& command) {
    auto* disk = GetDeviceAs<ScsiBlockDevice>();
    if (!disk) throw ZunError("SCSI Low-Level Format", tr("Undefined SCSI adapter"), "");
    FormatType = "KGL";
    if (std::string type = command.getAttribute("FormatType"); !type.empty()) FormatType = type;
    if (!confirmed(*this, "A low-level format will destroy the content of this hard disk, including any existing "
                          "partition table"))
        return false;
    // A disk without a pass-through driver of its own cannot be shown free: it is not formatted.
    refuseDiskInUse(disk, inUse(*this, tr("SCSI Low-Level Format")));
    int discard = FormatType == "DGL" ? 1 : 0;
    std::uint8_t status = disk->FormatUnit(discard);
    FormatRunState state = FormatRunState::Formatting;
    std::uint8_t key = 0, asc = 0, ascq = 0;
    // A refused FORMAT UNIT is judged by its own sense, as a failed poll would be.
    if (status != 0) {
        key = disk->GetSenseKey();
        asc = disk->GetAsc();
        ascq = disk->GetAscq();
        state = FormatRunState::SenseError;
    }
    while (state == FormatRunState::Formatting) {
        if (disk->TestUnitReady()) {
            state = FormatRunState::Done;
            break;
        }
        key = disk->GetSenseKey();
        asc = disk->GetAsc();
        ascq = disk->GetAscq();
        const std::uint8_t* sense = disk->GetSenseData();
        std::uint32_t progress = sense[16] * 256u + sense[17];
        if (key == notReady && asc == logicalUnitNotReady && ascq == formatInProgress) {
            if (progress >= 655)
                SetProgress(progress, 65536);
            else
                SetProgress(1, 100);
        } else {
            state = key == 0 ? FormatRunState::Done : FormatRunState::SenseError;
            break;
        }
        for (int wait = 0; wait < 5; ++wait) {
            sleepMilliseconds(1000);
            if (IsCanceled()) {
                state = FormatRunState::Canceled;
                break;
            }
        }
    }
    SetProgress(100, 100);
    if (state == FormatRunState::SenseError)
        throw ZunError("SCSI Low-Level Format",
                       formatLocalized("Results value = %03x", static_cast<unsigned>(key * 65536 + asc * 256 + ascq)),
                       "");
    return state == FormatRunState::Done;
}

IdeFormatTest::IdeFormatTest(std::string testName, Device* device, std::string testCaption,
                             std::string testDescription)
    : Test(testName, device) {
    caption = testCaption.empty() ? tr("HDD Format Test") : testCaption;
    description =
        testDescription.empty() ? tr("Clears sectors to zeroes at start and end of Hard Drive") : testDescription;
    interactive = fieldTest = localOnly = singleThread = destructive = true;
}

void IdeFormatTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string IdeFormatTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

ZunError IdeFormatTest::InUseError(long holder) const { return ZunError("HDD Format Test", InUseText(holder), ""); }
void IdeFormatTest::BeginRun(XmlObject&) { refuseInUse(*this, tr("HDD Format Test")); }

bool IdeFormatTest::DoRun(XmlObject&) {
    if (!confirmed(*this, "This format will destroy the content of this hard disk, including any existing partition "
                          "table"))
        return false;
    auto* drive = GetDeviceAs<IdeDevice>();
    // A path that does not open reads as in use, so nothing is written and the run fails.
    const ZunError refusal = inUse(*this, tr("HDD Format Test"));
    if (!drive) throw refusal;
    refuseDiskInUse(drive, refusal);
    return storageio::WriteDiagnosticStamps(drive->GetDrivePath());
}

ZUN_REGISTER_PERSISTENT(ScsiFormatTest);
ZUN_REGISTER_PERSISTENT(IdeFormatTest);
