/*
 * Checks how memory records in a BMC's system event log turn into run failures. Record bytes are
 * built by hand and either passed straight to checkRecord with an explicit end time, or placed on
 * a simulated controller as event elements that checkContext then finds. Failures are thrown as
 * ZunError, so each test flattens the outcome to one string and compares it with the expected
 * caption and DIMM. A context has to be constructed after the machine is installed, since its
 * constructor already looks for IPMI.
 */
#include "tc/memory/ecc/eccerrorcontext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

using bmctest::selRecord;

const char* const uncorrectable =
    "The IPMI system event log contains records of uncorrectable ECC errors having occurred on one or more DIMMs "
    "since the last time the log was cleared.";
const char* const correctable =
    "The IPMI system event log contains records of correctable ECC errors having occurred on one or more DIMMs "
    "since the last time the log was cleared.";
const char* const limitReached =
    "The IPMI system event log contains records of reaching the limit for correctable ECC errors since the time "
    "the log was cleared.";

// A memory record (sensor type 0Ch) with direction/type byte, data 1 and the DIMM number in data 3.
std::vector<std::uint8_t> memoryRecord(std::uint8_t dirType, std::uint8_t data1, std::uint8_t dimm,
                                       std::uint32_t stamp = 0x6A000000, std::uint8_t sensorType = 0x0C,
                                       std::uint16_t id = 1) {
  std::vector<std::uint8_t> r = selRecord(id, sensorType, 0x10, dirType, data1, 0x02, stamp);
  // Byte 15 is the last of the 16-byte SEL record, so it is patched in after selRecord has filled
  // the rest.
  r[15] = dimm;
  return r;
}

// Each byte becomes two hex digits and a space, so the text for 6Fh, 01h is "6F 01 " with a
// trailing blank. It goes into the bytes attribute of an event element.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += formatString("%02X ", b);
  return text;
}

// "passed", or the error's caption and text.
template <typename F>
std::string outcomeOf(F&& f) {
  // Only ZunError becomes text. Another exception passes through and fails the test instead of
  // being compared.
  try {
    f();
  } catch (const ZunError& error) {
    return error.caption + " | " + error.text;
  }
  return "passed";
}

class EccErrorContext : public bmctest::BmcMachine {
 protected:
  // The controller with the given `event` elements (and an empty SEL), reached through "\\.\Imb".
  void installEvents(const std::string& events) {
    // The log is read only where the controller lists sensors.
    setSensors({{12, 16, "Memory", "0"}});
    // With an empty log, the records come from the event elements alone.
    writeSel({});
    install("imb='yes'", "<sel file='sel.bin'/>" + events, false);
  }
  static std::string event(const std::vector<std::uint8_t>& record, int afterSelTime, int stampOffset = 0) {
    return formatString("<event afterSelTime='%d' stampOffset='%d' bytes='%s'/>", afterSelTime, stampOffset,
                        hexOf(record).c_str());
  }
};

// The end bound 70000000h is handed in and the start is 0, so a stamp of 0 already counts. Data 1
// is judged by its low four bits: A0h gives 0, a correctable error. EFh is 6Fh with the top bit
// set, which marks a deassertion and passes.
TEST_F(EccErrorContext, OnlyMemoryEccAssertionsInsideTheBoundsFailTheRunNamingTheDimm) {
  install("", "", false);  // no IPMI: the start time stays 0
  ECC_ErrorContext context;
  const struct {
    const char* what;
    std::vector<std::uint8_t> record;
    std::string outcome;
  } cases[] = {
      {"uncorrectable", memoryRecord(0x6F, 0x01, 12), std::string(uncorrectable) + " | DIMM 12"},
      {"correctable, upper data-1 bits set", memoryRecord(0x6F, 0xA0, 3), std::string(correctable) + " | DIMM 3"},
      {"logging limit", memoryRecord(0x6F, 0x05, 255), std::string(limitReached) + " | DIMM 255"},
      {"deassertion", memoryRecord(0xEF, 0x01, 12), "passed"},
      {"parity", memoryRecord(0x6F, 0x02, 12), "passed"},
      {"device disabled", memoryRecord(0x6F, 0x04, 12), "passed"},
      {"generic event type", memoryRecord(0x07, 0x01, 12), "passed"},
      {"another sensor type", memoryRecord(0x6F, 0x01, 12, 0x6A000000, 0x07), "passed"},
      {"stamped at the end", memoryRecord(0x6F, 0x01, 1, 0x70000000), std::string(uncorrectable) + " | DIMM 1"},
      {"stamped past the end", memoryRecord(0x6F, 0x01, 1, 0x70000001), "passed"},
      {"stamped 0", memoryRecord(0x6F, 0x01, 1, 0), std::string(uncorrectable) + " | DIMM 1"},
      {"stamped above 2^31", memoryRecord(0x6F, 0x01, 1, 0x80000000), "passed"},
  };
  // One context serves all rows, so a record that throws must not change how the next one is
  // judged.
  for (const auto& c : cases)
    EXPECT_EQ(outcomeOf([&] { context.checkRecord(c.record.data(), 0x70000000); }), c.outcome) << c.what;
  // The bound is unsigned: a stamp above 2^31 counts when the end lies past it.
  const auto high = memoryRecord(0x6F, 0x00, 2, 0xFFFFFFFF);
  // Taken as a signed 32-bit number, FFFFFFFFh would be -1, below the start time 0, and the record
  // would be passed over.
  EXPECT_EQ(outcomeOf([&] { context.checkRecord(high.data(), 0xFFFFFFFFll); }), std::string(correctable) + " | DIMM 2");
}

