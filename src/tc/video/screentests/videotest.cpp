/*
 * Takes a video device through its list of display modes and judges each selected mode by the
 * operator's answer or by a checksum. SetParameters turns the mode list into on/off parameters;
 * DoRun then walks the same list, splits each selected name into numbers, calls RunMode and, when
 * unattended, hands computedChecksum to VerifyChecksum. The current width, height and bpp are
 * members set by DoRun before that call, since VerifyChecksum uses them to find the mode's entry
 * in the checksum file. A calibrating device makes VerifyChecksum record values instead of
 * comparing them, and the run then ends with an error.
 */
#include "tc/video/screentests/videotest.h"

#include <cstdlib>
#include <new>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videoinformation.h"
#include "vm/hardware/dvm.h"

ZUN_REGISTER_PERSISTENT(VideoTest);

namespace {

// The decimal number at the start (after blanks and a sign); 0 when there is none.
int leadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

// It asks the operator (the number window, the prompt before it), so the framework lets it prompt.
VideoTest::VideoTest(Device* device) : Test("VideoTest", device), videoDevice(dynamic_cast<VideoDevice*>(device)) {
  interactive = true;
}

// The mode parameters are not copied: each object deletes its own, and sharing the pointers would
// delete them twice. SetParameters creates a new set for the copy.
VideoTest::VideoTest(const VideoTest& other) : Test(other), videoDevice(GetDeviceAs<VideoDevice>()) {}

VideoTest::~VideoTest() {
  for (BooleanParameter* parameter : modeParameters) delete parameter;
}

void VideoTest::Serialize(ptstream& stream, bool storing, int32_t version) { Test::Serialize(stream, storing, version); }

void VideoTest::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const VideoTest*>(&other);
  // An object of another class is ignored. The check for self has to come before the destructor
  // call, or the copy would read from an object already destroyed.
  if (!source || source == this) return;
  this->~VideoTest();
  new (this) VideoTest(*source);
}

// Accepts whatever mode it is given and leaves computedChecksum untouched.
bool VideoTest::RunMode(int modeWidth, int modeHeight, int modeBpp, bool interactive) {
  (void)modeWidth;
  (void)modeHeight;
  (void)modeBpp;
  (void)interactive;
  return true;
}

void VideoTest::SetParameters() {
  videoDevice = GetDeviceAs<VideoDevice>();
  // The framework emptied the list: the parameters of an earlier run go with it.
  for (BooleanParameter* parameter : modeParameters) delete parameter;
  modeParameters.clear();
  if (!videoDevice) return;
  // The list is held by reference, but the loop below copies each name because it shortens it.
  const std::list<std::string>& modes = videoDevice->GetModeList();
  debugPrint("size = %d\n", static_cast<int>(modes.size()));
  bool first = true;
  for (std::string mode : modes) {
    debugPrint("modeDisplay = %s\n", mode.c_str());
    const std::size_t dash = mode.find('-');
    debugPrint("pos = %d\n", dash == std::string::npos ? -1 : static_cast<int>(dash));
    if (dash != std::string::npos) mode.resize(dash);
    debugPrint("modeDisplayString = %s\n", mode.c_str());
    auto* parameter = new BooleanParameter();
    // For a name like "m1024x768x16-60" the parameter is called "m1024x768x16" and shown as
    // "1024x768x16". The empty check is needed because substr(1) throws on an empty string. Only
    // the first mode is on by default.
    parameter->Init(mode, mode.empty() ? mode : mode.substr(1), mode, first);
    first = false;
    AddParameter(parameter);
    // AddParameter gets the bare pointer; this list is what the destructor and the next
    // SetParameters delete from.
    modeParameters.push_back(parameter);
  }
  if (dvmIsFactory()) {
    interactiveOverride.Init("InteractiveOverride", getLocalizedString("Interactive Override"),
                             getLocalizedString("Interactive Override"), false);
    unattendedOverride.Init("UnattendedOverride", getLocalizedString("Unattended Override"),
                            getLocalizedString("Unattended Override"), false);
    allAvailableModes.Init("AllAvailableModes", getLocalizedString("All Available Modes"),
                           getLocalizedString("All Available Modes"), false);
    AddParameter(&interactiveOverride);
    AddParameter(&unattendedOverride);
    AddParameter(&allAvailableModes);
  }
}

