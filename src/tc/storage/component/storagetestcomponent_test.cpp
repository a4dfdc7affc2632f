/*
 * Checks the storage component from outside, through its state-file bytes, its result documents
 * and its debug log. The state tests build the expected stream by hand from small byte helpers,
 * then save, damage and restore a component and look at the module globals afterwards, so the
 * fixture has to clear those globals around each test. Tests that depend on configuration or
 * environment run in a fresh process per case. The later ones identify a simulated default machine
 * and compare its disks, controller state and kept files before and after a second identification,
 * which replaces the device objects, so devices are looked up again by name.
 */
#include "tc/storage/component/storagetestcomponent.h"

#include "tc/framework/utilities/stringtokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/machine/machine.h"
#include "platform/process/library.h"
#include "platform/usb/machine_usb.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/storage/component/storagecatalog.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/tests/access/accessengine.h"
#include "tc/storage/tests/smart/driveselftests.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"

namespace vm::detail {
// Names the library file that the PCI summary is fetched from. Tests call it before ID, which does
// the fetching, and the fixture below sets the usual name again.
void resetHardwareSummaryLibraryForTests(const std::string& fileName);
}

namespace {

// The identification writes ddResult.xml into the write directory, which a process reads once.
const testsupport::ProcessWriteDir writeDir("storagecomponent");

// A device class of the tests' own, registered as every device class is.
class ProbeDisk : public Device {
public:
    // The class registry makes objects without arguments, so a registered class needs this
    // constructor to be read back from a stream.
    ProbeDisk() = default;
    // The given name is a stem: a disk added to a component as "qaci" is found there as "qaci0".
    explicit ProbeDisk(const std::string& name) : Device(name, true) {}
    ProbeDisk(const ProbeDisk&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "StorageProbeDisk"; }
    // The caller owns the copy.
    Persistent* Clone() const override { return new ProbeDisk(*this); }
    std::string GetDeviceClass() const override { return "probeDisk"; }
    // Records which mode it was called in, so the catalog test can tell from the document that a
    // prototype was described for the catalog and not as a device found.
    void DoID(XmlObject& element, bool catalogOnly) override { element.setAttribute("catalogOnly", catalogOnly ? "1" : "0"); }
};
ZUN_REGISTER_PERSISTENT(ProbeDisk);

// Takes any message and answers with null, for components that need a callback while the test has
// no interest in what is reported.
char* ignoreCallback(const char*) { return nullptr; }

// The module state as a fresh process has it; put back afterwards.
class StorageState : public ::testing::Test {
protected:
    // Clearing before as well as after means a test does not depend on what ran earlier in the
    // same process.
    void SetUp() override { clearState(); }
    // Some tests point the summary fetch at a library of their own; the usual name has to return
    // or later identifications in this process would use the wrong one.
    void TearDown() override {
        clearState();
        vm::detail::resetHardwareSummaryLibraryForTests(hardwareSummaryLibrary);
    }
    // Resets the globals that Serialize writes and restores. A new global added to the state file
    // belongs here too, or one test's value would show up in another's bytes.
    static void clearState() {
        g_pciSummary = XmlObject();
        g_reservedObjects.clear();
        g_reservedBlock.fill(0);
        g_portAddressesLoaded = false;
        g_portAddresses.clear();
        g_claimedScsiPorts.clear();
    }
};

// Copies the value's memory as it lies, so the result has the host's byte order. The tests mix
// this with literal bytes such as "\x03\0\0\0" for 3, which agrees on a little-endian host; there
// u32(0xE000) gives 00 E0 00 00.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
std::string u64(std::uint64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }
// A string in the stream is a 32-bit length and then the characters, with no terminator:
// text("ab") is 02 00 00 00 followed by the two letters.
std::string text(const std::string& value) { return u32(static_cast<std::uint32_t>(value.size())) + value; }

// Writes through the pointer form, so the bytes begin with the class name and can be read back
// without knowing the class beforehand.
std::string saved(StorageTestComponent& component) {
    optstream out;
    out.writeObjectPointer(&component);
    EXPECT_TRUE(out.good());
    return out.buffer();
}

// The component read back, as the library's Initialize reads it: nothing half-read stays.
StorageTestComponent* restored(const std::string& bytes) {
    iptstream in(bytes, iptstream::memory);
    // Starts as null because the read may fail before or after it has set the pointer; deleting
    // null in the handler does nothing.
    StorageTestComponent* component = nullptr;
    try {
        in.readPersistentPointer(component);
    } catch (...) {
        // The read can throw with the component already made and partly filled. Nobody else holds
        // it then, so it is deleted before the exception goes on to the caller.
        delete component;
        throw;
    }
    return component;
}

// What follows the QACI list in a state file without port records: the reserved count and block, the
// flag byte and the two port-list counts.
constexpr std::size_t afterQaciList = 8 + reservedBlockSize + 1 + 8 + 8;

// The document as the stream writes it as its second object: its version and its own record (its
// elements are numbered on from there).
std::string documentRecord(const XmlObject& document) {
    optstream out;
    // An empty document takes object number 0, the place the component has in a real state file,
    // so that the document under test gets number 1 and its elements are numbered as they would be
    // there.
    out.writeObject(XmlObject());
    const std::size_t first = out.buffer().size();
    out.writeObject(document);
    // The five bytes skipped are the tag byte and the 32-bit object number; headOf writes those
    // itself as '\x02' and u32(1).
    return out.buffer().substr(first + 5);
}

// The component's head as the state file starts: the pointer record, the device list (empty) and the
// name, then the PCI summary as the second object of the stream.
std::string headOf(const std::string& name, const XmlObject& summary) {
    // The tag byte tells what follows: 3 a new object with its class name, 2 an object written in
    // place. Elsewhere in these tests 1 stands before a reference to an earlier object and 0
    // before none.
    return std::string(1, '\x03') + u32(0) + text("StorageTestComponent") + u32(0) + u64(0) + text(name) +
           std::string(1, '\x02') + u32(1) + documentRecord(summary);
}

// With no devices and no port records, what follows the head is fixed: the empty QACI list, the
// reserved count, the zeroed block, the flag byte and two zero counts. A change in any width or in
// the order breaks state files already written, and this comparison shows it.
TEST_F(StorageState, ANeverIdentifiedComponentIsSavedByteForByte) {
    StorageTestComponent component;
    component.SetName("libdiskbench.so");
    const std::string expected = headOf("libdiskbench.so", XmlObject()) + u64(0) + u64(0) +
                                 std::string(reservedBlockSize, '\0') + std::string(1, '\0') + u64(0) + u64(0);
    EXPECT_EQ(saved(component), expected);
}

// Covers both directions with values that reveal a mix-up: the first and last bytes of the
// reserved block differ, and the two port records have different numbers and addresses.
TEST_F(StorageState, PortRecordsAndClaimedPortsAreSavedInTheirLayoutAndReadBack) {
    g_pciSummary = XmlObject(std::string("<pciSummary><structure name=\"pciDevice\"/></pciSummary>"));
    g_portAddressesLoaded = true;
    g_portAddresses = {{3, 0x12345678}, {7, 0x0000E000}};
    // The ports are kept in a set, so they are saved in ascending order: 9 and 2 given here appear
    // as u32(2) and u32(9) in the expected bytes.
    g_claimedScsiPorts = {9, 2};
    g_reservedBlock[0] = 0xA5;
    g_reservedBlock[reservedBlockSize - 1] = 0x5A;
    StorageTestComponent component;
    component.SetName("libdiskbench.so");
    const std::string bytes = saved(component);
    std::string block(reservedBlockSize, '\0');
    block.front() = '\xA5';
    block.back() = '\x5A';
    // A port record is eight bytes, the port number and then its address, each 32 bits. The flag
    // byte in front of the port count is 1 because the addresses were marked as loaded.
    EXPECT_EQ(bytes, headOf("libdiskbench.so", g_pciSummary) + u64(0) + u64(0) + block + std::string(1, '\x01') + u64(2) +
                         std::string("\x03\0\0\0", 4) + u32(0x12345678) + std::string("\x07\0\0\0", 4) + u32(0xE000) +
                         u64(2) + u32(2) + u32(9));

    // Without this the checks below would pass on the values set above even if the read restored
    // nothing.
    clearState();
    // A port claimed before the restore must survive it: 4 joins the saved 2 and 9.
    g_claimedScsiPorts = {4};
    std::unique_ptr<StorageTestComponent> back(restored(bytes));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), "libdiskbench.so");
    EXPECT_EQ(g_pciSummary.toString(), XmlObject(std::string("<pciSummary><structure name=\"pciDevice\"/></pciSummary>")).toString());
    EXPECT_TRUE(g_portAddressesLoaded);
    EXPECT_EQ(g_portAddresses, (std::vector<ScsiPortAddress>{{3, 0x12345678}, {7, 0xE000}}));
    // Claimed ports are inserted into what the process has.
    EXPECT_EQ(g_claimedScsiPorts, (std::set<std::int32_t>{2, 4, 9}));
    EXPECT_EQ(g_reservedBlock.front(), 0xA5);
    EXPECT_EQ(g_reservedBlock.back(), 0x5A);
}

