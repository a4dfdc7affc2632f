/*
 * Runs adapter diagnostics and reads firmware versions through a vendor library that is opened at
 * run time and bound by ordinal. RunDiagnostics turns the interface name into a handle, enters
 * diagnostic mode, suspends or resumes the driver as the test id requires, runs one test and turns
 * a bad status into a ZunError; DiagnosticSession undoes the mode and the suspension on the way
 * out. RunDiagnostics does not initialize the library itself, so Initialize comes before it,
 * whereas AddBmapiInfo opens and closes the library on its own. A file kept per interface records
 * a suspended driver, which lets a later run resume it.
 */
#include "tc/network/vendor/bmapi.h"

#include <cstring>
#include <map>
#include <vector>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/files/fs.h"
#include "platform/network/bmapi_layout.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/test.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/tests/nettestsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"

namespace {

namespace b = platform::bmapi;

// The library's status texts, by code.
const std::pair<std::uint32_t, const char*> statusTexts[] = {
    {0, "BMAPI OK"},
    {1, "Memory allocation failed"},
    {2, "Read configuration failed"},
    {3, "Memory buffer too short"},
    {4, "Invalid handle"},
    {5, "One or more of parameters are invalid"},
    {6, "Platform not supported"},
    {7, "Driver returned data is not correct"},
    {8, "Internal data error"},
    {9, "Initialize COM failed"},
    {10, "Each team must have at least on team member and an standby adapter or two team members"},
    {11, "An invalid physical NIC handle is used"},
    {12, "The team name is empty or has leading space"},
    {13, "All adapters of the same driver class must be either all assigned to teams or all unassigned"},
    {14, "All physical adapters in the team MUST be able to do VLAN tag. Currently, only BMAPI_ALTEON and BMAPI_BRCM5700 can suppoort VLAN"},
    {15, "Intermediate or miniport driver not installed"},
    {16, "Write registry failed"},
    {17, "Reboot machine before add adapter"},
    {18, "Load external help library failed"},
    {19, "Configure system error"},
    {20, "Driver is not loaded"},
    {21, "DeviceIoControl() failed"},
    {22, "Binding is not completed"},
    {23, "Service is installed, users may need to reboot machine"},
    {24, "Service is marked to delete, users may need to reboot machine"},
    {25, "Unable to create service"},
    {26, "Unable to delete service"},
    {27, "RemoveRouteFromNETBIOS() failed"},
    {28, "Failed to communicate with driver"},
    {29, "The other function should be called before this function can be called"},
    {30, "Invalid team ID"},
    {31, "Update configuration failed"},
    {32, "The version of driver is not supported by BMAPI"},
    {33, "No MAC address configured"},
    {34, "No virtual adapter configured for the team"},
    {35, "No write access right"},
    {36, "The NIC is not supported"},
    {37, "Stand by adapter is not supported for the team type"},
    {38, "Failed to lock network configuration in Win2000"},
    {39, "Applications did not call BmapiInitialize()"},
    {40, "Initializeation for event feature failed"},
    {41, "Applications submit duplicate team name when calling BmapiApplyLBFOCfg"},
    {42, "Applications submit  duplicate physical NIC in  team configuration when  calling BmapiApplyLBFOCfg"},
    {43, "Applications submit more  than one virtual adapter  for a team and one or more  virtual adapter doesn't have  a VLAN name when calling  BmapiApplyLBFOCfg"},
    {44, "Applications submit  duplicate VLAN name in a  team when calling  BmapiApplyLBFOCfg"},
    {45, "Applications submit  duplicate VLAN ID in a  team when calling  BmapiApplyLBFOCfg"},
    {46, "Application submit invalid  VLAN ID when calling  BmapiApplyLBFOCfg. Valid  VLAN ID could be from 0 to  4094."},
    {47, "We only support up to  BMAPI_MAXIMUM_MEMBERS_VIR_TEAM - 1  tagged VLANs plus one  optional untagged VLAN"},
    {48, "Too many physical NICs in  a team"},
    {49, "Too many virtual NICs in  a team"},
    {50, "Applications submit  duplicate team ID when  calling BmapiApplyLBFOCfg"},
    {51, "NIC not found"},
    {52, "NIC is not in the team"},
    {53, "Service control manager is  locked"},
    {54, "Unsupported version for  the data structure"},
    {55, "Unsupported IOCTL"},
    {56, "The NIC is not capable of  ASF feature"},
    {57, "The NIC is not configured  for ASF"},
    {58, "EEPROM of the NIC is  corrupted"},
    {59, "Read EEPROM failed"},
    {60, "ASF table in NIC is  corrupted"},
    {61, "Failed to suspend driver  or NIC"},
    {62, "Obsolete"},
    {63, "Failed to gain exclusive  access to a NIC. Try later."},
    {64, "Driver not suspended"},
    {65, "Register test failed"},
    {66, "MII register test failed"},
    {67, "Memory test failed"},
    {68, "Test interrupt failed"},
    {69, "CPU test failed"},
    {70, "Unable to reset RX CPU"},
    {71, "Unable to reset TX CPU"},
    {72, "RX CPU test failed"},
    {73, "TX CPU test failed"},
    {74, "Resume driver failed"},
    {75, "Unable to get service name"},
    {76, "Unable to load intermediate driver"},
    {77, "Unable to set packet filter"},
    {78, "loopback test failed"},
    {79, "Application did not call  BmapiInitDiag() with  successful return"},
    {80, "Write EEPROM failed"},
    {81, "ASF reset failed"},
    {82, "ASF RXCPU event failed"},
    {83, "ASF TXCPU event failed"},
    {84, "ASF poll timer failed"},
    {85, "ASF ATTN loc failed"},
    {86, "ASF heartbeat timer failed"},
    {87, "ASF poll legacy timer failed"},
    {88, "ASF retransmit timer failed"},
    {89, "ASF watchdog timer failed"},
    {90, "ASF timestamp counter is not  counting"},
    {91, "No priviledge to write  EEPROM"},
    {92, "Firmware is not loaded"},
    {93, "No priviledge to read  EEPROM"},
    {94, "No system UUID found"},
    {95, "No ASF tables found"},
    {96, "Unsupported firmware version"},
    {97, "Offset or length must be at  32-bit alignment"},
    {98, "Read register failed"},
    {99, "Write register failed"},
    {100, "No priviledge to read NIC  memory"},
    {101, "Read NIC memory failed"},
    {102, "No priviledge to write NIC  memory"},
    {103, "Write NIC memory failed"},
    {104, "Create lock fialed"},
    {105, "Read PCI configuration"},
    {106, "File open failed"},
    {107, "Map memory failed"},
    {108, "Can not find IP information  for an adapter, could be  driver is not loaded or  no IP bind to the adapter"},
    {109, "NetworkTest init failed  no IP protocol???"},
    {110, "NetworkTest configure test  failed"},
    {111, "Adapter has no valid IP"},
    {112, "Bind to adapter failed"},
    {113, "Invalid destination address"},
    {114, "Send packet failed"},
    {115, "Receive packet failed"},
    {116, "No response received"},
    {117, "Unsupported team type  changed"},
    {118, "Invalis physical NICs for  turbo teaming"},
    {119, "The OS is not supported by  turbo teaming"},
    {120, "No TT can be in BASP team"},
    {121, "The NIC does not support TT"},
    {122, "Configure Turbo Team failed"},
    {123, "Unsupported team type"},
    {124, "The driver does not support  TT"},
    {125, "PHY is off"},
    {126, "No link for loopback test"},
    {127, "The API is now obsolete"},
    {128, "dependent file is not found"},
    {129, "user does not have access right"},
    {130, "failed to connect to service control manager"},
    {131, "the driver is not supported"},
    {200, "the requested feature is not available for the device"},
    {201, "reboot machine is required to recover from the failure"},
    {202, "failed to restart a device"},
    {203, "failed to create a device"},
    {204, "failed to find an installed device. Could be driver is not installed yet"},
    {205, "LED test failed"},
    {211, "number of reserved connections exceeds hardware limitation"},
    {213, "total reserved resources exceed hardware limitation"},
    {215, "unsupported address type"},
    {216, "duplicate address"},
    {217, "probe packet is not supported"},
    {218, "no target IP configured for Probe Packet feature"},
    {219, "no IP configured for physical NIC for Probe Packet feature"},
    {220, "cable diagnostic test failed"},
    {221, "fail to create thread"},
    {222, "a diagnostics is running already"},
    {223, "no pending diagnostics"},
    {224, "fail to stop diagnostics"},
    {227, "ASF mailbox is not found"},
    {228, "invalid ASF mailbox number"},
};

// The table is created on first use, so it does not depend on the order in which static objects
// are built. It holds nothing until InitStatusTexts has run; running that again writes the same
// entries.
std::map<std::uint32_t, std::string>& StatusTable() {
    static std::map<std::uint32_t, std::string> table;
    return table;
}

// The library's functions, bound by ordinal once per process.
struct Imports {
    // True only when the library opened and each listed ordinal was found. When it is false, some
    // of the pointers below may be set and others null, so callers test this flag before calling
    // through them.
    bool bound = false;
    b::VersionFunction version = nullptr;
    b::PlainFunction initialize = nullptr, uninitialize = nullptr;
    b::CountFunction numPhyNic = nullptr;
    b::AllPhyNicFunction allPhyNic = nullptr;
    b::PatternLoopbackFunction patternLoopback = nullptr;
    b::ServiceNameFunction handleByServiceName = nullptr;
    b::HandleFunction initDiag = nullptr, unInitDiag = nullptr, controlRegisters = nullptr, miiRegisters = nullptr,
                      eeprom = nullptr, internalMemory = nullptr, interrupt = nullptr, cpu = nullptr, suspend = nullptr,
                      resume = nullptr, asf = nullptr;
    b::RecordFunction phyNic = nullptr, asfTable = nullptr, firmwareInfo = nullptr, nicInfo = nullptr,
                      perNicInfo = nullptr, fw5706 = nullptr, fw57710 = nullptr;
    b::LoopbackFunction loopback = nullptr;
    b::LedFunction leds = nullptr;
};

// The function type is taken from the field passed in, and nothing checks it against the library.
// An ordinal paired with the wrong field would still bind and then be called with the wrong
// arguments.
template <class F>
bool Bind(platform::LibraryHandle library, unsigned ordinal, F& function) {
    function = reinterpret_cast<F>(platform::librarySymbolByOrdinal(library, ordinal));
    return function != nullptr;
}

const Imports& Library() {
    // A test's process opens the library without having enumerated: the machine stands behind it too.
    vm::installMachineHardware();
    // The binding happens once, and a failure is kept as well: a library that was absent at the
    // first call stays unbound for the rest of the process.
    static const Imports imports = [] {
        Imports i;
        platform::LibraryHandle library = platform::openLibrary(b::libraryName);
        if (!library) return i;
        // The chain stops at the first ordinal that is missing and leaves the later fields null.
        // One missing function therefore makes the whole library count as unavailable, even for
        // callers that would not use it.
        i.bound = Bind(library, b::ordinalVersion, i.version) && Bind(library, b::ordinalInitialize, i.initialize) &&
                  Bind(library, b::ordinalUninitialize, i.uninitialize) && Bind(library, b::ordinalGetNumPhyNic, i.numPhyNic) &&
                  Bind(library, b::ordinalGetAllPhyNic, i.allPhyNic) &&
                  Bind(library, b::ordinalPhyLoopbackPattern, i.patternLoopback) &&
                  Bind(library, b::ordinalGetHandleByServiceName, i.handleByServiceName) &&
                  Bind(library, b::ordinalInitDiag, i.initDiag) && Bind(library, b::ordinalUnInitDiag, i.unInitDiag) &&
                  Bind(library, b::ordinalGetPhyNic, i.phyNic) && Bind(library, b::ordinalGetASFTable, i.asfTable) &&
                  Bind(library, b::ordinalTestControlRegisters, i.controlRegisters) &&
                  Bind(library, b::ordinalTestMIIRegisters, i.miiRegisters) && Bind(library, b::ordinalTestEEPROM, i.eeprom) &&
                  Bind(library, b::ordinalTestInternalMemory, i.internalMemory) &&
                  Bind(library, b::ordinalTestInterrupt, i.interrupt) && Bind(library, b::ordinalTestLoopBack, i.loopback) &&
                  Bind(library, b::ordinalTestCPU, i.cpu) && Bind(library, b::ordinalTestLEDs, i.leds) &&
                  Bind(library, b::ordinalSuspendDriver, i.suspend) && Bind(library, b::ordinalResumeDriver, i.resume) &&
                  Bind(library, b::ordinalGetFirmwareInfo, i.firmwareInfo) && Bind(library, b::ordinalTestASF, i.asf) &&
                  Bind(library, b::ordinalGetBRCMNicInfo, i.nicInfo) && Bind(library, b::ordinalPerNicInfo, i.perNicInfo) &&
                  Bind(library, b::ordinalGet5706FwInfo, i.fw5706) && Bind(library, b::ordinalGet57710FwInfo, i.fw57710);
        if (!i.bound) debugPrint("%s lacks a function the component imports\n", b::libraryName);
        return i;
    }();
    return imports;
}

// For callers that cannot go on without the library. Code that has to tolerate its absence, such
// as Uninitialize and the destructors, uses Library() instead, because this one throws.
const Imports& Bound() {
    const Imports& i = Library();
    if (!i.bound) throw ZunError("Could not initialize BMAPI", std::string(b::libraryName) + " not found", "");
    return i;
}

void LogVersion(const Imports& i) {
    std::uint32_t major = 0, minor = 0, build = 0;
    i.version(&major, &minor, &build);
    debugPrint("BMAPI version %u.%u.%u\n", major, minor, build);
}

// A text of a record: up to its NUL or the end of its field.
std::string RecordText(const std::vector<std::uint8_t>& record, std::uint32_t offset, std::uint32_t size) {
    // The length limit matters because a text that fills its field has no NUL. The limit covers
    // the field only, so offset plus size must lie inside the record.
    const char* at = reinterpret_cast<const char*>(record.data() + offset);
    return std::string(at, strnlen(at, size));
}

// Builds a zeroed request whose first word tells the library which layout the caller expects: the
// record's size for phyNic, a version constant for the others. The size must be at least four
// bytes to hold that word.
std::vector<std::uint8_t> Record(std::uint32_t size, std::uint32_t firstWord) {
    std::vector<std::uint8_t> record(size, 0);
    platform::writeLe32(record.data(), firstWord);
    return record;
}

// The status goes out through the reference and has to be looked at first. After a failed call the
// returned class is just whatever the record holds, normally the zero it was filled with.
std::uint32_t PhyNicChipClass(std::uint32_t handle, std::uint32_t& status) {
    std::vector<std::uint8_t> record = Record(b::phyNicSize, b::phyNicSize);
    status = Bound().phyNic(handle, record.data());
    return platform::readLe32(record.data() + b::phyNicChipClass);
}

std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool BmapiAvailable() { return Library().bound; }

void BMAPI::InitStatusTexts() {
    auto& table = StatusTable();
    for (const auto& entry : statusTexts) table[entry.first] = entry.second;
}

// The codes have gaps, so a lookup can miss after the table is filled: 206, for instance, gives
// "Undefined".
std::string BMAPI::GetStatusText(std::uint32_t code) {
    auto& table = StatusTable();
    auto it = table.find(code);
    return it == table.end() ? "Undefined" : it->second;
}

// Reduces a firmware text to at most three dotted parts. Anything before the first blank is
// dropped, so "5706 v4.6.0" goes on as " v4.6.0", splits into " v4", "6" and "0", and comes back
// as "4.6.0".
std::string BMAPI::FormatFirmwareVersion(const std::string& input) {
    if (input.empty()) return "";
    std::string text = input;
    std::size_t blank = text.find(' ');
    if (blank != std::string::npos) text.erase(0, blank);
    if (Trim(text.substr(0, 4)).find("NCSI") != std::string::npos) text.erase(0, 4);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (parts.size() < 3) {
        at = text.find_first_not_of('.', at);
        if (at == std::string::npos) break;
        std::size_t end = text.find('.', at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end;
    }
    if (parts.empty()) return "";
    // The first part loses its leading characters until no v is left in it, then its outer blanks.
    // The later parts are joined as they are.
    std::string first = parts[0];
    while (!first.empty() && first.find('v') != std::string::npos) first.erase(0, 1);
    std::string result = Trim(first);
    for (std::size_t i = 1; i < parts.size(); ++i) result += "." + parts[i];
    return result;
}

// A failed query is logged and answered with false, unlike IsBmapi57710Class, which throws.
// Callers that get false therefore cannot tell another chip from a failed query.
bool IsBmapi5706Class(std::uint32_t handle) {
    std::uint32_t status = 0;
    std::uint32_t chip = PhyNicChipClass(handle, status);
    if (status != 0) {
        debugPrint("BmapiGetPhyNic() failed! %u\n", status);
        return false;
    }
    return chip == 4 || chip == 101;
}

bool IsBmapi57710Class(std::uint32_t handle) {
    std::uint32_t status = 0;
    std::uint32_t chip = PhyNicChipClass(handle, status);
    if (status != 0) {
        debugPrint("BmapiGetPhyNic() failed! %u\n", status);
        // AddBmapiInfo asks this after IsBmapi5706Class has said no, so a chip query that keeps
        // failing surfaces here as an error instead of selecting a firmware layout by guesswork.
        throw ZunError("Could not get device handle using BMAPI", BMAPI::GetStatusText(status), "");
    }
    return chip == 5;
}

// Looks for the physical adapter whose detail record names the given handle as its related one.
// Returns 0 when found, 1 for an implausible count and 204 when none matches; the physical handle
// is written only in the first case.
int FindBmapiPhysicalNic(std::uint32_t handle, std::uint32_t& physical) {
    const Imports& i = Bound();
    std::uint32_t count = 0;
    std::uint32_t status = i.numPhyNic(&count);
    if (status != 0) {
        debugPrint("BmapiGetNumPhyNic() failed! %u\n", status);
        throw ZunError("Could not get device handle using BMAPI", BMAPI::GetStatusText(status), "");
    }
    // A count no adapter set has is not allocated.
    if (count > 4096) return 1;
    // The product is computed as size_t, so it does not wrap in 32 bits. A count of zero gives an
    // empty buffer, the search loop is skipped and the result is 204.
    std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * b::phyNicListRecordSize, 0);
    status = i.allPhyNic(records.data(), count);
    if (status != 0) {
        debugPrint("BmapiGetAllPhyNic() failed! %u\n", status);
        throw ZunError("Could not get device handle using BMAPI", BMAPI::GetStatusText(status), "");
    }
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint32_t candidate = platform::readLe32(records.data() + n * b::phyNicListRecordSize + b::phyNicListHandle);
        std::vector<std::uint8_t> info = Record(b::perNicInfoSize, b::perNicInfoVersion);
        // An adapter whose details cannot be read is passed over rather than ending the search, as
        // a later one may still match.
        if (i.perNicInfo(candidate, info.data()) == 0 && platform::readLe32(info.data() + b::perNicInfoRelated) == handle) {
            physical = candidate;
            return 0;
        }
    }
    return 204;
}