// Drops the first character, then reads a number and cuts past the next separator in turn:
// "m1024x768x16-60" gives 1024, 768, 16 and 60. Where a separator is absent nothing is cut, so the
// next value repeats the previous one: without "-60", extra becomes 16.
void VideoTest::GetModeNumFromString(std::string modeName, int& modeWidth, int& modeHeight, int& modeBpp, int& extra) {
  if (!modeName.empty()) modeName.erase(0, 1);
  modeWidth = leadingNumber(modeName);
  std::size_t at = modeName.find('x');
  if (at != std::string::npos) modeName.erase(0, at + 1);
  modeHeight = leadingNumber(modeName);
  at = modeName.find('x');
  if (at != std::string::npos) modeName.erase(0, at + 1);
  modeBpp = leadingNumber(modeName);
  at = modeName.find('-');
  if (at != std::string::npos) modeName.erase(0, at + 1);
  extra = leadingNumber(modeName);
  debugPrint("GetModeNumFromString x %d y %d bpp %d\n", modeWidth, modeHeight, modeBpp);
}

// Used when the device lists no modes or none was selected. It leaves width, height and bpp alone
// and does not consult the checksum file; RunMode's result alone decides.
void VideoTest::RunFallbackMode(bool interactive) {
  if (!RunMode(1024, 768, 16, interactive))
    throw ZunError(errorCaption, getLocalizedString(interactive ? "Mismatch of User Input" : "Checksum error"), "");
}

bool VideoTest::DoRun(XmlObject& command) {
  if (isDebugOutputEnabled()) command.saveToFile(joinPath(resolveWriteDirectory(), "videotest.xml"));
  // Clears what an earlier run of the same object left behind.
  width = height = bpp = 0;
  videoDevice = GetDeviceAs<VideoDevice>();
  if (!videoDevice) throw ZunError("Video device not found", GetName(), "");
  const bool allModes = allAvailableModes.GetValue();
  bool interactive = true;
  if (unattendedOverride.GetValue()) interactive = false;
  // Checked second, so the interactive override wins when both are set.
  if (interactiveOverride.GetValue()) interactive = true;
  debugPrint("video interactive mode is %d\n", interactive ? 1 : 0);
  if (interactive && !dvmIsFactory() && !isDebugOutputEnabled())
    PromptButtons(getLocalizedString("Press the displayed number on next video window to pass,<br/> or any other "
                                     "key to fail. <br/>Press F1 if the next video window is unreadable."),
                  getLocalizedString("OK"));

  const std::list<std::string>& modes = videoDevice->GetModeList();
  if (modes.empty()) {
    RunFallbackMode(interactive);
  } else {
    bool noneSelected = true;
    int index = 0;
    for (const std::string& mode : modes) {
      // Counted before the selection check, so the printed index is the place in the full list and
      // not among the selected modes.
      const int i = index++;
      const std::string value = command.getAttribute(mode, "0");
      // A mode runs when its attribute is "on" or "1", or when all modes are asked for; a missing
      // attribute counts as "0".
      if (value != "on" && value != "1" && !allModes) continue;
      noneSelected = false;
      debugPrint("select mode %s\n", mode.c_str());
      int extra = 0;
      GetModeNumFromString(mode, width, height, bpp, extra);
      debugPrint("x %x, y %x, bpp %x, index = %d \n", width, height, bpp, i);
      try {
        bool ok = RunMode(width, height, bpp, interactive);
        // Unattended, the checksum replaces RunMode's result altogether.
        if (!interactive) ok = VerifyChecksum(computedChecksum);
        if (!ok) {
          if (interactive)
            throw ZunError(errorCaption,
                           getLocalizedString("Mismatch of User Input") +
                               formatString(" Selected resolution is %dX%d", width, height),
                           "");
          throw ZunError(errorCaption,
                         formatString("expected checksum would be =%x, calculated checksum is =%x\n, selected "
                                      "resolution is %dX%d",
                                      expectedChecksum, computedChecksum, width, height),
                         "");
        }
      } catch (const ZunError&) {
        // A calibration run records every mode it can and ends failed below.
        if (!videoDevice->IsCalibrateMode()) throw;
      }
    }
    if (noneSelected)
      RunFallbackMode(interactive);
    else
      RestoreDisplayMode();
  }
  // Even a calibration that recorded every mode ends here as a failure, so it cannot be taken for
  // a passed test.
  if (videoDevice->IsCalibrateMode()) throw ZunError("Video calibration error", "", "");
  return true;
}