TEST_F(StorageState, AnyNonZeroFlagByteReadsAsLoaded) {
    StorageTestComponent component;
    std::string bytes = saved(component);
    // The flag byte sits 17 from the end here: both port lists are empty, so their two eight-byte
    // counts are the last 16 bytes and the flag is the one before them.
    bytes[bytes.size() - 17] = '\x7F';
    std::unique_ptr<StorageTestComponent> back(restored(bytes));
    EXPECT_TRUE(g_portAddressesLoaded);
}

// Serialize reads into locals and hands them to the globals after the last record has been read.
// Each damage here therefore has to end in an exception with the globals as they were, even where
// the summary at the front was read without trouble.
TEST_F(StorageState, DamagedCountsAndCutFilesAreRefusedWholeAndChangeNothing) {
    g_pciSummary = XmlObject(std::string("<pciSummary/>"));
    g_portAddresses = {{3, 0x1000}, {7, 0x2000}};
    g_claimedScsiPorts = {2, 9};
    StorageTestComponent component;
    const std::string good = saved(component);
    // The offsets are worked out from the end, where sizes are known. The claimed list is its
    // eight-byte count and two four-byte ports, 16 bytes in total.
    const std::size_t claimedCount = good.size() - 16;
    // Two port records of eight bytes and their count lie before the claimed list.
    const std::size_t portCount = claimedCount - 16 - 8;
    // Going back from the port count: the flag byte, the reserved block and the eight-byte
    // reserved count, whose list is empty here.
    const std::size_t reservedCount = portCount - 1 - reservedBlockSize - 8;
    const std::size_t qaciCount = reservedCount - 8;
    struct Damage {
        const char* what;
        std::size_t at;  // where a count is replaced; npos: the file is cut
        std::uint64_t count;
        std::size_t cutTo;
    };
    // Serves as the mark that a case cuts the file instead of replacing a count.
    const std::size_t npos = std::string::npos;
    // The counts are chosen against the bytes left. Five port records need 40 bytes where 32
    // follow the count; 1 << 61 records of eight bytes make 2^64, which wraps to 0 in a 64-bit
    // size and would pass a check that multiplies. A QACI count of 1 makes the reader take its
    // entry from the zero bytes of the reserved count, which name no device.
    const Damage damages[] = {
        {"port count past the data", portCount, 5, 0},
        {"port count beyond any size", portCount, ~0ULL, 0},
        {"port count whose records would overflow a size", portCount, 1ULL << 61, 0},
        {"claimed-port count past the data", claimedCount, 3, 0},
        {"reserved-object count past the data", reservedCount, 1ULL << 40, 0},
        {"QACI count past the data", qaciCount, 1ULL << 40, 0},
        {"a QACI entry that is no device of the list", qaciCount, 1, 0},
        {"cut inside the claimed ports", npos, 0, good.size() - 2},
        {"cut inside a port record", npos, 0, portCount + 8 + 3},
        {"cut inside the reserved block", npos, 0, reservedCount + 8 + 100},
        {"cut after the head", npos, 0, qaciCount},
    };
    // The process now gets values found nowhere in the saved bytes, so that a partial restore and
    // a cleared global are both noticed.
    clearState();
    g_portAddresses = {{1, 0xAAAA}};
    g_claimedScsiPorts = {33};
    for (const Damage& d : damages) {
        std::string bytes = good;
        if (d.at != npos)
            bytes.replace(d.at, 8, u64(d.count));
        else
            bytes.resize(d.cutTo);
        // Stays null when restored throws, since the assignment is then not reached. The delete
        // below matters when the expected exception does not come.
        StorageTestComponent* component = nullptr;
        EXPECT_THROW(component = restored(bytes), std::runtime_error) << d.what;
        delete component;
        EXPECT_EQ(g_portAddresses, (std::vector<ScsiPortAddress>{{1, 0xAAAA}})) << d.what;
        EXPECT_EQ(g_claimedScsiPorts, (std::set<std::int32_t>{33})) << d.what;
        // The summary lies before the damaged places and has been read by then, so this proves
        // that it went into a copy and not straight into the global.
        EXPECT_TRUE(g_pciSummary.isEmpty()) << d.what;
        EXPECT_TRUE(g_reservedObjects.empty()) << d.what;
    }
}

// A saved component with one device whose QACI list names that device: what a restored component
// knows after a QACI discovery.
std::string withQaciController() {
    // The list is built by editing the saved bytes, because a component otherwise gets QACI
    // entries from a discovery. The device is a ProbeDisk and not a QACI controller, which
    // Serialize accepts: it asks for membership in the device list and does not look at the class.
    StorageTestComponent component;
    component.SetName("libdiskbench.so");
    // The device is added while its component is the current one. The pointer is cleared straight
    // after, as the component is a local that dies with this function.
    currentTestComponent = &component;
    component.AddDevice(new ProbeDisk("qaci"));
    currentTestComponent = nullptr;
    std::string bytes = saved(component);
    // Counts back over the fixed tail and the eight bytes of the list's own count. The replacement
    // turns those 8 bytes into 13: the count 1, a tag byte and a 32-bit object number.
    const std::size_t qaciCount = bytes.size() - afterQaciList - 8;
    // One entry, referring back to the device (the stream's object 1).
    bytes.replace(qaciCount, 8, u64(1) + std::string(1, '\x01') + u32(1));
    return bytes;
}

// One run's begin and end with the complete debug output expected from each; a line too many fails
// as well as a missing one.
struct DiagRunCase {
    const char* what;
    const char* config;
    bool qaci;
    const char* begin;
    const char* end;
};