// Turns an interface's service name into the handle that the tests work on. For most chips that is
// the handle the library returns; for the 5706 class it is exchanged for the physical adapter
// related to it, and failing to find that one is an error.
std::uint32_t GetBmapiNicHandle(const std::string& serviceName) {
    const Imports& i = Bound();
    // The service name's copy holds at most 255 characters; a longer one names no adapter.
    std::string name = serviceName.substr(0, 255);
    std::uint32_t handle = 0;
    std::uint32_t status = i.handleByServiceName(name.c_str(), &handle);
    if (status != 0) {
        debugPrint("BmapiGetHandleByServiceName() failed! %u\n", status);
        throw ZunError("Could not get device handle using BMAPI", BMAPI::GetStatusText(status), "");
    }
    debugPrint("BmapiGetHandleByServiceName() succeeded\n");
    if (!IsBmapi5706Class(handle)) return handle;
    std::uint32_t physical = 0;
    if (FindBmapiPhysicalNic(handle, physical) != 0) {
        debugPrint("Unable to get the Handle using BMAPI!\n");
        throw ZunError("Could not get device handle using BMAPI", "BMAPI_FIND_DEVICE_FAILED", "");
    }
    return physical;
}

void BMAPI::Initialize() {
    debugPrint("Hello from BMAPI::Initialize()\n");
    // The texts are loaded before the first call that can fail, so the error thrown below carries
    // a readable status instead of "Undefined".
    InitStatusTexts();
    const Imports& i = Bound();
    LogVersion(i);
    std::uint32_t status = i.initialize();
    if (status != 0) throw ZunError("Could not initialize BMAPI", GetStatusText(status), "");
}

