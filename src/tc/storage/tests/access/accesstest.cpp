/*
 * Sets up and runs the block access test, and keeps the blocks that a writing step puts at risk.
 * SetParameters offers the choices, and DoRun waits for a ready unit, has ApplyParameters turn the
 * choices into checked run fields, then hands the object to AccessEngine, which calls back through
 * RunOrder. Those inherited fields are the state shared between both sides, so they must be
 * settled before the engine starts. The accessengine functions store a step's original data
 * together with its pattern in a file per device and, at the start of a later run, write the data
 * back if the pattern is still on the disk.
 */
#include "tc/storage/tests/access/accesstest.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "tc/framework/component/device.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/tests/access/accessengine.h"
#include "tc/storage/tests/access/diskinuse.h"

namespace {

// Caps the testable blocks of an optical drive: a medium of 300000 blocks is tested as 160000.
// ApplyParameters also uses it, for every kind of drive, as the size below which the default block
// count is the whole range.
constexpr uint64_t opticalBlockLimit = 160000;

std::string number(uint64_t value) { return std::to_string(value); }

[[noreturn]] void invalidParameters(const std::string& text) { throw ZunError("Invalid parameter list", text, ""); }

}  // namespace

AccessTest::AccessTest() = default;

AccessTest::AccessTest(std::string testName, Device* device, std::string order, std::string mode,
                       std::string testCaption, std::string testDescription, int32_t kind)
    : Test(testName, device) {
    SetAccess(device, std::move(order), std::move(mode), kind);
    caption = testCaption.empty() ? getLocalizedString("Access Test") : testCaption;
    description =
        testDescription.empty() ? getLocalizedString("Exercises the I/O capability of a block device") : testDescription;
}

// InitFlags has to come last, since it works out the flags from the hflag, mode and order stored
// just before it.
void AccessTest::SetAccess(Device* target, std::string order, std::string mode, int32_t kind) {
    SetDevice(target);
    TargetDevice = target;
    hflag = static_cast<int16_t>(kind);
    AccessModeText = std::move(mode);
    AccessOrderText = std::move(order);
    InitFlags();
}

// The engine's buffers stay empty and BufferSize stays 0 in the copy, so its first access step
// allocates its own.
AccessTest::AccessTest(const AccessTest& other)
    : Test(other),
      AccessFields(other),
      StartBlockParm(other.StartBlockParm),
      EndBlockParm(other.EndBlockParm),
      blockCount(other.blockCount),
      SkipFactorParm(other.SkipFactorParm),
      BlocksPerAccessParm(other.BlocksPerAccessParm),
      AccessMode(other.AccessMode),
      AccessOrder(other.AccessOrder),
      MaxHardErrors(other.MaxHardErrors),
      MaxSoftErrors(other.MaxSoftErrors),
      RemoveMdia(other.RemoveMdia),
      RunStartTime(other.RunStartTime) {}

void AccessTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Answers before a run has settled the mode: AccessModeText may still be empty until
// ApplyParameters fills it, so the parameter and the command are looked at as well, and RWRC in
// either one is enough.
bool AccessTest::ChangesDevice(const XmlObject& command) const {
    // The run's mode is the test's own, else its parameter's.
    if (destructive || AccessModeText == "RWRC") return true;
    return AccessModeText.empty() &&
           (AccessMode.GetValue() == "RWRC" || command.getAttribute("AccessMode") == "RWRC");
}

std::vector<Device*> AccessTest::ChangedDevices() { return {TargetDevice ? TargetDevice : GetDevice()}; }

// BUTTERFLY counts as destructive whatever its mode, so ChangesDevice is true for a reading
// butterfly too. Only READ in RANDOM or SEQUENTIAL order joins the quick and complete sets:
// SEQUENTIAL with VERIFY sets neither flag. An empty mode or order matches none of these texts.
void AccessTest::InitFlags() {
    fieldTest = true;
    interactive = hflag > 0;
    destructive = AccessModeText == "RWRC" || AccessOrderText == "BUTTERFLY";
    quick = complete = (AccessOrderText == "RANDOM" || AccessOrderText == "SEQUENTIAL") && AccessModeText == "READ";
}

