// The wellness log check on an enclosure's midplane part, read from a test controller's enclosure.
#include "tc/storage/tests/enclosures/wellnesstests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/enclosures/sesfixture.h"
#include "tc/storage/tests/parameterrun.h"

namespace {

using qacitest::Bytes;

// A 256-byte part: the copy's start record, a wellness log whose entries begin at data byte `at`, the end.
Bytes partWithLog(const std::string& entries, std::size_t at = 12) {
  std::string log = "WL01" + std::string(at - 4, '0') + entries;
  Bytes image(256, 0);
  const std::uint8_t head[] = {0x0A, 0x00, 0x00, 0x84, static_cast<std::uint8_t>(log.size()), 0x00};
  std::copy(std::begin(head), std::end(head), image.begin());
  std::copy(log.begin(), log.end(), image.begin() + sizeof head);
  image[sizeof head + log.size()] = 0x78;
  return image;
}

struct Enclosure {
  sestest::Enclosures e;
  explicit Enclosure(const Bytes& midplane) {
    e.devices = {{ses::kindEnclosure, 0x10, {}, {{0x10, midplane}}, {}, {}}};
  }
};

using Tracking = SESWellnessLogTrackingTest;

std::string run(Tracking& test, const std::map<std::string, std::string>& values) {
  return parameterrun::Run(test, values);
}

TEST(WellnessLogTracking, EachStationsLetterIsCheckedInOrderAndTheFirstFailureEndsTheRun) {
  const Bytes good = partWithLog("ICTPFBTPSYSSCTOF");
  const struct {
    const char* what;
    Bytes part;
    std::map<std::string, std::string> values;
    const char* outcome;
  } cases[] = {
      {"nothing selected", good, {}, "No condition was selected to verify data."},
      {"all four", good, {{"verifyICTCode", "P"}, {"verifyFBTCode", "P"}, {"verifySYSCode", "S"}, {"verifyCTOCode", "F"}},
       "passed"},
      {"lower case, only its first letter", good, {{"verifyFBTCode", "pass"}}, "passed"},
      {"mismatch", good, {{"verifySYSCode", "P"}}, "SYS Code mismatch: expected=P, actual=S"},
      {"an invalid letter before the log is looked at", Bytes(256, 0), {{"verifyICTCode", "X"}}, "Invalid ICT code"},
      {"no log", Bytes(256, 0xFF), {{"verifyCTOCode", "S"}}, "No Wellness Log found"},
      {"the first failure only", good, {{"verifyICTCode", "F"}, {"verifyFBTCode", "X"}},
       "ICT Code mismatch: expected=F, actual=P"},
      {"ICT before FBT whatever the command's order", good, {{"verifyFBTCode", "Q"}, {"verifyICTCode", "S"}},
       "ICT Code mismatch: expected=S, actual=P"},
      // Entries are looked for at data bytes 12 to 31 only: the missing letter leaves the text open.
      {"an entry from byte 32 on", partWithLog("ICTPFBTPSYSS", 32), {{"verifySYSCode", "S"}},
       "SYS Code mismatch: expected=S, actual="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Enclosure enclosure(c.part);
    Tracking test("SESMPWellnessTest", "c", "d", enclosure.e.controller.get(), 0x10);
    test.SetEnclosureIndex(0);
    test.SetParameters();
    EXPECT_EQ(run(test, c.values), c.outcome);
    // The part was read whether or not anything was selected; nothing was written.
    bool read = false;
    for (const auto& t : enclosure.e.sent) {
      EXPECT_FALSE(t.write);
      read |= t.code == ses::buffer && t.a == 0x10;
    }
    EXPECT_TRUE(read);
    EXPECT_EQ(test.GetBufferSize(), 256);
  }
}

TEST(WellnessLogTracking, APartThatIsNotReachedHasNoLog) {
  const Bytes good = partWithLog("ICTP");
  const struct {
    const char* what;
    std::int16_t index;
    bool failing;
  } cases[] = {{"no enclosure index", -1, false}, {"past the list", 3, false}, {"the read fails", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Enclosure enclosure(good);
    if (c.failing) enclosure.e.failing[ses::buffer] = true;
    Tracking test("t", "c", "d", enclosure.e.controller.get(), 0x10);
    test.SetEnclosureIndex(c.index);
    test.SetParameters();
    EXPECT_EQ(run(test, {{"verifyICTCode", "P"}}), "No Wellness Log found");
  }
}

TEST(WellnessLogTracking, ACopyAndAStreamedObjectKeepThePartTheIndexAndTheSizeRead) {
  Enclosure enclosure(partWithLog("ICTP"));
  Tracking test("t", "c", "d", enclosure.e.controller.get(), 0x20);
  EXPECT_EQ(test.GetBufferSize(), 1024);
  test.SetEnclosureIndex(4);
  test.SetParameters();
  run(test, {{"verifyICTCode", "P"}});
  // Not found: the size is the length asked for, 1024; the index past the list read nothing.
  EXPECT_EQ(test.GetBufferSize(), 1024);
  SESWellnessLogTrackingTest copy(test);
  EXPECT_EQ(copy.GetPartCode(), 0x20);
  EXPECT_EQ(copy.GetEnclosureIndex(), 4);
  EXPECT_EQ(copy.GetBufferSize(), 1024);

  Tracking found("t", "c", "d", enclosure.e.controller.get(), 0x10);
  found.SetEnclosureIndex(0);
  found.SetParameters();
  EXPECT_EQ(run(found, {{"verifyICTCode", "P"}}), "passed");
  SESWellnessLogTrackingTest plain(found);
  optstream out;
  plain.Serialize(out, true, plain.GetStreamVersion());
  iptstream in(out.buffer(), iptstream::memory);
  SESWellnessLogTrackingTest back;
  EXPECT_EQ(back.GetPartCode(), 255);
  EXPECT_EQ(back.GetBufferSize(), 0);
  EXPECT_EQ(back.GetEnclosureIndex(), -1);
  back.Serialize(in, false, plain.GetStreamVersion());
  EXPECT_EQ(back.GetPartCode(), 0x10);
  EXPECT_EQ(back.GetBufferSize(), 256);
  EXPECT_EQ(back.GetEnclosureIndex(), 0);
}

}  // namespace
