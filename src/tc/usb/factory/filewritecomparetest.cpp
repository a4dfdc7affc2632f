#include "tc/usb/factory/filewritecomparetest.h"

#include <algorithm>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/storage/volume_files.h"
#include "vm/hardware/wmiclass.h"
#include "vm/usb/usbhostcontroller.h"

ZUN_REGISTER_PERSISTENT(FileWriteCompareTest);

namespace {

constexpr const char* referenceFile = "SSO.DAT";
constexpr std::size_t chunk = 2500;

// The "deviceId" of every object of the query, in order; nothing when the query fails.
std::vector<std::string> deviceIds(const std::string& query) {
    std::vector<std::string> ids;
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (wmi.ExecQuery(query.c_str()) != WBEM_S_NO_ERROR) return ids;
    while (wmi.Next()) {
        char buffer[WmiClass::maxText] = {};
        std::size_t length = 0;
        if (wmi.GetProperty("deviceId", buffer, sizeof buffer, length) == WBEM_S_NO_ERROR)
            ids.emplace_back(buffer, length);
    }
    return ids;
}

}  // namespace

FileWriteCompareTest::FileWriteCompareTest(Device* device) : Test("FileWriteCompareTest", device) {
    caption = getLocalizedString("USB File Write Compare Test");
    description = caption;
    interactive = true;
    complete = true;
}

void FileWriteCompareTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void FileWriteCompareTest::SetParameters() {
    numUSBdrives.Init("numUSBdrives", "Expected number of USB drives to test", "Expected number of USB drives to test",
                      1, 1, 32);
    AddParameter(&numUSBdrives);
    userPrompt.Init("userPrompt", "User Prompt", "User Prompt", "Please insert the USB drive keys into unit");
    AddParameter(&userPrompt);
}

std::string FileWriteCompareTest::ToXml() {
    XmlObject element(Test::ToXml());
    if (XmlObject* retries = element.selectNode("parameter", "@name='retries'"))
        retries->setStringAttribute("defaultValue", "0");
    return element.toString();
}

bool FileWriteCompareTest::FindUsbDriveLetters(std::string& letters) {
    letters.clear();
    WmiClass disks("\\\\.\\root\\cimv2");
    if (disks.ExecQuery("SELECT * FROM Win32_DiskDrive where interfacetype = \"USB\"") != WBEM_S_NO_ERROR)
        return false;
    std::vector<std::string> drives;
    while (disks.Next()) {
        char buffer[WmiClass::maxText] = {};
        std::size_t length = 0;
        if (disks.GetProperty("deviceId", buffer, sizeof buffer, length) != WBEM_S_NO_ERROR) continue;
        drives.emplace_back(buffer, length);
        debugPrint("found %s\n", drives.back().c_str());
    }
    for (const std::string& drive : drives)
        for (const std::string& partition :
             deviceIds("ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"" + escapeBackslashes(drive) +
                       "\"} WHERE ResultClass = Win32_DiskPartition")) {
            debugPrint("found association %s\n", partition.c_str());
            for (const std::string& disk :
                 deviceIds("ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"" + escapeBackslashes(partition) +
                           "\"} WHERE ResultClass = Win32_LogicalDisk")) {
                if (disk.empty()) continue;
                debugPrint("found drive letter %s\n", disk.c_str());
                letters += disk[0];
            }
        }
    return !letters.empty();
}

bool FileWriteCompareTest::DoRun(XmlObject&) {
    if (GetCurrentTry() > 1) {
        PromptButtons(userPrompt.GetValue(), "OK");
        // A canceled question's empty answer reads as OK: the try would copy the file to the keys and
        // judge them after the operator canceled.
        if (IsCanceled()) return false;
    }
    SetProgress(1, 100);
    // The operator puts the reference file in the host's directory: the failure says where it was looked for.
    if (!isReadableFile(referenceFile))
        throw ZunError("Could not locate files",
                       "Could not locate files: the reference file " + platform::absolutePath(referenceFile) +
                           " cannot be read",
                       "");
    std::string letters;
    if (!FindUsbDriveLetters(letters)) throw ZunError("Device Not Connected", "", "");
    debugPrint("found drives: ");
    for (char letter : letters) debugPrint(" %c ", letter);
    debugPrint("\n");
    if (static_cast<int>(letters.size()) != numUSBdrives.GetValue())
        throw ZunError("Incorrect number of USB Devices", "", "");
    std::string source;
    const auto n = static_cast<std::uint32_t>(letters.size());
    for (std::uint32_t k = 0; k < n; ++k) {
        const char letter = letters[k];
        const std::string failure = formatString("failed for drive %c", letter);
        const std::string target = formatString("\\\\.\\%c:\\SSO.DAT", letter);
        debugPrint("FileName=%s\n", target.c_str());
        if (platform::volumeFileExists(target)) platform::deleteVolumeFile(target);
        if (!platform::readFile(referenceFile, source) || !platform::writeVolumeFile(target, source, true))
            throw ZunError("File Copy Failure", failure, "");
        SetProgress(k + 1, n + 1);
        // The source is read again as a second reader would; the copy is what the drive gives back.
        if (!isReadableFile(referenceFile) || !platform::volumeFileExists(target))
            throw ZunError("Could not locate files", failure, "");
        std::string copy;
        if (!platform::readFile(referenceFile, source) || !platform::readVolumeFile(target, copy))
            throw ZunError("Read Data Failure", failure, "");
        // In chunks as the drive is read, until the source has nothing more.
        for (std::size_t at = 0;; at += chunk) {
            const std::size_t sourceCount = at < source.size() ? std::min(chunk, source.size() - at) : 0;
            const std::size_t copyCount = at < copy.size() ? std::min(chunk, copy.size() - at) : 0;
            if (sourceCount != copyCount ||
                std::memcmp(source.data() + std::min(at, source.size()), copy.data() + std::min(at, copy.size()),
                            sourceCount) != 0)
                throw ZunError("Data Comparison Failure", failure, "");
            if (sourceCount == 0) break;
        }
    }
    SetProgress(99, 100);
    return true;
}
