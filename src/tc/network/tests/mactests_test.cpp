/*
 * Runs the MAC address tests against devices made on the spot and compares each result as one
 * string. The list and registry files are written into a write directory that the whole process
 * shares, so helpers and tests remove what could disturb the next case. FRU values come from a
 * replaceable source instead of a management processor. The registry tests also fork children, to
 * let two processes register at once and to make a save fail.
 */
#include "tc/network/tests/mactests.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/network/component/networkdevice.h"
#include "testsupport.h"

namespace {

// The lists are read from the write directory, which a process names once.
const testsupport::ProcessWriteDir writeDir("nicmac");

// "dupmaclist.xml" lies in the write directory: each test starts without one.
const std::string dupList = writeDir.path + "/dupmaclist.xml";
// Clears the registry at both ends of a test, so neither an earlier test nor one that stopped at a
// failed assertion leaves entries behind.
struct InDirectory {
    InDirectory() { std::filesystem::remove_all(dupList); }
    ~InDirectory() { std::filesystem::remove_all(dupList); }
};

// The caption a test's run throws, "passed" when it passes.
std::string outcome(Test& test) {
    // These tests take nothing from the command, so an empty one will do.
    XmlObject command;
    try {
        return test.DoRun(command) ? "passed" : "false";
    } catch (const ZunError& error) {
        // Joined as "caption | text", or the caption alone when the text is empty; the tables
        // below rely on this form.
        return error.caption + (error.text.empty() ? "" : " | " + error.text);
    }
}

// The device lives on this stack frame and outlasts the test that points to it.
std::string verify(const std::string& mac) {
    NetworkDevice device;
    device.macAddress = mac;
    MACaddrVerifyTest test(&device);
    return outcome(test);
}

// Besides the two uniform addresses that must fail, 05-05-05-05-05-05 shows that equal bytes alone
// are no failure. 00-1A-4B-0A-4B has 14 characters and fails on its length.
TEST(MacAddressVerify, OnlyAllZerosAndAllOnesAndMisshapenAddressesFail) {
    const struct {
        const char* mac;
        const char* result;
    } cases[] = {
        {"00-00-00-00-00-00", "Invalid MAC address"}, {"FF-FF-FF-FF-FF-FF", "Invalid MAC address"},
        {"00-00-00-00-00-01", "passed"},              {"FF-00-00-00-00-00", "passed"},
        {"05-05-05-05-05-05", "passed"},              {"00-1A-4B-0A-4B-20", "passed"},
        {"00-1A-4B-0A-4B", "Invalid MAC address"},    {"", "Invalid MAC address"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(c.mac), c.result) << c.mac;
}

// Puts one list in place and runs the test that reads it. An empty file argument means no list at
// all, not an empty one.
std::string listTest(bool range, const std::string& mac, const std::string& file) {
    const char* name = range ? "macrange.xml" : "mallist.xml";
    // The previous row's list has to go first, or a row without a file would read it.
    std::filesystem::remove(writeDir.path + "/" + name);
    if (!file.empty()) testsupport::writeTextFile(writeDir.path + "/" + name, file);
    NetworkDevice device;
    device.macAddress = mac;
    if (range) {
        MacRangeCheckTest test(&device);
        return outcome(test);
    }
    MacBadAddrCheckTest test(&device);
    return outcome(test);
}

// The entry ending in "ff0" has 18 characters, so the 17 compared cannot equal it and the address
// passes. For the same reason a full address in the range list does not match the 8-character
// prefix. An empty list passes as a bad-address list and fails as a range list.
TEST(MacLists, BadAddressAndRangeListsAsTheirTablesSay) {
    const std::string mallist = writeDir.path + "/mallist.xml", macrange = writeDir.path + "/macrange.xml";
    const struct {
        bool range;
        const char* mac;
        const char* file;
        // A std::string, unlike its neighbours, because some results are put together from the
        // list's path.
        std::string result;
    } cases[] = {
        {false, "AA-BB-CC-DD-EE-FF", "<mallist><mal>aa:bb:cc:dd:ee:ff</mal></mallist>", "Bad MAC Address found"},
        {false, "AA-BB-CC-DD-EE-FF", "<mallist><mal>aa:bb:cc:dd:ee:ff0</mal></mallist>", "passed"},
        {false, "AA-BB-CC-DD-EE-FF", "<mallist/>", "passed"},
        {false, "AA-BB-CC-DD-EE-FF", "<MALLIST><mal>aa:bb:cc:dd:ee:ff</mal></MALLIST>", "Maclist tag not found"},
        {false, "AA-BB-CC-DD-EE-FF", "", "File not found | " + mallist},
        {false, "AA-BB-CC-DD-EE-FF", "<mallist><mal>aa:bb</mal></mallist>", "Invalid MAC format | " + mallist},
        {false, "AA-BB", "<mallist/>", "Invalid MAC format"},
        {true, "AA-BB-CC-11-22-33", "<maclist><mac>aa:bb:cc</mac></maclist>", "passed"},
        {true, "AA-BB-CC-11-22-33", "<maclist><mac>aa:bb:cc:11:22:33</mac></maclist>", "Did not match range"},
        {true, "AA-BB-CC-11-22-33", "<maclist/>", "Did not match range"},
        {true, "AA-BB-CC-11-22-33", "", "File not found | " + macrange},
    };
    for (const auto& c : cases) EXPECT_EQ(listTest(c.range, c.mac, c.file), c.result) << c.mac << " " << c.file;
    // A list that is not XML is told apart from a missing one, its name said once.
    EXPECT_EQ(listTest(true, "AA-BB-CC-11-22-33", "<maclist><mac>"), "Invalid xml format | " + macrange + ": malformed at line 1");
    // A list that is there but unusable is named for what it is, and a link in its place is not followed.
    std::filesystem::remove(macrange);
    testsupport::writeTextFile(writeDir.path + "/elsewhere.xml", "<maclist><mac>aa:bb:cc</mac></maclist>");
    // The link leads to a list that would let this address pass, so the expected error can only
    // come from refusing the link itself.
    std::filesystem::create_symlink(writeDir.path + "/elsewhere.xml", macrange);
    NetworkDevice device;
    device.macAddress = "AA-BB-CC-11-22-33";
    MacRangeCheckTest linked(&device);
    EXPECT_EQ(outcome(linked), "Unusable file | " + macrange + ": a symbolic link, which is not followed");
    std::filesystem::remove(macrange);
    std::filesystem::remove(writeDir.path + "/elsewhere.xml");
}

// The source is a plain function pointer and cannot capture, so the values it returns are kept
// outside the test.
std::vector<std::string> fruValues;
std::vector<std::string> fruOfSlot(std::uint8_t) { return fruValues; }

TEST(FruMacVerify, ComparesTheFirmwaresAddressWithEachFruValueByteByByte) {
    SetMezzanineFruSource(&fruOfSlot);
    NetworkDevice device;
    device.macAddress = "AA-BB-CC-DD-EE-0F";
    device.slot = "4";
    FruMACVerifyTest test(&device);
    // The first value differs and the second matches, which shows that the search goes on. Its
    // last part "f" equals "0F" as a number.
    fruValues = {"11:22:33:44:55:66", "aa:bb:cc:dd:ee:f"};
    EXPECT_EQ(outcome(test), "passed");
    // Five parts against six can never match, although the five agree.
    fruValues = {"aa:bb:cc:dd:ee"};
    EXPECT_EQ(outcome(test), "The MAC address reported by firmware did not match with the MAC address programmed in the "
                             "FRU.  | MAC Address reported by Firmware: AA-BB-CC-DD-EE-0F, MAC Address reported by FRU: "
                             "aa:bb:cc:dd:ee");
    // With no values the detail ends right after "FRU:", without a trailing blank.
    fruValues = {};
    EXPECT_EQ(outcome(test), "The MAC address reported by firmware did not match with the MAC address programmed in the "
                             "FRU.  | MAC Address reported by Firmware: AA-BB-CC-DD-EE-0F, MAC Address reported by FRU:");
    // The source is process-wide, so it is put back for whatever runs next.
    SetMezzanineFruSource(nullptr);
}

// Builds a new device and test for each run, so only the registry file carries anything from one
// run to the next.
std::string dupRun(const std::string& mac) {
    NetworkDevice device;
    device.macAddress = mac;
    DupMACTest test(&device);
    return outcome(test);
}

TEST(DupMac, RegistersEachAddressOnceAndFailsOnATwiceListedOne) {
    InDirectory here;
    // The first run creates the registry, the second finds its own entry and adds none, and the
    // third appends a new address. That leaves two entries, the later with index 2.
    EXPECT_EQ(dupRun("00-1A-4B-0A-4B-20"), "passed");
    EXPECT_EQ(dupRun("00-1A-4B-0A-4B-20"), "passed");
    EXPECT_EQ(dupRun("00-1A-4B-0A-4B-21"), "passed");
    XmlObject list;
    ASSERT_TRUE(list.loadFromFile(dupList));
    ASSERT_EQ(list.childCount(), 2u);
    EXPECT_EQ(list.getChildren()[1].getAttribute("Index"), "2");
    EXPECT_EQ(list.getChildren()[1].getAttribute("MAC"), "00-1A-4B-0A-4B-21");
    testsupport::writeTextFile(
        dupList, "<DUPMACAddressList><MACAddress Index='1' MAC='X'/><MACAddress Index='2' MAC='X'/></DUPMACAddressList>");
    EXPECT_EQ(dupRun("X"), "passed");  // not 17 characters: nothing read
    testsupport::writeTextFile(dupList,
                               "<DUPMACAddressList><MACAddress Index='1' MAC='00-1A-4B-0A-4B-20'/>"
                               "<MACAddress Index='2' MAC='00-1A-4B-0A-4B-20'/></DUPMACAddressList>");
    // Two entries with the address are needed to fail; the second run above passed with one.
    EXPECT_EQ(dupRun("00-1A-4B-0A-4B-20"), "Duplicate mac address found");
    // Well-formed XML with another root is refused, not started anew.
    testsupport::writeTextFile(dupList, "<duplist/>");
    EXPECT_EQ(dupRun("00-1A-4B-0A-4B-20"), "Invalid xml format");
    // An empty registry (a save cut short) is started anew with the address.
    testsupport::writeTextFile(dupList, "");
    EXPECT_EQ(dupRun("00-1A-4B-0A-4B-21"), "passed");
    ASSERT_TRUE(list.loadFromFile(dupList));
    ASSERT_EQ(list.childCount(), 1u);
    EXPECT_EQ(list.getChildren()[0].getAttribute("Index"), "1");
    EXPECT_EQ(list.getChildren()[0].getAttribute("MAC"), "00-1A-4B-0A-4B-21");
}

TEST(DupMac, AnUnusableRegistryIsNamedForWhatItIsAndNothingIsWrittenOverIt) {
    InDirectory here;
    namedfiletest::Places places;
    namedfiletest::expectEachCaseNamed(
        places, dupList,
        [] {
            const std::string said = dupRun("00-1A-4B-0A-4B-20");
            // Turns "caption | text" into "caption: text" for the shared cases; a result without a
            // bar, such as "passed", stays as it is.
            const std::size_t bar = said.find(" | ");
            return bar == std::string::npos ? said : said.substr(0, bar) + ": " + said.substr(bar + 3);
        },
        "Invalid xml format", "passed", false, true);
    // The outside file a link named is as it was.
    EXPECT_EQ(testsupport::readTextFile(places.outsideFile()), "<maclist><mac>00-11-22</mac></maclist>");
}

TEST(DupMac, TwoProcessesRegisteringAtOnceKeepBothEntries) {
    InDirectory here;
    // Whether the two runs really overlap depends on timing, so the race is tried five times, each
    // from no registry.
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove(dupList);
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = ::fork();
            if (children[i] == 0) {
                // Each child registers its own address and ends with _exit, so it does not run the
                // static destructors and exit handlers inherited from the parent.
                std::string mac = i == 0 ? "00-00-00-00-00-0A" : "00-00-00-00-00-0B";
                ::_exit(dupRun(mac) == "passed" ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            // An exit status of 0 means the child's run passed; a child ended by a signal fails
            // here too.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        XmlObject list;
        ASSERT_TRUE(list.loadFromFile(dupList));
        // If both had loaded before either saved, the later save would have dropped the other's
        // entry and left one.
        EXPECT_EQ(list.childCount(), 2u) << list.toString();
    }
}

// A run in a child whose files may not grow past a few bytes (a full disk, as far as the registry can
// tell): its outcome comes back through a pipe.
std::string dupRunUnableToWrite(const std::string& mac) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // By default this signal kills a process that exceeds its file size limit. Ignored, it
        // lets the write fail with an error that the run can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes is less than the opening of any registry document, so no save can
        // complete. The limit applies to files and not to the pipe.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string said = dupRun(mac);
        // A result cut short would look like a different one, so a partial write is turned into a
        // failed child.
        const bool whole = ::write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(whole ? 0 : 1);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[256];
    // The read returns 0 only when no write end is open any more, which is why the parent has
    // closed its own copy first.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child failed: " + said;
}

// The first three rows must add the address and so report the failed save. In the last the address
// is already listed, nothing needs saving, and the run passes under the same limit.
TEST(DupMac, AnAddressTheRegistryCouldNotTakeFailsAndTheRegistryStaysAsItWas) {
    InDirectory here;
    const std::string registered =
        "<DUPMACAddressList><MACAddress Index='1' MAC='00-1A-4B-0A-4B-20'/></DUPMACAddressList>";
    const struct {
        const char* registry;  // nullptr: none yet
        const char* mac;
        bool written;  // the run has to add the address
    } cases[] = {
        {nullptr, "00-1A-4B-0A-4B-20", true},
        {"", "00-1A-4B-0A-4B-20", true},
        {registered.c_str(), "00-1A-4B-0A-4B-21", true},
        {registered.c_str(), "00-1A-4B-0A-4B-20", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dupList);
        if (c.registry) testsupport::writeTextFile(dupList, c.registry);
        EXPECT_EQ(dupRunUnableToWrite(c.mac), c.written ? "File not written | " + dupList : "passed")
            << (c.registry ? c.registry : "no registry") << ", " << c.mac;
        // The old content must survive byte for byte, and where there was no registry none may
        // appear, not even a partial one.
        if (c.registry) EXPECT_EQ(testsupport::readTextFile(dupList), c.registry);
        else EXPECT_FALSE(std::filesystem::exists(dupList));
    }
}

}  // namespace