// The base class comes first, then the access fields, then the parameter objects in array order.
// No names are written here, so reading relies on exactly this order.
void AccessTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    StreamFields(stream, storing);
    // One array serves both directions, which keeps writing and reading in step; moving an entry
    // changes the stream's layout.
    Persistent* streamed[] = {&StartBlockParm, &EndBlockParm, &blockCount,    &SkipFactorParm, &BlocksPerAccessParm,
                              &AccessMode,     &AccessOrder,  &MaxHardErrors, &MaxSoftErrors,  &RemoveMdia};
    for (Persistent* parameter : streamed) {
        if (storing)
            stream.output().writeObject(*parameter);
        else
            stream.input().readObject(*parameter);
    }
}

// Callers must check for null: DoRun and ApplyParameters turn it into a "Media not present in
// drive" error, while SetParameters goes on without a block device.
BlockDevice* AccessTest::Blocks() const { return GetDeviceAs<BlockDevice>(); }

bool AccessTest::IsOpticalDrive() const {
    Device* device = GetDevice();
    if (!device) return false;
    std::string kind = device->GetDeviceClass();
    return kind == "cdrom" || kind == "usbCdrom" || kind == "sataCdrom";
}

// The 64-bit count: the 32-bit tick count wraps every 49.7 days, and a limit whose run began before
// the wrap would never be reached after it.
int64_t AccessTest::CurrentSeconds() const { return static_cast<int64_t>(platform::scaledCountMs() / 1000); }

// Builds the parameter list from the order, the mode and hflag, so which parameters exist differs
// from one test to another. The block ranges follow the medium's size as known now;
// ApplyParameters queries the size again for the run, so these ranges are not relied on there.
void AccessTest::SetParameters() {
    if (!GetDevice()) return;
    BlockDevice* blocks = Blocks();
    if (blocks) {
        // Either kind of failure is only logged, so the parameters are still built, with whatever
        // size DeviceBlocks already held.
        try {
            DeviceBlocks = blocks->GetBlockCount();
            BlockSize = blocks->GetBlockSize();
        } catch (const std::exception& error) {
            debugPrint("AccessTest::SetParameters: %s\n", error.what());
        } catch (const ZunError& error) {
            // A catalog prototype has no path to a medium: its ranges stay 0.
            debugPrint("AccessTest::SetParameters: %s\n", error.toString().c_str());
        }
    }
    bool optical = IsOpticalDrive();
    LastTestableBlock = optical ? std::min(DeviceBlocks, opticalBlockLimit) : DeviceBlocks;
    uint64_t last = LastTestableBlock;
    auto tr = [](const char* text) { return getLocalizedString(text); };

    timeout.Init("timeout", tr("Timeout"), tr("Timeout period at which this test will abort"), 0, 0, 65535);
    AddParameter(&timeout);
    if (AccessOrderText != "REGION") {
        StartBlockParm.Init("StartBlock", tr("Starting Block"), tr("Logical block at which testing should begin"), 0, 0,
                            last);
        AddParameter(&StartBlockParm);
    }
    // For the other tests the end is not a choice: ApplyParameters replaces an end of 0 with its
    // own default.
    if (AccessOrderText == "RANDOM" || hflag == 1) {
        EndBlockParm.Init("EndBlock", tr("Ending Block"),
                          tr("Logical block at which testing should end.  Enter 0 to let the test choose default "
                             "values for you."),
                          optical ? std::min<uint64_t>(last, 16000) : last, 0, last);
        AddParameter(&EndBlockParm);
    }
    const char* countText =
        "Number of blocks to be accessed during the test.  Enter 0 to let the test choose default values for you.";
    // In REGION order the same parameter counts operations, not blocks. The engine makes that many
    // in each of ten regions, so 200 means at most 2000 steps.
    if (AccessOrderText == "REGION")
        blockCount.Init("blockCount", tr("OPs per Region"), tr("Number of RWRC OPs to be performed for each Region"),
                        200, 0, 200);
    else
        blockCount.Init("blockCount", tr("Block Count"), tr(countText),
                        AccessOrderText == "RANDOM" ? std::min<uint64_t>(last, 16000) : last, 0, last);
    AddParameter(&blockCount);
    // The engine adds this to the blocks per access to get its stride. With 250 blocks per access
    // and an increment of 250 the stride is 500, so a count of 1000000 gives 2000 accesses that
    // cover half of the blocks.
    if (AccessOrderText == "SEQUENTIAL") {
        SkipFactorParm.Init("SkipFactor", tr("Block Increment"), tr("Number of Blocks to SKIP after each command"), 250,
                            0, last);
        AddParameter(&SkipFactorParm);
    }
    // The device's own maximum bounds the choice, and 250 stands in when there is no block device.
    // The default is the smaller of the two, so a device that takes 128 blocks starts at 128.
    int maxPerAccess = blocks ? blocks->GetMaxBlocksPerAccess() : 250;
    BlocksPerAccessParm.Init("BlocksPerAccess", tr("Blocks Per Access"),
                             tr("Number of blocks read or written per drive access"), std::min(maxPerAccess, 250), 1,
                             maxPerAccess);
    AddParameter(&BlocksPerAccessParm);
    // Mode and order are offered only when the test was built without them; a preset one is fixed
    // and shows no parameter.
    if (AccessModeText.empty()) {
        AccessMode.Init("AccessMode", tr("Access Mode"), tr("The type of access to be attempted"), "READ");
        AddAccessModeOptions(AccessMode);
        AddParameter(&AccessMode);
    }
    if (AccessOrderText.empty()) {
        AccessOrder.Init("AccessOrder", tr("Access Order"), tr("Order in which blocks are accessed"), "SEQUENTIAL");
        AddAccessOrderOptions(AccessOrder);
        AddParameter(&AccessOrder);
    }
    // Optical drives and tests with hflag 1, 2 or 3 get neither the error limits nor the selective
    // choices nested below.
    bool fixedKind = !optical && hflag != 1 && hflag != 2 && hflag != 3;
    if (fixedKind) {
        MaxHardErrors.Init("MaxHardErrors", tr("Max Hard Errors"),
                           tr("Maximum number of hard errors before the test fails"), 0, 0, 100);
        AddParameter(&MaxHardErrors);
        MaxSoftErrors.Init("MaxSoftErrors", tr("Max Soft Errors"),
                           tr("Maximum number of soft errors before the test fails"), 0, 0, 100);
        AddParameter(&MaxSoftErrors);
        // The engine counts 2097152 blocks for each unit of this size and moves the start to
        // match. With size 10 on a drive of 100000000 blocks it tests 20971520 blocks from block
        // 79028480. If the selected amount is not smaller than the drive, the range stays as it
        // was.
        if (AccessModeText == "READ" && AccessOrderText == "SEQUENTIAL") {
            SelectiveMode.Init("SelectiveMode", tr("Selective Mode"),
                               tr("If enabled, only test the amount of media specified at end of drive"), false);
            AddParameter(&SelectiveMode);
            SelectiveSizeParm.Init("SelectiveSizeParm", tr("Selective Size"),
                                   tr("Amount of media to test at end of drive (in GigaBytes)"), 10, 0, 10000);
            AddParameter(&SelectiveSizeParm);
        }
    }
    if (hflag == 1 || hflag == 3) {
        RemoveMdia.Init("RemoveMdia", tr("Remove Media"), tr("Specify that media be removed"), false);
        AddParameter(&RemoveMdia);
    }
}