void BMAPI::Uninitialize() {
    // Uses Library() so that it can run on a clean-up path without throwing. With an unbound
    // library there is nothing to close, and a failing close is only logged.
    const Imports& i = Library();
    if (!i.bound) return;
    std::uint32_t status = i.uninitialize();
    if (status != 0) debugPrint("BmapiUninitialize() return %u\n", status);
}

// Tells which adapters need their driver suspended for loopback although they are not of the 5706
// class. The ids are compared as text, so they have to arrive as upper-case hexadecimal: "165A"
// matches and "165a" does not.
bool BMAPI::NeedsDriverSuspendForLoopback() const {
    if (device->vendorId != "14E4") return false;
    for (const char* id : {"1678", "1679", "165A", "165B", "163A", "16AA", "1648", "1657", "1655", "165F", "1665"})
        if (device->deviceId == id) return true;
    return false;
}

namespace {

// A driver taken off its adapter waits in the write directory until it is given back, so the adapter's
// next vendor run gives back one that a host killed meanwhile left suspended.
std::string SuspendedDriverFile(const NetworkDevice& device) {
    // The name is derived from the interface, so each interface has its own note. The callers
    // allow for an empty path, meaning that no note can be kept.
    return keptStateFile("nicbench.suspended.", device.interfaceName);
}

void DriverGivenBack(const NetworkDevice& device) {
    const std::string kept = SuspendedDriverFile(device);
    if (!kept.empty()) platform::removeFile(kept);
}

// A driver still kept as suspended was left so by a host killed in an earlier run: it is given back
// before anything else uses the adapter, the identification included.
void GiveBackLeftDriver(const Imports& i, const NetworkDevice& device, std::uint32_t handle) {
    std::string left;
    // The presence of the note is what counts; its content is read but not examined. Without a
    // note the driver is left as it is.
    if (!readKeptState(SuspendedDriverFile(device), left)) return;
    debugPrint("giving back the driver a killed run left suspended\n");
    const std::uint32_t status = i.resume(handle);
    // The note goes only after the resume has succeeded. If the resume fails the note stays, and
    // the next run tries again.
    if (status == 0) DriverGivenBack(device);
    else debugPrint("BmapiResumeDriverEx() failed %u\n", status);
}

}  // namespace

