// The world wide identifier and MAC range checks against range files in the current directory.
#include "tc/storage/tests/identity/identitytests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/enclosures/sesfixture.h"
#include "tc/storage/tests/parameterrun.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

// The file's text, or no file for null.
void rangeFile(const char* name, const char* text) {
  std::remove(name);
  if (text) std::ofstream(name) << text;
}

TEST(IdentityRange, AWorldWideIdentifiersFirstEightDigitsMustBeListed) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    const std::string wwid = "5A1B2C3D4E5F6071";
    const struct {
      const char* what;
      const char* file;
      const char* value;
      const char* outcome;
    } cases[] = {
        {"listed", "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>", "", "passed"},
        {"only the first eight count", "<wwidlist><wwid>5A1B2C3DFFFFFFFF</wwid></wwidlist>", "", "passed"},
        {"a later entry", "<?xml version=\"1.0\"?><wwidlist><wwid>11111111</wwid><x/><wwid>5A1B2C3D</wwid></wwidlist>", "",
         "passed"},
        {"a match before a short entry", "<wwidlist><wwid>5A1B2C3D</wwid><wwid>5A1</wwid></wwidlist>", "", "passed"},
        {"a short entry before a match", "<wwidlist><wwid>5A1B2C3</wwid><wwid>5A1B2C3D</wwid></wwidlist>", "",
         "WWID file format error: ./wwidrange.xml"},
        {"case counts", "<wwidlist><wwid>5a1b2c3d</wwid></wwidlist>", "", "WWID wwidlist not found"},
        {"no entry", "<wwidlist/>", "", "WWID wwidlist not found"},
        {"entries below the root's children do not count", "<wwidlist><a><wwid>5A1B2C3D</wwid></a></wwidlist>", "",
         "WWID wwidlist not found"},
        {"the root's name, case and all", "<WWIDList><wwid>5A1B2C3D</wwid></WWIDList>", "", "WWID wwidlist TAG error"},
        {"no file", nullptr, "", "File not found: ./wwidrange.xml"},
        {"an empty file", "", "", "Unusable file: ./wwidrange.xml: empty"},
        {"a list cut short", "<wwidlist>\n<wwid>5A1B", "", "Unusable file: ./wwidrange.xml: malformed at line 2"},
        {"a value given", "<wwidlist><wwid>50014380</wwid></wwidlist>", "50014380C1D2E3F0", "passed"},
        {"a short value, after the root", "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>", "5A1B2C3", "WWID file format error"},
        {"the root before the value", "<list/>", "5A1", "WWID wwidlist TAG error"},
    };
    qacitest::QaciPort port;
    QaciDevice controller(qacitest::port, "QACI");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      rangeFile("wwidrange.xml", c.file);
      controller.SetWWName(wwid);
      std::unique_ptr<wwidRangeCheckTest> test(*c.value ? new wwidRangeCheckTest("wwidRangeCheck", &controller, c.value)
                                                        : new wwidRangeCheckTest("wwidRangeCheck", &controller));
      EXPECT_EQ(parameterrun::Run(*test, {}), c.outcome);
    }
    // A controller without a world wide name has a value too short.
    rangeFile("wwidrange.xml", "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>");
    controller.SetWWName("");
    wwidRangeCheckTest fromDevice("wwidRangeCheck", &controller);
    EXPECT_EQ(parameterrun::Run(fromDevice, {}), "WWID file format error");
    // The write directory's list is not this one.
    rangeFile("wwidrange.xml", nullptr);
    std::ofstream(joinPath(GetWriteDirectory(), "wwidrange.xml")) << "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>";
    controller.SetWWName(wwid);
    EXPECT_EQ(parameterrun::Run(fromDevice, {}), "File not found: ./wwidrange.xml");
  });
}