TEST(StorageDiagRun, BeginAndEndInFactoryAndNormalMode) {
    const DiagRunCase cases[] = {
        {"manufacturing mode, a controller", "<diagConfig><factory/></diagConfig>", true,
         "StorageTestComponent::DiagRunBegin \n", "StorageTestComponent::DiagRunEnd \n"},
        {"normal mode, no controller", "<diagConfig/>", false,
         "StorageTestComponent::DiagRunBegin \nDiagRunBegin is NOT dvmIsFactory\n",
         "StorageTestComponent::DiagRunEnd \nDiagRunEnd is NOT dvmIsFactory\n"},
        {"normal mode, a controller", "<diagConfig/>", true,
         "StorageTestComponent::DiagRunBegin \nDiagRunBegin is NOT dvmIsFactory\ndisabling on qaci device #0\n",
         "StorageTestComponent::DiagRunEnd \nDiagRunEnd is NOT dvmIsFactory\nenabling on qaci device #0\n"},
    };
    for (const DiagRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a process started with its own configuration, so that the mode chosen by
        // one case cannot carry over to the next.
        storagetest::inFreshProcess(c.config, [&](const std::string&) {
            // The listed device is a ProbeDisk, so the cast to QaciDevice in the visit gives null:
            // its position is logged and no command is sent. That keeps this test about the log;
            // the next one looks at a controller's real state.
            std::unique_ptr<StorageTestComponent> component(c.qaci ? restored(withQaciController())
                                                                   : new StorageTestComponent());
            // Without this check a failed restore would look like the case that has no controller.
            ASSERT_EQ(component->QaciDevices().size(), c.qaci ? 1u : 0u);
            XmlObject run(std::string("<diagRun/>"));
            EXPECT_EQ(testsupport::debugOutputOf([&] { component->DiagRunBegin(run); }), c.begin);
            EXPECT_EQ(testsupport::debugOutputOf([&] { component->DiagRunEnd(run); }), c.end);
            // A clone knows no controller until it identifies.
            std::unique_ptr<Persistent> clone(component->Clone());
            // The clone has its own copies of the devices, so carrying the list over would leave
            // it pointing at devices that belong to the source.
            EXPECT_TRUE(dynamic_cast<StorageTestComponent&>(*clone).QaciDevices().empty());
        });
    }
}

// On the default machine the run's begin and end reach the simulated controller itself: its sense
// reporting is off for the run and on again after it, and in manufacturing mode nothing is sent.
TEST(StorageDiagRun, OutsideTheFactoryTheControllerReportsNoSenseDuringTheRun) {
    const struct {
        const char* what;
        const char* config;
        const char* during;  // the controller's state after the begin, empty: as before it
        const char* after;
    } cases[] = {{"normal mode", "<diagConfig/>", "senseReporting 0", "senseReporting 1"},
                 {"manufacturing mode", "<diagConfig><factory/></diagConfig>", "", ""}};
    // Empty expectations stand for "unchanged": the state is then compared with what was read
    // before the run, so manufacturing mode proves that nothing reached the controller.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storagetest::inFreshProcess(c.config, [&](const std::string&) {
            storagetest::BuiltDefaultMachine machine;
            platform::setEnvironmentVariable("OSTRELUTILSDIR", OSTREL_BIN_DIR);
            // The summary library is named before ID, which fetches the PCI summary as its first
            // action.
            vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
            // Reads the simulated controller's stored state anew on each call, so it shows what
            // arrived at the device and not what the component believes it sent.
            auto state = [&] {
                std::string content;
                platform::readMachineState(machine.write.path, "qaci-6", content);
                return content;
            };
            StorageTestComponent component;
            component.ID();
            // An empty list would make the manufacturing case pass without testing anything, so
            // one discovered controller is required first.
            ASSERT_EQ(component.QaciDevices().size(), 1u);
            const std::string before = state();
            XmlObject run(std::string("<diagRun/>"));
            component.DiagRunBegin(run);
            if (*c.during)
                EXPECT_NE(state().find(c.during), std::string::npos) << state();
            else
                EXPECT_EQ(state(), before);
            // Sense reporting has to be on again after this call, or the controller would stay
            // silent once the run is over.
            component.DiagRunEnd(run);
            if (*c.after)
                EXPECT_NE(state().find(c.after), std::string::npos) << state();
            else
                EXPECT_EQ(state(), before);
        });
    }
}

// With QACI discovery switched off nothing refills the list: it must not keep the controllers the
// identification just deleted.
TEST(StorageDiagRun, AnIdentificationWithoutQaciDiscoveryForgetsTheDeletedControllers) {
    // This configuration switches the QACI step off, so nothing calls QaciDevice::IdentifyAll and
    // the list can be emptied by ID itself and by nothing else.
    storagetest::inFreshProcess("<diagConfig><tc name=\"storage_qaci.so\" load=\"1\"/></diagConfig>",
                                [](const std::string&) {
                                    std::unique_ptr<StorageTestComponent> component(restored(withQaciController()));
                                    ASSERT_EQ(component->QaciDevices().size(), 1u);
                                    // Deletes the restored device the list points to. If the list
                                    // were kept, the DiagRunBegin below would cast a pointer to
                                    // freed memory.
                                    component->ID();
                                    EXPECT_TRUE(component->QaciDevices().empty());
                                    XmlObject run(std::string("<diagRun/>"));
                                    // The log ends after the mode line: no "disabling on qaci
                                    // device" line means that the loop found no entry.
                                    EXPECT_EQ(testsupport::debugOutputOf([&] { component->DiagRunBegin(run); }),
                                              "StorageTestComponent::DiagRunBegin \nDiagRunBegin is NOT dvmIsFactory\n");
                                });
}

// The PCI summary is read into a copy before it replaces the kept one: a later record naming it is
// refused, never handed the copy that died with the component's read.
TEST_F(StorageState, ARecordNamingTheSummaryReadBeforeIsRefused) {
    g_pciSummary = XmlObject(std::string("<pciSummary><structure name=\"pciDevice\"/></pciSummary>"));
    StorageTestComponent component;
    // Appends a reference to object 1. The component is object 0 of this stream and the summary
    // object 1, so the extra record names the summary.
    const std::string bytes = saved(component) + '\x01' + u32(1);
    clearState();
    // The stream is opened here and not through restored(), because the second read must see the
    // object numbers collected by the first.
    iptstream in(bytes, iptstream::memory);
    StorageTestComponent* back = nullptr;
    in.readPersistentPointer(back);
    // Takes ownership at once, so that a failing check below does not leak the component.
    std::unique_ptr<StorageTestComponent> owned(back);
    ASSERT_NE(back, nullptr);
    // Shows that the summary itself was accepted, so the refusal below concerns the reference and
    // not a failed read.
    EXPECT_EQ(g_pciSummary.childCount(), 1u);
    XmlObject* named = nullptr;
    // The scratch scope in Serialize has withdrawn the number when the local copy died. Otherwise
    // this read would hand out a pointer into a dead stack object.
    EXPECT_EQ(testsupport::messageOf([&] { in.readObjectPointer(named); }), "Indexed object pointer NULL");
    EXPECT_EQ(named, nullptr);
}

