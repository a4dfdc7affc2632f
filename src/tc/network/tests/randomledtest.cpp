/*
 * Asks an operator to match blinking activity LEDs to ports. DoRun lists the candidate ports by
 * intersecting the PCI summary with the vendor library's adapter list, shuffles their indexes,
 * then opens one question per port and repeats loopback bursts on that port until the question is
 * finished. The manufacturer text that ListVendorNics stores in the test decides whether
 * RunLoopbackBurst does anything, so the listing has to come before the bursts. The shuffle seed
 * and the summary source are process-wide and stay as set until they are set again.
 */
#include "tc/network/tests/randomledtest.h"

#include <algorithm>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/network/component/networkdevice.h"
#include "vm/hardware/hardwaresummary.h"

ZUN_REGISTER_PERSISTENT(RandomLedTest);

namespace {

int32_t orderSeed = -1;
std::string (*summarySource)() = nullptr;

// A property's value read as a number of the base; -1 when it is none ("02h", "02" and "2" are one).
long NumberOf(const XmlObject& structure, const char* name, int base) {
    std::string text = getPropertyValue(structure, name);
    // One trailing h is dropped before parsing, so "02h" in base 16 becomes "02" and gives 2. A
    // missing property, a lone "h" and text that does not parse end as -1, which matches none of
    // the codes compared below.
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
    if (text.empty()) return -1;
    try {
        return static_cast<long>(parseulong(text, base));
    } catch (...) {
        return -1;
    }
}

}  // namespace

void SetRandomLedSeed(int32_t seed) { orderSeed = seed; }
void SetOnboardSummarySource(std::string (*source)()) { summarySource = source; }

RandomLedTest::RandomLedTest(NetworkDevice* owner) : Test("RandomLedTest", owner) {
    caption = getLocalizedString("Random LED Test");
    description = getLocalizedString(
        "This test randomly runs the external loopback test on each port and verifies with the user input.");
    interactive = quick = complete = true;
}

void RandomLedTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void RandomLedTest::SetParameters() {
    // Each row points at a member of this object, and AddParameter is given that same pointer, so
    // the parameters are used in place. Only the 100 Mbit count starts above zero, at 50000.
    const struct {
        NumericParameter<int>* parameter;
        const char* name;
        const char* text;
        int value;
    } rows[] = {{&packets10, "NumTxLoopbackPackets10Mbit", "Number of Loopback Packets 10Mbit", 0},
                {&packets100, "NumTxLoopbackPackets100Mbit", "Number of Loopback Packets 100Mbit", 50000},
                {&packets1000, "NumTxLoopbackPackets1000Mbit", "Number of Loopback Packets 1000Mbit", 0},
                {&packets10000, "NumTxLoopbackPackets10000Mbit", "Number of Loopback Packets 10000Mbit", 0}};
    for (const auto& r : rows) {
        r.parameter->Init(r.name, getLocalizedString(r.text), getLocalizedString(r.text), r.value, 0, 100000);
        AddParameter(r.parameter);
    }
}

void ListOnboardNics(std::vector<NicLocation>& list) {
    XmlObject summary;
    summary.parseXml(summarySource ? summarySource() : dvmGetPCISummary());
    for (const XmlObject& s : summary.getChildren()) {
        // The summary writes the codes as "02"; compared as numbers, as the selection means them.
        if (NumberOf(s, "classCode", 16) != 2 || NumberOf(s, "subClassCode", 16) != 0 || NumberOf(s, "slotNumber", 10) != 0)
            continue;
        NicLocation location;
        location.bus = static_cast<std::uint8_t>(parseulong(getPropertyValue(s, "bus"), 10) & 0xFF);
        location.device = static_cast<std::uint8_t>(parseulong(getPropertyValue(s, "device"), 10) & 0xFF);
        location.function = static_cast<std::uint8_t>(parseulong(getPropertyValue(s, "function"), 10) & 0xFF);
        list.push_back(location);
    }
}

void ListVendorNics(RandomLedTest& test, std::vector<NicLocation>& list) {
    auto* device = test.GetDeviceAs<NetworkDevice>();
    if (!device) return;
    test.manufacturer = device->manufacturer;
    // For another manufacturer the list stays empty, which FindLoopbackNics turns into an error.
    // The name is stored before this check because RunLoopbackBurst tests it later.
    if (test.manufacturer != "Intel") return;
    IntelMAPI intel(device);
    try {
        intel.Initialize();
        intel.ListMatchingAdapters(list);
    } catch (const ZunError&) {
        intel.Uninitialize();
        debugPrint("\nFailed to Initialize the adapter");
        throw;
    }
    intel.Uninitialize();
}

void FindLoopbackNics(RandomLedTest& test, std::vector<NicLocation>& list) {
    std::vector<NicLocation> onboard, vendor;
    ListOnboardNics(onboard);
    ListVendorNics(test, vendor);
    // An empty source list is an error with its own text. Two filled lists without a common
    // address are not: the result is then empty and DoRun returns false.
    if (onboard.empty()) throw ZunError("No onboard NIC devices found through PCI class and subclass codes", "", "");
    if (vendor.empty()) throw ZunError("No Network devices reported by the vendor drivers, libraries and tools", "", "");
    for (const NicLocation& a : onboard)
        for (const NicLocation& b : vendor)
            if (a.bus == b.bus && a.device == b.device && a.function == b.function) {
                // The first match ends the inner search, so an address the vendor reports twice is
                // still added once for this on-board entry.
                list.push_back(a);
                break;
            }
}

