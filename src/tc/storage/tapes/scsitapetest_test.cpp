#include "tc/storage/tapes/scsitapetest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/xml/xmlobject.h"
#include "platform/removable/tape.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/tapes/scsitape.h"

namespace {

const char* const eraseWarning =
    "This test is a destructive test.  All data on your tape will be erased.  Before test, clean the tape drive "
    "and start with a new tape.  False errors may occur with worn tapes.";

TEST(ScsiTapeTest, ItsEntryAndARunOnItsOwnUnopenedTape) {
  ScsiTape device("sasTape", nullptr, 0, 0, 0, nullptr);
  ScsiTapeTest test("ignored", &device);
  EXPECT_EQ(test.GetName(), "scsiTapeTest");
  EXPECT_FALSE(test.LocksDevice());
  test.ResetParameters();
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Destructive Tape Drive Test");
  EXPECT_EQ(entry.getAttribute("description"), "Read/write test tests the tape drive and media");
  for (const char* flag : {"interactive", "requiresMedia", "fieldtest", "destructive"})
    EXPECT_EQ(entry.getAttribute(flag), "1") << flag;
  EXPECT_EQ(entry.getAttribute("complete"), "0");
  const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
  ASSERT_NE(retries, nullptr);
  EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
  // The run warns, then its own tape (never opened) cannot rewind.
  operatorfixture::Operator op;
  XmlObject command("<runTest retries='0'/>");
  XmlObject result(test.Run(command));
  EXPECT_EQ(op.questions, std::vector<std::string>{eraseWarning});
  EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
  const XmlObject* error = result.selectNode("error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getAttribute("caption"), "Unable to Rewind Tape");
  std::unique_ptr<Persistent> copy(test.Clone());
  EXPECT_STREQ(copy->GetClassName(), "ScsiTapeTest");
}

// A run canceled at the erase warning, which the host then ends with an empty answer (read as "OK"),
// leaves the tape alone: it ends canceled without a rewind's failure.
TEST(ScsiTapeTest, ARunCanceledAtItsWarningTouchesNoTape) {
  ScsiTape device("sasTape", nullptr, 0, 0, 0, nullptr);
  ScsiTapeTest test("ignored", &device);
  operatorfixture::Operator op;
  op.type({""});
  op.onQuestion = [&] { test.Cancel(); };
  XmlObject command("<runTest retries='0'/>");
  XmlObject result(test.Run(command));
  EXPECT_EQ(op.questions, std::vector<std::string>{eraseWarning});
  EXPECT_EQ(result.getAttribute("currentState"), "canceled") << result.toString();
  EXPECT_EQ(result.selectNode("error"), nullptr) << result.toString();
}

std::string valueOf(const XmlObject& parent, const std::string& section, const std::string& name) {
  const XmlObject* node = parent.selectNode("structure", "@name='" + section + "'");
  if (!node) return "<no section>";
  const XmlObject* row = node->selectNode("property", "@name='" + name + "'");
  return row ? row->getAttribute("value") : "<no row>";
}

// The default machine's SAS tape through the tape controls: its description's record, as the report
// shows it; with the cartridge taken out, the report says "No Media In Drive" only after its waits.
TEST(ScsiTapeReport, TheDefaultMachinesTapeThroughTheTapeControls) {
  storagetest::BuiltDefaultMachine machine;
  platform::TapeHandle handle = platform::openTape("\\\\.\\TAPE0");
  ASSERT_NE(handle, platform::invalidTapeHandle);
  XmlObject parent;
  std::uint32_t defaultBlock = 0;
  scsitape::reportDriveParameters(handle, parent, defaultBlock);
  EXPECT_EQ(defaultBlock, 65536u);
  const struct {
    const char* section;
    const char* name;
    const char* value;
  } rows[] = {
      {"xoScsiTape_GDP", "TapeDriveMaxBlock", "8388608"},
      {"xoScsiTape_GDP", "TapeDriveMinBlock", "1"},
      // The one partition its medium partition page allows.
      {"xoScsiTape_GDP", "TapeDriveMaxpart", "1"},
      {"xoScsiTape_GDP", "MaximumCapacityReporting", "Yes"},
      {"xoScsiTape_GDP", "SettableEOMWarning", "No"},
      {"xoScsiTape_GDP", "DriveEnableDisable", "Yes"},
      {"xoScsiTape_BPS", "FixedDataPartitions", "No"},
      {"xoScsiTape_BPS", "VariableLengthBlockSupport", "Yes"},
      {"xoScsiTape_DCEC", "TapeDriveCompression", "Yes"},
      {"xoScsiTape_DCEC", "TapeDriveECC", "Yes"},
      {"xoScsiTape_EETPS", "TapeDrivePadding", "No"},
      {"xoScsiTape_FSS", "WritesFilemarks", "Yes"},
  };
  for (const auto& row : rows) EXPECT_EQ(valueOf(parent, row.section, row.name), row.value) << row.name;
  platform::closeTape(handle);
}

}  // namespace