// Needs videoDevice, width, height and bpp already set. It leaves the value compared against in
// expectedChecksum, which DoRun puts in its error text.
bool VideoTest::VerifyChecksum(std::uint32_t checksum) {
  const bool calibrate = videoDevice->IsCalibrateMode();
  const std::string controller = videoDevice->GetDescription();
  debugPrint("video checksum is %x video calibrate is %d\n", checksum, calibrate ? 1 : 0);
  XmlObject doc("<checksum/>");
  expectedChecksum = 0;
  const std::string checksums = joinPath(resolveWriteDirectory(), videoChecksumFile);
  // Without a readable file the document stays a bare root element, and calibration builds the
  // tree from there.
  if (isReadableFile(checksums)) doc.loadFromFile(checksums);
  if (calibrate) {
    // Returns the child matching the path, or adds one. Reusing what exists keeps the records of
    // other controllers, tests and modes in the file.
    auto childOf = [](XmlObject& parent, const std::string& path, const std::string& element,
                      const std::string& name) -> XmlObject* {
      if (XmlObject* found = parent.selectNode(path)) return found;
      XmlObject added;
      added.setName(element);
      if (!name.empty()) added.setStringAttribute("name", name);
      return parent.addChild(std::move(added));
    };
    XmlObject* c = childOf(doc, "Controller[@name=" + quotePathValue(controller) + "]", "Controller", controller);
    XmlObject* t = childOf(*c, "Test[@name=" + quotePathValue(GetName()) + "]", "Test", GetName());
    XmlObject* m = childOf(*t, formatString("Mode[@width='%d' @height='%d' @bpp='%d']", width, height, bpp), "Mode", "");
    // Empties a reused entry before refilling it, so calibrating a mode twice leaves one entry
    // with the latest checksum. A newly added one gets its three attributes only here.
    m->removeAllChildren();
    m->removeAllAttributes();
    m->setStringAttribute("width", std::to_string(width));
    m->setStringAttribute("height", std::to_string(height));
    m->setStringAttribute("bpp", std::to_string(bpp));
    // Written as hex without a prefix, matching the base 16 used to read it back below.
    m->setText(formatString("%x", checksum));
    doc.saveToFile(checksums);
    return true;
  }
  // Has to follow the same Controller, Test, Mode nesting and attribute names that calibration
  // writes, or recorded values would not be found.
  const std::string path = formatString("Controller[@name=%s]/Test[@name=%s]/Mode[@width='%d' @height='%d' @bpp='%d']",
                                        quotePathValue(controller).c_str(), quotePathValue(GetName()).c_str(), width,
                                        height, bpp);
  debugPrint("search path is %s\n", path.c_str());
  const std::string text = doc.getValue(path);
  debugPrint("checksum string is %s\n", text.c_str());
  // Blanks and a "0x" may lead; a sign is no digit, so such a text reads 0.
  const std::size_t start = text.find_first_not_of(" \t");
  const bool signed_ = start != std::string::npos && (text[start] == '-' || text[start] == '+');
  // strtoul would accept a sign and turn "-1" into a huge value, hence the check above. "0x1F" and
  // "1f" both read as 31, and an empty text reads as 0.
  expectedChecksum = signed_ ? 0 : static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  if (checksum != expectedChecksum) {
    debugPrint("expected checksum would be =%x, calculated checksum is =%x\n", expectedChecksum, checksum);
    return false;
  }
  return true;
}
