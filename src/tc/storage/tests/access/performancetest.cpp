#include "tc/storage/tests/access/performancetest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/framework/component/device.h"
#include "tc/framework/parameters/catalogparameters.h"
#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/component/catalogentry.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

constexpr std::uint32_t sectorBytes = 512;

std::uint64_t decimal(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// The attribute's number; `absent` when the command has none, `fallback` when it starts with no digit.
std::uint64_t numberOr(const XmlObject& command, const char* name, const char* absent, std::uint64_t fallback) {
    const std::string text = command.getAttribute(name, absent);
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) ? decimal(text) : fallback;
}

void addParameter(XmlObject& entry, const char* name, const char* caption, const char* description, const char* min,
                  const char* max, const char* defaultValue) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", name);
    parameter.setStringAttribute("caption", tr(caption));
    parameter.setStringAttribute("description", tr(description));
    parameter.setAttribute("type", "int");
    if (min) parameter.setAttribute("min", min);
    if (max) parameter.setAttribute("max", max);
    parameter.setAttribute("defaultValue", defaultValue);
    entry.addChild(parameter);
}

ZunError badRange(const std::string& detail) { return ZunError(parameterRangeCaption, detail, ""); }

}  // namespace

PerformanceTest::PerformanceTest(const std::string& testName, Device* device, const std::string& testCaption,
                                 const std::string& testDescription)
    : Test(testName, device) {
    caption = testCaption.empty() ? tr("System Access Performance Test") : testCaption;
    description = testDescription.empty()
                      ? tr("Determines the data transfer rate, the sequential seek time, and the random seek time "
                           "based on transfer size, seek count, and data transferred.")
                      : testDescription;
    complete = true;
}

void PerformanceTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string PerformanceTest::ToXml() {
    XmlObject entry = catalogWithoutRetries(*this);
    addParameter(entry, "StartBlock", "Starting Block", "Logical block at which testing should begin", nullptr, nullptr,
                 "0");
    addParameter(entry, "EndBlock", "Ending Block",
                 "Logical block at which testing should end.  Enter 0 to let the test choose default values for you.",
                 "0", nullptr, "100000");
    addParameter(entry, "percent", "Percentage Coverage", "Percentage of media range (START to END block) to be accessed",
                 "1", "100", "2");
    addParameter(entry, "esttickcount", "Estimated Tick Count", "Upper Limit of average time per access (in Ticks)",
                 nullptr, nullptr, "100");
    return entry.toString();
}

std::uint64_t PerformanceTest::TickCount() { return platform::scaledCountMs(); }

bool PerformanceTest::ReadsSixtyFourBits(const std::string& parameter) const {
    return parameter == "StartBlock" || parameter == "EndBlock";
}

bool PerformanceTest::DoRun(XmlObject& command) {
    SetProgress(1, 100);
    const std::string startText = command.getAttribute("StartBlock");
    std::uint64_t start = decimal(startText);
    const std::string endText = command.getAttribute("EndBlock");
    std::uint64_t end = decimal(endText);
    const std::uint64_t percent = numberOr(command, "percent", "0", 2);
    // No limit given: any measurable average fails.
    const std::uint64_t limit = numberOr(command, "esttickcount", "0", 100);
    BlockDevice* disk = GetDeviceAs<BlockDevice>();
    if (!disk) throw ZunError("Device does not support block access", "", "");
    const std::uint64_t blocks = disk->GetBlockCount();
    // 0 lets the test choose: the disk's last block.
    const bool endChosen = end == 0;
    if (endChosen) {
        if (blocks == 0) throw ZunError("Could not get the capacity of the drive", "", "");
        end = blocks - 1;
    }
    // The starts that run lie below the end and within the disk.
    const std::uint64_t top = blocks > 0 ? std::min(end, blocks) : end;
    const std::string starts = formatString("You entered %s, please enter a value between 0 and %llu", startText.c_str(),
                                            static_cast<unsigned long long>(top > 0 ? top - 1 : 0));
    // The catalog's int lets a minus through, which strtoull wraps to a block near 2^64: the refusal names
    // the text as entered, not that block.
    if (!startText.empty() && startText[0] == '-') throw badRange(parameterRefusalText("StartBlock", starts));
    // The run stops at its first failed read: blocks past the disk's end would fail a good disk. Such a
    // range, and a start the end the test chose is not above, is refused naming the value to change.
    if (blocks > 0 && top > 0 && start >= (endChosen ? end : blocks))
        throw badRange(parameterRefusalText("StartBlock", starts));
    if (blocks > 0 && end > blocks)
        throw badRange(parameterRefusalText("EndBlock", formatString("You entered %s, please enter a value between %llu and %llu",
                                                                     endText.c_str(), static_cast<unsigned long long>(start + 1),
                                                                     static_cast<unsigned long long>(blocks))));
    // An end below the start would make the range wrap round to nearly every 64-bit address.
    if (end <= start)
        throw badRange(formatString("EndBlock %llu is not above StartBlock %llu", static_cast<unsigned long long>(end),
                                    static_cast<unsigned long long>(start)));
    const std::uint64_t range = end - start;
    // The average needs at least one read. The product is taken wide, so a large percentage cannot wrap.
    const unsigned __int128 wanted = static_cast<unsigned __int128>(percent) * range / 100;
    const std::uint64_t reads = wanted > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(wanted);
    if (reads == 0)
        throw badRange(formatString("percent %llu of %llu blocks makes no access", static_cast<unsigned long long>(percent),
                                    static_cast<unsigned long long>(range)));
    std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(sectorBytes, disk->GetBlockSize()));
    const std::uint64_t t0 = TickCount();
    std::uint64_t reported = 0;
    for (std::uint64_t i = 0; i < reads; ++i) {
        std::int32_t mode = 0;
        std::uint64_t block = random.Next32() % range + start;
        std::uint16_t count = 1;
        // A read that fails is the disk's failure: it ends the run with its own error.
        disk->AccessDevice(mode, block, count, buffer.data());
        if (IsCanceled()) break;
        const std::uint64_t q = i * 100 / reads;
        if (q != reported) {
            SetProgress(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(reads));
            reported = q;
        }
    }
    if (IsCanceled()) return true;
    const std::uint64_t t1 = TickCount();
    SetProgress(100, 100);
    const std::uint64_t average = (t1 - t0) / reads;
    SetOperationCaption(formatString("%s %llu", tr("Average access time is (ms)").c_str(),
                                     static_cast<unsigned long long>(average)));
    if (average > limit)
        throw ZunError("Performance measurement is above the limit",
                       formatString("Measured Average=%llu, Upper Limit=%llu", static_cast<unsigned long long>(average),
                                    static_cast<unsigned long long>(limit)),
                       "");
    return true;
}

ZUN_REGISTER_PERSISTENT(PerformanceTest);
