/*
 * Judges a drive's health from its own reports: each DoRun returns true for a pass and throws a
 * ZunError for a failure. The ATA status check runs one sequence in IdeSmartErrTest::DoRun and
 * reaches the drive through three virtual methods, which SataSmartErrTest replaces to go through a
 * SCSI device. The SCSI tests read a log page or the grown-defect count instead. The device is
 * looked up by type at each use, so a test on the wrong kind of device fails when it runs, not
 * when it is built.
 */
#include "tc/storage/tests/smart/smarttests.h"

#include <array>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/scsiblockdevice.h"
#include "tc/storage/component/catalogentry.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/tests/storagetests.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

// Only the fallback is translated; a text handed in is used as it is.
std::string textOr(std::string text, const char* fallback) { return text.empty() ? tr(fallback) : text; }

// Empty when the test has no device or one that is not an IdeDevice; the request then goes out
// with an empty path.
std::string drivePathOf(const Test& test) {
    auto* drive = test.GetDeviceAs<IdeDevice>();
    return drive ? drive->GetDrivePath() : std::string();
}

// The ATA SMART feature codes for ENABLE OPERATIONS and, below, DISABLE OPERATIONS.
constexpr std::uint8_t smartEnable = 0xD8;
constexpr std::uint8_t smartDisable = 0xD9;
constexpr std::uint8_t informationalExceptionsPage = 0x2F;
constexpr std::size_t logBufferSize = 1024;
const char* const imminentFailure = "Firmware predicts imminent drive failure";
const char* const notSupported = "Drive SMART Feature is not supported";

// Page 2Fh into a buffer filled with EDh; a failed LOG SENSE throws its error.
std::array<std::uint8_t, logBufferSize> informationalExceptions(Test& test) {
    std::array<std::uint8_t, logBufferSize> page;
    // If the request succeeds but delivers nothing, byte 0 stays EDh, and the callers' check for
    // page code 2Fh turns it down.
    page.fill(0xED);
    auto* device = test.GetDeviceAs<ScsiDevice>();
    if (!device) throw ZunError("Undefined SCSI adapter", "", "");
    device->LogSense(informationalExceptionsPage, page.data(), logBufferSize, 0);
    return page;
}

}  // namespace

IdeSmartErrTest::IdeSmartErrTest(std::string testName, Device* device, std::string testCaption,
                                 std::string testDescription)
    : Test(testName, device) {
    caption = textOr(std::move(testCaption), "IDE SMART Status Check");
    description = textOr(std::move(testDescription), "Checks the SMART status of hard drives");
    quick = complete = fieldTest = true;
}

void IdeSmartErrTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string IdeSmartErrTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

bool IdeSmartErrTest::IdentifyBuffer(std::uint8_t* buffer) {
    return ataio::IdeSmartIdentify(drivePathOf(*this), buffer);
}

int IdeSmartErrTest::SendSmartCmd(std::uint8_t feature, std::uint8_t sectorNumber) {
    return ataio::send_smart_cmd(drivePathOf(*this), feature, sectorNumber);
}

int IdeSmartErrTest::CheckSmartStatus() { return ataio::IdeSmartReturnStatus(drivePathOf(*this)); }

// The identify data is read before SMART is switched on, so it shows the setting the drive came
// with. A drive that had SMART off is switched back off and fails; one that had it on goes on to
// the status request, which needs SMART enabled.
bool IdeSmartErrTest::DoRun(XmlObject&) {
    SetProgress(1, 100);
    std::array<std::uint8_t, ataio::sectorSize> identify{};
    // Without identify data the drive's SMART setting is unknown: it is left as it is.
    if (!IdentifyBuffer(identify.data())) throw ZunError("Device driver will not start test.", "", "");
    SendSmartCmd(smartEnable, 0);
    // Byte 170 is the low byte of IDENTIFY word 85 (2 * 85), whose bit 0 says that SMART is
    // enabled.
    if ((identify[170] & 0x01) == 0) {
        SendSmartCmd(smartDisable, 0);
        throw ZunError("Drive S.M.A.R.T. is disabled.", "", "");
    }
    SetProgress(3, 100);
    // A negative result means no answer from the drive and must not be taken for a prediction, so
    // the two failures have their own messages.
    int status = CheckSmartStatus();
    if (status < 0) throw ZunError("Device driver will not start test.", "", "");
    if (status > 0) throw ZunError(imminentFailure, "", "");
    return true;
}

void SataSmartErrTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool SataSmartErrTest::IdentifyBuffer(std::uint8_t* buffer) {
    debugPrint("Hello from SataSmartErrTest::IdentifyBuffer()\n");
    auto* device = GetDeviceAs<ScsiDevice>();
    // Without a ScsiDevice this is false, and the inherited DoRun stops before it sends any SMART
    // command.
    return device && ataio::SataSmartIdentify(*device, buffer);
}

int SataSmartErrTest::SendSmartCmd(std::uint8_t feature, std::uint8_t sectorNumber) {
    debugPrint("Hello from SataSmartErrTest::SendSmartCmd()\n");
    auto* device = GetDeviceAs<ScsiDevice>();
    // DoRun does not look at this result; a missing device has already stopped it at the identify
    // step.
    return device ? ataio::SataSendSmartCmd(*device, feature, sectorNumber) : 0;
}

int SataSmartErrTest::CheckSmartStatus() {
    debugPrint("Hello from SataSmartErrTest::CheckSmartStatus()\n");
    auto* device = GetDeviceAs<ScsiDevice>();
    // -1 is the "not obtained" answer, so a missing device cannot read as a healthy drive.
    return device ? ataio::SataSmartReturnStatus(*device) : -1;
}

SmartEnabledTest::SmartEnabledTest(std::string testName, Device* device, std::string testCaption,
                                   std::string testDescription)
    : Test(testName, device) {
    caption = textOr(std::move(testCaption), "Ensure SMART turned on");
    description = textOr(std::move(testDescription), "Ensure drive S.M.A.R.T. predictive failure mode is enabled");
    quick = complete = fieldTest = true;
}

void SmartEnabledTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string SmartEnabledTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

bool SmartEnabledTest::IdentifyBuffer(std::uint8_t* buffer) {
    return ataio::IdeSmartIdentify(drivePathOf(*this), buffer);
}

// Sends no enable or disable command. Unread identify data ends as "disabled" here, whereas
// IdeSmartErrTest reports it as a driver failure.
bool SmartEnabledTest::DoRun(XmlObject&) {
    SetProgress(1, 100);
    std::array<std::uint8_t, ataio::sectorSize> identify{};
    // Data that did not read is no "enabled": whatever a failed request left in the buffer is dropped.
    if (!IdentifyBuffer(identify.data())) identify.fill(0);
    if ((identify[170] & 0x01) == 0) throw ZunError("Drive S.M.A.R.T. is disabled.", "", "");
    return true;
}

SmartErrorTest::SmartErrorTest(Device* device) : Test("scsismarterrtest", device) {
    caption = tr("SCSI SMART Status Check");
    description = tr("Checks the SMART status of hard drives");
    fieldTest = true;
}

// The same two calls serve storing and loading, so their order is the layout of the stream:
// changing it would misread what was stored before.
void SmartErrorTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    streamTestDevice(*this, stream, storing);
}

void SmartErrorTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string SmartErrorTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

bool SmartErrorTest::DoRun(XmlObject&) {
    // A page that cannot be read is no verdict: the LOG SENSE's error fails the run.
    auto page = informationalExceptions(*this);
    // Byte 8 is the first value byte: four bytes of page header and four of parameter header come
    // before it. There the page gives the additional sense code, and 5Dh means that a failure
    // prediction threshold was exceeded.
    if (page[0] == informationalExceptionsPage && page[8] == 0x5D) throw ZunError(imminentFailure, "", "");
    return true;
}

