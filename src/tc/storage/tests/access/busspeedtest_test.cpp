/*
 * Runs the bus speed test on simulated devices and checks its report, verdict, error text and
 * catalog entry. runOnMember puts two flag bytes into an otherwise zero identify reply, runs the
 * test through the framework and flattens the result XML into an Outcome for comparison. The cases
 * cover both the decoding of the bits and the comparison with the minimums, and a plain SCSI disk
 * covers the unsupported path.
 */
#include "tc/storage/tests/access/busspeedtest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "platform/arrays/laci_layout.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/scsi/scsidisk.h"

namespace {

// The text is the error's message and the output is the report. A run without an error node leaves
// caption and text empty.
struct Outcome {
  std::string state, caption, text, output;
};

// A member drive whose identify reply carries these flag bytes, run with the command's attributes.
Outcome runOnMember(std::uint8_t driveFlags, std::uint8_t speedFlags, const std::string& attributes) {
  // memberBusSpeed and memberBusWidth read just the two bytes set below, so the zeros elsewhere
  // have no effect on the rates.
  std::vector<std::uint8_t> reply(2048, 0);
  reply[laci::physicalDriveFlags] = driveFlags;
  reply[laci::physicalSpeedFlags] = speedFlags;
  RaidDisk drive("scsiDisk", nullptr, reply.data(), false);
  BusSpeedTest test("BusSpeedTest", &drive);
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  XmlObject result(test.Run(command));
  const XmlObject* error = result.selectNode("error");
  const XmlObject* output = result.selectNode("output");
  return {result.getAttribute("currentState"), error ? error->getAttribute("caption") : "",
          error ? error->getText() : "", output ? output->getText() : ""};
}

// The framework names the device before the test's own text.
std::string ownText(const std::string& text) {
  const std::string device = "Device, ";
  // The prefix is cut only at the very start. Text without it comes back unchanged, so a failed
  // comparison shows it whole.
  return text.compare(0, device.size(), device) == 0 ? text.substr(device.size()) : text;
}

const std::string heading = "Bus Speed Test\n";

TEST(BusSpeedTest, TheFlagBytesAgainstTheMinimumsGiveTheReportAndTheVerdict) {
  const struct {
    const char* what;
    // In the drive flags 0x80 gives code 40, 0x40 code 20 and 0x08 code 10, while 0x04 adds the
    // wide bus, so 0x80 | 0x04 is Ultra-2 at 16 bits.
    std::uint8_t driveFlags, speedFlags;
    const char* attributes;
    const char* state;
    const char* output;
  } cases[] = {
      {"no minimums: whatever was negotiated passes", 0x00, 0x00, "", "passed",
       "Actual Bus Speed : Asynchronous (less than 10 MHz)\nActual Bus Width : 8-bit (Narrow)\n"},
      {"Ultra-2 at code 40: equal positions pass", 0x80 | 0x04, 0x00, "MinSpeed='Ultra-2' MinWidth='16-bit'", "passed",
       "Minimum Bus Speed : Ultra-2 SCSI or Fast-40 (40 MHz)\nMinimum Bus Width : 16-bit (Wide)\n"
       "Actual Bus Speed : Ultra-2 SCSI or Fast-40 (40 MHz)\nActual Bus Width : 16-bit (Wide)\n"},
      {"Ultra at code 20 is below Ultra-2", 0x40, 0x00, "MinSpeed='Ultra-2'", "failed",
       "Minimum Bus Speed : Ultra-2 SCSI or Fast-40 (40 MHz)\nActual Bus Speed : Ultra SCSI or Fast-20 (20 MHz)\n"
       "Actual Bus Width : 8-bit (Narrow)\n"},
      {"fast at code 10", 0x08, 0x00, "MinSpeed='Fast'", "passed",
       "Minimum Bus Speed : Fast (10 MHz)\nActual Bus Speed : Fast (10 MHz)\nActual Bus Width : 8-bit (Narrow)\n"},
      {"byte 106 bits 3 and 0: Ultra-320", 0x04, 0x09, "MinSpeed='Ultra-4'", "passed",
       "Minimum Bus Speed : Ultra-320 (320 MHz)\nActual Bus Speed : Ultra-320 (320 MHz)\nActual Bus Width : 16-bit (Wide)\n"},
      {"byte 106 bit 0: Ultra-160, below Ultra-4", 0x04, 0x01, "MinSpeed='Ultra-4'", "failed",
       "Minimum Bus Speed : Ultra-320 (320 MHz)\nActual Bus Speed : Ultra-160 or Ultra-3 SCSI (160 MHz)\n"
       "Actual Bus Width : 16-bit (Wide)\n"},
      // A row's caption or another letter case names no row: that check is off and its line not written.
      {"a caption is no name", 0x00, 0x00, "MinSpeed='Ultra-320' MinWidth='8-BIT'", "passed",
       "Actual Bus Speed : Asynchronous (less than 10 MHz)\nActual Bus Width : 8-bit (Narrow)\n"},
      {"narrow and slow: the width is reported", 0x00, 0x00, "MinSpeed='Ultra' MinWidth='16-bit'", "failed",
       "Minimum Bus Speed : Ultra SCSI or Fast-20 (20 MHz)\nMinimum Bus Width : 16-bit (Wide)\n"
       "Actual Bus Speed : Asynchronous (less than 10 MHz)\nActual Bus Width : 8-bit (Narrow)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = runOnMember(c.driveFlags, c.speedFlags, c.attributes);
    EXPECT_EQ(o.state, c.state);
    // Compared for the failed cases too, which pins that DoRun writes its lines before it throws.
    EXPECT_EQ(o.output, heading + c.output);
    // Width and speed failures share this caption, so the next test tells them apart by their
    // text.
    EXPECT_EQ(o.caption, std::string(c.state) == "failed" ? "Could not transfer SCSI data" : "");
  }
}

TEST(BusSpeedTest, TheFailureTextsNameTheActualAndTheMinimum) {
  // Both values are too low here, speed position 0 against 2 and width position 0 against 1, but
  // the width is compared first and the text names it alone.
  EXPECT_EQ(ownText(runOnMember(0x00, 0x00, "MinSpeed='Ultra' MinWidth='16-bit'").text),
            "SCSI bus is operating below minimum width\nActual Bus Width : 8-bit (Narrow)\n Expected Width Minimum Bus "
            "Width : 16-bit (Wide)\n\n");
  // Without MinWidth the minimum width position is -1 and the narrow bus passes. Speed position 2
  // against 3 then fails.
  EXPECT_EQ(ownText(runOnMember(0x40, 0x00, "MinSpeed='Ultra-2'").text),
            "SCSI bus is operating below minimum speed\nActual Bus Speed : Ultra SCSI or Fast-20 (20 MHz)\n Expected "
            "Speed Minimum Bus Speed : Ultra-2 SCSI or Fast-40 (40 MHz)\n\n");
}

// A plain SCSI disk's adapter reports no bus information here: the test cannot run on it.
TEST(BusSpeedTest, APlainDiskIsNotSupportedAndTheEntryOffersBothTables) {
  ScsiDisk disk("scsiDisk", nullptr, 0, 1, 0, nullptr, false);
  BusSpeedTest test("BusSpeedTest", &disk);
  XmlObject command("<runTest retries='0' MinSpeed='Ultra'/>");
  XmlObject result(test.Run(command));
  const XmlObject* error = result.selectNode("error");
  // Has to stop the test on null, because the error is dereferenced next.
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Backplane or Controller not supported");
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("caption"), "Bus Speed Test");
  EXPECT_EQ(entry.getAttribute("singleThread"), "1");
  EXPECT_EQ(entry.getAttribute("destructive"), "0");
  std::vector<std::string> names;
  for (const XmlObject* parameter : entry.selectNodes("parameter")) {
    const std::string name = parameter->getAttribute("name");
    // Parameters that Test::ToXml itself contributes are left out, so a change in the framework's
    // own parameters does not break this check.
    if (name != "MinSpeed" && name != "MinWidth") continue;
    std::string items = name + " " + parameter->getAttribute("defaultValue") + " " + parameter->getAttribute("type") + ":";
    for (const XmlObject* item : parameter->findChildren("TextItem")) items += " " + item->getAttribute("name");
    names.push_back(items);
  }
  // Pins the items in table order, the defaults as row names, and that the closing row of value 0
  // yields no item.
  EXPECT_EQ(names, (std::vector<std::string>{"MinSpeed Ultra-2 ENUM: Asynch Fast Ultra Ultra-2 Ultra-3 Ultra-4",
                                             "MinWidth 8-bit ENUM: 8-bit 16-bit"}));
  // Made by class name, it is this test.
  PersistentFactory factory = findPersistentClass("BusSpeedTest");
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<Persistent> made(factory());
  // A factory that made some other class under this name would give null here.
  EXPECT_NE(dynamic_cast<BusSpeedTest*>(made.get()), nullptr);
}

}  // namespace