TEST(IdentityRange, AMacAddressesFirstThreeOctetsMustBeListed) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    const struct {
      const char* what;
      const char* file;
      const char* mac;
      const char* outcome;
    } cases[] = {
        {"colons", "<maclist><mac>0A:1B:2C:00:00:00</mac></maclist>", "0A1B2C3D4E5F", "passed"},
        {"dashes, three octets", "<maclist><mac>0A-1B-2C</mac></maclist>", "0A1B2C3D4E5F", "passed"},
        {"no separators: other octets", "<maclist><mac>0A1B2C000000</mac></maclist>", "0A1B2C3D4E5F",
         "Did not match range"},
        {"case counts", "<maclist><mac>0a:1b:2c</mac></maclist>", "0A1B2C3D4E5F", "Did not match range"},
        {"a later block", "<maclist><mac>00:00:01</mac><mac>0A:1B:2C</mac></maclist>", "0A1B2C3D4E5F", "passed"},
        // Characters 6 and 7 are the third octet: shorter entries are refused, not read past their end.
        {"five characters", "<maclist><mac>0A:1B</mac></maclist>", "0A1B2C3D4E5F", "Invalid MAC format: ./macrange.xml"},
        {"seven characters", "<maclist><mac>0A:1B:2</mac></maclist>", "0A1B2C3D4E5F", "Invalid MAC format: ./macrange.xml"},
        {"a short address", "<maclist><mac>0A:1B:2C</mac></maclist>", "0A1B2", "Invalid MAC format"},
        {"the root", "<macList><mac>0A:1B:2C</mac></macList>", "0A1B2C3D4E5F", "Maclist tag not found"},
        {"no file", nullptr, "0A1B2C3D4E5F", "File not found: ./macrange.xml"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      rangeFile("macrange.xml", c.file);
      macRangeCheckTest test("macRangeCheck", nullptr, c.mac);
      EXPECT_EQ(parameterrun::Run(test, {}), c.outcome);
    }
  });
}

TEST(IdentityRange, BothKeepTheirValueAndItsSourceThroughACopyAndAStream) {
  wwidRangeCheckTest fromDevice("wwidRangeCheck", nullptr);
  EXPECT_TRUE(fromDevice.ReadsFromDevice());
  EXPECT_TRUE(fromDevice.LocksDevice());
  EXPECT_EQ(fromDevice.GetCaption(), "WWID Range Test");
  macRangeCheckTest mac("macRangeCheck", nullptr, "024F53770040");
  EXPECT_FALSE(mac.ReadsFromDevice());
  EXPECT_EQ(mac.GetCaption(), "Mac Address Range Test");
  macRangeCheckTest copy(mac);
  EXPECT_EQ(copy.GetValue(), "024F53770040");
  optstream out;
  mac.Serialize(out, true, mac.GetStreamVersion());
  fromDevice.Serialize(out, true, fromDevice.GetStreamVersion());
  iptstream in(out.buffer(), iptstream::memory);
  macRangeCheckTest macBack;
  wwidRangeCheckTest wwidBack("", nullptr, "X");
  macBack.Serialize(in, false, mac.GetStreamVersion());
  wwidBack.Serialize(in, false, fromDevice.GetStreamVersion());
  EXPECT_EQ(macBack.GetValue(), "024F53770040");
  EXPECT_FALSE(macBack.ReadsFromDevice());
  EXPECT_EQ(wwidBack.GetValue(), "");
  EXPECT_TRUE(wwidBack.ReadsFromDevice());

  // The typed checks keep the value their device reported.
  VerifyWWIDTest typedWwid(nullptr, "50014380C1D2E3F0");
  VerifyMacAddressTest typedMac(nullptr, "024F53770040");
  optstream more;
  typedWwid.Serialize(more, true, 0);
  typedMac.Serialize(more, true, 0);
  iptstream moreIn(more.buffer(), iptstream::memory);
  VerifyWWIDTest wwidCopy;
  VerifyMacAddressTest macCopy;
  wwidCopy.Serialize(moreIn, false, 0);
  macCopy.Serialize(moreIn, false, 0);
  EXPECT_EQ(wwidCopy.GetWWID(), "50014380C1D2E3F0");
  EXPECT_EQ(macCopy.GetMacAddress(), "024F53770040");
}

// ---- the backplane's own values ----

using qacitest::Bytes;

TEST(TypedIdentity, TheStoredValueMustBeWhatTheOperatorTypes) {
  const struct {
    const char* what;
    bool mac;
    const char* stored;
    const char* typed;
    const char* outcome;
  } cases[] = {
      {"the same", false, "5A1B2C3D4E5F6071", "5A1B2C3D4E5F6071", "passed"},
      {"another case", false, "5A1B2C3D4E5F6071", "5a1b2c3d4e5f6071",
       "Data Mismatch: Expected = 5a1b2c3d4e5f6071, Actual = 5A1B2C3D4E5F6071"},
      {"none stored, whatever typed", false, "", "5A1B2C3D4E5F6071", "Invalid WWID: Expected = 5A1B2C3D4E5F6071, Actual = "},
      {"seven digits stored", false, "5A1B2C3", "5A1B2C3", "Invalid WWID: Expected = 5A1B2C3, Actual = 5A1B2C3"},
      {"a six-digit MAC", true, "024F53", "024F53", "passed"},
      {"a MAC typed short", true, "024F53770040", "024F5377", "Data Mismatch: Expected = 024F5377, Actual = 024F53770040"},
      {"a five-digit MAC", true, "024F5", "024F5", "Invalid Mac Address: Expected = 024F5, Actual = 024F5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    operatorfixture::Operator op;
    op.texts = {c.typed};
    std::unique_ptr<::Test> test(c.mac ? static_cast<::Test*>(new VerifyMacAddressTest(nullptr, c.stored))
                                     : new VerifyWWIDTest(nullptr, c.stored));
    EXPECT_EQ(parameterrun::Run(*test, {}), c.outcome);
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0], c.mac ? "Please enter expected MAC Address" : "Please enter expected WWID");
    EXPECT_TRUE(test->LocksDevice());
  }
}

