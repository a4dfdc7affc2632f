/*
 * Runs block access tests on a drive by reading, verifying, or saving, overwriting, comparing and
 * restoring blocks in sequential, random, butterfly or region order. SetParameters offers the
 * settings that suit the device, and DoRun waits for the drive, has ApplyParameters turn the
 * settings into a checked block range, and hands that range to RunOrder. RunOrder cuts the range
 * into accesses and gives each to AccessAt, which moves the data through buffers shared by the
 * whole run. The range, the blocks per access, the retry budget and the error totals are members,
 * so ApplyParameters must come before RunOrder. Failures travel as ZunError exceptions, while data
 * mismatches are counted and end the run once a limit is passed.
 */
#include "tc/storage/private/accesstest.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "common/zunerror.h"
#include "platform/clock.h"
#include "tc/framework/device.h"
#include "tc/storage/private/blockdevice.h"

namespace {

// Cap on the testable blocks of an optical drive. ApplyParameters also compares other drives with
// it when it picks a default block count.
constexpr uint64_t opticalBlockLimit = 160000;
// With 512-byte blocks this is 2^30 bytes. A selective size of 10 therefore selects 20971520
// blocks.
constexpr uint64_t selectiveBlocksPerGigabyte = 2097152;
// The one block read when VerifyDataMode is set; AccessAt expects each of its bytes to be 0x55.
constexpr uint64_t verifyDataBlock = 6187;

std::string number(uint64_t value) { return std::to_string(value); }

// Marked noreturn because it always throws, so code after a failed check can rely on the condition
// having been false.
[[noreturn]] void invalidParameters(const std::string& text) { throw ZunError("Invalid parameter list", text, ""); }

}  // namespace

AccessTest::AccessTest() = default;

// InitFlags runs last because it derives the flags from hflag and the two texts set in the
// initializer list. An empty mode or order is allowed and leaves that choice to a parameter
// offered by SetParameters.
AccessTest::AccessTest(std::string testName, Device* device, std::string order, std::string mode,
                       std::string testCaption, std::string testDescription, int32_t kind)
    : Test(testName, device),
      TargetDevice(device),
      hflag(static_cast<int16_t>(kind)),
      AccessModeText(std::move(mode)),
      AccessOrderText(std::move(order)) {
    caption = testCaption.empty() ? getLocalizedString("Access Test") : testCaption;
    description =
        testDescription.empty() ? getLocalizedString("Exercises the I/O capability of a block device") : testDescription;
    InitFlags();
}

// The fields are copied by an explicit list, so a new field that a copy must keep has to be added
// here. The data buffers are left out, since GrowBuffers allocates them when the copy runs.
AccessTest::AccessTest(const AccessTest& other)
    : Test(other),
      SelectiveSize(other.SelectiveSize),
      RetryBudget(other.RetryBudget),
      BlocksPerAccess(other.BlocksPerAccess),
      HardErrorLimit(other.HardErrorLimit),
      SoftErrorLimit(other.SoftErrorLimit),
      HardErrors(other.HardErrors),
      SoftErrors(other.SoftErrors),
      RunCount(other.RunCount),
      BlockSize(other.BlockSize),
      DeviceBlocks(other.DeviceBlocks),
      LastTestableBlock(other.LastTestableBlock),
      StartBlock(other.StartBlock),
      EndBlock(other.EndBlock),
      BlockCount(other.BlockCount),
      SkipFactor(other.SkipFactor),
      TargetDevice(other.TargetDevice),
      hflag(other.hflag),
      VerifyDataMode(other.VerifyDataMode),
      SelectiveActive(other.SelectiveActive),
      AccessModeText(other.AccessModeText),
      AccessOrderText(other.AccessOrderText),
      RandomGenerator(other.RandomGenerator),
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

// Derives the flags from the fixed mode and order. For example, READ with RANDOM is quick and
// complete but not destructive, while RWRC with SEQUENTIAL is destructive and neither of the
// others.
void AccessTest::InitFlags() {
    fieldTest = true;
    interactive = hflag > 0;
    destructive = AccessModeText == "RWRC" || AccessOrderText == "BUTTERFLY";
    quick = complete = (AccessOrderText == "RANDOM" || AccessOrderText == "SEQUENTIAL") && AccessModeText == "READ";
}

