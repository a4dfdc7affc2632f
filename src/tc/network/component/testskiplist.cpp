// The network test skip list "nwtestskip.xml" of the agent directory: in factory runs, single tests are switched off for the
// adapter models whose description holds a Type entry's Name.
#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"
#include "tc/network/component/networkdevice.h"
#include "vm/hardware/dvm.h"

namespace {

// In the agent directory, beside the programs.
constexpr const char* skipListFile = "nwtestskip.xml";

// Ties an element name in the list to the flag it sets. debugLine is a printf format that must
// take exactly one string, the element's text; skipLine is printed as plain text.
struct SkipEntry {
    const char* child;
    SkipFlag flag;
    const char* debugLine;
    const char* skipLine;
};

// An element without a row here is ignored, so a new skippable test needs its own row. The names
// are matched with exact case.
const SkipEntry skipEntries[] = {
    {"MacRangeCheckTest", SkipFlag::MacRangeCheckTest, "MacRangeCheckTest(%s)", "...Skipping MacRangeCheckTest"},
    {"ExtLoopbackTest", SkipFlag::ExtLoopbackTest, "ExtLoopbackTest(%s)", "...Skipping ExtLoopbackTest"},
    {"PhyLoopbackTest", SkipFlag::PhyLoopbackTest, "PhyLoopbackTest(%s)", "...Skipping PhyLoopbackTest"},
    {"LEDTest", SkipFlag::LEDTest, "LEDTest(%s)", "...Skipping LEDTest"},
    {"FruMACVerifyTest", SkipFlag::FruMACVerifyTest, "fruMACVerifyTest(%s)", "...Skipping fruMACVerifyTest"},
    {"RandomLEDTest", SkipFlag::RandomLEDTest, "randomLEDTest(%s)", "...Skipping randomLEDTest"},
    {"NetLinkTest", SkipFlag::NetLinkTest, "netLinkTest(%s)", "...Skipping netLinkTest"},
    {"NICSpeedTest", SkipFlag::NICSpeedTest, "nicSpeedTest(%s)", "...Skipping nicSpeedTest"},
    {"P2PLoopbackTest", SkipFlag::P2PLoopbackTest, "p2pLoopbackTest(%s)", "...Skipping p2pLoopbackTest"},
};

// Returns a pointer into node, valid as long as node is unchanged, or null when no child has that
// name.
const XmlObject* FirstChild(const XmlObject& node, const char* name) {
    for (const XmlObject& child : node.getChildren())
        if (child.getName() == name) return &child;
    return nullptr;
}

}  // namespace

void NetworkDevice::LoadTestSkipList() {
    // Cleared before any early return, so a repeated call starts afresh and a run outside the
    // factory leaves every test on.
    for (bool& flag : skipped) flag = false;
    if (!dvmIsFactory()) return;
    const std::string& text = GetDescription();
    debugPrint("Skipping tests for %s", text.c_str());
    XmlObject document;
    // A damaged or unusable list ends this adapter's identification, not every adapter's; an empty one
    // switches nothing off, like none.
    if (!loadNamedList(skipListFile, document, "Invalid skip list", false, true)) return;
    debugPrint("Network Tests skip file loaded");
    // The root name is case-sensitive; a document with another root switches nothing off and
    // raises no error.
    if (document.getName() != "NetworkAdapterTests") return;
    debugPrint("NetworkTestsTag found");
    // Points into document, which is not altered after this.
    std::vector<const XmlObject*> types;
    for (const XmlObject& child : document.getChildren())
        if (child.getName() == "Type") types.push_back(&child);
    debugPrint("TypeList.Size() = %d", static_cast<int>(types.size()));
    int number = 0;
    for (const XmlObject* type : types) {
        ++number;
        const XmlObject* nameNode = FirstChild(*type, "Name");
        std::string name = nameNode ? nameNode->getText() : "";
        debugPrint("Checking NIC %d (%s)", number, name.c_str());
        // A case-sensitive substring search: 562SFP matches an adapter description ending in
        // 562SFP, while 562sfp does not. An empty Name is found in every description, so its Type
        // applies to all adapters.
        if (text.find(name) == std::string::npos) continue;
        for (const SkipEntry& entry : skipEntries) {
            const XmlObject* child = FirstChild(*type, entry.child);
            if (!child) continue;
            debugPrint(entry.debugLine, child->getText().c_str());
            // Only the exact text No counts; no, or No with a leading space, leaves the test on.
            // Flags are only ever set here, so matching Types add up and a later Yes does not undo
            // an earlier No.
            if (child->getText() == "No") {
                debugPrint("%s", entry.skipLine);
                SetSkipped(entry.flag, true);
            }
        }
    }
}
