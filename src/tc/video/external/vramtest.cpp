/*
 * Loads the video memory library for one run and calls its create, launch and delete functions in
 * that order, where a zero from one of them fails the test.
 */
#include "tc/video/external/vramtest.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "platform/video/video_libraries.h"
#include "tc/video/discovery/videoinformation.h"
#include "tc/video/external/testlibrary.h"

ZUN_REGISTER_PERSISTENT(VRAMTest);

VRAMTest::VRAMTest(Device* device) : Test("VRAMTest", device) {
  caption = getLocalizedString("VRAM Test");
  description = getLocalizedString(
      "This test verifies the integrity of the graphics RAM by writing and reading fixed and random data patterns "
      "for the entire amount of memory.");
  interactive = complete = localOnly = fieldTest = true;
}

void VRAMTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string VRAMTest::ToXml() { return IsD3D9Available() ? Test::ToXml() : std::string(); }

bool VRAMTest::DoRun(XmlObject&) {
  const char* const failure = "VRAM Test Failure";
  TestLibrary library;
  if (!library.Load(videolibraries::vramLibrary)) {
    debugPrint("vramtest: loadlibrary of vram.dll failed\n");
    throw ZunError(failure, "unable to load vram.dll", "");
  }
  using F = videolibraries::VramFunction;
  // A braced list is evaluated left to right and in full before the first call, so a missing
  // DeleteVRAMTest is reported while no test has been created yet.
  const F steps[] = {library.Require<F>("CreateVRAMTest", failure), library.Require<F>("LaunchVRAMTest", failure),
                     library.Require<F>("DeleteVRAMTest", failure)};
  const char* const lines[] = {"vramtest: CreateVRAMTest failed\n", "vramtest: LaunchVRAMTest failed\n",
                               "vramtest: DeleteVRAMTest failed\n"};
  // Both arrays share the index: i = 1 returning 0 logs the LaunchVRAMTest line. A delete that
  // returns 0 fails the test even after a good launch.
  for (int i = 0; i < 3; ++i)
    if (steps[i]() == 0) {
      debugPrint("%s", lines[i]);
      throw ZunError(failure, "", "");
    }
  return true;
}