// Both branches must handle the same fields in the same order and width, because nothing in the
// stream names them. Changing one side alone shifts everything read after it. The version is
// passed to the base class and selects nothing here.
void AccessTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        // The cast keeps the 16 bits, so 40000 goes out as -25536 and the unsigned read turns it
        // back into 40000.
        out.writeInt16(static_cast<int16_t>(SelectiveSize));
        out.writeInt32(static_cast<int32_t>(RetryBudget));
        out.writeUInt64(BlocksPerAccess);
        for (uint32_t field : {HardErrorLimit, SoftErrorLimit, HardErrors, SoftErrors, RunCount, BlockSize})
            out.writeInt32(static_cast<int32_t>(field));
        for (uint64_t field : {DeviceBlocks, LastTestableBlock, StartBlock, EndBlock, BlockCount, SkipFactor})
            out.writeUInt64(field);
        out.writeBackReference(TargetDevice);
        out.writeInt16(hflag);
        out.writeByte(VerifyDataMode);
        out.writeByte(SelectiveActive);
        out.writeString(AccessModeText);
        out.writeString(AccessOrderText);
    } else {
        iptstream& in = stream.input();
        SelectiveSize = in.readUInt16();
        RetryBudget = in.readUInt32();
        BlocksPerAccess = in.readUInt64();
        for (uint32_t* field : {&HardErrorLimit, &SoftErrorLimit, &HardErrors, &SoftErrors, &RunCount, &BlockSize})
            *field = in.readUInt32();
        for (uint64_t* field : {&DeviceBlocks, &LastTestableBlock, &StartBlock, &EndBlock, &BlockCount, &SkipFactor})
            *field = in.readUInt64();
        in.readBackReference(TargetDevice);
        hflag = in.readInt16();
        VerifyDataMode = in.readByte();
        SelectiveActive = in.readByte();
        AccessModeText = in.readString();
        AccessOrderText = in.readString();
    }
    // The parameter objects follow the plain fields, and their order in this array is their order
    // in the stream.
    Persistent* streamed[] = {&StartBlockParm, &EndBlockParm, &blockCount,    &SkipFactorParm, &BlocksPerAccessParm,
                              &AccessMode,     &AccessOrder,  &MaxHardErrors, &MaxSoftErrors,  &RemoveMdia};
    for (Persistent* parameter : streamed) {
        if (storing)
            stream.output().writeObject(*parameter);
        else
            stream.input().readObject(*parameter);
    }
}

// Can give null, so callers check the result before using it; Transfer does not, and relies on the
// check made in RunOrder.
BlockDevice* AccessTest::Blocks() const { return GetDeviceAs<BlockDevice>(); }

bool AccessTest::IsOpticalDrive() const {
    Device* device = GetDevice();
    if (!device) return false;
    std::string kind = device->GetDeviceClass();
    return kind == "cdrom" || kind == "usbCdrom" || kind == "sataCdrom";
}

// Whole seconds of the tick counter, not a time of day. It serves for differences, as between
// RunStartTime and the timeout check in RunOrder.
int64_t AccessTest::CurrentSeconds() const { return platform::tickCountMs() / 1000; }