void BMAPI::SuspendDriver(std::uint32_t handle) {
    const Imports& i = Bound();
    const std::string kept = SuspendedDriverFile(*device);
    std::string left;
    // Remembers whether a note was there before this call, because a failed suspend may remove
    // only a note that this call wrote.
    const bool keptBefore = readKeptState(kept, left);
    // The note is written before the driver is suspended. In the opposite order, a process killed
    // between the two steps would leave a suspended driver that no later run knows about. Failing
    // to write it is logged and does not stop the test.
    if (!keptBefore && !kept.empty() && !keepState(kept, "suspended\n"))
        debugPrint("the suspended driver could not be kept in %s\n", kept.c_str());
    std::uint32_t status = i.suspend(handle);
    if (status != 0) {
        // The driver was not suspended by this call, so a fresh note would be false and is
        // removed. An older note still speaks for an earlier suspension and is kept.
        if (!keptBefore) DriverGivenBack(*device);
        throw ZunError("Unable to suspend driver", GetStatusText(status), "");
    }
    debugPrint("BmapiSuspendDriverEx() succeeded\n");
}

// Resumes the driver and then waits for the link. A failed resume is logged without throwing, the
// note is kept, and the wait takes place all the same.
void BMAPI::ResumeDriver(std::uint32_t handle) {
    const Imports& i = Bound();
    std::uint32_t status = i.resume(handle);
    if (status != 0) debugPrint("BmapiResumeDriverEx() failed %u\n", status);
    else DriverGivenBack(*device);
    // Up to 35 s with a link that never comes: a cancel ends the waits (the caller then runs nothing on
    // the adapter).
    for (int poll = 0; poll < 30; ++poll) {
        // Sleeps before each look, so a link found at the third look has cost three seconds, plus
        // the five at the end. A cancel returns at once and skips that final wait.
        if (!platform::sleepMsUnless(1000, canceled)) return;
        std::vector<std::uint8_t> record = Record(b::nicInfoSize, b::nicInfoVersion);
        // The wait ends early only when the query succeeds, the link status differs from 5 and the
        // speed code is not zero. A failed query counts as no link yet.
        if (i.nicInfo(handle, record.data()) == 0 && platform::readLe32(record.data() + b::nicInfoLinkStatus) != 5 &&
            platform::readLe32(record.data() + b::nicInfoLineSpeed) != 0)
            break;
    }
    // Gives the link time to settle. This wait is also made when the thirty looks found no link,
    // so returning from here does not prove that the link is up.
    platform::sleepMsUnless(5000, canceled);
}