// The first argument of each option is the value that the run code compares with, so it stays
// untranslated; only the caption and the description go through the translator.
void AccessTest::AddAccessModeOptions(EnumerationParameter& parameter) {
    auto tr = [](const char* text) { return getLocalizedString(text); };
    parameter.AddOption("READ", tr("Read"), tr("This test checks the drive head's ability to read a specified block."));
    parameter.AddOption(
        "RWRC", tr("Save-Write-Read-Compare-Restore"),
        tr("This test checks the drive head's ability to read a specified block and writes the read data back. "
           "The test then reads the data a second time and compares it with the data that was originally read."));
    parameter.AddOption("VERIFY", tr("Verify"), tr("Command drive firmware to internally verify each block"));
}

// These values must match the orders that the engine's RunOrder accepts, as it throws on an
// unknown one. The engine also knows REGION and "complete", which are not offered here.
void AccessTest::AddAccessOrderOptions(EnumerationParameter& parameter) {
    auto tr = [](const char* text) { return getLocalizedString(text); };
    parameter.AddOption("SEQUENTIAL", tr("Sequential"),
                        tr("This test checks the drive head's ability to read from sector to sector in a straight "
                           "line, beginning from the first sector and continuing sequentially to the last sector."));
    parameter.AddOption("RANDOM", tr("Random"),
                        tr("This test verifies the drive's ability to read data randomly from block to block."));
    parameter.AddOption("BUTTERFLY", tr("Butterfly"),
                        tr("This test verifies the drive's ability to read data in a butterfly pattern.  This "
                           "pattern alternates between high and low blocks to stress the disk head actuator."));
}