void RunLoopbackBurst(RandomLedTest& test, std::size_t index, std::vector<NicLocation> list) {
    if (test.manufacturer != "Intel" || index >= list.size()) return;
    IntelMAPI intel(test.GetDeviceAs<NetworkDevice>());
    intel.Initialize();
    try {
        // The adapter is chosen by its PCI address rather than by the device the test belongs to,
        // since the blinking port may be another one. Opening it and setting the packet counts
        // come before the diagnostic that uses them.
        intel.OpenAdapterAt(list[index].bus, list[index].device, list[index].function);
        intel.SetLoopbackSettings(static_cast<std::uint32_t>(test.packets10.GetValue()),
                                  static_cast<std::uint32_t>(test.packets100.GetValue()),
                                  static_cast<std::uint32_t>(test.packets1000.GetValue()),
                                  static_cast<std::uint32_t>(test.packets10000.GetValue()));
        std::uint16_t value = 0;
        intel.RunDiagnostics(7, &value);
    } catch (...) {
        intel.Uninitialize();
        debugPrint("\nThe NIC External loopback test failed, Check the Loopback cables present");
        throw;
    }
    intel.Uninitialize();
}

bool RandomLedTest::DoRun(XmlObject&) {
    auto* device = GetDeviceAs<NetworkDevice>();
    if (!device) throw ZunError("No network device", name, "");
    // The first try starts without this question; the cable is asked about from the second try on.
    // An empty slot text is shown as slot 0.
    if (GetCurrentTry() > 1) {
        std::uint8_t slot = static_cast<std::uint8_t>(parselong(device->slot.empty() ? "0" : device->slot, 10) & 0xFF);
        PromptButtons(formatLocalized("Ensure Network LoopBack Cable is connected to Network Controller in "
                                      "Slot %d",
                                      slot),
                      getLocalizedString("OK"));
        // Canceled, the empty answer reads as OK: no port is blinked for a cable nobody checked.
        if (IsCanceled()) return false;
    }
    std::vector<NicLocation> ports;
    FindLoopbackNics(*this, ports);
    debugPrint("\nNIC list size = %x", static_cast<unsigned>(ports.size()));
    OptionList choices;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Labels count from 1 while the indexes count from 0. With three ports the buttons read 1,
        // 2, 3 and None, and their answers are 0, 1, 2 and 3.
        choices.push_back(std::to_string(i + 1));
        order.push_back(i);
    }
    choices.push_back(getLocalizedString("None"));
    // Two shuffles over the one seedable generator.
    cRandomNumber random(orderSeed);
    // Each pass walks from the last position down and swaps it with a drawn one. Three ports take
    // two draws a pass, four in total; a single port takes none. Swapping keeps each index in the
    // list exactly once, so no port is asked about twice.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[random.NextInRange(static_cast<std::uint32_t>(i - 1))]);
    for (std::size_t j = 0; j < order.size(); ++j) {
        ConcurrentPrompt* prompt = StartConcurrentPrompt(getLocalizedString("Select the NIC port with the blinking Activity LED"),
                                                         choices, "button", "500", "200", "");
        std::size_t chosen = order[j];
        debugPrint("\nrandom Number = %x", static_cast<unsigned>(chosen));
        // Bursts repeat while the question is open, which keeps the LED active. A failed burst is
        // logged and tried again, so the operator can plug in the cable without losing the
        // question.
        while (prompt && !prompt->Finished()) {
            try {
                RunLoopbackBurst(*this, chosen, ports);
            } catch (...) {
                debugPrint("\nNo NIC loopback cable is installed. Retry with NIC loopbacks");
            }
        }
        if (!prompt || prompt->Failed()) throw ZunError("User did not detect LED blink", "", "");
        // A canceled run's question answers the first port at once: no port the operator picked, and no
        // failure of the run either.
        if (IsCanceled()) return false;
        int answer = prompt->GetAnswer();
        debugPrint("\nUser response %d", answer);
        // The answer is compared with the port's index, not with its place in the shuffled order.
        // If index 2 is blinking, the button labelled 3 is the match.
        if (answer == static_cast<int>(chosen)) {
            debugPrint("\nMatched");
            continue;
        }
        debugPrint("\nThe user options count %d", static_cast<int>(choices.size()));
        // An answer equal to the number of ports is the None button, the last choice. It changes
        // the retry count before failing, while a wrong port fails without touching it.
        if (answer == static_cast<int>(ports.size())) {
            SetRetries(GetCurrentTry() - 1);
            debugPrint("\nCurrenty retry number: %d", GetCurrentTry());
            throw ZunError("User did not detect LED blink", "", "");
        }
        throw ZunError("Incorrect NIC LED port blinked.", "", "");
    }
    // Reached with ports only when each answer matched, as a mismatch throws. With no ports the
    // loop never ran, and the result is false.
    return !order.empty();
}
