#include "tc/storage/tests/access/zipaccesstest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/tests/access/accessengine.h"
#include "tc/storage/tests/access/accesstest.h"
#include "tc/storage/tests/access/diskinuse.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

std::string number(uint64_t value) { return std::to_string(value); }

[[noreturn]] void invalidParameters(const std::string& text) { throw ZunError("Invalid parameter list", text, ""); }

// The attribute's leading decimal digits; nothing when it is absent or empty.
std::optional<uint64_t> numberAttribute(const XmlObject& command, const char* name) {
    std::string text = command.getAttribute(name);
    if (text.empty()) return std::nullopt;
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

XmlObject parameterElement(const char* name, const char* type, const char* caption, const char* description,
                           const char* minimum, const std::string& defaultValue) {
    XmlObject element;
    element.setName("parameter");
    element.setAttribute("name", name);
    element.setAttribute("type", type);
    element.setStringAttribute("caption", tr(caption));
    element.setStringAttribute("description", tr(description));
    if (minimum) element.setAttribute("min", minimum);
    if (!defaultValue.empty()) element.setStringAttribute("defaultValue", defaultValue);
    return element;
}

XmlObject enumerationElement(const char* name, const char* caption, const char* description, const char* defaultValue,
                             void (*addOptions)(EnumerationParameter&)) {
    EnumerationParameter parameter;
    parameter.Init(name, tr(caption), tr(description), defaultValue);
    addOptions(parameter);
    return parameter.ToXml();
}

}  // namespace

ZipAccessTest::ZipAccessTest() = default;

ZipAccessTest::ZipAccessTest(std::string testName, Device* device, std::string order, std::string mode,
                             std::string testCaption, std::string testDescription, int32_t kind)
    : Test(testName, device) {
    TargetDevice = device;
    hflag = static_cast<int16_t>(kind);
    AccessModeText = std::move(mode);
    AccessOrderText = std::move(order);
    caption = testCaption.empty() ? tr("Access Test") : testCaption;
    description = testDescription.empty() ? tr("Exercises the I/O capability of a block device") : testDescription;
    fieldTest = true;
    interactive = hflag == 1;
    destructive = AccessModeText == "RWRC" || AccessOrderText == "BUTTERFLY";
    quick = complete = AccessOrderText == "RANDOM" && AccessModeText == "READ";
}

ZipAccessTest::ZipAccessTest(const ZipAccessTest& other)
    : Test(other),
      AccessFields(other) {}

void ZipAccessTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void ZipAccessTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    StreamFields(stream, storing);
}

BlockDevice* ZipAccessTest::Blocks() const { return dynamic_cast<BlockDevice*>(TargetDevice); }

void ZipAccessTest::SetLastTestableBlock() {
    LastTestableBlock = DeviceBlocks > endMargin ? DeviceBlocks - endMargin : DeviceBlocks;
}

std::string ZipAccessTest::ToXml() {
    XmlObject entry(Test::ToXml());
    if (BlockDevice* blocks = Blocks()) {
        try {
            DeviceBlocks = blocks->GetBlockCount();
            BlockSize = blocks->GetBlockSize();
        } catch (...) {
            debugPrint("GetBlockCount() threw an error (no problem if doing CATALOG!)\n");
        }
    }
    SetLastTestableBlock();
    const std::string& order = AccessOrderText;
    const char* const countText =
        "Number of blocks to be accessed during the test.  Enter 0 to let the test choose default values for you.";
    if (order != "REGION")
        entry.addChild(parameterElement("StartBlock", "int", "Starting Block",
                                        "Logical block at which testing should begin", nullptr, "0"));
    if (order == "RANDOM")
        entry.addChild(parameterElement("EndBlock", "int", "Ending Block",
                                        "Logical block at which testing should end.  Enter 0 to let the test choose "
                                        "default values for you.",
                                        "0", ""));
    if (order == "REGION") {
        entry.addChild(parameterElement("blockCount", "int", "OPs per Region",
                                        "Number of RWRC OPs to be performed for each Region", "0", "200"));
    } else {
        std::string count = order == "SEQUENTIAL" || order.empty() || LastTestableBlock < 160000
                                ? number(LastTestableBlock)
                                : (BlockSize == 2048 && order == "RANDOM" ? "20000" : "160000");
        entry.addChild(parameterElement("blockCount", "int", "Block Count", countText, "0", count));
    }
    if (order == "SEQUENTIAL")
        entry.addChild(parameterElement("SkipFactor", "int", "Block Increment",
                                        "Number of Blocks to SKIP after each command", "1", "250"));
    entry.addChild(parameterElement("BlocksPerAccess", "int", "Blocks Per Access",
                                    "Number of blocks read or written per drive access", "1",
                                    BlockSize == 2048 ? "128" : "250"));
    if (AccessModeText.empty())
        entry.addChild(enumerationElement("AccessMode", "Access Mode", "The type of access to be attempted", "READ",
                                          &AccessTest::AddAccessModeOptions));
    if (order.empty()) {
        XmlObject element = enumerationElement("AccessOrder", "Access Order", "Order in which blocks are accessed",
                                               "SEQUENTIAL", &AccessTest::AddAccessOrderOptions);
        XmlObject item;
        item.setName("TextItem");
        item.setAttribute("name", "complete");
        item.setStringAttribute("caption", tr("Complete"));
        item.setStringAttribute("description", tr("Run all three access modes (Sequential, Random, then Butterfly)"));
        element.addChild(item);
        entry.addChild(element);
    }
    if (hflag == 1)
        entry.addChild(parameterElement("RemoveMdia", "bool", "Remove Media", "Specify that media be removed", "0", "0"));
    for (XmlObject* parameter : entry.selectNodes("parameter"))
        if (parameter->getAttribute("name") == "retries") parameter->setAttribute("defaultValue", "0");
    return entry.toString();
}