// Settles every run field in a fixed sequence: device size, chosen values, optical overrides,
// access size, default end, default count, quick count, sequential fit, then the checks. Later
// steps read what earlier ones stored; the default count, for instance, needs the final end and
// access size. Unusable ranges throw before any block is accessed.
void AccessTest::ApplyParameters(XmlObject& command) {
    // The time limit counts from here, so the waits and the media question in DoRun do not use it
    // up.
    RunStartTime = CurrentSeconds();
    BlockDevice* blocks = Blocks();
    if (!blocks) throw ZunError("Media not present in drive", getLocalizedString("Unit not ready"), "");
    DeviceBlocks = blocks->QueryBlockCount();
    BlockSize = blocks->GetBlockSize();
    bool optical = IsOpticalDrive();
    LastTestableBlock = optical ? std::min(DeviceBlocks, opticalBlockLimit) : DeviceBlocks;
    bool quickMode = command.getAttribute("quick") == "1";

    // The code below only switches these on, and the engine spends RetryBudget during a run, so
    // each run has to start by clearing them.
    VerifyDataMode = SelectiveActive = 0;
    RetryBudget = 0;
    // The catalog offers the two limits: they are the run's limits (0 where they are not offered).
    HardErrorLimit = static_cast<uint32_t>(std::max(MaxHardErrors.GetValue(), 0));
    SoftErrorLimit = static_cast<uint32_t>(std::max(MaxSoftErrors.GetValue(), 0));

    StartBlock = StartBlockParm.GetValue();
    EndBlock = EndBlockParm.GetValue();
    BlockCount = blockCount.GetValue();
    SkipFactor = SkipFactorParm.GetValue();
    // A negative value is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    BlocksPerAccess = static_cast<uint64_t>(std::max(BlocksPerAccessParm.GetValue(), 0));
    SelectiveSize = static_cast<uint16_t>(SelectiveSizeParm.GetValue());
    if (AccessModeText.empty()) AccessModeText = AccessMode.GetValue();
    if (AccessOrderText.empty()) AccessOrderText = AccessOrder.GetValue();
    const std::string& mode = AccessModeText;
    const std::string& order = AccessOrderText;

    // The chosen access size is ignored on optical drives: they use 128 blocks, or 1 when the data
    // is verified against the fixed pattern.
    if (optical) {
        BlocksPerAccess = 128;
        if (command.getAttribute("VerifyData") == "1" && order == "SEQUENTIAL" && mode == "READ") {
            VerifyDataMode = 1;
            BlocksPerAccess = 1;
        }
        // The engine forgives a failed step only while the budget is above 1, lowering it each
        // time. With "3" two failures are forgiven and the third ends the run. An empty text
        // parses as 0, so the first failure ends it.
        std::string retries = command.getAttribute("retries");
        if (command.getAttribute("PassOnRetry") == "1" && (order == "SEQUENTIAL" || order == "RANDOM") &&
            mode == "READ" && retries != "0")
            RetryBudget = static_cast<uint32_t>(std::strtoul(retries.c_str(), nullptr, 10));
    }
    if (SelectiveMode.GetValue() && SelectiveSize > 0) SelectiveActive = 1;
    // VERIFY keeps the requested count, while the two modes that transfer data are held to the
    // device's maximum: 250 asked of a device that takes 128 becomes 128.
    if (mode == "READ" || mode == "RWRC") {
        uint64_t maximum = static_cast<uint64_t>(std::max(blocks->GetMaxBlocksPerAccess(), 0));
        BlocksPerAccess = std::min(BlocksPerAccess, maximum);
    }
    // Zero can come from the parameter or from a device maximum of 0. It is replaced here because
    // the engine divides by this value.
    if (BlocksPerAccess == 0) BlocksPerAccess = 8;
    // One access moves at most what its 16-bit count can carry.
    BlocksPerAccess = std::min<uint64_t>(BlocksPerAccess, 0xFFFF);

    // An end of 0 stands for the default: the last testable block, or at most 16000 for random
    // access on an optical drive.
    if (EndBlock == 0)
        EndBlock = (order == "RANDOM" && optical) ? std::min<uint64_t>(LastTestableBlock, 16000) : LastTestableBlock;
    // A count of 0 is filled in by order and size. Sequential runs and media under 160000 blocks
    // take the whole range, and larger media in RANDOM order take 16000. Other orders get 20000
    // accesses' worth: at 250 blocks each that is 5000000, which the engine trims to the range for
    // BUTTERFLY.
    if (BlockCount == 0) {
        if (order == "SEQUENTIAL" || LastTestableBlock < opticalBlockLimit)
            BlockCount = EndBlock > StartBlock ? EndBlock - StartBlock : 0;
        else if (order == "RANDOM")
            BlockCount = std::min<uint64_t>(LastTestableBlock, 16000);
        else
            BlockCount = BlocksPerAccess * 20000;
    }
    // Quick mode overrides even a count the user gave. A medium of 4000 blocks gets 400; one under
    // 10 blocks gets 0, which the check below rejects.
    if (quickMode) {
        if (LastTestableBlock < 5000)
            BlockCount = LastTestableBlock / 10;
        else
            BlockCount = order == "SEQUENTIAL" ? 350000 : 5000;
    }
    if (order == "SEQUENTIAL") {
        // The count is held to the room before the end is formed: a start and a count whose sum passes
        // 2^64 would wrap round to a small end.
        const uint64_t room = LastTestableBlock > StartBlock ? LastTestableBlock - StartBlock : 0;
        // Example: with 1000000 testable blocks, a start of 900000 and a count of 350000, the room
        // is 100000, so the count becomes 100000 and the end 1000000. A start beyond the medium
        // leaves a room of 0 and an end below the start, which the first check refuses.
        if (StartBlock > LastTestableBlock || BlockCount > room) {
            BlockCount = room;
            EndBlock = LastTestableBlock;
        } else {
            // In sequential order the end follows from the count, so an end set earlier has served
            // only to form the default count.
            EndBlock = StartBlock + BlockCount;
        }
    }
    if (StartBlock > EndBlock)
        invalidParameters("StartBlock(" + number(StartBlock) + ") was greater than EndBlock(" + number(EndBlock) + ")");
    if (BlockCount == 0) invalidParameters("BlockCount(" + number(BlockCount) + ") was less than 1");
    // The end is exclusive, so it may equal LastTestableBlock: the last block reached is then the
    // one before it.
    if (EndBlock > LastTestableBlock)
        invalidParameters("EndBlock(" + number(EndBlock) + ") > LastTestableBlock(" + number(LastTestableBlock) + ")");
    // An empty range would pass without a single access (random and butterfly keep inside it).
    if (StartBlock == EndBlock)
        invalidParameters("StartBlock(" + number(StartBlock) + ") was not less than EndBlock(" + number(EndBlock) + ")");
}