TEST_F(StorageState, AQaciEntryMustReferBackToADevice) {
    std::string bytes = withQaciController();
    std::unique_ptr<StorageTestComponent> back(restored(bytes));
    ASSERT_EQ(back->QaciDevices().size(), 1u);
    // The restored entry must be the very object in the new component's device list, compared by
    // address, because the list does not own what it points to.
    EXPECT_EQ(back->QaciDevices()[0], back->FindDevice("qaci0"));
    // The same slot holding a new object, or nothing, is refused.
    const std::size_t entry = bytes.size() - afterQaciList - 5;
    // Both replacements are five bytes long like the reference they overwrite, so the rest of the
    // file keeps its place and the refusal can come from the entry alone: first a tag for a new
    // object numbered 9, then a null entry.
    for (const std::string& replacement : {std::string(1, '\x03') + u32(9), std::string(1, '\0') + u32(0)}) {
        std::string damaged = bytes;
        damaged.replace(entry, 5, replacement);
        StorageTestComponent* component = nullptr;
        EXPECT_THROW(component = restored(damaged), std::runtime_error);
        delete component;
    }
}

// Every storage class built so far, with its class-name literal.
struct IdentityCase {
    // The name under which state files refer to the class. Changing it would make older files
    // unreadable for that class.
    const char* literal;
    // Makes one object on the heap, which the test takes over.
    Persistent* (*make)();
};

// A state file stores a class name and the reader makes the object from it, so the literal, the
// registered factory and the object's own answer must agree for each class.
TEST(StorageClassIdentity, NameRegistrationCloneAndAssign) {
    const IdentityCase cases[] = {
        {"StorageTestComponent", [] { return static_cast<Persistent*>(new StorageTestComponent()); }},
        {"USBDisk", [] { return static_cast<Persistent*>(new USBDisk()); }},
        {"USBFloppy", [] { return static_cast<Persistent*>(new USBFloppy()); }},
        {"UsbTape", [] { return static_cast<Persistent*>(new UsbTape()); }},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.literal);
        std::unique_ptr<Persistent> object(c.make());
        EXPECT_STREQ(object->GetClassName(), c.literal);
        // The lookup uses the literal and not the object's own answer, so a class registered under
        // another name is caught.
        PersistentFactory factory = findPersistentClass(c.literal);
        ASSERT_NE(factory, nullptr);
        std::unique_ptr<Persistent> fromRegistry(factory());
        // Applied to the dereferenced objects, typeid gives the dynamic type, so a factory that
        // makes a base class fails here.
        EXPECT_EQ(typeid(*fromRegistry), typeid(*object));
        std::unique_ptr<Persistent> clone(object->Clone());
        // A class that inherits Clone without overriding it would return its base's type, losing
        // the derived part in a copied device list.
        EXPECT_EQ(typeid(*clone), typeid(*object));
        EXPECT_NE(clone.get(), object.get());
    }
}

TEST(StorageClassIdentity, AssignCopiesOnlyFromTheSameClass) {
    StorageTestComponent source;
    source.SetName("source");
    currentTestComponent = &source;
    source.AddDevice(new ProbeDisk("disk"));
    currentTestComponent = nullptr;
    StorageTestComponent target;
    target.SetName("target");
    // The argument is an object of another class with the name "source". The target keeps its own
    // name, so a mismatch is ignored without an exception.
    target.Assign(SearchDevice("source"));
    EXPECT_EQ(target.GetName(), "target");
    // Assigning an object to itself must leave it whole: an implementation that first drops its
    // devices would lose them here.
    target.Assign(target);
    EXPECT_EQ(target.GetName(), "target");
    target.Assign(source);
    EXPECT_EQ(target.GetName(), "source");
    ASSERT_NE(target.FindDevice("disk0"), nullptr);
    // The devices are copied and not shared. Each component deletes its own, so a shared pointer
    // would be deleted twice.
    EXPECT_NE(target.FindDevice("disk0"), source.FindDevice("disk0"));
}

// The result document's children for each pass, by name and the properties the passes read.
XmlObject deviceElement(const std::string& name, const std::string& className,
                        const std::vector<std::pair<std::string, std::string>>& properties,
                        const std::vector<std::string>& structures = {}) {
    // Builds an element like the ones an identification leaves: name and class as attributes,
    // values as "property" children and parts as "structure" children, because the clean-up passes
    // read their values from these places.
    XmlObject element;
    element.setName("device");
    element.setStringAttribute("name", name);
    element.setStringAttribute("class", className);
    for (const auto& [key, value] : properties) {
        XmlObject property;
        property.setName("property");
        property.setStringAttribute("name", key);
        property.setStringAttribute("value", value);
        element.addChild(property);
    }
    for (const std::string& structure : structures) {
        XmlObject child;
        child.setName("structure");
        child.setStringAttribute("name", structure);
        element.addChild(child);
    }
    return element;
}

std::string shape(const XmlObject& idResult) {
    // Reduces a document to one comparable line: an element "a" with the structures fanElement1
    // and otherElement becomes "a(fanElement1 otherElement )", with a space after each part.
    // Properties are left out, as the passes under test remove elements and structures.
    std::string out;
    for (const XmlObject& child : idResult.getChildren()) {
        out += child.getAttribute("name") + "(";
        for (const XmlObject& part : child.getChildren())
            if (part.getName() == "structure") out += part.getAttribute("name") + " ";
        out += ")";
    }
    return out;
}

struct CleanupCase {
    const char* what;
    std::vector<XmlObject> children;
    std::string after;
};

// The shape of the result document that holds the case's children after the pass.
std::string afterPass(const CleanupCase& c, void (StorageTestComponent::*pass)(XmlObject&)) {
    // The children are placed in the order of the case, which matters: the passes compare an
    // element with those after it.
    XmlObject idResult;
    idResult.setName("idResult");
    for (const XmlObject& child : c.children) idResult.addChild(child);
    StorageTestComponent component;
    (component.*pass)(idResult);
    return shape(idResult);
}

// Two enclosures are taken for the same one when product and SerialNumber agree. The later one
// then loses its temperature and power elements, and its fans too when the PCA serials agree.
// Parts of other kinds stay in each case.
TEST(StorageCleanup, EnclosureElementsSeenTwice) {
    const std::vector<std::string> parts = {"fanElement1", "TempElement", "powerElement2", "otherElement"};
    auto enclosure = [&](const std::string& name, const std::string& product, const std::string& serial,
                         const std::string& pca) {
        // The order of the parts is that of the expected strings below, since shape lists what
        // remains in document order.
        return deviceElement(name, "QaciBackplane", {{"product", product}, {"SerialNumber", serial}, {"PCASerialNumber", pca}},
                             parts);
    };
    const std::string all = "fanElement1 TempElement powerElement2 otherElement ";
    const CleanupCase cases[] = {
        {"different PCA serial: the second keeps its fans",
         {enclosure("a", "P", "S", "1"), enclosure("b", "P", "S", "2")},
         "a(" + all + ")b(fanElement1 otherElement )"},
        {"equal PCA serial: the second loses all three kinds",
         {enclosure("a", "P", "S", "1"), enclosure("b", "P", "S", "1")},
         "a(" + all + ")b(otherElement )"},
        {"every later partner, not only the first",
         {enclosure("a", "P", "S", "1"), enclosure("b", "P", "S", "1"), enclosure("c", "P", "S", "3")},
         "a(" + all + ")b(otherElement )c(fanElement1 otherElement )"},
        {"another serial number is another enclosure",
         {enclosure("a", "P", "S", "1"), enclosure("b", "P", "T", "1")}, "a(" + all + ")b(" + all + ")"},
        {"a first element without PCA serial is skipped",
         {enclosure("a", "P", "S", ""), enclosure("b", "P", "S", "")}, "a(" + all + ")b(" + all + ")"},
    };
    // The case's text goes into the message, as the loop would otherwise not say which of them
    // failed.
    for (const CleanupCase& c : cases) EXPECT_EQ(afterPass(c, &StorageTestComponent::RemoveDuplicateEnclosureElements), c.after) << c.what;
}

