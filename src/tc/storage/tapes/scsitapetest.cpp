#include "tc/storage/tapes/scsitapetest.h"

#include <memory>

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/tapes/scsitape.h"
#include "tc/storage/tests/storagetests.h"

ScsiTapeTest::ScsiTapeTest(const std::string&, Device* device) : Test("scsiTapeTest", device) {
  caption = getLocalizedString("Destructive Tape Drive Test");
  description = getLocalizedString("Read/write test tests the tape drive and media");
  interactive = true;
  requiresMedia = true;
  fieldTest = true;
  destructive = true;
}

void ScsiTapeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ScsiTapeTest::ToXml() { return oneTryEntry(*this); }

bool ScsiTapeTest::DoRun(XmlObject&) {
  PromptButtons(getLocalizedString("This test is a destructive test.  All data on your tape will be erased.  Before "
                                   "test, clean the tape drive and start with a new tape.  False errors may occur "
                                   "with worn tapes."),
                getLocalizedString("OK"));
  // A run canceled at the warning gets an empty answer, which reads as "OK": the tape is left alone.
  if (IsCanceled()) return false;
  // A drive object of the run's own, not the test's device; released on every path.
  auto tape = std::make_unique<ScsiTape>();
  tape->Open();
  if (!tape->Rewind()) throw ZunError("Unable to Rewind Tape", "", "");
  if (!tape->TestMedia()) throw ZunError("Media Test Failed", "", "");
  if (!tape->Rewind()) throw ZunError("Unable to Rewind Tape", "", "");
  tape->Close();
  return true;
}

ZUN_REGISTER_PERSISTENT(ScsiTapeTest);