bool AccessTest::DoRun(XmlObject& command) {
    BlockDevice* blocks = Blocks();
    auto tr = [](const char* text) { return getLocalizedString(text); };
    if (!blocks) throw ZunError("Media not present in drive", tr("Unit not ready"), "");
    SetProgress(1, 100);
    platform::sleepMs(1000);
    // A repeated try gives the drive ten more seconds, in one-second naps so that a cancel is
    // noticed quickly.
    if (GetCurrentTry() > 1) {
        for (int second = 0; second < 10; ++second) {
            platform::sleepMs(1000);
            if (IsCanceled()) return true;
        }
    }
    // The hold is a local object, so it lasts until DoRun returns or throws and covers the
    // readiness checks, any prompt and the whole run.
    IdeDriverHold hold(dynamic_cast<IdeDevice*>(blocks));
    // Only an optical drive gets a second chance by asking for media; any other unit that is not
    // ready fails at once. Button 0 is OK, after which the unit must be ready on the first look.
    if (!blocks->IsUnitReady()) {
        ZunError notReady("Media not present in drive", tr("Unit not ready"), "");
        if (!IsOpticalDrive()) throw notReady;
        std::string text = tr("Insert non-blank media in the drive, allow the drive to settle, and press OK.") +
                           " \n" + tr("Press cancel button to fail this test.");
        const int answer = PromptButtons(text, tr("OK"), tr("Cancel"));
        // Canceled at the question: its empty answer reads as OK, and the drive still without media would
        // fail a run nobody let go on.
        if (StopRequested()) return false;
        if (answer != 0) throw notReady;
        if (!blocks->IsUnitReady()) throw notReady;
    }
    // Must run before the disk check and the header: the mode may come from a parameter, and the
    // header prints the settled range.
    ApplyParameters(command);
    // Another writer is kept out by the run's device hold; the system may hold the disk meanwhile.
    if (AccessModeText == "RWRC") refuseDiskInUse(TargetDevice ? TargetDevice : GetDevice());
    AccessEngine<AccessTest>::WriteHeader(*this);
    // A ZunError, such as a passed error limit, goes straight through to the caller, so the prompt
    // and the totals below are reached only when the engine returns.
    bool passed = AccessEngine<AccessTest>::RunGuarded(*this);
    if (hflag == 1 && RemoveMdia.GetValue()) PromptButtons(tr("Remove the ZIP disk and press OK."), tr("OK"));
    output << tr("Hard Errors") << ": " << HardErrors << " (" << tr("Max") << ' ' << HardErrorLimit << ")\n";
    output << tr("Soft Errors") << ": " << SoftErrors << " (" << tr("Max") << ' ' << SoftErrorLimit << ")\n";
    return passed;
}