// Canceled at the question, the run ends there unjudged: the empty answer was compared with the stored
// value and logged as a mismatch the operator never typed.
TEST(TypedIdentity, ACancelAtTheQuestionEndsTheRunUnjudged) {
  for (bool mac : {false, true}) {
    SCOPED_TRACE(mac ? "MAC" : "WWID");
    std::unique_ptr<::Test> test(mac ? static_cast<::Test*>(new VerifyMacAddressTest(nullptr, "024F53770040"))
                                     : new VerifyWWIDTest(nullptr, "50014380C1D2E3F0"));
    operatorfixture::Operator op;
    op.type({""});
    op.onQuestion = [&] { test->Cancel(); };
    EXPECT_EQ(parameterrun::Run(*test, {}), "false");
    EXPECT_EQ(op.questions.size(), 1u);
  }
}

// Expanders (kind 5) and expander boards (kind 1006h) behind a test controller, each with its name.
struct Expanders {
  sestest::Enclosures e;
  void expander(std::uint16_t handle, const Bytes& name) {
    e.devices.push_back({ses::kindExpander, handle, {{ses::worldWideName, name}}, {}, {}, {}});
  }
  void board(std::uint16_t handle, const std::vector<std::uint16_t>& listed, std::uint16_t claimed = 0) {
    Bytes list = {static_cast<std::uint8_t>(claimed ? claimed : listed.size()),
                  static_cast<std::uint8_t>((claimed ? claimed : listed.size()) >> 8)};
    for (std::uint16_t h : listed) list.insert(list.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)});
    e.devices.push_back({ses::kindExpanderBoard, handle, {{ses::expanders, list}}, {}, {}, {}});
  }
};

Bytes name(std::uint64_t value) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return b;
}

TEST(ExpanderWwid, EveryExpanderButTheTestBoardsSharesAllButTheBackplanesLastDigit) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> expanders;
    std::vector<std::size_t> onBoard;  // indexes of the expanders the board lists
    const char* wwid;
    const char* outcome;
  } cases[] = {
      {"last digits differ", {0x5A1B2C3D4E5F6070, 0x5A1B2C3D4E5F607F}, {}, "5A1B2C3D4E5F6071", "passed"},
      {"another digit differs", {0x5A1B2C3D4E5F6070, 0x5A1B2C3D4E5F6171}, {}, "5A1B2C3D4E5F6071",
       "Data Mismatch: Expected = 5A1B2C3D4E5F6071, Actual = 5A1B2C3D4E5F6171"},
      {"the board's expander is left out", {0x5A1B2C3D4E5F6070, 0x1111111111111111}, {1}, "5A1B2C3D4E5F6071", "passed"},
      {"all on the board", {0x1111111111111111}, {0}, "5A1B2C3D4E5F6071", "passed"},
      {"no expander", {}, {}, "5A1B2C3D4E5F6071", "passed"},
      {"no backplane name", {0x5A1B2C3D4E5F6070}, {}, "", "Data Mismatch: Expected = , Actual = 5A1B2C3D4E5F6070"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Expanders x;
    for (std::size_t i = 0; i < c.expanders.size(); ++i) x.expander(static_cast<std::uint16_t>(0x20 + i), name(c.expanders[i]));
    std::vector<std::uint16_t> listed;
    for (std::size_t i : c.onBoard) listed.push_back(static_cast<std::uint16_t>(0x20 + i));
    if (!listed.empty()) x.board(0x30, listed);
    VerifyExpanderWWIDTest test(x.e.controller.get(), c.wwid);
    EXPECT_EQ(parameterrun::Run(test, {}), c.outcome);
    EXPECT_EQ(test.GetKazBoardWWIDs().size(), c.onBoard.size());
  }
}