namespace {

// The diagnostic mode and a suspended driver, left on every way out.
struct DiagnosticSession {
    // Both references are used in the destructor, so the BMAPI object and the device must outlive
    // the session. It is created only after initDiag has succeeded, because its destructor always
    // leaves diagnostic mode.
    BMAPI& bmapi;
    const NetworkDevice& device;
    std::uint32_t handle;
    bool suspended = false;
    DiagnosticSession(BMAPI& b, const NetworkDevice& d, std::uint32_t h) : bmapi(b), device(d), handle(h) {}
    ~DiagnosticSession() {
        const Imports& i = Library();
        try {
            if (suspended) {
                // The first resume is a direct call without a wait for the link, which keeps the
                // usual way out short. Only if it fails does ResumeDriver try again, with its
                // polling.
                if (i.resume(handle) == 0) DriverGivenBack(device);
                else bmapi.ResumeDriver(handle);
            }
        } catch (...) {
            // Clean-up never throws past the test's own error.
        }
        // Diagnostic mode is left after the driver has been resumed, and also when resuming
        // failed. A bad status is logged, since a destructor has no caller to report it to.
        std::uint32_t status = i.unInitDiag(handle);
        if (status != 0) debugPrint("BmapiUnInitDiag() failed %u\n", status);
    }
};

// Turns a library status into a log line or an error. The pass flag lets a caller accept
// particular non-zero codes as success.
void Check(std::uint32_t status, const char* function, const char* caption, bool pass = false) {
    if (status == 0 || pass) {
        debugPrint("%s() pass\n", function);
        return;
    }
    debugPrint("%s() failed %u\n", function, status);
    throw ZunError(caption, BMAPI::GetStatusText(status), "");
}

}  // namespace