bool SmartErrorTest::IsSmartPageReported() {
    try {
        auto page = informationalExceptions(*this);
        // The length the page claims, kept to the bytes that were read.
        std::size_t length = std::min<std::size_t>(page[2] * 256u + page[3], logBufferSize);
        if (page[0] != informationalExceptionsPage) return false;
        // The capped length keeps i inside the array: a page that claims FFFFh bytes, 65535, is
        // searched up to 1024.
        for (std::size_t i = 1; i < length; ++i)
            if (page[i] != 0) return true;
    } catch (const ZunError&) {
        // A missing device ends here as well, since informationalExceptions throws the same type
        // for it.
        debugPrint("Check SCSI SMART status: I/O Failure!\n");
    }
    return false;
}

GrownDefectsTest::GrownDefectsTest(std::string testName, Device* device) : Test(testName, device) {
    caption = tr("Grown Defects Test");
    description = tr("Verifies the number of grown defects on a SCSI disk");
    fieldTest = singleThread = true;
}

void GrownDefectsTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Adds the limit to the base entry as an integer parameter. Its default of 3 is repeated in DoRun
// and has to change together with it.
std::string GrownDefectsTest::ToXml() {
    XmlObject entry(Test::ToXml());
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", "GrownDefects");
    parameter.setStringAttribute("caption", tr("GrownDefects"));
    parameter.setStringAttribute("description", tr("GrownDefects"));
    parameter.setAttribute("type", "int");
    parameter.setAttribute("defaultValue", "3");
    entry.addChild(parameter);
    return entry.toString();
}

bool GrownDefectsTest::DoRun(XmlObject& command) {
    // strtol gives 0 for an absent attribute, for text that is no number and for "0" itself; all
    // three become 3.
    long limit = std::strtol(command.getAttribute("GrownDefects").c_str(), nullptr, 10);
    if (limit == 0) limit = 3;
    auto* disk = GetDeviceAs<ScsiBlockDevice>();
    if (!disk) throw ZunError("Undefined SCSI adapter", "", "");
    // A list that cannot be read throws its error: an unread count is no pass.
    long count = static_cast<long>(disk->GetGrownDefectCount());
    // The limit itself already fails: with 3, counts of 0 to 2 pass.
    if (count < limit) return true;
    throw ZunError("Drive has more grown defects than allowed.", "", "");
}

SMARTCheckTest::SMARTCheckTest(std::string testName, Device* device, std::string testCaption,
                               std::string testDescription)
    : Test(testName, device) {
    caption = textOr(std::move(testCaption), "SMART Check Test");
    description = textOr(std::move(testDescription), "SMART Check Test to detect if SMART is supported");
    complete = true;
}

void SMARTCheckTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string SMARTCheckTest::ToXml() { return catalogWithoutRetries(*this).toString(); }

bool SMARTCheckTest::DoRun(XmlObject&) {
    SetProgress(1, 100);
    // Starts as zeros because the result of the read below is not looked at: a buffer left
    // untouched has the support bit clear and ends as "not supported".
    std::array<std::uint8_t, ataio::sectorSize> identify{};
    ataio::IdeSmartIdentify(drivePathOf(*this), identify.data());
    // A cancel skips the second read and returns without a verdict on SMART support.
    if (IsCanceled()) return true;
    SetProgress(99, 100);
    if ((identify[ataio::identifySmartSupport] & 0x01) == 0) throw ZunError(notSupported, "", "");
    std::array<std::uint8_t, ataio::sectorSize> smart{};
    ataio::IdeSmartReadData(drivePathOf(*this), smart.data());
    SetProgress(100, 100);
    // A drive that names no time for the extended self-test counts as unsupported, even with its
    // support bit set. The zeroed buffer brings an unfilled read to the same end.
    if (smart[ataio::smartExtendedTime] == 0) throw ZunError(notSupported, "", "");
    return true;
}

// Makes the classes creatable by name, for which each has a default constructor.
ZUN_REGISTER_PERSISTENT(IdeSmartErrTest);
ZUN_REGISTER_PERSISTENT(SataSmartErrTest);
ZUN_REGISTER_PERSISTENT(SmartEnabledTest);
ZUN_REGISTER_PERSISTENT(SmartErrorTest);
ZUN_REGISTER_PERSISTENT(GrownDefectsTest);
ZUN_REGISTER_PERSISTENT(SMARTCheckTest);
