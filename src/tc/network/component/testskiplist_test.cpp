/*
 * Tests how the skip list turns into a device's skip flags, in factory runs and outside them.
 * FactoryDirectory makes a temporary directory current and writes the configuration there, list()
 * adds the skip list, and flags() loads it into a new device and returns the names of the set
 * flags as one text. The current directory belongs to the whole process, so these tests must not
 * run in parallel threads.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/network/component/networkdevice.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"

namespace {

// The skip list and the factory switch are read from the current directory.
struct FactoryDirectory {
    // The configuration is reset after the directory change, so that a setting read earlier does
    // not carry over into this test.
    explicit FactoryDirectory(bool factory) {
        testsupport::writeTextFile(dir.file("diagconfig.xml"),
                                   factory ? "<diagConfig><factory/></diagConfig>" : "<diagConfig/>");
        std::filesystem::current_path(dir.path);
        vm::detail::resetDiagConfigForTests();
    }
    ~FactoryDirectory() {
        // Runs before the members are destroyed, so the process has left the temporary directory
        // by the time dir goes away.
        std::filesystem::current_path(previous);
        vm::detail::resetDiagConfigForTests();
    }
    void list(const std::string& text) { testsupport::writeTextFile(dir.file("nwtestskip.xml"), text); }
    testsupport::TempDir dir{"nicskip"};
    // Initialized before the constructor's body changes directory, so it holds the directory to
    // return to.
    std::filesystem::path previous = std::filesystem::current_path();
};

// Uses a new device each time, so no flag carries over from an earlier call.
std::string flags(const std::string& description) {
    NetworkDevice device;
    device.SetDescription(description);
    device.LoadTestSkipList();
    std::string out;
    // Indexed by SkipFlag value: the order must follow that enumeration, and a flag added there
    // needs a name here, or the loop reads past the array.
    const char* names[] = {"MacRange", "ExtLoopback", "LED", "PhyLoopback", "FruMAC", "RandomLED", "NetLink", "NICSpeed", "P2P"};
    for (int i = 0; i < static_cast<int>(SkipFlag::count); ++i)
        if (device.IsSkipped(static_cast<SkipFlag>(i))) out += std::string(out.empty() ? "" : " ") + names[i];
    return out;
}

TEST(NetworkSkipList, EntriesWhoseNameTheDescriptionHoldsSetTheirNoFlags) {
    FactoryDirectory here(true);
    EXPECT_EQ(flags("Korvane 2-port 10Gb Ethernet Adapter 562SFP"), "");  // no file
    here.list("<NetworkAdapterTests>"
              "<Type><Name>562SFP</Name><MacRangeCheckTest>No</MacRangeCheckTest><LEDTest>No</LEDTest>"
              "<NetLinkTest>no</NetLinkTest><NICSpeedTest> No</NICSpeedTest></Type>"
              "<Type><Name>562SFP</Name><LEDTest>Yes</LEDTest><P2PLoopbackTest>No</P2PLoopbackTest></Type>"
              "<Type><Name>562sfp</Name><FruMACVerifyTest>No</FruMACVerifyTest></Type>"
              "<Type><Name></Name><RandomLEDTest>No</RandomLEDTest></Type>"
              "</NetworkAdapterTests>");
    // The first Type gives MacRange and LED, as its other two values are not exactly No. The
    // second adds P2P, and its Yes does not clear LED. The third fails on case, and the fourth,
    // with an empty Name, adds RandomLED. The output follows the flag order, not the file's.
    EXPECT_EQ(flags("Korvane 2-port 10Gb Ethernet Adapter 562SFP"), "MacRange LED RandomLED P2P");
    // This description holds no 562SFP, so only the Type with the empty Name applies.
    EXPECT_EQ(flags("Korvane 4-port 1Gb Ethernet Adapter 331i"), "RandomLED");
    // The empty Name would match any adapter, so only the lower-case root can be what keeps LED
    // on.
    here.list("<networkadaptertests><Type><Name></Name><LEDTest>No</LEDTest></Type></networkadaptertests>");
    EXPECT_EQ(flags("any"), "");
    // A list that is not XML ends this adapter's identification, not every adapter's.
    here.list("<NetworkAdapterTests><Type>");
    EXPECT_THROW(flags("any"), ZunError);
}

// An empty list is read as none: it switches nothing off and the adapter keeps all its tests.
TEST(NetworkSkipList, AnUnusableListIsNamedForWhatItIsAndEndsThatAdaptersIdentification) {
    namedfiletest::Places places;
    FactoryDirectory here(true);
    namedfiletest::expectEachCaseNamed(
        places, "nwtestskip.xml",
        [] {
            // Turns both outcomes into text, so that one comparison serves lists that load and
            // lists that are refused.
            try {
                return "flags: " + flags("any");
            } catch (const ZunError& error) {
                return error.caption + ": " + error.text;
            }
        },
        "Invalid skip list", "flags: ", false, true);
}

TEST(NetworkSkipList, OutsideFactoryTheListIsNotRead) {
    FactoryDirectory here(false);
    // In a factory run this list would switch LED off for every adapter, so an empty result shows
    // that the factory switch decides.
    here.list("<NetworkAdapterTests><Type><Name></Name><LEDTest>No</LEDTest></Type></NetworkAdapterTests>");
    EXPECT_EQ(flags("any"), "");
}

}  // namespace
