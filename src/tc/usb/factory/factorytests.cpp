#include "tc/usb/factory/factorytests.h"

#include <algorithm>
#include <optional>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/command_runner.h"
#include "vm/hardware/wmiclass.h"
#include "vm/usb/usbhostcontroller.h"

ZUN_REGISTER_PERSISTENT(usbLoopbackTest);
ZUN_REGISTER_PERSISTENT(usbTesterEnableTest);
ZUN_REGISTER_PERSISTENT(usbTesterDisableTest);

namespace {

constexpr const char* testerList = "./usbtesternm.xml";

// The tester list, or the warning of why there is none: a missing list is no failure, the test says
// what it lacked.
std::optional<ZunWarning> loadTesterList(XmlObject& list) {
    if (list.loadFromFile(testerList)) return std::nullopt;
    return ZunWarning("Tester list not loaded", testerList);
}

// Runs the device console; its exit status is not the test's, a failure to start it is the warning.
std::optional<ZunWarning> runDevcon(const std::string& directory, const std::vector<std::string>& arguments) {
    const std::vector<std::string> argv = usbtester::devconCommand(directory, arguments);
    if (argv.empty()) {
        return ZunWarning("Device console not run",
                          "The tester list's directory \"" + directory + "\" is not one under the system drive");
    }
    std::string line = argv.front();
    for (std::size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
    debugPrint("Executing %s \n", line.c_str());
    platform::CommandRequest request;
    request.argv = argv;
    if (platform::runCommand(request) != 0) return ZunWarning("Device console failed", line);
    return std::nullopt;
}

}  // namespace

namespace usbtester {

std::vector<std::string> devconCommand(const std::string& directory, const std::vector<std::string>& arguments) {
    std::string steps = directory;
    std::replace(steps.begin(), steps.end(), '\\', '/');
    while (!steps.empty() && steps.front() == '/') steps.erase(steps.begin());
    while (!steps.empty() && steps.back() == '/') steps.pop_back();
    if (steps.empty() || steps.find(':') != std::string::npos || platform::hasParentStep(steps)) return {};
    std::string program = "\\" + steps + "\\devcon.exe";
    std::replace(program.begin(), program.end(), '/', '\\');
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string wqlLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace usbtester

usbLoopbackTest::usbLoopbackTest(Device* device) : Test("usbLoopbackTest", device) {
    caption = getLocalizedString("USB Loopback Test");
    description = getLocalizedString("Factory USB loopback speed test");
    interactive = true;
    requiresEquipment = true;
    complete = true;
    fieldTest = true;
}

void usbLoopbackTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void usbLoopbackTest::SetParameters() {
    numberdevices.Init("numberdevices", getLocalizedString("Number of USB devices to test"),
                       getLocalizedString("Number of USB devices to test"), 0, 0, 8);
    AddParameter(&numberdevices);
}

int usbLoopbackTest::CountDevices() {
    auto controller = std::make_unique<USBHostController>();
    return controller->CountUsb20TestDevices();
}

void usbLoopbackTest::VerifyCount(int expected, int found) {
    if (expected != found)
        throw ZunError("Number of USB keys found did not match expected number of USB keys to be tested",
                       formatString("expected: %d, found: %d", expected, found), "");
}

bool usbLoopbackTest::DoRun(XmlObject&) {
    const int expected = numberdevices.GetValue();
    int found = 0;
    try {
        found = CountDevices();
        VerifyCount(expected, found);
        return true;
    } catch (...) {
        PromptButtons(formatString("%s... %s=%d  %s=%d", getLocalizedString("Verify USB Loopback is installed in").c_str(),
                                   getLocalizedString("Found").c_str(), found, getLocalizedString("Expected").c_str(),
                                   expected),
                      getLocalizedString("OK"));
        // In slices: a cancel must end the run well inside the host's grace, which this wait alone fills.
        for (int waited = 0; waited < 10000 && !IsCanceled(); waited += 100) platform::sleepMs(100);
        throw;
    }
}

usbTesterEnableTest::usbTesterEnableTest(Device* device) : Test("usbTesterEnableTest", device) {
    caption = getLocalizedString("USB 2.0 Device Enable Test");
    description = getLocalizedString("Factory USB 2.0 Device Enable test");
    interactive = true;
    requiresEquipment = true;
    complete = true;
}

void usbTesterEnableTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool usbTesterEnableTest::DoRun(XmlObject&) {
    XmlObject list;
    if (const auto missing = loadTesterList(list)) {
        OutputWarning(*missing);
        return true;
    }
    const XmlObject* directory = list.selectNode("DevconDirName", "");
    if (const auto notRun = runDevcon(directory ? directory->getText() : "", {"enable", "@usb\\vid_*"}))
        OutputWarning(*notRun);
    platform::sleepMs(1000);
    return true;
}

usbTesterDisableTest::usbTesterDisableTest(Device* device) : Test("usbTesterDisableTest", device) {
    caption = getLocalizedString("USB 2.0 Device Disable Test");
    description = getLocalizedString("Factory USB 2.0 Device Disable test");
    interactive = true;
    requiresEquipment = true;
    complete = true;
}

void usbTesterDisableTest::Assign(const Persistent& other) { assignSameClass(this, other); }

int usbTesterDisableTest::CountDevices() {
    auto controller = std::make_unique<USBHostController>();
    return controller->CountUsb20TestDevices();
}

bool usbTesterDisableTest::DoRun(XmlObject&) {
    const int n = CountDevices();
    debugPrint("Number of 2.0 devices found is %d\n", n);
    if (n == 0) throw ZunError("Could not find any USB 2.0 devices", "", "");
    XmlObject list;
    if (const auto missing = loadTesterList(list)) {
        OutputWarning(*missing);
        return true;
    }
    const XmlObject* directory = list.selectNode("DevconDirName", "");
    if (list.getName() != "UsbTesterNames") {
        OutputWarning(ZunWarning("Tester list not used", "Its root is not UsbTesterNames"));
        return true;
    }
    const std::string devconDirectory = directory ? directory->getText() : "";
    for (int pass = 0; pass < n; ++pass)
        for (const XmlObject* type : list.selectNodes("Type", "")) {
            const XmlObject* name = type->selectNode("Name", "");
            const XmlObject* vid = type->selectNode("VID", "");
            const std::string query = "SELECT * FROM Win32_PnPEntity WHERE NAME LIKE \"%" +
                                      usbtester::wqlLiteral(name ? name->getText() : "") + "%\"";
            DisableMatchingDevices(query, devconDirectory, vid ? vid->getText() : "");
        }
    return true;
}

void usbTesterDisableTest::DisableMatchingDevices(const std::string& query, const std::string& directory,
                                                  const std::string& vid) {
    WmiClass wmi("\\\\.\\root\\cimv2");
    if (wmi.ExecQuery(query.c_str()) != WBEM_S_NO_ERROR) {
        OutputWarning(ZunWarning("Device query failed", query));
        return;
    }
    while (wmi.Next()) {
        char buffer[WmiClass::maxText] = {};
        std::size_t length = 0;
        if (wmi.GetProperty("PnPDeviceID", buffer, sizeof buffer, length) != WBEM_S_NO_ERROR) continue;
        const std::string id(buffer, length);
        debugPrint("PnPDeviceID is %s\n", id.c_str());
        debugPrint("VID is %s\n", vid.c_str());
        if (id.size() < 12 || id.compare(4, 8, vid) != 0) continue;
        const std::string prefix = id.substr(0, std::min<std::size_t>(id.find('&'), 79));
        if (const auto notRun = runDevcon(directory, {"disable", "@" + prefix + "*"})) OutputWarning(*notRun);
    }
}