TEST(ExpanderWwid, ABoardClaimingMoreExpandersThanItsReplyHoldsIsReadToTheReplysEnd) {
  Expanders x;
  x.expander(0x20, name(0x5A1B2C3D4E5F6070));
  x.expander(0x21, name(0x1111111111111111));
  // 300 claimed, the first handle listed; the rest of the reply is zeros (handle 0, no device).
  x.board(0x30, {0x21}, 300);
  VerifyExpanderWWIDTest test(x.e.controller.get(), "5A1B2C3D4E5F6071");
  EXPECT_EQ(parameterrun::Run(test, {}), "passed");
  // The test controller answers handle 0 with zeros: 256 names, the listed one first.
  ASSERT_EQ(test.GetKazBoardWWIDs().size(), 256u);
  EXPECT_EQ(test.GetKazBoardWWIDs()[0], "1111111111111111");
  // Handle 0 was asked for at most the 255 further slots the reply holds.
  int asked = 0;
  for (const auto& t : x.e.sent) asked += t.code == ses::worldWideName && t.handle == 0;
  EXPECT_EQ(asked, 255);
}

// Backplanes of the current component, each reading its name from its enclosure's NVRAM (0: none there).
struct Bricks {
  sestest::Enclosures e;
  operatorfixture::Operator op;
  explicit Bricks(const std::vector<std::uint64_t>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      Bytes nvram = {0x0A, 0x00, 0x00};
      if (names[i]) {
        nvram.insert(nvram.end(), {0x8D, 0x0B, 0x00, 0x3C, 0x08, 0x00});
        const Bytes n = name(names[i]);
        nvram.insert(nvram.end(), n.begin(), n.end());
      }
      nvram.push_back(0x78);
      nvram.resize(256, 0);
      e.devices.push_back({ses::kindEnclosure, static_cast<std::uint16_t>(0x40 + i), {}, {{0x10, nvram}}, {}, {}});
    }
    SESDiagApi api(e.controller.get());
    api.EnumerateEnclosures();
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto* b = new QaciBackPlane("qaciBackPlane" + std::to_string(i), e.controller.get(), 0, 0, 0, nullptr);
      b->SetSesApi(api);
      b->SetEnclosureIndex(static_cast<std::uint16_t>(i));
      b->ReadWWIDFromMfgNVRAM();
      currentTestComponent->AddDevice(b);
    }
  }
};

TEST(WwidsBetweenBricks, TheTwoSidesShareTheirPrefixAndLieFarEnoughApart) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> sides;
    const char* difference;
    const char* outcome;
  } cases[] = {
      {"128 apart", {0x5A1B2C3D00000000, 0x5A1B2C3D00000080}, "", "passed"},
      {"127 apart", {0x5A1B2C3D00000000, 0x5A1B2C3D0000007F}, "",
       "Verify WWIDs between two sides: Difference between the WWIDs is not within the user defined range"},
      {"either order", {0x5A1B2C3D00000080, 0x5A1B2C3D00000000}, "", "passed"},
      {"prefixes differ", {0x5A1B2C3D00000000, 0x5A1B2C3E00000080}, "",
       "Verify WWIDs between two sides: first 4 bytes did not match"},
      {"no distance asked for", {0x5A1B2C3D00000000, 0x5A1B2C3D00000000}, "0", "passed"},
      // Low words from 80000000h on are base addresses like any other.
      {"a high low word", {0x5A1B2C3D80000000, 0x5A1B2C3D80000100}, "", "passed"},
      {"across the sign bit", {0x5A1B2C3D7FFFFFC0, 0x5A1B2C3D80000040}, "", "passed"},
      {"three sides: the first two", {0x5A1B2C3D00000000, 0x5A1B2C3D00000080, 0x1111111111111111}, "", "passed"},
      {"one side", {0x5A1B2C3D00000000}, "", "Verify WWIDs between two sides: Did not find two sides"},
      {"five sides", {1, 2, 3, 4, 5}, "", "Verify WWIDs between two sides: Did not find two sides"},
      {"a side without a name", {0x5A1B2C3D00000000, 0}, "", "Verify WWIDs between two sides: 5A1B2C3D00000000, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bricks bricks(c.sides);
    VerifyWWIDsBetweenBricks test(nullptr);
    test.SetParameters();
    std::map<std::string, std::string> values;
    if (*c.difference) values["wwidBaseAddressDifference"] = c.difference;
    EXPECT_EQ(parameterrun::Run(test, values), c.outcome);
  }
}

}  // namespace