// The class word "ScsiController" marks the element that gives way when another stands at the same
// bus and device. The comparison respects case, so "scsiController" is not marked.
TEST(StorageCleanup, ControllersSeenTwice) {
    auto at = [](const std::string& name, const std::string& className, const std::string& bus, const std::string& dev) {
        return deviceElement(name, className, {{"bus", bus}, {"device", dev}});
    };
    // In the third case a meets b first and neither is marked, so a looks no further; c still goes
    // because b in turn meets it. In the fourth both marked elements leave, as c still stands at
    // their place. Empty bus values do not count as equal, so elements without an address are
    // kept.
    const CleanupCase cases[] = {
        {"the first one marked goes", {at("a", "ScsiController", "7", "0"), at("b", "sasController", "7", "0")}, "b()"},
        {"the later one marked goes", {at("a", "sasController", "7", "0"), at("b", "ScsiController", "7", "0")}, "a()"},
        {"only the first partner is looked at",
         {at("a", "sasController", "7", "0"), at("b", "sataController", "7", "0"), at("c", "ScsiController", "7", "0")},
         "a()b()"},
        {"after removing X the walk goes on with the element after it",
         {at("a", "ScsiController", "1", "0"), at("b", "ScsiController", "1", "0"), at("c", "x", "1", "0")}, "c()"},
        {"the PCI controllers' own class words stay",
         {at("a", "scsiController", "7", "0"), at("b", "sasController", "7", "0")}, "a()b()"},
        {"other bus", {at("a", "ScsiController", "7", "0"), at("b", "x", "8", "0")}, "a()b()"},
        {"no bus", {at("a", "ScsiController", "", ""), at("b", "x", "", "")}, "a()b()"},
    };
    for (const CleanupCase& c : cases) EXPECT_EQ(afterPass(c, &StorageTestComponent::RemoveDuplicateControllers), c.after) << c.what;
}

TEST(StorageGuardedSteps, AFailingStepIsLoggedAndTheNextOneRuns) {
    // Filled by the steps as they begin, so it shows the order and also that a step which failed
    // had really started.
    std::vector<int> ran;
    std::string log = testsupport::debugOutputOf([&] {
        runGuardedSteps({
            {"Caught error while running ScsiController::IdentifyAllPci()\n",
             [&] {
                 ran.push_back(1);
                 // The three failures are of unrelated types, a standard exception, the library's
                 // own ZunError below and a plain int. A handler that named particular types would
                 // let one of them end the discovery.
                 throw std::runtime_error("no summary");
             }},
            {"Caught error while running ScsiIdentify::IdentifyAll()\n",
             [&] {
                 ran.push_back(2);
                 throw ZunError("Port failed", "", "");
             }},
            {"Caught error while running ScsiIdentify::IdentifyUSB()\n",
             [&] {
                 ran.push_back(3);
                 throw 42;
             }},
            {"Caught error while running ScsiController::DoDeviceCatalog()\n", [&] { ran.push_back(4); }},
        });
    });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    // The log holds the failure lines exactly as given, without the text of the exceptions, and
    // nothing for the fourth step, which succeeded.
    EXPECT_EQ(log,
              "Caught error while running ScsiController::IdentifyAllPci()\n"
              "Caught error while running ScsiIdentify::IdentifyAll()\n"
              "Caught error while running ScsiIdentify::IdentifyUSB()\n");
}

// These two have the form of the library's entry point and return string literals, so nobody has
// to free the text.
const char* goodSummary() { return "<pciSummary><structure name=\"pciDevice\"/></pciSummary>"; }
// Breaks off inside a tag, so building the XmlObject fails before the global summary is touched.
const char* damagedSummary() { return "<pciSummary><structure"; }

// ID builds the summary as a local and moves it into the global when that has worked, so each kind
// of failure must leave the previous one in place.
TEST_F(StorageState, AFailedSummaryFetchKeepsThePreviousSummary) {
    platform::registerStandInModule("storage-good-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&goodSummary)}});
    platform::registerStandInModule("storage-damaged-summary.dll",
                                    {{"GetPCISummary", reinterpret_cast<void*>(&damagedSummary)}});
    StorageTestComponent component;
    vm::detail::resetHardwareSummaryLibraryForTests("storage-good-summary.dll");
    // This first, successful fetch provides the summary that the failures below must not replace.
    component.ID();
    const std::string good = XmlObject(std::string(goodSummary())).toString();
    EXPECT_EQ(g_pciSummary.toString(), good);
    // The first name is registered and delivers damaged text; the second was never registered,
    // which is the case of a missing library.
    for (const char* library : {"storage-damaged-summary.dll", "storage-no-such-summary.dll"}) {
        vm::detail::resetHardwareSummaryLibraryForTests(library);
        EXPECT_NO_THROW(component.ID()) << library;
        EXPECT_EQ(g_pciSummary.toString(), good) << library;
    }
}

TEST_F(StorageState, EveryIdentificationLeavesAnEmptyDiskDiagnosisResult) {
    const std::string ddResult = platform::joinPath(GetWriteDirectory(), "ddResult.xml");
    // The old content would show up if ID left the file alone. The stream is a temporary, so the
    // file is closed again at the end of this statement, before ID writes it.
    std::ofstream(ddResult, std::ios::trunc) << "<DiskDiagnosisResult><disk name=\"old\"/></DiskDiagnosisResult>";
    StorageTestComponent component;
    // The second round finds "stale", which is no XML, and so shows that the file is written on
    // each identification and not just when the process starts.
    for (int round = 0; round < 2; ++round) {
        XmlObject idResult(component.ID());
        EXPECT_EQ(idResult.getName(), "idResult");
        XmlObject written;
        ASSERT_TRUE(written.loadFromFile(ddResult));
        EXPECT_EQ(written.getName(), "DiskDiagnosisResult");
        EXPECT_EQ(written.childCount(), 0u);
        EXPECT_TRUE(written.getText().empty());
        std::ofstream(ddResult, std::ios::trunc) << "stale";
    }
}

// What the component's own steps log when none of them is skipped. The cases append the lines of
// skipped steps in the order in which ID reaches them.
const char* const defaultIdLog =
    "**** DISCOVERING STORAGE CONTROLLERS ***\n";

struct IdLogCase {
    const char* what;
    const char* config;
    // Set inside the case's process, so it does not reach the cases that follow.
    const char* environment;  // a run-environment variable to set, or null
    std::string log;
};

// The lines of the component's own steps, without those the steps themselves write.
std::string stepLines(const std::string& log) {
    std::istringstream lines(log);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("StorageTestComponent::", 0) == 0 || line.rfind("**** ", 0) == 0) kept += line + "\n";
    return kept;
}