// Writes only the rows that differ, so equal data gives an empty text. The 12-space indent equals
// the width of the offset column (2 spaces, 8 digits, colon and space), and each marker is as wide
// as one printed byte, so the stars sit under the differing bytes. For a length of 20 the second
// row starts at 16 and has 4 bytes.
std::string accessengine::hexDumpDifferences(const uint8_t* first, const uint8_t* second, uint64_t length) {
    std::string text;
    const std::string indent(12, ' ');
    for (uint64_t offset = 0; offset < length; offset += 16) {
        // The last row ends with the data.
        uint64_t row = std::min<uint64_t>(16, length - offset);
        if (std::memcmp(first + offset, second + offset, row) == 0) continue;
        text += formatString("  %08llx: ", static_cast<unsigned long long>(offset));
        for (uint64_t i = 0; i < row; ++i) text += formatString("%02x ", first[offset + i]);
        text += "\n" + indent;
        for (uint64_t i = 0; i < row; ++i) text += first[offset + i] == second[offset + i] ? "   " : "***";
        text += "\n" + indent;
        for (uint64_t i = 0; i < row; ++i) text += formatString("%02x ", second[offset + i]);
        text += "\n\n";
    }
    return text;
}

namespace {
// The kept step's header, big-endian: the first block (8 bytes), the count (2) and the size (8).
constexpr std::size_t keptStepHeader = 8 + 2 + 8;
}  // namespace

std::string accessengine::keptStepFile(Device* device) {
    return keptStateFile("diskbench.rwrc.", storageDeviceFileName(device));
}

std::string accessengine::formerKeptStepFile(Device* device) {
    return keptStateFile("diskbench.rwrc.", storageDeviceIdentity(device));
}

// Lays out the header, the original data and then the pattern. One 512-byte block gives 18 + 512 +
// 512 = 1042 bytes. The pattern is stored so that a later run can tell whether the disk still
// holds it. Both pointers must have size readable bytes.
std::string accessengine::keptStep(uint64_t block, uint16_t count, uint64_t size, const uint8_t* data,
                                   const uint8_t* pattern) {
    uint8_t header[keptStepHeader];
    storage::writeBe(header, block, 8);
    storage::writeBe(header + 8, count, 2);
    storage::writeBe(header + 10, size, 8);
    std::string text(reinterpret_cast<const char*>(header), keptStepHeader);
    text.reserve(keptStepHeader + 2 * size);
    text.append(reinterpret_cast<const char*>(data), size);
    text.append(reinterpret_cast<const char*>(pattern), size);
    return text;
}

