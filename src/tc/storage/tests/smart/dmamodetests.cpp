/*
 * Compares the transfer mode an ATA drive reports as selected with the one named in the run
 * command. Both DoRun methods take the expected name from the command, read the IDENTIFY data,
 * translate its selected-mode byte through a table and pass when the drive is at least as fast as
 * expected. Option names tie the catalog built by ToXml to those tables, so a name has to be
 * spelled alike in both. Neither test sets a mode on the drive.
 */
#include "tc/storage/tests/smart/dmamodetests.h"

#include <array>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/passthrough/atarequests.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

// One Ultra DMA mode: its option name, its speed in MHz, and its bit in the selected-mode byte.
struct ModeValue {
    const char* name;
    int value;
    std::uint8_t bit;
};

// Bit n stands for mode n, so a selected byte of 0x20 is mode 5, or 100 MHz.
constexpr ModeValue udmaSpeeds[] = {{"S16", 16, 0x01},  {"S25", 25, 0x02},   {"S33", 33, 0x04},  {"S44", 44, 0x08},
                                    {"S66", 66, 0x10},  {"S100", 100, 0x20}, {"S133", 133, 0x40}};

// The names have to match udmaSpeeds: a name offered here but absent there would give an expected
// speed of 0.
constexpr ModeOption udmaOptions[] = {
    {"S16", "Speed 16MHZ", "UDMA mode 0"},   {"S25", "Speed 25MHZ", "UDMA mode 1"},
    {"S33", "Speed 33MHZ", "UDMA mode 2"},   {"S44", "Speed 44MHZ", "UDMA mode 3"},
    {"S66", "Speed 66MHZ", "UDMA mode 4"},   {"S100", "Speed 100MHZ", "UDMA mode 5"},
    {"S133", "Speed 133MHZ", "UDMA mode 6"},
};

// One multiword DMA mode. The value serves to rank the modes and has to grow with speed, as DoRun
// compares with >=; the two texts are the halves of the failure message.
struct DmaMode {
    const char* name;
    int value;
    std::uint8_t bit;
    const char* expected;
    const char* actual;
};

// Moff has to stay first, because DoRun starts both of its lookups from entry 0 and keeps it when
// nothing matches.
constexpr DmaMode dmaModes[] = {
    {"Moff", 0, 0x00, "Expected DMA to be disabled", "Actual DMA is disabled"},
    {"M0", 1, 0x01, "Expected DMA to be Mode 0", "Actual DMA is Mode 0"},
    {"M1", 2, 0x02, "Expected DMA to be Mode 1", "Actual DMA is Mode 1"},
    {"M2", 4, 0x04, "Expected DMA to be Mode 2", "Actual DMA is Mode 2"},
};

constexpr ModeOption dmaOptions[] = {
    {"Moff", "DMA is off", "Multiword DMA is not enabled"},
    {"M0", "DMA Mode 0", "Multiword DMA mode 0"},
    {"M1", "DMA Mode 1", "Multiword DMA mode 1"},
    {"M2", "DMA Mode 2", "Multiword DMA mode 2"},
};

// Extends the base entry with one ENUM parameter and a TextItem for each option. The array's
// length is deduced, so a new option needs no count changed.
template <std::size_t N>
std::string modeCatalog(Test& test, const char* parameterText, const char* caption, const char* description,
                        const ModeOption (&options)[N]) {
    // The qualified call skips virtual dispatch; a plain test.ToXml() would come back through the
    // override into this function without end.
    XmlObject entry(test.Test::ToXml());
    XmlObject parameter(parameterText);
    parameter.setStringAttribute("caption", tr(caption));
    parameter.setStringAttribute("description", tr(description));
    for (const ModeOption& option : options) {
        XmlObject item;
        item.setName("TextItem");
        item.setAttribute("name", option.name);
        item.setStringAttribute("caption", tr(option.caption));
        item.setStringAttribute("description", tr(option.description));
        parameter.addChild(item);
    }
    entry.addChild(parameter);
    return entry.toString();
}

// Handles both directions in one place, so that a field is written and read at the same position
// in the stream.
void streamText(ptstream& stream, bool storing, std::string& text) {
    if (storing)
        stream.output().writeString(text);
    else
        text = stream.input().readString();
}

// A missing attribute and an empty one both give the fallback, which the callers keep equal to the
// defaultValue in their catalog.
std::string commandValue(XmlObject& command, const char* attribute, const char* fallback) {
    std::string value = command.getAttribute(attribute);
    return value.empty() ? fallback : value;
}

// The drive's IDENTIFY data, or the caption's error when nothing could be read.
std::array<std::uint8_t, ataio::sectorSize> identifyOrThrow(Test& test, const char* caption) {
    std::array<std::uint8_t, ataio::sectorSize> identify{};
    auto* drive = test.GetDeviceAs<IdeDevice>();
    // The null check comes first, since the device may be absent or of another class and has no
    // path to read then.
    if (!drive || !ataio::IdeSmartIdentify(drive->GetDrivePath(), identify.data())) throw ZunError(caption, "", "");
    return identify;
}

}  // namespace