// afterSelTime 1 ties the event to the start time and 2 to the end time; stampOffset moves its
// stamp by seconds from there. Both bounds belong to the run, so only -1 at the start and +1 at
// the end fall outside.
TEST_F(EccErrorContext, EventsLoggedDuringTheRunCountFromTheStartToTheEndInclusive) {
  const auto ecc = memoryRecord(0x6F, 0x01, 12);
  const struct {
    const char* what;
    int afterSelTime, stampOffset;
    bool fails;
  } cases[] = {
      {"one second before the start", 1, -1, false},
      {"exactly at the start", 1, 0, true},
      {"exactly at the end", 2, 0, true},
      {"one second past the end", 2, 1, false},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh machine, or the event of the previous case could still count in the
    // next one.
    resetMachineState();
    installEvents(event(ecc, c.afterSelTime, c.stampOffset));
    ECC_ErrorContext context;
    EXPECT_EQ(outcomeOf([&] { context.checkContext(); }), c.fails ? std::string(uncorrectable) + " | DIMM 12" : "passed")
        << c.what;
  }
}

// Position decides, not severity: the parity record for DIMM 7 is skipped, the correctable one for
// DIMM 4 ends the search, and the uncorrectable one for DIMM 9 is not reported.
TEST_F(EccErrorContext, TheFirstQualifyingRecordInSelOrderIsTheOneReported) {
  installEvents(event(memoryRecord(0x6F, 0x02, 7, 0, 0x0C, 1), 1) + event(memoryRecord(0x6F, 0x00, 4, 0, 0x0C, 2), 1) +
                event(memoryRecord(0x6F, 0x01, 9, 0, 0x0C, 3), 1));
  std::string outcome;
  // The constructor runs inside the capture because the first expected line is its own.
  const std::string debug = debugOf([&] {
    ECC_ErrorContext context;
    outcome = outcomeOf([&] { context.checkContext(); });
  });
  EXPECT_EQ(outcome, std::string(correctable) + " | DIMM 4");
  // The whole output is compared, so an additional line about DIMM 7 or DIMM 9 would fail the test
  // too.
  EXPECT_EQ(debug,
            "[ECC_ErrorContext::ECC_ErrorContext] IPMI is available.\n"
            "[ECC_ErrorContext::checkRecord] Found correctable error at DIMM DIMM 4.\n");
}

TEST_F(EccErrorContext, WithoutIpmiNothingIsAskedAndTheRunPasses) {
  // The event would fail the run if it were read, so a pass shows that the log was left alone. The
  // imb attribute is what differs from installEvents.
  install("", "<sel file='sel.bin'/>" + event(memoryRecord(0x6F, 0x01, 12), 1), false);
  // The counter is in place before the context exists, so that a use of the driver by the
  // constructor would be counted as well.
  bmctest::CountingDevice imb(bmc::imbDeviceName, &platform::sim::openImbDriver);
  std::string outcome;
  const std::string debug = debugOf([&] {
    ECC_ErrorContext context;
    outcome = outcomeOf([&] { context.checkContext(); });
  });
  EXPECT_EQ(outcome, "passed");
  EXPECT_EQ(imb.count(), 0u);
  EXPECT_NE(debug.find("[ECC_ErrorContext::ECC_ErrorContext] IPMI is not available.\n"), std::string::npos);
}

}  // namespace