// A file that cannot be read is left alone. Otherwise its header is checked against this device,
// the blocks are read, and the data is written back only if they match the stored pattern byte for
// byte.
void accessengine::putBackKeptStep(const std::string& file, BlockDevice& blocks, uint32_t blockSize) {
    std::string text;
    if (!readKeptState(file, text)) return;
    const auto* header = reinterpret_cast<const uint8_t*>(text.data());
    // A text shorter than the header is never parsed: its fields become 0, and the count of 0
    // makes the check below reject it.
    const bool whole = text.size() >= keptStepHeader;
    const uint64_t block = whole ? storage::readBe64(header) : 0;
    auto count = static_cast<uint16_t>(whole ? storage::readBe(header + 8, 2) : 0);
    // The size comes from the file, so it is first matched with count times block size, computed
    // in 64 bits, before it is doubled or used to allocate. Likewise the block is compared with
    // the device's count before the subtraction, which would otherwise wrap round.
    const uint64_t size = whole ? storage::readBe64(header + 10) : 0;
    // A file of another disk's blocks, or cut short, holds nothing to put back.
    if (count != 0 && size == uint64_t{count} * blockSize && text.size() == keptStepHeader + 2 * size &&
        block < blocks.QueryBlockCount() && count <= blocks.QueryBlockCount() - block) {
        std::vector<uint8_t> found(size);
        int32_t mode = 0;
        uint64_t at = block;
        uint16_t moved = count;
        bool read = true;
        try {
            blocks.AccessDevice(mode, at, moved, found.data());
        } catch (const ZunError& error) {
            // Blocks that no longer read fail the run whose range holds them, not every run on the disk
            // (this run's own steps take the file's place).
            debugPrint("AccessTest: the kept blocks at %llu could not be put back: %s\n",
                       static_cast<unsigned long long>(block), error.toString().c_str());
            read = false;
        }
        // The pattern found, the data lives only in the file: a refused write fails the run and keeps it.
        if (read && std::memcmp(found.data(), text.data() + keptStepHeader + size, size) == 0) {
            // The data is the first part after the header and the pattern the second: for a size
            // of 512 they are bytes 18 to 529 and 530 to 1041. Swapping the two offsets would
            // write the pattern back over itself.
            std::vector<uint8_t> data(text.begin() + keptStepHeader, text.begin() + keptStepHeader + size);
            mode = 1;
            at = block;
            moved = count;
            blocks.AccessDevice(mode, at, moved, data.data());
            debugPrint("AccessTest: put back blocks %llu to %llu, which a killed run left its pattern over\n",
                       static_cast<unsigned long long>(block), static_cast<unsigned long long>(block + count - 1));
        }
    }
    // Reached after a successful write, and also when the file was rejected, the blocks did not
    // read, or they no longer hold the pattern. An exception from the write skips it.
    platform::removeFile(file);
}

// An empty name means there is no single unit to keep a file for, so nothing is done. When both
// names are equal the file is handled once.
void accessengine::putBackKeptSteps(Device* device, BlockDevice& blocks, uint32_t blockSize) {
    const std::string kept = keptStepFile(device);
    if (kept.empty()) return;
    const std::string former = formerKeptStepFile(device);
    if (former != kept) putBackKeptStep(former, blocks, blockSize);
    putBackKeptStep(kept, blocks, blockSize);
}

// Looks only for the files, without reading them or the disk, so true does not mean that there is
// data to write back.
bool accessengine::keptStepLeft(Device* device) {
    const std::string kept = keptStepFile(device);
    if (kept.empty()) return false;
    const std::string former = formerKeptStepFile(device);
    return platform::fileExists(kept) || (former != kept && platform::fileExists(former));
}

std::string AccessTest::HexDumpDifferences(const uint8_t* first, const uint8_t* second, uint64_t length) {
    return accessengine::hexDumpDifferences(first, second, length);
}

// In seconds, compared with the time since RunStartTime; the engine treats 0 as no limit.
int64_t AccessTest::TimeLimitSeconds() const { return timeout.GetValue(); }

// The engine's RunGuarded comes back through this method for each order, so "complete" passes here
// three times, with the real order names.
void AccessTest::RunOrder(const std::string& order) { AccessEngine<AccessTest>::RunOrder(*this, order); }

// Passes neither a device nor a file name, so the engine looks up the block device itself and an
// RWRC step works out its own kept file.
void AccessTest::AccessAt(uint64_t block, int32_t mode, uint64_t size) {
    AccessEngine<AccessTest>::AccessAt(*this, block, mode, size);
}

// The upper end is excluded: 100 and 200 give 100 to 199. If high is not above low, the result is
// low.
uint64_t AccessTest::RandomBlock(uint64_t low, uint64_t high) {
    return AccessEngine<AccessTest>::RandomBlock(*this, low, high);
}

// Fills whole 4-byte words, lowest byte first. A length of 10 writes 8 bytes and leaves the last 2
// as they were.
void AccessTest::FillRandomPattern(uint8_t* buffer, uint64_t length) {
    AccessEngine<AccessTest>::FillRandomPattern(*this, buffer, length);
}

ZUN_REGISTER_PERSISTENT(AccessTest);