UDMATest::UDMATest(std::string testName, Device* device, std::string testCaption, std::string testDescription)
    : Test(testName, device) {
    caption = testCaption.empty() ? tr("Hard Drive UDMA Test") : testCaption;
    description = testDescription.empty() ? tr("Checks Hard Drive UDMA Mode is correct") : testDescription;
    fieldTest = true;
    complete = true;
}

void UDMATest::Serialize(ptstream& stream, bool storing, int32_t version) {
    // The base part goes first in both directions; changing the order would make stored tests
    // unreadable.
    Test::Serialize(stream, storing, version);
    streamText(stream, storing, UDMASpeed);
}

void UDMATest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string UDMATest::ToXml() {
    return modeCatalog(*this, "<parameter name='UDMASpeed' type='ENUM' defaultValue='S16' />", "UDMA Speed",
                       "Expected UDMA Speed of Hard Drive", udmaOptions);
}

int UDMATest::ExpectedSpeed(const std::string& speed) {
    for (const ModeValue& entry : udmaSpeeds)
        if (speed == entry.name) return entry.value;
    return 0;
}

int UDMATest::ActualSpeed(std::uint8_t selected) {
    // Compares the whole byte rather than testing bits, so 0x30, with modes 4 and 5 both set,
    // matches no entry.
    for (const ModeValue& entry : udmaSpeeds)
        if (selected == entry.bit) return entry.value;
    return 0;
}

bool UDMATest::DoRun(XmlObject& command) {
    UDMASpeed = commandValue(command, "UDMASpeed", "S16");
    int expected = ExpectedSpeed(UDMASpeed);
    auto identify = identifyOrThrow(*this, "Ultra-DMA test could not get data from hard drive.");
    int actual = ActualSpeed(identify[ataio::identifyUdmaModes + 1]);
    // A drive that supports no Ultra DMA mode passes whatever was expected. Otherwise a faster
    // mode is good enough: with 0x20 selected, S66 passes as 100 >= 66 and S133 throws as 100 <
    // 133. An unlisted name expects 0 and passes on any recognized mode.
    if (identify[ataio::identifyUdmaModes] == 0 || (expected != 0 && actual >= expected) ||
        (expected == 0 && actual != 0))
        return true;
    throw ZunError("Ultra-DMA test failed.",
                   formatLocalized("Expected Speed is %dMHZ, Actual Speed is %dMHZ.", expected, actual), "");
}

DMA_Test::DMA_Test(std::string testName, Device* device, std::string testCaption, std::string testDescription)
    : Test(testName, device) {
    // Unlike UDMATest, this constructor does not set fieldTest.
    caption = testCaption.empty() ? tr("Hard Drive DMA Test") : testCaption;
    description = testDescription.empty() ? tr("Checks Hard Drive DMA Mode is correct") : testDescription;
    complete = true;
}

void DMA_Test::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    streamText(stream, storing, DMAmode);
}

void DMA_Test::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string DMA_Test::ToXml() {
    return modeCatalog(*this, "<parameter name='DMAmode' type='ENUM' defaultValue='Moff' />", "DMA Mode",
                       "Expected DMA Mode of Hard Drive", dmaOptions);
}

bool DMA_Test::DoRun(XmlObject& command) {
    DMAmode = commandValue(command, "DMAmode", "Moff");
    // A name outside the table leaves Moff in place, so it is treated as expecting DMA to be off.
    const DmaMode* expected = &dmaModes[0];
    for (const DmaMode& entry : dmaModes)
        if (DMAmode == entry.name) expected = &entry;
    auto identify = identifyOrThrow(*this, "DMA test could not get data from hard drive.");
    // The selected-mode byte of word 63; a byte with several bits set counts as none.
    const DmaMode* actual = &dmaModes[0];
    for (const DmaMode& entry : dmaModes)
        if (entry.bit != 0 && identify[127] == entry.bit) actual = &entry;
    // Off has to match exactly, while a named mode is a minimum: M1 (2) passes on a drive at mode
    // 2 (4), but M2 fails on one at mode 0 (1). Support is not looked at here, so a named mode
    // also fails on a drive with none selected.
    if (expected->value == 0 && actual->value == 0) return true;
    if (expected->value != 0 && actual->value >= expected->value) return true;
    if (expected->value == 0) throw ZunError("DMA is enabled, expected it to be disabled.", "", "");
    throw ZunError("DMA test failed.",
                   formatString("%s, %s.", tr(expected->expected).c_str(), tr(actual->actual).c_str()), "");
}

// Registration lets findPersistentClass make the test from its class name alone, through the
// default constructor.
ZUN_REGISTER_PERSISTENT(UDMATest);
ZUN_REGISTER_PERSISTENT(DMA_Test);