// The expected text gives the order as well as the choice of steps. A skipped step shows itself by
// its line; IdentifyMountedDisks returning early because of the mode logs nothing, which is why
// the result document is looked at too.
TEST(StorageIdentification, StepOrderAndSkippedStepsBySwitchAndEnvironment) {
    const std::string controllers =
        "**** DISCOVERING STORAGE CONTROLLERS ***\n";
    const IdLogCase cases[] = {
        {"no diagconfig.xml", nullptr, nullptr,
         std::string(defaultIdLog) + "StorageTestComponent::ID(): skipped FibreChannel Discovery!\n"},
        {"manufacturing mode", "<diagConfig><factory/></diagConfig>", nullptr,
         std::string(defaultIdLog) + "StorageTestComponent::ID(): skipped FibreChannel Discovery!\n"},
        {"the Emberlin environment", "<diagConfig/>", "EMBERLIN",
         std::string(defaultIdLog) + "StorageTestComponent::ID(): skipped FibreChannel Discovery!\n"},
        {"the diagnostics CD", "<diagConfig/>", "OSTREL_CD",
         std::string(defaultIdLog) + "StorageTestComponent::ID(): skipped FibreChannel Discovery!\n"},
        {"another storage component loads", "<diagConfig><tc name=\"libstorage.so\" load=\"1\"/></diagConfig>", nullptr,
         controllers + "StorageTestComponent::ID(): skipped PendrixBackplanes Discovery!\n"},
        {"mounted disks switched off in manufacturing mode",
         "<diagConfig><factory/><tc name=\"libdiskbench.so\"><disabledSubsystem>MountedDisks</disabledSubsystem></tc>"
         "</diagConfig>",
         nullptr,
         std::string(defaultIdLog) + "StorageTestComponent::ID(): skipped FibreChannel Discovery!\n"
                                     "StorageTestComponent::ID(): skipped MountedDisks Discovery!\n"},
    };
    for (const IdLogCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument tells the case without any configuration file apart from one whose
        // configuration is an empty text.
        storagetest::inFreshProcess(
            c.config ? c.config : "",
            [&](const std::string&) {
                if (c.environment) platform::setEnvironmentVariable(c.environment, "1");
                StorageTestComponent component;
                std::string result;
                std::string log = testsupport::debugOutputOf([&] { result = component.ID(); });
                EXPECT_EQ(stepLines(log), c.log);
                EXPECT_EQ(XmlObject(result).getName(), "idResult");
                // The logical-disk step runs outside manufacturing mode, Emberlin and the CD, unless switched off.
                bool runs = !c.environment && c.log.find("MountedDisks") == std::string::npos &&
                            (!c.config || std::string(c.config).find("<factory/>") == std::string::npos);
                // The step leaves its trace in the document, so its presence is compared with what
                // the mode and the switch allow. For manufacturing mode this must be false even
                // though the log has no line about it.
                EXPECT_EQ(result.find("name=\"logicalDisks\"") != std::string::npos, runs);
            },
            c.config != nullptr);
    }
}

// A catalog component that builds the rows it is given, through the command path the host uses.
class CatalogProbe : public StorageTestComponent {
public:
    // The member is filled from the parameter of the same name, which hides it here.
    explicit CatalogProbe(std::vector<CatalogRow> rows) : rows(std::move(rows)) {}
    // Replaces the fixed table of the storage library by the rows of the test and leaves the
    // building itself as it is.
    std::string Catalog() override { return buildCatalog(rows); }
    std::vector<CatalogRow> rows;
};

// Hands out a new device on each call, so two rows that share this function do not share an
// object.
Device* probePrototype() {
    auto* device = new ProbeDisk("scsiDisk");
    device->SetCaption("SCSI Hard Drive");
    return device;
}

TEST(StorageCatalog, RowsInOrderWithTheirLinesNamesUnnumberedDevicesKept) {
    storagetest::inFreshProcess(
        "<diagConfig><tc name=\"libdiskbench.so\"><disabledSubsystem>MountedDisks</disabledSubsystem></tc></diagConfig>",
        [](const std::string&) {
            // The four rows are: one that is built, one without a function to make its device,
            // which is logged as skipped, one whose subsystem is switched off, which leaves no
            // line, and one without a caption, whose line has no dash. Two elements therefore
            // remain.
            CatalogProbe component({
                {"scsiDisk", "SCSI Hard Drive", WaitingStep::CatalogScsiDisk, &probePrototype, nullptr},
                {"scsiDisk", "SATA Hard Disk", WaitingStep::CatalogScsiDisk, nullptr, nullptr},
                {"scsiDisk", "SAS Hard Drive", WaitingStep::CatalogScsiDisk, &probePrototype, "MountedDisks"},
                {"picBackplane", nullptr, WaitingStep::CatalogScsiDisk, &probePrototype, "SCSI_DiskDrives"},
            });
            component.SetCallback(&ignoreCallback);
            currentTestComponent = &component;
            // A real device of the same stem is present beforehand, so a prototype that joined the
            // device list would be noticed by its number or by the list's size.
            component.AddDevice(new ProbeDisk("scsiDisk"));
            ASSERT_NE(component.FindDevice("scsiDisk0"), nullptr);
            std::string result;
            // Goes through the command a host sends and not straight to Catalog, so the dispatch
            // is covered as well.
            std::string log = testsupport::debugOutputOf([&] { result = component.ExecuteXMLCommand("<catalog/>"); });
            EXPECT_EQ(log,
                      "Catalog of scsiDisk-SCSI Hard Drive\n"
                      "StorageTestComponent::Catalog(): skipped ScsiDisk\n"
                      "Catalog of picBackplane\n");
            XmlObject catalog(result);
            EXPECT_EQ(catalog.getName(), "catResult");
            ASSERT_EQ(catalog.childCount(), 2u) << result;
            for (const XmlObject& child : catalog.getChildren()) {
                // The name comes from the prototype and not from the row: the fourth row is called
                // picBackplane. It has no number because the prototype is never added as a device.
                EXPECT_EQ(child.getAttribute("name"), "scsiDisk");
                EXPECT_EQ(child.getAttribute("caption"), "SCSI Hard Drive");
                EXPECT_EQ(child.getAttribute("catalogOnly"), "1");
            }
            // The prototypes are gone after the catalog, and the device that was there before is
            // untouched.
            EXPECT_EQ(component.DeviceList().size(), 1u);
            EXPECT_NE(component.FindDevice("scsiDisk0"), nullptr);
            // The component is a local, so the global pointer must not outlive it.
            currentTestComponent = nullptr;
        });
}