// Without a device nothing is offered. Which parameters appear depends on the fixed mode and
// order, on hflag and on whether the drive is optical, and the block ranges depend on the size
// read first.
void AccessTest::SetParameters() {
    if (!GetDevice()) return;
    BlockDevice* blocks = Blocks();
    if (blocks) {
        // A drive that cannot report its size, for instance with no medium, must still get its
        // parameter list. The error goes to the debug output and the ranges use the DeviceBlocks
        // value already held.
        try {
            DeviceBlocks = blocks->GetBlockCount();
            BlockSize = blocks->GetBlockSize();
        } catch (const std::exception& error) {
            debugPrint("AccessTest::SetParameters: %s\n", error.what());
        }
    }
    bool optical = IsOpticalDrive();
    LastTestableBlock = optical ? std::min(DeviceBlocks, opticalBlockLimit) : DeviceBlocks;
    uint64_t last = LastTestableBlock;
    auto tr = [](const char* text) { return getLocalizedString(text); };

    timeout.Init("timeout", tr("Timeout"), tr("Timeout period at which this test will abort"), 0, 0, 65535);
    AddParameter(&timeout);
    // Region order always spans all testable blocks, so it has no starting block to offer.
    if (AccessOrderText != "REGION") {
        StartBlockParm.Init("StartBlock", tr("Starting Block"), tr("Logical block at which testing should begin"), 0, 0,
                            last);
        AddParameter(&StartBlockParm);
    }
    if (AccessOrderText == "RANDOM" || hflag == 1) {
        EndBlockParm.Init("EndBlock", tr("Ending Block"),
                          tr("Logical block at which testing should end.  Enter 0 to let the test choose default "
                             "values for you."),
                          optical ? std::min<uint64_t>(last, 16000) : last, 0, last);
        AddParameter(&EndBlockParm);
    }
    const char* countText =
        "Number of blocks to be accessed during the test.  Enter 0 to let the test choose default values for you.";
    // In region order this value counts operations in each region, not blocks; RunOrder uses it
    // directly as its number of passes.
    if (AccessOrderText == "REGION")
        blockCount.Init("blockCount", tr("OPs per Region"), tr("Number of RWRC OPs to be performed for each Region"),
                        200, 0, 200);
    else
        blockCount.Init("blockCount", tr("Block Count"), tr(countText),
                        AccessOrderText == "RANDOM" ? std::min<uint64_t>(last, 16000) : last, 0, last);
    AddParameter(&blockCount);
    if (AccessOrderText == "SEQUENTIAL") {
        SkipFactorParm.Init("SkipFactor", tr("Block Increment"), tr("Number of Blocks to SKIP after each command"), 250,
                            0, last);
        AddParameter(&SkipFactorParm);
    }
    // Without a block device the upper bound is 250. The default never exceeds the device's own
    // maximum: a drive that takes 64 blocks gets 64 as default and as limit.
    int maxPerAccess = blocks ? blocks->GetMaxBlocksPerAccess() : 250;
    BlocksPerAccessParm.Init("BlocksPerAccess", tr("Blocks Per Access"),
                             tr("Number of blocks read or written per drive access"), std::min(maxPerAccess, 250), 1,
                             maxPerAccess);
    AddParameter(&BlocksPerAccessParm);
    // The mode is offered as a choice when the constructor was given none; ApplyParameters then
    // takes the chosen value. The order below works the same way.
    if (AccessModeText.empty()) {
        AccessMode.Init("AccessMode", tr("Access Mode"), tr("The type of access to be attempted"), "READ");
        AccessMode.AddOption("READ", tr("Read"),
                             tr("This test checks the drive head's ability to read a specified block."));
        AccessMode.AddOption(
            "RWRC", tr("Save-Write-Read-Compare-Restore"),
            tr("This test checks the drive head's ability to read a specified block and writes the read data back. "
               "The test then reads the data a second time and compares it with the data that was originally read."));
        AccessMode.AddOption("VERIFY", tr("Verify"), tr("Command drive firmware to internally verify each block"));
        AddParameter(&AccessMode);
    }
    if (AccessOrderText.empty()) {
        AccessOrder.Init("AccessOrder", tr("Access Order"), tr("Order in which blocks are accessed"), "SEQUENTIAL");
        AccessOrder.AddOption("SEQUENTIAL", tr("Sequential"),
                              tr("This test checks the drive head's ability to read from sector to sector in a "
                                 "straight line, beginning from the first sector and continuing sequentially to the "
                                 "last sector."));
        AccessOrder.AddOption("RANDOM", tr("Random"),
                              tr("This test verifies the drive's ability to read data randomly from block to block."));
        AccessOrder.AddOption("BUTTERFLY", tr("Butterfly"),
                              tr("This test verifies the drive's ability to read data in a butterfly pattern.  This "
                                 "pattern alternates between high and low blocks to stress the disk head actuator."));
        AddParameter(&AccessOrder);
    }
    // The error limits are offered only for drives that are not optical and whose hflag is not 1,
    // 2 or 3. Selective mode further needs a fixed sequential read.
    bool fixedKind = !optical && hflag != 1 && hflag != 2 && hflag != 3;
    if (fixedKind) {
        MaxHardErrors.Init("MaxHardErrors", tr("Max Hard Errors"),
                           tr("Maximum number of hard errors before the test fails"), 0, 0, 100);
        AddParameter(&MaxHardErrors);
        MaxSoftErrors.Init("MaxSoftErrors", tr("Max Soft Errors"),
                           tr("Maximum number of soft errors before the test fails"), 0, 0, 100);
        AddParameter(&MaxSoftErrors);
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

// Turns the parameters and command attributes into the members RunOrder works from, and throws if
// the resulting range is empty, reversed or past the last testable block. The order matters:
// EndBlock gets its default before BlockCount, which may be computed from it, and quick mode
// replaces the count before the sequential clamp.
void AccessTest::ApplyParameters(XmlObject& command) {
    // The timeout is measured from here, so the waiting and prompting DoRun does beforehand are
    // not charged to it.
    RunStartTime = CurrentSeconds();
    BlockDevice* blocks = Blocks();
    if (!blocks) throw ZunError("Media not present in drive", getLocalizedString("Unit not ready"), "");
    // The size is asked for again because DoRun may just have had a medium inserted, which makes
    // the values from SetParameters stale.
    DeviceBlocks = blocks->QueryBlockCount();
    BlockSize = blocks->GetBlockSize();
    bool optical = IsOpticalDrive();
    LastTestableBlock = optical ? std::min(DeviceBlocks, opticalBlockLimit) : DeviceBlocks;
    bool quickMode = command.getAttribute("quick") == "1";

    VerifyDataMode = SelectiveActive = 0;
    RetryBudget = 0;
    // The catalog offers the two limits: they are the run's limits (0 where they are not offered).
    HardErrorLimit = static_cast<uint32_t>(std::max(MaxHardErrors.GetValue(), 0));
    SoftErrorLimit = static_cast<uint32_t>(std::max(MaxSoftErrors.GetValue(), 0));

    StartBlock = StartBlockParm.GetValue();
    EndBlock = EndBlockParm.GetValue();
    BlockCount = blockCount.GetValue();
    SkipFactor = SkipFactorParm.GetValue();
    BlocksPerAccess = static_cast<uint64_t>(std::max(BlocksPerAccessParm.GetValue(), 0));
    SelectiveSize = static_cast<uint16_t>(SelectiveSizeParm.GetValue());
    if (AccessModeText.empty()) AccessModeText = AccessMode.GetValue();
    if (AccessOrderText.empty()) AccessOrderText = AccessOrder.GetValue();
    const std::string& mode = AccessModeText;
    const std::string& order = AccessOrderText;

    if (optical) {
        // Optical drives ignore the blocks-per-access parameter. Data verification needs
        // single-block reads because it checks one known block.
        BlocksPerAccess = 128;
        if (command.getAttribute("VerifyData") == "1" && order == "SEQUENTIAL" && mode == "READ") {
            VerifyDataMode = 1;
            BlocksPerAccess = 1;
        }
        std::string retries = command.getAttribute("retries");
        // The budget stays 0 unless PassOnRetry is 1 and the test reads in sequential or random
        // order. An empty or non-numeric retries text also converts to 0, which forgives nothing.
        if (command.getAttribute("PassOnRetry") == "1" && (order == "SEQUENTIAL" || order == "RANDOM") &&
            mode == "READ" && retries != "0")
            RetryBudget = static_cast<uint32_t>(std::strtoul(retries.c_str(), nullptr, 10));
    }
    if (SelectiveMode.GetValue() && SelectiveSize > 0) SelectiveActive = 1;
    // The device maximum is applied to the modes that transfer data, so a VERIFY access may be
    // longer. If the maximum is 0, the result is 0 and the fallback below makes it 8.
    if (mode == "READ" || mode == "RWRC") {
        uint64_t maximum = static_cast<uint64_t>(std::max(blocks->GetMaxBlocksPerAccess(), 0));
        BlocksPerAccess = std::min(BlocksPerAccess, maximum);
    }
    if (BlocksPerAccess == 0) BlocksPerAccess = 8;
    // One access moves at most what its 16-bit count can carry.
    BlocksPerAccess = std::min<uint64_t>(BlocksPerAccess, 0xFFFF);

    // Zero means that the test chooses the end. Optical random runs stop at block 16000 at most,
    // others at the last testable block.
    if (EndBlock == 0)
        EndBlock = (order == "RANDOM" && optical) ? std::min<uint64_t>(LastTestableBlock, 16000) : LastTestableBlock;
    // Zero means that the test chooses the count. Sequential runs and small media take the whole
    // range; on larger media random order takes 16000 blocks and the remaining orders 20000
    // accesses, so 128 blocks per access gives 2560000.
    if (BlockCount == 0) {
        if (order == "SEQUENTIAL" || LastTestableBlock < opticalBlockLimit)
            BlockCount = EndBlock > StartBlock ? EndBlock - StartBlock : 0;
        else if (order == "RANDOM")
            BlockCount = std::min<uint64_t>(LastTestableBlock, 16000);
        else
            BlockCount = BlocksPerAccess * 20000;
    }
    // Quick mode overrides the requested count. A medium of 4000 testable blocks gets 400; one
    // with fewer than 10 gets 0 and is refused below.
    if (quickMode) {
        if (LastTestableBlock < 5000)
            BlockCount = LastTestableBlock / 10;
        else
            BlockCount = order == "SEQUENTIAL" ? 350000 : 5000;
    }
    // For sequential order the count decides the end, replacing any EndBlock set before. With 1000
    // testable blocks, start 900 and count 250, the end would be 1150; the excess of 150 is taken
    // off, leaving 100 blocks and end 1000. A start past the last testable block ends up greater
    // than the end and is rejected below.
    if (order == "SEQUENTIAL") {
        EndBlock = StartBlock + BlockCount;
        if (EndBlock > LastTestableBlock) {
            uint64_t excess = EndBlock - LastTestableBlock;
            BlockCount = BlockCount > excess ? BlockCount - excess : 0;
            EndBlock = LastTestableBlock;
        }
    }
    if (StartBlock > EndBlock)
        invalidParameters("StartBlock(" + number(StartBlock) + ") was greater than EndBlock(" + number(EndBlock) + ")");
    if (BlockCount == 0) invalidParameters("BlockCount(" + number(BlockCount) + ") was less than 1");
    if (EndBlock > LastTestableBlock)
        invalidParameters("EndBlock(" + number(EndBlock) + ") > LastTestableBlock(" + number(LastTestableBlock) + ")");
}

bool AccessTest::DoRun(XmlObject& command) {
    BlockDevice* blocks = Blocks();
    auto tr = [](const char* text) { return getLocalizedString(text); };
    if (!blocks) throw ZunError("Media not present in drive", tr("Unit not ready"), "");
    SetProgress(1, 100);
    platform::sleepMs(1000);
    // A repeated try gives the drive up to ten more seconds, slept one second at a time so that a
    // cancel is noticed quickly.
    if (GetCurrentTry() > 1) {
        for (int second = 0; second < 10; ++second) {
            platform::sleepMs(1000);
            if (IsCanceled()) return true;
        }
    }
    if (!blocks->IsUnitReady()) {
        ZunError notReady("Media not present in drive", tr("Unit not ready"), "");
        // Only an optical drive gets a chance to have its medium inserted, and only once: the unit
        // is tested again after OK, and a second failure ends the test. Button 0 is OK; any other
        // answer fails it.
        if (!IsOpticalDrive()) throw notReady;
        std::string text = tr("Insert non-blank media in the drive, allow the drive to settle, and press OK.") +
                           " \n" + tr("Press cancel button to fail this test.");
        if (PromptButtons(text, tr("OK"), tr("Cancel")) != 0) throw notReady;
        if (!blocks->IsUnitReady()) throw notReady;
    }
    ApplyParameters(command);
    output << getLocalizedString(AccessOrderText) << ' ' << getLocalizedString(AccessModeText) << ' '
           << tr("Access Test") << '\n';
    output << tr("Block") << ": " << StartBlock << '-' << EndBlock << " (" << BlockCount << ") @ " << BlocksPerAccess
           << '\n';
    // The totals belong to one run. With the order "complete" the three orders below add to the
    // same totals and share the same limits.
    HardErrors = SoftErrors = 0;
    bool passed = false;
    try {
        if (AccessOrderText == "complete") {
            // Butterfly order may lower BlockCount to fit its range. Being last, it leaves the
            // other two orders the count that ApplyParameters set.
            for (const char* order : {"SEQUENTIAL", "RANDOM", "BUTTERFLY"}) RunOrder(order);
        } else {
            RunOrder(AccessOrderText);
        }
        if (!IsCanceled()) {
            // Each run that ends without cancel or error fixes the random sequence of the next:
            // the seed is 0 after the first such run, 1 after the second, and so on.
            RandomGenerator.Seed(static_cast<int32_t>(RunCount));
            ++RunCount;
            passed = true;
        }
        if (hflag == 1 && RemoveMdia.GetValue()) PromptButtons(tr("Remove the ZIP disk and press OK."), tr("OK"));
    } catch (const ZunError&) {
        throw;
    } catch (const std::exception& error) {
        output << error.what() << '\n';
    }
    output << tr("Hard Errors") << ": " << HardErrors << " (" << tr("Max") << ' ' << HardErrorLimit << ")\n";
    output << tr("Soft Errors") << ": " << SoftErrors << " (" << tr("Max") << ' ' << SoftErrorLimit << ")\n";
    return passed;
}

// Makes the three buffers at least `size` bytes long and zero-filled when reallocated. Buffers
// that are large enough are kept with their contents, so shorter accesses cost no allocation.
// Pointers into them do not survive a reallocation, and a failed one leaves all three empty before
// the ZunError is thrown.
void AccessTest::GrowBuffers(uint64_t size) {
    if (size > maxStepBytes)
        throw ZunError("Out Of Memory", "", "");
    if (BufferSize >= size && DataBuffer.size() >= size) return;
    try {
        DataBuffer.assign(size, 0);
        PatternBuffer.assign(size, 0);
        ReadBackBuffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        DataBuffer.clear();
        PatternBuffer.clear();
        ReadBackBuffer.clear();
        BufferSize = 0;
        throw ZunError("Out Of Memory", "", "");
    }
    BufferSize = size;
}

// A limit is the number of errors tolerated: with 0 the first error ends the run, with 2 the third
// does.
void AccessTest::CheckLimits() const {
    if (HardErrors > HardErrorLimit || SoftErrors > SoftErrorLimit) throw ZunError("Error limit exceeded", "", "");
}

// Picks a block from low up to but not including high. An empty range yields low, and the caller's
// clipping to high then makes the count 0.
uint64_t AccessTest::RandomBlock(uint64_t low, uint64_t high) {
    if (high > low) return low + static_cast<uint64_t>(RandomGenerator.Next32()) % (high - low);
    return low;
}

// Fills whole 32-bit words, lowest byte first: 0x11223344 is stored as 44 33 22 11. If length is
// not a multiple of 4, the last bytes keep their previous contents.
void AccessTest::FillRandomPattern(uint8_t* buffer, uint64_t length) {
    for (uint64_t word = 0; word < length / 4; ++word) {
        uint32_t value = RandomGenerator.Next32();
        for (int byte = 0; byte < 4; ++byte) buffer[word * 4 + byte] = static_cast<uint8_t>(value >> (8 * byte));
    }
}

// Prints only the 16-byte rows that differ: the first buffer, a line of stars under the differing
// bytes, then the second buffer. A difference at offset 20 shows as row 00000010 with the stars in
// the fifth column.
std::string AccessTest::HexDumpDifferences(const uint8_t* first, const uint8_t* second, uint64_t length) {
    std::string text;
    // Twelve spaces match the width of the offset prefix, which is two spaces, eight digits, a
    // colon and a space, so the columns line up.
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

// The modes used here are 0 to read, 1 to write and 2 to verify. The buffer must hold count
// blocks, which AccessAt ensures through GrowBuffers.
void AccessTest::Transfer(int32_t mode, uint64_t block, uint16_t count, uint8_t* buffer) {
    Blocks()->AccessDevice(mode, block, count, buffer);
}

// Counts a hard error but does not throw, so AccessAt can still put the original data back before
// CheckLimits ends the run.
void AccessTest::ReportMismatch(const std::string& what, uint64_t block, const uint8_t* expected, const uint8_t* got,
                                uint64_t size) {
    output << getLocalizedString(what) << ": " << getLocalizedString("Block") << ' ' << block << '\n'
           << HexDumpDifferences(expected, got, size) << '\n';
    ++HardErrors;
}

// Performs one access of BlocksPerAccess blocks, and size must be that count times the block size.
// The caller therefore sets the member before a shortened access. READ and VERIFY end after the
// first transfer and its optional data check; RWRC goes on to write.
void AccessTest::AccessAt(uint64_t block, int32_t mode, uint64_t size) {
    // The cast loses nothing because ApplyParameters holds BlocksPerAccess to 0xFFFF and RunOrder
    // only shortens it.
    auto count = static_cast<uint16_t>(BlocksPerAccess);
    GrowBuffers(size);
    Transfer(mode, block, count, DataBuffer.data());
    if (VerifyDataMode) {
        std::fill_n(PatternBuffer.begin(), size, 0x55);
        if (std::memcmp(DataBuffer.data(), PatternBuffer.data(), size) != 0)
            ReportMismatch("Test Tarabin CD Read-Verify Error", block, DataBuffer.data(), PatternBuffer.data(), size);
    }
    if (AccessModeText != "RWRC") return;
    const char* const compareError = "Save-Write-Read-Compare-Restore Error";
    // Region order writes back the same data it has just read, so no pattern is involved and there
    // is nothing to restore.
    if (AccessOrderText == "REGION") {
        Transfer(1, block, count, DataBuffer.data());
        Transfer(0, block, count, ReadBackBuffer.data());
        if (std::memcmp(DataBuffer.data(), ReadBackBuffer.data(), size) != 0)
            ReportMismatch(compareError, block, DataBuffer.data(), ReadBackBuffer.data(), size);
        return;
    }
    // DataBuffer now holds the only copy of the drive's original blocks. It must stay untouched
    // until the restoring write, which is why the pattern and the read-back have buffers of their
    // own.
    FillRandomPattern(PatternBuffer.data(), size);
    try {
        Transfer(1, block, count, PatternBuffer.data());
        Transfer(0, block, count, ReadBackBuffer.data());
    } catch (const ZunError&) {
        // The user's data goes back before the failure is reported.
        output << getLocalizedString(compareError) << ": " << getLocalizedString("Block") << ' ' << block << '\n';
        Transfer(1, block, count, DataBuffer.data());
        throw;
    }
    // The whole step is compared, its last bytes too.
    if (std::memcmp(PatternBuffer.data(), ReadBackBuffer.data(), size) != 0) {
        ReportMismatch(compareError, block, PatternBuffer.data(), ReadBackBuffer.data(), size);
        debugPrint("compare failed\n");
    }
    // The original data is written back after a mismatch as well as after a match.
    Transfer(1, block, count, DataBuffer.data());
}

// Works out how many full accesses and what remainder cover the range, then walks it in the given
// order. BlocksPerAccess is lowered for short accesses and put back from `saved`, so the next
// access starts from the full size.
void AccessTest::RunOrder(const std::string& order) {
    BlockDevice* blocks = Blocks();
    if (!blocks) throw ZunError("Media not present in drive", getLocalizedString("Unit not ready"), "");
    if (BlockSize == 0) invalidParameters("BlockSize(0) of " + GetDevice()->GetName());
    bool region = order == "REGION";
    if (!region && order != "SEQUENTIAL" && order != "RANDOM" && order != "BUTTERFLY")
        throw ZunError("Invalid access order", GetDevice()->GetName() + ": '" + order + "'", "");
    if (BlocksPerAccess == 0) BlocksPerAccess = 1;
    const int32_t firstMode = AccessModeText == "VERIFY" ? 2 : 0;
    uint64_t passes = 0, tail = 0, stride = BlocksPerAccess;
    if (SelectiveActive) {
        uint64_t selected = SelectiveSize * selectiveBlocksPerGigabyte;
        // Moves the range to the end of the drive: with 30000000 testable blocks and 10 gigabytes
        // selected, it starts at 9028480. If the selection is as large as the drive or larger, the
        // range from ApplyParameters stays.
        if (selected < LastTestableBlock) {
            BlockCount = selected;
            StartBlock = LastTestableBlock - BlockCount;
            SkipFactor = 0;
        }
        passes = BlockCount / BlocksPerAccess;
        tail = BlockCount % BlocksPerAccess;
    } else if (VerifyDataMode) {
        passes = 1;
        BlocksPerAccess = 1;
        stride = 1;
        // Clearing the size makes GrowBuffers reallocate, so this run starts with zeroed buffers
        // of its own size.
        BufferSize = 0;
    } else if (region) {
        passes = BlockCount;
        BufferSize = 0;
    } else {
        // A stride is one access plus the blocks skipped after it. With 250 and 250 over 1200
        // blocks there are 2 passes and a remainder of 200, all of it accessed; a remainder of 400
        // would be cut to 250, the rest being skipped blocks.
        stride = BlocksPerAccess + SkipFactor;
        passes = BlockCount / stride;
        tail = std::min(BlockCount % stride, BlocksPerAccess);
    }
    const uint64_t saved = BlocksPerAccess;
    GrowBuffers(BlockSize * saved);
    // A value no percentage can take, so the first access always reports progress.
    uint64_t lastPercent = UINT64_MAX;

    // One access step of `count` blocks; false when the run was canceled before it.
    auto step = [&](uint64_t pass, uint64_t total, uint64_t block, uint64_t count) {
        int64_t limit = timeout.GetValue();
        // The timeout is checked between accesses, so one already under way is not interrupted. A
        // timeout of 0 means no limit.
        if (limit != 0 && CurrentSeconds() - RunStartTime > limit)
            throw ZunError("Total time allocated for this test has expired", "", "");
        if (IsCanceled()) return false;
        if (count == 0) return true;
        BlocksPerAccess = count;
        bool forgiven = false;
        try {
            AccessAt(block, firstMode, BlockSize * count);
        } catch (const ZunError&) {
            BlocksPerAccess = saved;
            // A budget of N forgives N - 1 errors: with 3, two failed accesses are passed over and
            // the third is thrown on. The failed block is not tried again; the walk continues with
            // the next access.
            if (RetryBudget <= 1) throw;
            --RetryBudget;
            forgiven = true;
        }
        BlocksPerAccess = saved;
        uint64_t percent = total == 0 ? 100 : pass * 100 / total;
        if (percent != lastPercent) {
            lastPercent = percent;
            SetProgress(static_cast<uint32_t>(pass), static_cast<uint32_t>(total));
        }
        if (forgiven) {
            // A forgiven error adds nothing to the totals.
            blocks->HardErrorCount = blocks->SoftErrorCount = 0;
        } else {
            HardErrors += static_cast<uint32_t>(blocks->GetHardErrorCount());
            SoftErrors += static_cast<uint32_t>(blocks->GetSoftErrorCount());
        }
        CheckLimits();
        return true;
    };

    if (region) {
        // Ten regions over the testable blocks; operations past the last one are not made.
        uint64_t length = LastTestableBlock / 10;
        for (uint64_t k = 0; k < 10; ++k) {
            for (uint64_t j = 0; j < passes && !IsCanceled(); ++j) {
                // Region starts lie a tenth of the medium apart: with 1000000 blocks and 250 per
                // access, operation 2 of region 3 is at 300500. With many operations a region can
                // run on into the next one.
                uint64_t block = k * length + j * saved;
                if (block >= LastTestableBlock) break;
                debugPrint("AccessTest region: N=%llu j=%llu block=%llu\n", static_cast<unsigned long long>(passes),
                           static_cast<unsigned long long>(j), static_cast<unsigned long long>(block));
                uint64_t count = std::min(saved, LastTestableBlock - block);
                BlocksPerAccess = count;
                AccessAt(block, firstMode, BlockSize * count);
                BlocksPerAccess = saved;
                if (k * 10 != lastPercent) {
                    lastPercent = k * 10;
                    SetProgress(static_cast<uint32_t>(k), 10);
                }
                CheckLimits();
            }
        }
        return;
    }

    // The range includes low and excludes high.
    uint64_t low = StartBlock, high = std::min(EndBlock, LastTestableBlock);
    if (order == "BUTTERFLY") {
        // Both halves stay inside the range: the count is at most what lies between its ends.
        if (BlockCount > high - low) {
            BlockCount = high - low;
            passes = BlockCount / saved;
            tail = BlockCount % saved;
        }
        // lowEnd and highStart mark how far the two halves have come, so the middle can be filled
        // afterwards. With range 0 to 1000 and 100 per access, ten passes reach 500 from below and
        // 550 from above.
        uint64_t lowEnd = low, highStart = high, covered = 0;
        for (uint64_t i = 0; i < passes; ++i) {
            uint64_t block, count;
            if (i % 2 == 1) {
                // Odd passes step down from high. With 100 per access, pass 1 starts at 950 and is
                // clipped to 50 blocks, and pass 3 takes a full 100 from 850.
                block = high - std::min(high - low, (i * saved) / 2);
                count = std::min(saved, high - block);
                highStart = std::min(highStart, block);
            } else {
                block = low + (i * saved) / 2;
                count = std::min(saved, high - block);
                lowEnd = std::max(lowEnd, block + count);
            }
            if (!step(i, passes, block, count)) return;
            covered += count;
        }
        // The tail takes the middle the two halves left.
        uint64_t left = BlockCount > covered ? BlockCount - covered : 0;
        while (left > 0 && lowEnd < highStart) {
            uint64_t count = std::min({saved, left, highStart - lowEnd});
            if (!step(passes, passes, lowEnd, count)) return;
            lowEnd += count;
            left -= count;
        }
        return;
    }
    bool random = order == "RANDOM";
    // Gives the start and length of access i. Random starts near the end are shortened so that
    // they stop at high; sequential ones need no clipping, as passes and tail were derived from
    // the block count.
    auto address = [&](uint64_t i, uint64_t count) {
        if (random) {
            uint64_t block = RandomBlock(low, high);
            return std::pair{block, std::min(count, high - block)};
        }
        uint64_t block = VerifyDataMode ? verifyDataBlock : StartBlock + i * stride;
        return std::pair{block, count};
    };
    for (uint64_t i = 0; i < passes; ++i) {
        auto [block, count] = address(i, saved);
        if (!step(i, passes, block, count)) return;
    }
    // The tail pass takes what is left after the last stride.
    if (tail > 0) {
        // Using passes as the index puts the remainder one stride after the last full access: with
        // stride 500 and 2 passes, it starts 1000 blocks after StartBlock.
        auto [block, count] = address(passes, tail);
        step(passes, passes, block, count);
    }
}

ZUN_REGISTER_PERSISTENT(AccessTest);
