/*
 * Switches the displays of an ATI adapter on and off through a display library loaded for one run.
 * DoRun reads the chosen switches from the command, resolves the library's functions, finds the
 * first desktop adapter the library recognises, and asks for its displays and capabilities. It
 * then applies the chosen switches in a fixed order and stops at the first that fails.
 */
#include "tc/video/outputs/atitest.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/video/video_libraries.h"
#include "tc/video/component/boolparameters.h"
#include "tc/video/external/testlibrary.h"

ZUN_REGISTER_PERSISTENT(ATITest);

namespace {

const char* const loadFailure = "Failed loading atipdlxx.dll";

// The switches in the order they are applied, with the set of displays each keeps active.
struct Switch {
  const char* name;
  // One bit per display: 1 keeps the front one, 2 the back one and 3 both.
  std::uint32_t configuration;
  const char* failure;
};
// Each "off" stands before its "on", so a run with all four selected applies 1, 3, 2, 3 and ends
// with both displays active.
constexpr Switch appliedSwitches[] = {
    {"backdisplayoff", 1, "Turn Off Back Display Failed"},
    {"backdisplayon", 3, "Turn On Back Display Failed"},
    {"frontdisplayoff", 2, "Turn Off Front Display Failed"},
    {"frontdisplayon", 3, "Turn On Front Display Failed"},
};

}  // namespace

ATITest::ATITest(Device* device) : Test("ATITest", device) {
  caption = getLocalizedString("ATI Register Test");
  description = getLocalizedString("Toggle the bits in ATI card regsters and turnon/off the display");
  interactive = complete = localOnly = true;
}

void ATITest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ATITest::ToXml() {
  // These names must stay equal to those in appliedSwitches, because DoRun looks the attributes up
  // by them; the order here has no effect on the order of switching.
  return AppendBoolParameters(Test::ToXml(), {{"frontdisplayoff", "Turn Off Front Display"},
                                              {"frontdisplayon", "Turn On Front Display"},
                                              {"backdisplayon", "Turn On Back Display"},
                                              {"backdisplayoff", "Turn Off Back Display"}});
}

bool ATITest::DoRun(XmlObject& command) {
  bool selected[4] = {};
  // Only the exact text "1" selects a switch; a missing attribute counts as "0".
  for (int i = 0; i < 4; ++i) selected[i] = command.getAttribute(appliedSwitches[i].name, "0") == "1";
  TestLibrary library;
  if (!library.Load(videolibraries::displayLibrary)) throw ZunError(loadFailure, "", "");
  using namespace videolibraries;
  const auto getAdapterId = library.Require<GetAdapterIdFunction>("ATIDL_GetAdapterID", loadFailure);
  const auto enumDisplays = library.Require<EnumDisplaysFunction>("EnumDisplays", loadFailure);
  const auto getConnected = library.Require<GetConnectedDisplaysFunction>("GetConnectedDisplays", loadFailure);
  const auto getCapabilities = library.Require<GetCapabilitiesFunction>("GetCapabilities", loadFailure);
  const auto setConfiguration = library.Require<SetConfigurationFunction>("SetConfiguration", loadFailure);
  (void)library.Find<void*>("GetConfiguration");

  int adapter = -1;
  platform::DisplayDevice display;
  // Ends at the first match, as adapter is then no longer negative, or when there are no more
  // display devices.
  for (std::uint32_t i = 0; adapter < 0 && platform::enumDisplayDevices(i, display); ++i) {
    if (!(display.stateFlags & platform::displayAttachedToDesktop)) continue;
    std::uint32_t id = 0;
    // The call must succeed with 0 and also give a nonzero id; either one alone does not make the
    // device a match.
    if (getAdapterId(static_cast<int>(i), &id) == 0 && id != 0) adapter = static_cast<int>(i);
  }
  if (adapter < 0) throw "Not an ATI Driver";

  // The displays' values are the library's own; only their count is passed back to it.
  std::uint32_t count = 0;
  // Here nonzero means a display was found, unlike the calls that report success with 0. The count
  // stops at 32 even if the library keeps answering.
  for (std::uint32_t value = 0; count < 32 && enumDisplays(adapter, static_cast<int>(count), &value) != 0;) ++count;
  std::uint32_t connected = 0;
  getConnected(0, &connected);
  std::uint32_t capabilities = 0, displayCount = count;
  if (getCapabilities(adapter, &capabilities, &displayCount) != 0) throw "Failed get capabilities";
  // The configuration array holds one value per capability; the first is the set kept active.
  std::vector<std::uint32_t> configuration(capabilities ? capabilities : 1, 0);
  for (int i = 0; i < 4; ++i) {
    if (!selected[i]) continue;
    // The array has at least one element, so this write is valid even when the library reports no
    // capabilities.
    configuration[0] = appliedSwitches[i].configuration;
    // The size is in bytes, four per value: 3 capabilities make 12. A failure throws at once,
    // leaving the later switches unapplied and the earlier ones in effect.
    if (setConfiguration(adapter, capabilities * 4, configuration.data()) != 0) throw appliedSwitches[i].failure;
  }
  return true;
}