void ZipAccessTest::ApplyCommand(XmlObject& command) {
    BlockDevice* blocks = Blocks();
    DeviceBlocks = blocks->QueryBlockCount();
    BlockSize = blocks->GetBlockSize();
    SetLastTestableBlock();
    bool quickMode = command.getAttribute("quick") == "1";

    VerifyDataMode = SelectiveActive = 0;
    RetryBudget = HardErrorLimit = SoftErrorLimit = 0;
    StartBlock = EndBlock = BlockCount = SkipFactor = 0;
    SelectiveSize = 0;
    BlocksPerAccess = 250;
    if (AccessModeText.empty()) AccessModeText = "READ";
    if (AccessOrderText.empty()) AccessOrderText = "SEQUENTIAL";

    if (std::string text = command.getAttribute("AccessOrder"); !text.empty()) AccessOrderText = text;
    if (auto value = numberAttribute(command, "StartBlock")) StartBlock = *value;
    if (auto value = numberAttribute(command, "EndBlock")) EndBlock = *value;
    if (auto value = numberAttribute(command, "blockCount")) BlockCount = *value;
    if (auto value = numberAttribute(command, "SkipFactor")) SkipFactor = *value;
    // One access moves at most what its 16-bit count can carry.
    if (auto value = numberAttribute(command, "BlocksPerAccess"))
        BlocksPerAccess = static_cast<uint32_t>(std::min<uint64_t>(*value, 0xFFFF));
    if (std::string text = command.getAttribute("AccessMode"); !text.empty()) AccessModeText = text;
    if (auto value = numberAttribute(command, "SelectiveSizeParm"))
        SelectiveSize = static_cast<uint16_t>(std::min<uint64_t>(*value, 0xFFFF));
    const std::string& order = AccessOrderText;
    const std::string& mode = AccessModeText;
    // A selective size of 0 selects nothing: the run tests its range instead of passing untested.
    if (command.getAttribute("SelectiveMode") == "1" && order == "SEQUENTIAL" && mode == "READ" && SelectiveSize > 0)
        SelectiveActive = 1;

    if (mode == "READ" || mode == "RWRC")
        BlocksPerAccess = std::min(BlocksPerAccess, static_cast<uint32_t>(std::max(blocks->GetMaxBlocksPerAccess(), 0)));
    if (EndBlock == 0) EndBlock = LastTestableBlock;
    if (BlockCount == 0)
        BlockCount = order == "SEQUENTIAL" ? (EndBlock > StartBlock ? EndBlock - StartBlock : 0)
                                           : static_cast<uint64_t>(BlocksPerAccess) * 20000;
    // Compared with the blocks left rather than summed: a count near 2^64 would wrap round past the end.
    if (StartBlock > LastTestableBlock || BlockCount > LastTestableBlock - StartBlock)
        BlockCount = StartBlock < LastTestableBlock ? LastTestableBlock - StartBlock : 0;
    if (quickMode) {
        BlockCount = LastTestableBlock >= 5000 ? 5000 : LastTestableBlock / 10;
        if (order == "SEQUENTIAL") EndBlock = StartBlock + BlockCount;
    }
    // The access test's range checks: a start past the end or an empty count tests nothing.
    if (StartBlock > EndBlock)
        invalidParameters("StartBlock(" + number(StartBlock) + ") was greater than EndBlock(" + number(EndBlock) + ")");
    if (BlockCount == 0) invalidParameters("BlockCount(" + number(BlockCount) + ") was less than 1");
    if (EndBlock > LastTestableBlock)
        invalidParameters("EndBlock(" + number(EndBlock) + ") > LastTestableBlock(" + number(LastTestableBlock) + ")");
}

bool ZipAccessTest::DoRun(XmlObject& command) {
    BlockDevice* blocks = Blocks();
    IdeDevice* zip = ideDriveOfClass(TargetDevice, "IdeZipDrive");
    if (!blocks || !zip) throw ZunError("Zip drive cable or drive may need replacement", tr("Unit not ready"), "");
    IdeDriverHold hold(zip);
    if (!blocks->IsUnitReady()) {
        const int answer =
            PromptButtons(tr("Please ensure that the zip drive contains a zip disk and press OK"), tr("OK"), tr("Cancel"));
        // Canceled at the question: its empty answer reads as OK, and the drive still without a disk would
        // fail a run nobody let go on.
        if (IsCanceled()) return false;
        if (answer != 0) throw ZunError("Cancel", "", "");
        if (!blocks->IsUnitReady()) throw ZunError("Media not present in drive", tr("Unit not ready"), "");
    }
    ApplyCommand(command);
    if (AccessModeText == "RWRC") refuseDiskInUse(zip);
    AccessEngine<ZipAccessTest>::WriteHeader(*this);
    bool passed = AccessEngine<ZipAccessTest>::RunGuarded(*this);
    if (hflag == 1) {
        auto remove = numberAttribute(command, "RemoveMdia");
        if (remove && *remove != 0) PromptButtons(tr("Remove the ZIP disk and press OK."), tr("OK"));
    }
    return passed;
}

void ZipAccessTest::RunOrder(const std::string& order) { AccessEngine<ZipAccessTest>::RunOrder(*this, order); }

void ZipAccessTest::AccessAt(uint64_t block, int32_t mode, uint64_t size) {
    AccessEngine<ZipAccessTest>::AccessAt(*this, block, mode, size);
}

ZUN_REGISTER_PERSISTENT(ZipAccessTest);