void BMAPI::RunDiagnostics(std::uint16_t id, std::uint16_t* value) {
    debugPrint("Hello from BMAPI::RunDiagnostics()\n");
    const Imports& i = Bound();
    // Read only for ids 5 and 7, which get 0 and 3. Id 6 passes its own 1 further down.
    std::uint16_t loopbackNumber = id == 5 ? 0 : (id == 7 ? 3 : 1);
    std::uint32_t handle = GetBmapiNicHandle(device->interfaceName);
    std::uint32_t status = i.initDiag(handle);
    // Thrown before the session exists, so a diagnostic mode that was never entered is not left
    // either.
    if (status != 0) throw ZunError("Could not initialize BMAPI diag", GetStatusText(status), "");
    DiagnosticSession session(*this, *device, handle);
    // A driver left suspended by an earlier run is resumed before this run decides on its own
    // suspension, so the test starts from a running driver.
    GiveBackLeftDriver(i, *device, handle);
    // Puts the driver into the state the test needs. The first group runs with it suspended, the
    // loopback tests depend on the chip, and the link and speed queries need a running driver with
    // time for its link. Id 2 and unknown ids leave it alone.
    switch (id) {
        case 0: case 1: case 3: case 4: case 8: case 9: case 10: case 12:
            SuspendDriver(handle);
            // Set after SuspendDriver has returned. If that call throws, the flag stays false and
            // the session does not resume a driver it never suspended.
            session.suspended = true;
            break;
        case 5: case 6: case 7:
            if (IsBmapi5706Class(handle) || NeedsDriverSuspendForLoopback()) {
                SuspendDriver(handle);
                session.suspended = true;
            } else {
                ResumeDriver(handle);
            }
            break;
        case 11: case 13: ResumeDriver(handle); break;
        default: break;
    }
    // Canceled in the driver's waits: no diagnostic runs; the session gives the adapter back.
    if (canceled && canceled()) return;
    switch (id) {
        case 0: Check(i.controlRegisters(handle), "BmapiTestControlRegistersEx", "Register test failed"); break;
        case 1: Check(i.miiRegisters(handle), "BmapiTestMIIRegistersEx", "MII register test failed"); break;
        case 2: {
            status = i.eeprom(handle);
            // The EEPROM test also passes on 225 and 226. Neither has an entry in the status
            // table, so reporting them would give "Undefined".
            Check(status, "BmapiTestEEPROMEx", "EEPROM test failed", status == 225 || status == 226);
            break;
        }
        case 3: case 12: Check(i.internalMemory(handle), "BmapiTestInternalMemoryEx", "Internal memory test failed"); break;
        case 4:
            Check(i.interrupt(handle), "BmapiTestInterruptEx", "Interrupt test failed");
            // An interface that the device record shows as down is put down again after a passed
            // test, so that the test does not leave it up.
            if (!device->interfaceUp) SetInterfaceState(*device, false);
            break;
        case 5: case 7: Check(i.loopback(handle, loopbackNumber), "BmapiTestLoopBackEx", "Loopback test failed"); break;
        case 6: {
            if (IsBmapi5706Class(handle)) {
                // The initializer fills the rest of the array with zeros, so the library receives
                // a buffer of the full pattern size and not just the text.
                char pattern[b::patternSize] = "String Passed to the Phy LoopBack Test";
                Check(i.patternLoopback(handle, 1, pattern), "BmapiTestLoopBack", "Loopback test failed");
            } else {
                Check(i.loopback(handle, 1), "BmapiTestLoopBackEx", "Loopback test failed");
            }
            if (!device->interfaceUp) SetInterfaceState(*device, false);
            break;
        }
        case 8: Check(i.cpu(handle), "BmapiTestCPUEx", "CPU test failed"); break;
        // For this id the value is an input to the LED test, and a null pointer counts as 0. For
        // id 13 the same parameter is an output.
        case 9: Check(i.leds(handle, value ? *value : 0), "BmapiTestLEDsEx", "LED test failed"); break;
        case 10: Check(i.asf(handle), "BmapiTestASF", "ASF test failed"); break;
        case 11: case 13: {
            std::vector<std::uint8_t> record = Record(b::nicInfoSize, b::nicInfoVersion);
            status = i.nicInfo(handle, record.data());
            Check(status, "BmapiGetBRCMNicInfoEx", "Unable to get nic physical characteristics");
            if (id == 11) {
                // Only the active state passes. This is stricter than the wait in ResumeDriver,
                // which accepts whatever is not 5 together with a speed.
                if (platform::readLe32(record.data() + b::nicInfoLinkStatus) != b::linkActive)
                    throw ZunError("Did not detect an active link", "", "");
            } else {
                std::uint32_t code = platform::readLe32(record.data() + b::nicInfoLineSpeed);
                // Zero means that no speed is known and is an error. Code 1 gives 10, code 2 gives
                // 100, and code 3 gives 1000; a null value pointer just drops the result.
                if (code == 0) throw ZunError("Unable to detect link speed", "", "");
                // Codes past the table's three read as the fastest it knows.
                std::uint16_t speed = code == 1 ? 10 : (code == 2 ? 100 : 1000);
                if (value) *value = speed;
            }
            break;
        }
        default: break;
    }
    debugPrint("Bmapi test call succeeded\n");
    debugPrint("  Bye from BMAPI::RunDiagnostics()\n");
}

