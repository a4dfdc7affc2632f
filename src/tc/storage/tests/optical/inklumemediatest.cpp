/*
 * Asks the operator for a labelling disc, then has a library loaded at run time say whether the
 * disc lies the right way round. DoRun takes the drive number from the command, hands it to Check
 * and turns the returned code into a pass, an unjudged end or a ZunError. Check works in a fixed
 * order: prompt, load, look up the entry points, create, launch, delete, unload. One character
 * buffer carries text both to the operator and to and from the launch call.
 */
#include "tc/storage/tests/optical/inklumemediatest.h"

#include <cstdlib>
#include <cstring>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/process/library.h"
#include "platform/removable/disc_labelling.h"
#include "tc/storage/tests/storagetests.h"
#include "vm/hardware/machinehardware.h"

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

constexpr std::size_t textSize = platform::labelling::textSize;

// Copies a text into the operator buffer, cut to leave its terminator.
void fill(char (&buffer)[textSize], const std::string& text) {
  // Zeroing first and copying at most size - 1 bytes keeps a zero at the end, and a shorter text
  // leaves nothing of the previous one behind it.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
}

std::string textOf(const char (&buffer)[textSize]) { return std::string(buffer, strnlen(buffer, sizeof buffer)); }

}  // namespace

InklumeMediaTest::InklumeMediaTest(Device* device) : Test("InklumeMediaTest", device) {
  caption = tr("Inklume Media ID Test");
  description = tr("Check for the Inklume Media present");
  interactive = quick = complete = singleThread = true;
}

InklumeMediaTest::InklumeMediaTest(const InklumeMediaTest& other)
    : Test(other), createTest(other.createTest), launchTest(other.launchTest), deleteTest(other.deleteTest) {
  userPrompt = other.userPrompt;
}

void InklumeMediaTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string InklumeMediaTest::ToXml() {
  XmlObject entry(oneTryEntry(*this));
  // The drive is listed in the entry but is no parameter object of the test: DoRun reads it from
  // the command's attribute.
  entry.addChild(intParameterElement("drive", tr("Drive"), tr("Drive"), 0, 100, 0));
  return entry.toString();
}

void InklumeMediaTest::SetParameters() {
  userPrompt.Init("userPrompt", "User Prompt", "User Prompt", "Please insert a Inklume disc, label side down, into drive");
  AddParameter(&userPrompt);
}

std::int32_t InklumeMediaTest::Check(std::int32_t drive) {
  char text[textSize];
  fill(text, userPrompt.GetValue());
  PromptButtons(textOf(text), tr("OK"));
  // Canceled, the empty answer reads as OK: the library is not run on a disc nobody inserted.
  if (IsCanceled()) return 0;
  vm::installMachineHardware();
  platform::LibraryHandle library = platform::openLocalLibrary(platform::labelling::libraryName);
  if (!library) return 4;
  createTest = reinterpret_cast<Create>(platform::librarySymbol(library, "CreateInklumeTest"));
  launchTest = reinterpret_cast<Launch>(platform::librarySymbol(library, "LaunchInklumeTest"));
  deleteTest = reinterpret_cast<Delete>(platform::librarySymbol(library, "DeleteInklumeTest"));
  // The entry points lie inside the library, so they are cleared when it closes; a call through
  // them afterwards would jump into unloaded code.
  auto unload = [&] {
    platform::closeLibrary(library);
    createTest = nullptr;
    launchTest = nullptr;
    deleteTest = nullptr;
  };
  if (!createTest) {
    unload();
    return 3;
  }
  createTest();
  if (!launchTest) {
    unload();
    return 5;
  }
  SetProgress(10, 100);
  std::int32_t result = launchTest(drive, text);
  // Whatever the library wrote is read within the buffer.
  text[textSize - 1] = '\0';
  // Tested before the flip branch, so a 0 from the second launch is returned without this
  // question. If the library wrote nothing, the buffer still holds the first prompt, which is
  // shown again.
  if (result == 0) PromptButtons(textOf(text), tr("OK"));
  if (result == 5) {
    fill(text, formatString("The inklume disc in drive %d is improperly oriented.  Please flip it.\n",
                            static_cast<int>(drive)));
    PromptButtons(textOf(text), tr("OK"));
    // One retry: a second 5 is returned as it is. After a cancel the first 5 stays, and DoRun
    // drops it unjudged.
    if (!IsCanceled()) result = launchTest(drive, text);
  }
  SetProgress(90, 100);
  if (!deleteTest) {
    unload();
    return 6;
  }
  deleteTest();
  unload();
  return result;
}

bool InklumeMediaTest::DoRun(XmlObject& command) {
  const std::string given = command.getAttribute("drive");
  // Text without a leading number gives 0 from atoi, so "x" means drive 0, as a missing attribute
  // does.
  const std::int32_t drive = given.empty() ? 0 : static_cast<std::int32_t>(std::atoi(given.c_str()));
  // Indexed by Check's result. Slot 1 is null because a 1 returns before the lookup; slot 5 serves
  // both a missing launch entry point and a disc still upside down after the flip.
  static const char* const failures[] = {"DVD ROM Drive or Inklume Media not there", nullptr,
                                         "Drive number exceeds limit",               "Create launch media test error",
                                         "Error Loading testdll.dll.",               "Launch Inklume Media Test error",
                                         "Delete Inklume Media Test error"};
  const std::int32_t result = Check(drive);
  // Canceled at a question, the run ends unjudged: its library's answer is no verdict of a disc the
  // operator put in or turned over.
  if (IsCanceled()) return false;
  if (result == 1) return true;
  if (result >= 0 && result <= 6) throw ZunError(failures[result], "", "");
  // A value the library does not define says nothing of the disc: not a pass.
  throw ZunError("Launch Inklume Media Test error", formatString("result %d", static_cast<int>(result)), "");
}

ZUN_REGISTER_PERSISTENT(InklumeMediaTest);