TEST(StorageCatalog, TheStorageRowsWaitForTheirClassesAndTheIdeDiskIsListed) {
    // Every row has its class.
    const std::string waiting;
    struct CatalogCase {
        const char* config;
        bool picBackplane;  // its row is not switched off
    };
    const CatalogCase cases[] = {
        {"<diagConfig/>", true},
        {"<diagConfig><tc name=\"libstorage.so\" load=\"1\"/></diagConfig>", false},
    };
    for (const CatalogCase& c : cases) {
        SCOPED_TRACE(c.config);
        storagetest::inFreshProcess(c.config, [&](const std::string&) {
            StorageTestComponent component;
            std::string result;
            std::string log = testsupport::debugOutputOf([&] { result = component.Catalog(); });
            // The rows that wait, and the built ones in table order.
            std::string skipped, built;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);) {
                // Sorts the log into rows that were skipped and rows that were built; other lines
                // are dropped, since a prototype may write some of its own.
                if (line.rfind("StorageTestComponent::Catalog(): skipped", 0) == 0) skipped += line + "\n";
                if (line.rfind("Catalog of ", 0) == 0) built += line + "\n";
            }
            // No row may be waiting, so a single skipped one fails here and is shown by name.
            EXPECT_EQ(skipped, waiting);
            EXPECT_EQ(built,
                      "Catalog of FibreChannel\nCatalog of QACI\nCatalog of qaciBackPlane\nCatalog of scsiDisk-SCSI Hard Drive\n"
                      "Catalog of scsiDisk-SATA Hard Disk\n"
                      "Catalog of scsiDisk-SAS Hard Drive\nCatalog of scsiTape\nCatalog of sasTape\nCatalog of backPlane\nCatalog of logicalVolume\n"
                      "Catalog of cdrom\nCatalog of usbCdrom\nCatalog of ideDisk\n"
                      "Catalog of Diskette-Diskette Drive\nCatalog of Diskette-IDE Zip Drive\nCatalog of usbFloppy\n"
                      "Catalog of usbTape\nCatalog of rdxTape\n" +
                          std::string(c.picBackplane ? "Catalog of picBackplane\n" : ""));
            XmlObject catalog(result);
            EXPECT_EQ(catalog.getName(), "catResult");
            std::vector<std::string> names;
            for (const XmlObject* device : catalog.findChildren("device")) names.push_back(device->getAttribute("name"));
            // The names follow the prototypes and so differ from the log in places: the row
            // "scsiDisk-SATA Hard Disk" gives the element sataDisk, and "Diskette-IDE Zip Drive"
            // gives IdeZipDrive.
            std::vector<std::string> expected = {"FibreChannel", "QACI", "qaciBackPlane", "scsiDisk", "sataDisk", "sasDisk", "scsiTape", "sasTape",
                                                 "backPlane", "logicalVolume", "cdrom", "usbCdrom", "ideDisk", "Diskette", "IdeZipDrive",
                                                 "usbFloppy", "usbTape", "rdxTape"};
            // The optional row comes last, so the positions used below hold in both cases.
            if (c.picBackplane) expected.push_back("picBackplane");
            EXPECT_EQ(names, expected);
            EXPECT_EQ(catalog.getChildren()[0].getAttribute("caption"), "Fibre Channel Controller");
            // The USB prototypes: the diskette drive with its six media tests, the tape under its catalog caption.
            const auto devices = catalog.findChildren("device");
            // Stops the case when the count is wrong, because the lines below index into the list.
            ASSERT_EQ(devices.size(), c.picBackplane ? 19u : 18u);
            // The tape prototypes: no adapter, no number; each carries the eject test and nothing else.
            for (std::size_t i : {6u, 7u}) {
                EXPECT_EQ(devices[i]->getAttribute("caption"), "Tape Drive 0, Controller Slot 0");
                std::vector<std::string> tests;
                for (const XmlObject* test : devices[i]->findChildren("test")) tests.push_back(test->getAttribute("name"));
                EXPECT_EQ(tests, std::vector<std::string>{"scsiEjectTapeTest"});
            }
            // The backplane's prototype: its caption and nothing read.
            EXPECT_EQ(devices[2]->getAttribute("class"), "QaciBackplane");
            EXPECT_TRUE(devices[2]->findChildren("property").empty());
            // The SCSI backplane's prototype: its caption, no tests.
            EXPECT_EQ(devices[8]->getAttribute("class"), "Backplane");
            EXPECT_EQ(devices[8]->getAttribute("caption"), "SCSI Backplane Processor");
            EXPECT_TRUE(devices[8]->findChildren("test").empty());
            EXPECT_EQ(devices[9]->getAttribute("class"), "logicalVolume");
            EXPECT_EQ(devices[10]->getAttribute("caption"), "Optical Drive");
            const XmlObject& floppy = *devices[15];
            EXPECT_EQ(floppy.getAttribute("class"), "Diskette");
            EXPECT_EQ(floppy.getAttribute("caption"), "USB Diskette 0");
            EXPECT_EQ(getPropertyValue(floppy, "capacity"), "1.44 Mbytes");
            std::size_t mediaTests = 0;
            // The comparison is evaluated first and adds 1 for each test that requires a medium
            // and 0 for the others.
            for (const XmlObject* test : floppy.findChildren("test")) mediaTests += test->getAttribute("requiresMedia") == "1";
            EXPECT_EQ(mediaTests, 6u);
            EXPECT_EQ(devices[16]->getAttribute("class"), "usbTape");
            EXPECT_EQ(devices[16]->getAttribute("caption"), "USB Tape Drive");
            const auto usbTests = devices[16]->findChildren("test");
            ASSERT_EQ(usbTests.size(), 1u);
            EXPECT_EQ(usbTests[0]->getAttribute("name"), "scsiEjectTapeTest");
            EXPECT_EQ(devices[17]->getAttribute("name"), "rdxTape");
            EXPECT_EQ(devices[17]->getAttribute("caption"), "RDX Tape Drive");
        });
    }
}

}  // namespace

namespace {

// The default machine's storage identified by a component that is the current one while it lives.
struct IdentifiedDefaultMachine {
    // The members are made in this order and destroyed in reverse, so the component goes while the
    // machine it identified still stands.
    storagetest::BuiltDefaultMachine machine;
    // A member only so that its initializer runs at this point, after the machine is built and
    // before the component exists. The comma expression makes both settings and then yields true.
    bool set = (platform::setEnvironmentVariable("OSTRELUTILSDIR", OSTREL_BIN_DIR),
                vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll"), true);
    StorageTestComponent component;
    // Read before the constructor's body replaces the global, so it holds the component that was
    // current until then.
    TestComponent* previous = currentTestComponent;

    IdentifiedDefaultMachine() {
        currentTestComponent = &component;
        component.SetCallback(ignoreCallback);
        component.ID();
    }
    // Runs before the members are destroyed, so the global does not point at a component that is
    // being taken down.
    ~IdentifiedDefaultMachine() { currentTestComponent = previous; }
};

}  // namespace

// The USB component's file write-compare and tester tests hold the drive keys; a run on the key's disk
// held the disk's unit alone, so a butterfly run (or a write) on the key went on beside a job copying to
// it or switching it off its port. The key's disk holds the keys' unit too; another disk does not.
TEST(StorageDeviceUnits, AUsbDriveKeysDiskHoldsTheKeysUnitTheUsbTestsHold) {
    storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
        IdentifiedDefaultMachine identified;
        StorageTestComponent& component = identified.component;
        Device* key = component.FindDevice("usbDisk0");
        Device* disk = component.FindDevice("sataDisk0");
        ASSERT_NE(key, nullptr);
        ASSERT_NE(disk, nullptr);
        {
            // Another job's file write-compare copying to the keys.
            DeviceHold other;
            // The other job holds just the unit shared by the keys and not the disk's own, so the
            // refusal below can come from nothing else.
            ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {platform::usbDriveKeysUnit}));
            ::Test* butterfly = key->FindTest("BflyReadTest");
            ASSERT_NE(butterfly, nullptr);
            ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(*butterfly));
        }
        // The hold above ended with its block. The two units have a fixed order: the disk's own
        // with the prefix "disk ", then the one appended for USB disks.
        const std::vector<std::string> keyUnits = component.DeviceUnits(key);
        ASSERT_EQ(keyUnits.size(), 2u);
        EXPECT_EQ(keyUnits[0].rfind("disk ", 0), 0u) << keyUnits[0];
        EXPECT_EQ(keyUnits[1], platform::usbDriveKeysUnit);
        const std::vector<std::string> diskUnits = component.DeviceUnits(disk);
        // A single unit: were the keys' unit given to this disk too, a run on it would block the
        // USB tests for no reason.
        ASSERT_EQ(diskUnits.size(), 1u);
        EXPECT_EQ(diskUnits[0].rfind("disk ", 0), 0u) << diskUnits[0];
        {
            // A run on the key's disk: the USB tests' hold is refused beside it.
            DeviceHold run;
            ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(run, keyUnits));
            DeviceHold usb;
            long holder = 0;
            std::string problem;
            // The same conflict from the other side: with the run on the key holding both units, a
            // request for the keys' unit alone has to fail.
            EXPECT_FALSE(usb.Take({platform::usbDriveKeysUnit}, holder, problem)) << problem;
        }
    });
}