// Fills the device's firmware revision fields. A library that is absent or does not initialize is
// logged and leaves the device unchanged, but a handle that cannot be found, or a chip class that
// cannot be read, throws.
void BMAPI::AddBmapiInfo() {
    debugPrint("Hello from BMAPI::AddBmapiInfo()\n");
    const Imports& i = Library();
    if (!i.bound) {
        // No call was made that could return a status, so the log uses 128, the table's code for a
        // dependent file that is not found.
        debugPrint("BmapiInitialize() return %u\n", 128u);
        return;
    }
    LogVersion(i);
    std::uint32_t status = i.initialize();
    if (status != 0) {
        debugPrint("BmapiInitialize() return %u\n", status);
        return;
    }
    // The library is closed again, and the diagnostic mode left, however the steps end.
    struct Closing {
        const Imports& i;
        std::uint32_t handle = 0;
        bool diagnosing = false;
        ~Closing() {
            // Diagnostic mode is left before the library is closed, because unInitDiag needs the
            // library still initialized. The flag is false until initDiag has succeeded.
            if (diagnosing) {
                std::uint32_t s = i.unInitDiag(handle);
                if (s != 0) debugPrint("BmapiUnInitDiag() failed %u\n", s);
            }
            std::uint32_t s = i.uninitialize();
            if (s != 0) debugPrint("BmapiUninitialize() return %u\n", s);
        }
    } closing{i};
    // Declared after the closing object and therefore destroyed before it, so the guard ends while
    // the library is still open.
    InterfaceUpGuard up(*device);
    std::uint32_t handle = GetBmapiNicHandle(device->interfaceName);
    closing.handle = handle;
    status = i.initDiag(handle);
    // Unlike in RunDiagnostics, a failure here is only logged. The queries below are still
    // attempted and report their own status.
    if (status != 0) debugPrint("BmapiInitDiag() failed %u\n", status);
    closing.diagnosing = status == 0;
    {
        // Only while no run holds the adapter: a live run's suspension is its own, a killed run's hold
        // went with its host.
        DeviceHold hold;
        // The hold is local to this block and ends before the firmware queries. If the adapter
        // cannot be taken, the note is left for whoever holds it or for a later run.
        if (TakeDeviceUnits(hold, {device})) GiveBackLeftDriver(i, *device, handle);
    }
    std::vector<std::uint8_t> phy = Record(b::phyNicSize, b::phyNicSize);
    debugPrint("BmapiGetPhyNic() return %u\n", i.phyNic(handle, phy.data()));

    auto store = [](std::string& member, const std::string& text) {
        // Texts of four characters or fewer are ignored and the member keeps its earlier value.
        // "v4.6" is skipped, while "v4.6.0" is stored as "4.6.0".
        if (text.size() > 4) member = FormatFirmwareVersion(text);
    };
    bool c5706 = IsBmapi5706Class(handle);
    // When the first test is true the second is not run, which matters because the second throws
    // if the chip query fails.
    if (c5706 || IsBmapi57710Class(handle)) {
        // The two layouts share the offsets of the boot code and PXE texts. They differ in total
        // size and in where the UMP, iSCSI and NCSI texts lie, so the same flag has to choose the
        // size, the call and those offsets.
        std::vector<std::uint8_t> record = Record(c5706 ? b::fw5706Size : b::fw57710Size, b::fwRecordVersion);
        status = c5706 ? i.fw5706(handle, record.data()) : i.fw57710(handle, record.data());
        if (status == 0) {
            store(device->firmwareRevision, RecordText(record, b::fwBootCode1, b::fwTextSize));
            debugPrint("Boot code 2: %s\n", RecordText(record, b::fwBootCode2, b::fwTextSize).c_str());
            store(device->pxeRevision, RecordText(record, b::fwPxe, b::fwTextSize));
            store(device->umpRevision, RecordText(record, c5706 ? b::fw5706Ump : b::fw57710Ump, b::fwTextSize));
            store(device->iscsiRevision, RecordText(record, c5706 ? b::fw5706Iscsi : b::fw57710Iscsi, b::fwTextSize));
            store(device->ncsiRevision, RecordText(record, c5706 ? b::fw5706Ncsi : b::fw57710Ncsi, b::fwNcsiTextSize));
        } else {
            debugPrint("Firmware query failed %u\n", status);
        }
    } else {
        std::vector<std::uint8_t> record = Record(b::firmwareInfoSize, b::firmwareInfoVersion);
        status = i.firmwareInfo(handle, record.data());
        if (status == 0) {
            // Other chips assign directly, without the length check of the store helper, so an
            // empty text from the library replaces an earlier revision.
            device->firmwareRevision = FormatFirmwareVersion(RecordText(record, b::firmwareInfoRevision, b::fwTextSize));
            std::string pxe = FormatFirmwareVersion(RecordText(record, b::firmwareInfoPxe, 24));
            // The library returns one text here for two possible fields. Four device ids take it
            // as the CLP revision, and the rest take it as the PXE revision.
            const std::string& id = device->deviceId;
            (id == "164A" || id == "16AA" || id == "16AC" || id == "1679" ? device->clpRevision : device->pxeRevision) = pxe;
            std::string management = FormatFirmwareVersion(RecordText(record, b::firmwareInfoManagement, b::fwTextSize));
            // The record has a single management text, and this word decides which field receives
            // it. It is compared as a whole value and not bit by bit; with no match the text is
            // dropped and both fields stay as they were.
            std::uint32_t flags = platform::readLe32(record.data() + b::firmwareInfoFlags);
            if (flags == b::managementUmp) {
                debugPrint("UMP Management Firmware \n");
                device->umpRevision = management;
            } else if (flags == 16 || flags == 32) {
                debugPrint("NCSI Management Firmware\n");
                device->ncsiRevision = management;
            } else {
                debugPrint("No Managment Firmware \n");
            }
        } else {
            debugPrint("BmapiGetFirmwareInfo() failed %u\n", status);
        }
    }
    // This table is passed zeroed, without the leading size or version word that the other records
    // carry.
    std::vector<std::uint8_t> asf(b::asfTableSize, 0);
    status = i.asfTable(handle, asf.data());
    // The ASF text is stored as it stands, without FormatFirmwareVersion. On failure the earlier
    // value is kept.
    if (status == 0) device->asfRevision = RecordText(asf, b::asfRevision, b::asfRevisionSize);
    else debugPrint("BmapiGetASFTable() failed %u\n", status);
}
