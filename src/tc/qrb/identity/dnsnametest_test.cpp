// The DNS-name check: the expected name from "sn.txt", "diaginfo.ini" or the operator's scans against
// the name the processor reports.
#include "tc/qrb/identity/dnsnametest.h"

#include <gtest/gtest.h>

#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbdnsname");

TEST(ConfirmDnsName, ACandidateMatchesWithThePrefixAndTheWholeNameInAnyCase) {
  const struct {
    const char* candidate;
    const char* dnsName;
    const char* prefix;
    bool matches;
  } cases[] = {
      {"XMCABC1234567", "XMCABC1234567", "XMC", true}, {"xmcabc1234567", "XMCABC1234567", "XMC", true},
      {"XMCABC1234567", "xmcabc1234567", "XMC", true}, {"ABC1234567", "ABC1234567", "XMC", false},
      {"XMCABC1234567 ", "XMCABC1234567", "XMC", false}, {"XM", "XM", "XMC", false},
      {"", "", "XMC", false},                            {"BMCABC1234567", "BMCABC1234567", "BMC", true},
      {"XMCABC1234567", "XMCABC1234567", "BMC", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConfirmDnsNameTest::MatchesDnsName(c.candidate, c.dnsName, c.prefix), c.matches)
        << c.candidate << " " << c.dnsName;
}

TEST(ConfirmDnsName, TheSerialNumberComesFromTheFilesOrTheScans) {
  InBinDirectory cwd;
  XmcDevice device;
  // In the write directory, where a file named from outside may lie.
  WriteFolder files("qrbdns");
  const std::string dir = files.path + "/";
  const char* const fullName = "XMCCLV0123456789012345678901234567890123456789ABCD";
  const char* const fullSerial = "CLV0123456789012345678901234567890123456789ABCD\n";
  const struct {
    const char* what;
    const char* dnsName;
    const char* snFile;  // null: none
    const char* iniFile;
    std::string attributes;
    std::vector<std::string> scans;
    const char* failure;
    std::size_t prompts;
    bool unterminated;  // the processor's texts fill their fields without a NUL
  } cases[] = {
      {"sn.txt", "XMCABC1234567", "ABC1234567\n", nullptr, "", {}, "", 0, false},
      {"the name in small letters", "xmcabc1234567", "ABC1234567\n", nullptr, "", {}, "", 0, false},
      {"a trailing blank on the line", "XMCABC1234567", "ABC1234567 \n", nullptr, "", {}, "XMC DNS Name Incorrect", 0, false},
      // Read as text: a line written with a carriage return before its line feed ends at the pair.
      {"a line ending in CR LF", "XMCABC1234567", "ABC1234567\r\nsecond\r\n", nullptr, "", {}, "", 0, false},
      {"a carriage return alone stays", "XMCABC1234567", "ABC1234567\r", nullptr, "", {}, "XMC DNS Name Incorrect", 0, false},
      // The test reads only "1" as yes: "true" is refused before it would be read as no.
      {"scan given as true is refused", "XMCABC1234567", "ABC1234567\n", nullptr, "scan='true'", {},
       "Parameter scan: You entered true, please enter 1 or 0", 0, false},
      {"no sn.txt", "XMCABC1234567", nullptr, nullptr, "", {}, "File Open Failed", 0, false},
      {"diaginfo.ini's serial number", "XMCABC1234567", nullptr, "[UNIT]\nSerialNumber = ABC1234567\n",
       "readfromini='1'", {}, "", 0, false},
      {"diaginfo.ini without one: the prefix alone", "XMCABC1234567", nullptr, "[UNIT]\n", "readfromini='1'", {},
       "Given input is XMC<", 0, false},
      {"the third scan matches", "XMCABC1234567", nullptr, nullptr, "scan='1'", {"ABC1234567", "", "xmcABC1234567"}, "", 3, false},
      {"three scans that do not", "XMCABC1234567", nullptr, nullptr, "scan='1'", {"a", "b", "XMC1"},
       "Original DNS name is XMCABC1234567 and Given input is XMC1<", 3, false},
      {"the first scan matches", "XMCABC1234567", nullptr, nullptr, "scan='1'", {"XMCABC1234567"}, "", 1, false},
      // A name that fills its field, unterminated, ends there: the product name after it is no part of it.
      {"a name filling its field", fullName, fullSerial, nullptr, "", {}, "", 0, true},
      {"a name filling its field, another serial number", fullName, "ABC1234567\n", nullptr, "", {},
       "Original DNS name is XMCCLV0123456789012345678901234567890123456789ABCD and Given input is XMCABC1234567<", 0,
       true},
  };
  for (const auto& c : cases) {
    Processor processor([&](Description& d) {
      d.information.dnsName = c.dnsName;
      d.information.unterminatedTexts = c.unterminated;
    });
    platform::removeFile(files.file("sn.txt"));
    platform::removeFile(files.file("diaginfo.ini"));
    if (c.snFile) testsupport::writeTextFile(files.file("sn.txt"), c.snFile);
    if (c.iniFile) testsupport::writeTextFile(files.file("diaginfo.ini"), c.iniFile);
    Operator scans(c.scans);
    ConfirmDnsNameTest test(&device);
    expectOutcome(runOutcome(test, c.attributes + " path='" + dir + "'"), c.failure, c.what);
    EXPECT_EQ(scans.questions.size(), c.prompts) << c.what;
  }
}

// The operator's sn.txt is a file named from outside: a link at its name, a folder out of the allowed
// places or a directory is refused by name; an empty file gives the prefix alone.
TEST(ConfirmDnsName, SnFileIsReadUnderTheNamedFileRule) {
  InBinDirectory cwd;
  XmcDevice device;
  Processor processor([&](Description& d) { d.information.dnsName = "XMCABC1234567"; });
  const SnFiles files("ABC1234567");
  for (const auto& c : files.cases) {
    ConfirmDnsNameTest test(&device);
    SnFiles::expectOutcome(outcomeOf(test, "path='" + c.path + "'"), c,
                           c.content.empty() ? "Given input is XMC<" : "");
  }
}

// So is diaginfo.ini when the serial number is taken from it: a link, a folder out of the allowed places
// or a directory at its name was read as no file, and the run failed as if the unit had no serial number.
TEST(ConfirmDnsName, DiaginfoIsReadUnderTheNamedFileRule) {
  InBinDirectory cwd;
  XmcDevice device;
  Processor processor([&](Description& d) { d.information.dnsName = "XMCABC1234567"; });
  const SnFiles files("ABC1234567", "diaginfo.ini", "[UNIT]\nSerialNumber = ABC1234567\n");
  for (const auto& c : files.cases) {
    ConfirmDnsNameTest test(&device);
    // A whole run, which sets the parameter: its error text begins with the device's description.
    const std::string outcome = runOutcome(test, "readfromini='1' path='" + c.path + "'");
    if (c.refusal.empty()) {
      expectOutcome(outcome, c.content.empty() ? "Given input is XMC<" : "", c.what);
    } else {
      expectOutcome(outcome, "caption=\"File Open Failed\"", c.what);
      expectOutcome(outcome, ", " + c.refusal + "<", c.what);
    }
  }
}

// Canceled at the first scan question, the empty answer is no scan: not asked again, not judged.
TEST(ConfirmDnsName, ARunCanceledAtTheScanQuestionEndsThereUnjudged) {
  InBinDirectory cwd;
  XmcDevice device;
  Processor processor([&](Description& d) { d.information.dnsName = "XMCABC1234567"; });
  ConfirmDnsNameTest test(&device);
  Operator scans({""}, [&] { test.Cancel(); });
  EXPECT_EQ(outcomeOf(test, "scan='1'"), "returned false");
  EXPECT_EQ(scans.questions, std::vector<std::string>{"Please Scan DNS Name"});
}

}  // namespace