// A host killed while a save-write-read-compare-restore step's pattern lay over a disk's blocks left
// their data kept in the write directory. The next identification puts it back, unless a live run holds
// the disk (the pattern is then that run's own) or the system holds it now (no run may write it), rather
// than leave the pattern over the user's data until the disk's next such run.
TEST(StorageIdentification, PutsBackTheBlocksAKilledRunLeftItsPatternOverUnlessARunOrTheSystemHoldsTheDisk) {
    // The third case has no run holding the disk and still expects the pattern to stay: sasDisk6
    // is the disk the system has in use.
    const struct {
        const char* disk;
        bool heldByRun;
        bool putBack;
    } cases[] = {{"sasDisk7", false, true}, {"sasDisk7", true, false}, {"sasDisk6", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disk) + (c.heldByRun ? " held by a run" : ""));
        storagetest::inFreshProcess("<diagConfig/>", [&](const std::string&) {
            IdentifiedDefaultMachine identified;
            StorageTestComponent& component = identified.component;
            constexpr uint16_t count = 8;
            constexpr uint64_t first = 100;
            auto access = [&](int32_t mode, std::vector<uint8_t>& buffer) {
                // Looked up on each call, because the identification in the middle of the test
                // deletes the devices and makes new ones.
                Device* disk = component.FindDevice(c.disk);
                ASSERT_NE(disk, nullptr);
                auto* blocks = dynamic_cast<BlockDevice*>(disk);
                ASSERT_NE(blocks, nullptr);
                uint64_t block = first;
                uint16_t moved = count;
                blocks->AccessDevice(mode, block, moved, buffer.data());
            };
            // Eight blocks of 512 bytes, 4096 in each buffer. In the calls below mode 0 reads from
            // the disk and mode 1 writes to it.
            std::vector<uint8_t> data(count * 512), pattern(count * 512, 0xA5), found(count * 512);
            ASSERT_NO_FATAL_FAILURE(access(0, data));
            // If the disk already held the pattern, the comparison at the end could not tell the
            // two outcomes apart.
            ASSERT_NE(data, pattern);
            ASSERT_NO_FATAL_FAILURE(access(1, pattern));
            // The path is worked out while the pattern lies on the disk and kept as a string, so
            // it remains usable after the devices are replaced.
            const std::string kept = accessengine::keptStepFile(component.FindDevice(c.disk));
            // Leaves what a killed run would leave: the first block, the count, the data saved
            // from the disk and the pattern that was written over it.
            ASSERT_TRUE(keepState(kept, accessengine::keptStep(first, count, data.size(), data.data(), pattern.data())));
            {
                // Holds nothing unless the case asks for it, and lives until the identification
                // below has finished.
                DeviceHold run;
                if (c.heldByRun) {
                    ASSERT_NO_FATAL_FAILURE(
                        heldelsewhere::holdUnits(run, component.DeviceUnits(component.FindDevice(c.disk))));
                }
                component.ID();
            }
            ASSERT_NO_FATAL_FAILURE(access(0, found));
            EXPECT_EQ(found, c.putBack ? data : pattern);
            // The file goes once its blocks are back on the disk. Where they were not put back it
            // must stay, as it is the one copy of the data this test saved.
            EXPECT_EQ(platform::fileExists(kept), !c.putBack);
        });
    }
}

// A host killed in an ATA self test on a drive whose own SMART setting was off left SMART enabled, with
// the run's note in the write directory. The drive's next identification disables it again before it
// reads the drive (so the drive's page and tests are of SMART off), unless a live run holds the drive;
// a note an earlier build kept under the address without separators is the drive's too.
TEST(StorageIdentification, DisablesTheSmartAKilledSelfTestLeftEnabledUnlessARunHoldsTheDrive) {
    const struct {
        const char* disk;
        // Selects the command form used below to read the drive's identify data.
        bool sata;  // behind the SAS controller, reached through the SATA forms
        bool former;
        bool heldByRun;
        // Its presence in the list of tests shows whether the drive was read with SMART on or off.
        const char* smartTest;  // offered only while SMART is on
    } cases[] = {{"sataDisk0", false, false, false, "ideSMARTEnabled"},
                 {"sataDisk1", true, false, false, "ideEOST"},
                 {"sataDisk0", false, true, false, "ideSMARTEnabled"},
                 {"sataDisk0", false, false, true, "ideSMARTEnabled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disk) + (c.former ? " under the former name" : "") +
                     (c.heldByRun ? " held by a run" : ""));
        storagetest::inFreshProcess("<diagConfig/>", [&](const std::string&) {
            IdentifiedDefaultMachine identified;
            StorageTestComponent& component = identified.component;
            auto smartOn = [&] {
                Device* disk = component.FindDevice(c.disk);
                std::vector<uint8_t> identify(512, 0);
                // A missing drive counts as off; the check before the second identification makes
                // sure that the drive was there and on to begin with.
                if (!disk) return false;
                SelfTest ide("", disk, "", "");
                SataSelfTest sata("", disk, "", "");
                EXPECT_TRUE(c.sata ? sata.IdentifyBuffer(identify.data()) : ide.IdentifyBuffer(identify.data()));
                // The identify data is 256 words of 16 bits. Byte 170 is the low half of word 85,
                // whose bit 0 tells in the ATA standard whether SMART is enabled.
                return (identify[170] & 1) != 0;
            };
            Device* disk = component.FindDevice(c.disk);
            ASSERT_NE(disk, nullptr);
            // Starts from SMART enabled, the state a killed self test leaves, so that a change by
            // the identification can be seen.
            ASSERT_TRUE(smartOn());
            const std::vector<std::string> before = storagetest::testNames(*disk);
            ASSERT_NE(std::find(before.begin(), before.end(), c.smartTest), before.end());
            const std::string kept = c.former ? selftest::formerKeptSmartFile(disk) : selftest::keptSmartFile(disk);
            // An empty path would mean that the drive has no name to keep a note under, and the
            // rest of the case would prove nothing.
            ASSERT_FALSE(kept.empty());
            // The note says that SMART was disabled before the self test enabled it, which is the
            // state to return to.
            ASSERT_TRUE(keepState(kept, "SMART disabled"));
            {
                DeviceHold run;
                if (c.heldByRun) {
                    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(run, component.DeviceUnits(disk)));
                }
                component.ID();
            }
            // The earlier pointer is dead: ID has deleted that device and found the drive again.
            disk = component.FindDevice(c.disk);
            ASSERT_NE(disk, nullptr);
            // SMART stays on exactly when a run holds the drive, since that run still needs it;
            // the note and the offered test follow the same rule below.
            EXPECT_EQ(smartOn(), c.heldByRun);
            EXPECT_EQ(platform::fileExists(kept), c.heldByRun);
            const std::vector<std::string> offered = storagetest::testNames(*disk);
            // Shows the order inside the identification: SMART has to be off before the drive is
            // read, or the test would still be offered for a drive that can no longer run it.
            EXPECT_EQ(std::find(offered.begin(), offered.end(), c.smartTest) != offered.end(), c.heldByRun);
        });
    }
}
