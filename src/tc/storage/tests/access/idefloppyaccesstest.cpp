/*
 * Puts an operator prompt in front of the access test when the drive reports no diskette or, for a
 * writing run, one that may be protected. DoRun probes the drive, shows at most one prompt and
 * passes the same command on to AccessTest::DoRun. It does not probe again after OK, so a diskette
 * still missing or protected surfaces as the access run's own error.
 */
#include "tc/storage/tests/access/idefloppyaccesstest.h"

#include "common/text/translator.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/removable/mediacontrols.h"

IdeFloppyAccessTest::IdeFloppyAccessTest() = default;

IdeFloppyAccessTest::IdeFloppyAccessTest(std::string testName, Device* device, std::string order, std::string mode,
                                         std::string testCaption, std::string testDescription)
    : AccessTest(std::move(testName), device, std::move(order), std::move(mode), std::move(testCaption),
                 std::move(testDescription), 0) {
    interactive = true;
    requiresMedia = true;
}

void IdeFloppyAccessTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool IdeFloppyAccessTest::DoRun(XmlObject& command) {
    bool ready = false;
    BlockDevice* blocks = Blocks();
    auto* drive = dynamic_cast<IdeDevice*>(blocks);
    // A device that is not an IdeDevice stays not ready, so it gets the insert prompt.
    if (drive) {
        drive->InitializeDriver();
        ready = blocks->IsUnitReady();
        // The driver is released before any prompt, so this probe does not keep it open while the
        // operator changes the diskette.
        drive->UninitializeDriver();
    }
    bool writes = AccessModeText == "RWRC";
    if (!ready && !writes) {
        PromptButtons(getLocalizedString("Insert Floppy and click [OK]"), getLocalizedString("OK"));
    } else if (!ready) {
        PromptButtons("Insert a floppy that is not write-protected and click [OK]", "OK");
    } else if (writes) {
        IdeDevice* floppy = ideDriveOfClass(GetDevice(), "IdeFloppy");
        // Only an answer of 0 skips the prompt.
        if (floppy && storageio::IsMediaWriteProtected(floppy->GetDrivePath()) != 0)
            PromptButtons("Unwrite protect the floppy and click [OK]", "OK");
    }
    // Canceled at the question, the run ends unjudged rather than failing for the diskette it asked for.
    if (IsCanceled()) return false;
    return AccessTest::DoRun(command);
}

ZUN_REGISTER_PERSISTENT(IdeFloppyAccessTest);
